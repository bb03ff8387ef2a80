// Benchmark of the player bringing its stream back, in one run of the app
// against the demo station, while the station cuts the stream every 20 s for
// 2 minutes. The app plays with the host's own player (the default; run with
// SUNAVELLA_PLAYER=web for today's web-view path) into a private PulseAudio
// null sink (tests/support/pulse.mjs). Measured at the station (what it sends
// is what the player receives, on loopback):
//  - the gap from each cut to the first audio data of the player's next
//    request, beside a listener's own start (a press of play to the first
//    audio data);
//  - the share of those 2 minutes during which audio data was arriving,
//    beside the same share over a stretch without cuts;
// and on the sink (bench/sink-monitor.mjs: heard from -54 dBFS):
//  - the silence heard after each cut, beside a listener's own start (a
//    press of play to the first sound);
//  - the share of those 2 minutes that was audible, beside the same share
//    over the stretch without cuts.
// Reports its rows through table.mjs (figure, value, baseline, ratio, target).
//   node bench/reconnect.mjs   (after make build; BENCH_CUTS=6, BENCH_CUT_EVERY_MS=20000 by default)
import { setTimeout as sleep } from 'node:timers/promises';
import { startStation } from '../tests/support/station.mjs';
import { startDisplay } from '../tests/support/display.mjs';
import { startApp, waitInPage } from '../tests/support/app.mjs';
import { startPulse } from '../tests/support/pulse.mjs';
import { until } from '../tests/support/wait.mjs';
import { watchSink } from './sink-monitor.mjs';
import { report } from './table.mjs';

const CUTS = Number(process.env.BENCH_CUTS ?? 6);
const CUT_EVERY_MS = Number(process.env.BENCH_CUT_EVERY_MS ?? 20000);
const STARTS = 3;
const UNCUT_MS = 20000;

const WEB = process.env.SUNAVELLA_PLAYER === 'web';
const PLAYER = WEB ? 'the web-view path' : "the host's player";
// What plays into the null sink: the host itself, or the web view.
const PLAYED_BY = WEB ? 'WebKitWebProcess' : 'sunavella-fm';

const display = await startDisplay();
const station = await startStation();
const pulse = await startPulse();
const sink = await watchSink(pulse);
const rows = [];
const notes = [];
let app;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const streamLog = async () => (await station.stats()).streamLog;

/** The first request after `t` that got audio, once its first audio has left. */
async function firstAudioAfter(t, timeoutMs = 30000) {
  return until(
    'audio data after ' + new Date(t).toISOString(),
    async () => (await streamLog()).find((e) => e.at > t && e.firstAudioAt !== null) ?? null,
    timeoutMs,
    50,
  );
}

/** The share of [from, to] covered by requests that were receiving audio. */
function shareWithAudio(log, from, to) {
  const spans = log
    .filter((e) => e.firstAudioAt !== null)
    .map((e) => [Math.max(from, e.firstAudioAt), Math.min(to, e.endedAt ?? to)])
    .filter(([a, b]) => b > a)
    .sort((x, y) => x[0] - y[0]);
  let covered = 0;
  let end = from;
  for (const [a, b] of spans) {
    if (b <= end) continue;
    covered += b - Math.max(a, end);
    end = b;
  }
  return covered / (to - from);
}

try {
  app = await startApp({ display: display.display, stationOrigin: station.origin, env: pulse.env });
  const { browser } = app;
  await waitInPage(browser, () => !!document.querySelector('.player-bar') && !!window.__sunavella, { message: 'the player bar' });
  if ((await browser.execute(() => window.__SUNAVELLA_PLAYER__?.host === true)) === WEB)
    throw new Error(`the app does not play through ${PLAYER}`);
  const engine = (op) => browser.execute((op) => window.__sunavella.radio.getState()[op](), op);

  // Baseline: a listener's own start, press to the first audio data, and to the first sound.
  const starts = [];
  const startsHeard = [];
  for (let i = 0; i < STARTS; i++) {
    await sink.quietAfter(Date.now(), { quietMs: 500 });
    const pressed = Date.now();
    await engine('play');
    startsHeard.push((await sink.soundAfter(pressed)) - pressed);
    starts.push((await firstAudioAfter(pressed)).firstAudioAt - pressed);
    await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing' });
    if (i === 0) {
      const from = [...new Set(pulse.sinkInputs().map((s) => s.properties['application.process.binary']))];
      if (from.length !== 1 || from[0] !== PLAYED_BY)
        throw new Error(`the null sink's inputs come from ${JSON.stringify(from)}, not ${PLAYED_BY} alone`);
    }
    await sleep(2000);
    await engine('pause');
    await sleep(1000);
  }

  // Baseline: the share over a stretch without cuts.
  await engine('play');
  await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing' });
  await sleep(2000);
  const uncutFrom = Date.now();
  await sleep(UNCUT_MS);
  const uncutTo = Date.now();
  const uncutShare = shareWithAudio(await streamLog(), uncutFrom, uncutTo);

  // The cuts: the first 10 s in, then every 20 s, so that each recovery falls inside the window.
  const from = Date.now();
  const to = from + CUTS * CUT_EVERY_MS;
  const gaps = [];
  const detections = [];
  for (let k = 0; k < CUTS; k++) {
    await sleep(Math.max(0, from + CUT_EVERY_MS / 2 + k * CUT_EVERY_MS - Date.now()));
    const cutAt = (await station.control({ drop: true })).drops.at(-1);
    const next = await firstAudioAfter(cutAt);
    gaps.push(next.firstAudioAt - cutAt);
    detections.push(next.at - cutAt);
  }
  await sleep(Math.max(0, to - Date.now()));
  const share = shareWithAudio(await streamLog(), from, to);
  await until('the sink recorded to the end', () => sink.recordedUntil() > to + 100, 5000, 20);
  const uncutHeard = sink.audibleShare(uncutFrom, uncutTo);
  const heard = sink.audibleShare(from, to);
  // The silence heard after each cut, until the next one, and when it began
  // (what the player had received before the cut plays on meanwhile).
  const cuts = (await station.stats()).drops.filter((t) => t >= from && t <= to);
  const heardAfterCuts = cuts.map((cutAt) => ({ cutAt, silent: sink.silences(cutAt, Math.min(to, cutAt + CUT_EVERY_MS)) }));
  const silences = heardAfterCuts.map(({ silent }) => silent.reduce((sum, s) => sum + (s.to - s.from), 0));
  const silenceBegins = heardAfterCuts.map(({ cutAt, silent }) => (silent.length ? `${(silent[0].from - cutAt).toFixed(0)} ms` : 'none'));
  const errors = await browser.execute(() => window.__sunavella.radio.getState().error);
  if (errors !== null) throw new Error(`the player reports an error after the cuts: ${errors}`);

  const minutes = (CUTS * CUT_EVERY_MS) / 60000;
  rows.push({
    figure: `reconnect through ${PLAYER}: median gap from a cut to new audio data (${CUTS} cuts in ${minutes} min)`,
    value: median(gaps),
    baseline: median(starts),
    base: "a listener's play: press to audio data",
    unit: 'ms',
    target: 'median ≤ 1500 ms',
  });
  rows.push({
    figure: 'reconnect: worst gap from a cut to new audio data',
    value: Math.max(...gaps),
    baseline: Math.max(...starts),
    base: "a listener's play, worst of " + STARTS,
    unit: 'ms',
    target: '(figure only)',
  });
  rows.push({
    figure: `reconnect: share of the ${minutes} min with audio data arriving, cut every ${CUT_EVERY_MS / 1000} s`,
    value: share * 100,
    baseline: uncutShare * 100,
    base: `${UNCUT_MS / 1000} s without cuts`,
    unit: '%',
    target: '≥ 90 %',
  });
  rows.push({
    figure: `reconnect through ${PLAYER}: median silence heard after a cut, PulseAudio null sink`,
    value: median(silences),
    baseline: median(startsHeard),
    base: "a listener's play: press to sound",
    unit: 'ms',
    target: 'median ≤ 1500 ms',
  });
  rows.push({
    figure: `reconnect: share of the ${minutes} min audible on the sink, cut every ${CUT_EVERY_MS / 1000} s`,
    value: heard * 100,
    baseline: uncutHeard * 100,
    base: `${UNCUT_MS / 1000} s without cuts`,
    unit: '%',
    target: '≥ 90 % audible',
  });
  notes.push(
    `reconnect through ${PLAYER}: silence heard after each cut ${silences.map((g) => `${g.toFixed(0)} ms`).join(', ')}, ` +
      `beginning after the cut at ${silenceBegins.join(', ')}; ` +
      `press → sound ${startsHeard.map((s) => `${s.toFixed(0)} ms`).join(', ')}.`,
  );
  notes.push(
    `reconnect: cut → new request ${detections.map((d) => `${d} ms`).join(', ')}; ` +
      `cut → new audio data ${gaps.map((g) => `${g} ms`).join(', ')}; press → audio data ${starts.map((s) => `${s} ms`).join(', ')}.`,
  );
} finally {
  await app?.stop();
  await sink.stop();
  await pulse.stop();
  await station.stop();
  await display.stop();
}

report(rows, notes);
