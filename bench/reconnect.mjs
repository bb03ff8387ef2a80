// Benchmark of the player bringing its stream back, in one run of the app
// against the demo station, measured at the station (what it sends is what
// the player receives, on loopback):
//  - the gap from each cut to the first audio data of the player's next
//    request, while the station cuts the stream every 20 s for 2 minutes,
//    beside a listener's own start (a press of play to the first audio data);
//  - the share of those 2 minutes during which audio data was arriving,
//    beside the same share over a stretch without cuts.
// Reports its rows through table.mjs (figure, value, baseline, ratio, target).
//   node bench/reconnect.mjs   (after make build; BENCH_CUTS=6, BENCH_CUT_EVERY_MS=20000 by default)
import { setTimeout as sleep } from 'node:timers/promises';
import { startStation } from '../tests/support/station.mjs';
import { startDisplay } from '../tests/support/display.mjs';
import { startApp, waitInPage } from '../tests/support/app.mjs';
import { until } from '../tests/support/wait.mjs';
import { report } from './table.mjs';

const CUTS = Number(process.env.BENCH_CUTS ?? 6);
const CUT_EVERY_MS = Number(process.env.BENCH_CUT_EVERY_MS ?? 20000);
const STARTS = 3;
const UNCUT_MS = 20000;

const display = await startDisplay();
const station = await startStation();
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
  app = await startApp({ display: display.display, stationOrigin: station.origin });
  const { browser } = app;
  await waitInPage(browser, () => !!document.querySelector('.player-bar') && !!window.__sunavella, { message: 'the player bar' });
  const engine = (op) => browser.execute((op) => window.__sunavella.radio.getState()[op](), op);

  // Baseline: a listener's own start, press to the first audio data.
  const starts = [];
  for (let i = 0; i < STARTS; i++) {
    const pressed = Date.now();
    await engine('play');
    starts.push((await firstAudioAfter(pressed)).firstAudioAt - pressed);
    await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing' });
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
  const uncutShare = shareWithAudio(await streamLog(), uncutFrom, Date.now());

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
  const errors = await browser.execute(() => window.__sunavella.radio.getState().error);
  if (errors !== null) throw new Error(`the player reports an error after the cuts: ${errors}`);

  const minutes = (CUTS * CUT_EVERY_MS) / 60000;
  rows.push({
    figure: `reconnect: median gap from a cut to new audio data (${CUTS} cuts in ${minutes} min)`,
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
  notes.push(
    `reconnect: cut → new request ${detections.map((d) => `${d} ms`).join(', ')}; ` +
      `cut → new audio data ${gaps.map((g) => `${g} ms`).join(', ')}; press → audio data ${starts.map((s) => `${s} ms`).join(', ')}.`,
  );
} finally {
  await app?.stop();
  await station.stop();
  await display.stop();
}

report(rows, notes);
