// Where the visible main window's painting goes, in one run of the app playing
// on its home view: its animation frame rate and CPU as it is, beside the same
// with one part of the look switched off by a style block added to the page
// (the CSS animations, the grain layer, the blurs, the spectrum canvases).
// The frame rate is the figure: WebKit paints in software with compositing
// off, so the page takes as many frames as its painting lets it, and a part
// that costs much shows as frames gained when it is off.
// Reports its rows through table.mjs (figure, value, baseline, ratio).
//   node bench/paint.mjs           (after make build; BENCH_WINDOW_MS=6000 by default)
import { setTimeout as sleep } from 'node:timers/promises';
import { startStation } from '../tests/support/station.mjs';
import { startDisplay, x11 } from '../tests/support/display.mjs';
import { runInPage, startApp, waitInPage } from '../tests/support/app.mjs';
import { cpuPercent } from './proc.mjs';
import { report } from './table.mjs';

const WINDOW_MS = Number(process.env.BENCH_WINDOW_MS ?? 6000);
const ROUNDS = 2;

const EVERY = '*, *::before, *::after';
const PARTS = [
  ['the CSS animations stopped', `${EVERY} { animation: none !important; }`],
  ['the playing-bars animation stopped', '.playing-bars > span { animation: none !important; }'],
  ['the grain layer off', '.grain-overlay::after { display: none !important; }'],
  ['the blurs off', `${EVERY} { filter: none !important; backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }`],
  ['the spectrum canvases off', 'canvas { display: none !important; }'],
];

const display = await startDisplay();
const station = await startStation();
const rows = [];
let app;

// Sets the page's extra style block ("" removes every change).
function restyle(browser, css) {
  return runInPage(
    browser,
    (css) => {
      let style = document.getElementById('bench-paint');
      if (!style) {
        style = document.createElement('style');
        style.id = 'bench-paint';
        document.head.append(style);
      }
      style.textContent = css;
    },
    css,
  );
}

// Frames per second and CPU share over the window, measured together.
async function measure(browser, pid) {
  const frames = () => browser.execute(() => window.__benchFrames);
  await browser.execute(() => {
    if (window.__benchFrames !== undefined) return;
    window.__benchFrames = 0;
    const tick = () => {
      window.__benchFrames++;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const f0 = await frames();
  const t0 = performance.now();
  const cpu = await cpuPercent(pid, WINDOW_MS);
  const fps = ((await frames()) - f0) / ((performance.now() - t0) / 1000);
  return { fps, cpu };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  app = await startApp({ display: display.display, stationOrigin: station.origin });
  const { browser } = app;
  await waitInPage(browser, () => !!document.querySelector('.player-bar') && !!window.electronAPI, { message: 'the player bar' });
  const mainId = x11(display.display, 'xdotool', ['search', '--name', '^Sunavella FM']).trim().split('\n')[0];
  const pid = Number(x11(display.display, 'xdotool', ['getwindowpid', mainId]).trim());
  await (await browser.$('.player-play')).click();
  await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing' });
  await sleep(3000);

  // Alternate "as it is" with each part off, so both see the same load.
  const asIs = [];
  const off = new Map(PARTS.map(([name]) => [name, []]));
  for (let round = 0; round < ROUNDS; round++) {
    for (const [name, css] of PARTS) {
      await restyle(browser, '');
      await sleep(1000);
      asIs.push(await measure(browser, pid));
      await restyle(browser, css);
      await sleep(1000);
      off.get(name).push(await measure(browser, pid));
    }
  }
  if ((await station.stats()).listeners < 1) throw new Error('the app stopped playing');

  const base = median(asIs.map((m) => m.fps));
  const baseCpu = median(asIs.map((m) => m.cpu));
  rows.push({ figure: 'main window frame rate, playing, home view, as it is', value: base, baseline: '—', unit: '/s', ratio: '—', target: '(figure only)' });
  rows.push({ figure: 'CPU of the visible main window, as it is', value: baseCpu, baseline: '—', unit: '% core', ratio: '—', target: '(figure only)' });
  for (const [name, ms] of off) {
    rows.push({ figure: `main window frame rate with ${name}`, value: median(ms.map((m) => m.fps)), baseline: base, unit: '/s', base: 'as it is', target: '(figure only)' });
  }
} finally {
  await app?.stop();
  await station.stop();
  await display.stop();
}

report(rows);
