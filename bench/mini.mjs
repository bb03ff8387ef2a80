// Benchmark of the mini player while the stream plays, in one run of the app:
//  - spectrum messages the mini window receives per second (the main window
//    is hidden behind it), beside the main window's own animation frame rate
//    while it is visible;
//  - CPU of the whole process tree with the mini player open (main hidden),
//    beside the main window alone, visible and hidden.
// Reports its rows through table.mjs (figure, value, baseline, ratio).
//   node bench/mini.mjs            (after make build; BENCH_WINDOW_MS=15000 by default)
import { setTimeout as sleep } from 'node:timers/promises';
import { startStation } from '../tests/support/station.mjs';
import { startDisplay, x11 } from '../tests/support/display.mjs';
import { startApp, switchTo, waitInPage } from '../tests/support/app.mjs';
import { cpuPercent } from './proc.mjs';
import { report } from './table.mjs';

const WINDOW_MS = Number(process.env.BENCH_WINDOW_MS ?? 15000);
const RATE_MS = 5000;

const display = await startDisplay();
const station = await startStation();
const rows = [];
let app;

const x = (command, ...args) => x11(display.display, command, args);

/** Events of the page's animation frames over ms, per second. */
function frameRate(browser, ms) {
  return browser.executeAsync((ms, done) => {
    let n = 0;
    const frame = () => {
      n++;
      if (performance.now() < end) requestAnimationFrame(frame);
    };
    const end = performance.now() + ms;
    requestAnimationFrame(frame);
    setTimeout(() => done((n * 1000) / ms), ms + 50);
  }, ms);
}

async function playing() {
  const { listeners } = await station.stats();
  if (listeners < 1) throw new Error('the app is not playing');
}

try {
  app = await startApp({ display: display.display, stationOrigin: station.origin });
  const { browser } = app;
  await waitInPage(browser, () => !!document.querySelector('.player-bar') && !!window.electronAPI, { message: 'the player bar' });
  const mainId = x('xdotool', 'search', '--name', '^Sunavella FM \u2014 The Sound of Stillness$')
    .trim()
    .split('\n')
    .find((id) => x('xprop', '-id', id, 'WM_CLASS').includes('"Com.sunavellafm.desktop"'));
  const pid = Number(x('xdotool', 'getwindowpid', mainId).trim());

  await (await browser.$('.player-play')).click();
  await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing' });
  await sleep(5000);
  await playing();

  // The main window alone, visible: its frame rate and CPU.
  const mainFps = await frameRate(browser, RATE_MS);
  const visibleCpu = await cpuPercent(pid, WINDOW_MS);

  // Hidden: a close request only hides it.
  x('wmctrl', '-i', '-c', mainId);
  await waitInPage(browser, () => document.visibilityState === 'hidden', { message: 'the main window hidden' });
  await sleep(3000);
  const hiddenCpu = await cpuPercent(pid, WINDOW_MS);

  // The mini player open, the main window hidden behind it.
  await browser.execute(() => void window.electronAPI.openMiniPlayer());
  await switchTo(browser, 'mini');
  await waitInPage(browser, () => !!window.electronAPI, { message: 'the mini page' });
  // The host's player sends its spectrum to the mini window itself
  // (stream-spectrum); on the web-view path the main page relays its own
  // (radio-freq-data).
  await browser.execute(() => {
    window.__spectrumMessages = 0;
    const api = window.electronAPI;
    if (api.hostPlayer) api.onStreamSpectrum(() => window.__spectrumMessages++);
    else api.onFreqData(() => window.__spectrumMessages++);
  });
  await sleep(3000);
  const count = () => browser.execute(() => window.__spectrumMessages);
  const c0 = await count();
  const t0 = performance.now();
  const miniCpu = await cpuPercent(pid, WINDOW_MS);
  const miniRate = ((await count()) - c0) / ((performance.now() - t0) / 1000);
  const miniFps = await frameRate(browser, RATE_MS);
  await playing();

  rows.push(
    {
      figure: 'spectrum messages received by the mini window (main hidden)',
      value: miniRate,
      baseline: mainFps,
      unit: '/s',
      base: "main window's frame rate, visible",
      target: '(figure only)',
    },
    {
      figure: "mini window's own frame rate",
      value: miniFps,
      baseline: mainFps,
      unit: '/s',
      base: "main window's frame rate, visible",
      target: '(figure only)',
    },
    {
      figure: 'CPU playing, mini player open, main hidden',
      value: miniCpu,
      baseline: visibleCpu,
      unit: '% core',
      base: 'main window alone, visible',
      target: '(figure only)',
    },
    {
      figure: 'CPU playing, mini player open, main hidden',
      value: miniCpu,
      baseline: hiddenCpu,
      unit: '% core',
      base: 'main window alone, hidden',
      target: '(figure only)',
    },
  );
} finally {
  await app?.stop();
  await station.stop();
  await display.stop();
}

report(rows);
