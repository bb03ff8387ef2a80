// From a press of play to the first sound heard, the host's player against
// today's web-view path (SUNAVELLA_PLAYER=web: the page plays through the web
// view's media element and Web Audio), both in the same run and into the same
// private PulseAudio null sink: the press is the play button's click event in
// the page (a WebDriver click on it), the sound the first sample of the sink's
// monitor at or above -54 dBFS after it (bench/sink-monitor.mjs). The app is
// launched in turns (host, web, host, web, ...) so that both see the same
// load; in each launch the first press comes a few seconds after the page has
// loaded, and the following ones after a pause and a second of silence. Each
// figure is the median of its presses. The notes break a start down at the
// demo station: the press to the stream's request, the request to its first
// audio data, that to the sound; and the press to the page showing "playing".
// Reports its rows through table.mjs (figure, value, baseline, ratio, target).
//   node bench/first-sound.mjs   (after make build; BENCH_ROUNDS=3 launches of each, BENCH_STARTS=5 presses in each)
import { setTimeout as sleep } from 'node:timers/promises';
import { startStation } from '../tests/support/station.mjs';
import { startDisplay } from '../tests/support/display.mjs';
import { startPulse } from '../tests/support/pulse.mjs';
import { startApp, waitInPage } from '../tests/support/app.mjs';
import { until } from '../tests/support/wait.mjs';
import { watchSink } from './sink-monitor.mjs';
import { report } from './table.mjs';

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const STARTS = Number(process.env.BENCH_STARTS ?? 5);
const PLAY_MS = 1500; // heard for this long before the pause
const PATHS = {
  host: { env: {}, binary: 'sunavella-fm', name: "the host's player" },
  web: { env: { SUNAVELLA_PLAYER: 'web' }, binary: 'WebKitWebProcess', name: 'today\u2019s web-view path' },
};

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const display = await startDisplay();
const station = await startStation();
const pulse = await startPulse();
const sink = await watchSink(pulse);

/** The stream request the station got first after time t, once its first audio data has left. */
async function requestAfter(t) {
  return until(
    'the stream request after the press',
    async () => (await station.stats()).streamLog.find((e) => e.at >= t && e.firstAudioAt !== null) ?? null,
    20000,
    50,
  );
}

// One launch of the app: STARTS presses of play, each until sound on the sink.
async function launch(path) {
  const { env, binary } = PATHS[path];
  const app = await startApp({ display: display.display, stationOrigin: station.origin, env: { ...pulse.env, ...env } });
  const starts = [];
  try {
    const { browser } = app;
    await waitInPage(browser, () => !!document.querySelector('.player-play') && !!window.__sunavella, { message: 'the player bar' });
    const offered = await browser.execute(() => window.__SUNAVELLA_PLAYER__?.host === true);
    if (offered !== (path === 'host'))
      throw new Error(`the host ${offered ? 'offers' : 'does not offer'} its player with ${JSON.stringify(env)}`);
    // The press as the page sees it, and the moment the page shows "playing".
    await browser.execute(() => {
      addEventListener(
        'click',
        (e) => {
          if (e.target instanceof Element && e.target.closest('.player-play')) window.__benchPressedAt = Date.now();
        },
        { capture: true },
      );
      window.__sunavella.radio.subscribe((s) => {
        if (s.isPlaying && window.__benchShownAt === null) window.__benchShownAt = Date.now();
      });
    });
    await sleep(2000); // the page settled, as a listener would find it
    for (let i = 0; i < STARTS; i++) {
      await waitInPage(
        browser,
        () => {
          const s = window.__sunavella.radio.getState();
          return !s.isPlaying && !s.isLoading && !document.querySelector('.player-play').disabled;
        },
        { message: 'the player stopped' },
      );
      await sink.quietAfter(Date.now(), { quietMs: 500 });
      await browser.execute(() => {
        window.__benchPressedAt = null;
        window.__benchShownAt = null;
      });
      await (await browser.$('.player-play')).click();
      const pressed = await waitInPage(browser, () => window.__benchPressedAt, { message: 'the click on play' });
      const heard = await sink.soundAfter(pressed);
      const request = await requestAfter(pressed);
      const shown = await waitInPage(browser, () => window.__benchShownAt, { message: 'the page showing "playing"' });
      starts.push({
        first: i === 0,
        ms: heard - pressed,
        request: request.at - pressed,
        data: request.firstAudioAt - request.at,
        sound: heard - request.firstAudioAt,
        shown: shown - pressed,
      });
      if (i === 0) {
        // The sound is this path's: from the host's process, or from the web process.
        const from = pulse.sinkInputs().map((s) => s.properties['application.process.binary']);
        if (!from.includes(binary)) throw new Error(`${path}: the sink's inputs come from ${JSON.stringify(from)}, not ${binary}`);
      }
      await sleep(PLAY_MS);
      await browser.execute(() => window.__sunavella.radio.getState().pause());
    }
    return starts;
  } catch (e) {
    process.stderr.write(`--- ${path}: the app's output:\n${app.output().slice(-3000)}\n`);
    throw e;
  } finally {
    await app.stop();
  }
}

const rows = [];
const notes = [];
try {
  const all = { host: [], web: [] };
  for (let round = 0; round < ROUNDS; round++) {
    for (const path of ['host', 'web']) {
      const starts = await launch(path);
      all[path].push(...starts);
      process.stderr.write(`round ${round + 1} ${path}: ${starts.map((s) => `${s.ms.toFixed(0)} ms`).join(', ')}\n`);
    }
  }
  const m = (path, pick = () => true, field = 'ms') => median(all[path].filter(pick).map((s) => s[field]));
  const first = (s) => s.first;
  const later = (s) => !s.first;
  const base = 'today\u2019s web-view path, SUNAVELLA_PLAYER=web';
  rows.push(
    {
      figure: `press of play to first sound on the sink (PulseAudio null sink), host player, ${ROUNDS * STARTS} presses in ${ROUNDS} launches`,
      value: m('host'),
      baseline: m('web'),
      base,
      unit: 'ms',
      target: '≤ 1.2 × web-view path',
    },
    {
      figure: 'press of play to first sound, the first press after launch',
      value: m('host', first),
      baseline: m('web', first),
      base,
      unit: 'ms',
      target: '(figure only)',
    },
  );
  if (STARTS > 1) {
    rows.push({
      figure: 'press of play to first sound, presses after a pause',
      value: m('host', later),
      baseline: m('web', later),
      base,
      unit: 'ms',
      target: '(figure only)',
    });
  }
  for (const path of ['host', 'web']) {
    notes.push(
      `first sound, ${PATHS[path].name} (medians): press → stream request ${m(path, undefined, 'request').toFixed(0)} ms, ` +
        `request → first audio data sent ${m(path, undefined, 'data').toFixed(0)} ms, that → sound on the sink ${m(path, undefined, 'sound').toFixed(0)} ms; ` +
        `press → page shows playing ${m(path, undefined, 'shown').toFixed(0)} ms; ` +
        `each press: ${all[path].map((s) => s.ms.toFixed(0)).join(', ')} ms.`,
    );
  }
} finally {
  await sink.stop();
  await pulse.stop();
  await station.stop();
  await display.stop();
}

report(rows, notes);
