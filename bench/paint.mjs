// What painting the player costs, against the least a web-view visualizer
// costs: the bare visualizer page (bench/bare_shell.cpp with
// SUNAVELLA_BENCH_VISUALIZER=1: the same shell and stream, an AnalyserNode
// with fftSize 256 and one 600 × 120 canvas of 128 bars drawn every animation
// frame). Compositing off (the player has no other mode), CPU of the whole
// process tree (host, web and network processes) and the page's animation
// frame rate, measured together:
//  - the main window visible on Now Playing, playing; the same with the home
//    view's original look laid over it (tests/support/original-look.mjs),
//    and with today's parts put back one at a time (the grain tile, the
//    glow's gradient, the bars painted by one element; the player bar's
//    repaint box last, which is today's look);
//  - the Schedule, History and Settings tabs visible, playing;
//  - the main window covered entirely by another window (the page stops its
//    animations and canvases as when hidden);
//  - the main window hidden (closed to the tray), and the mini player open
//    with the main window hidden;
//  - Now Playing visible, playing through today's web-view path
//    (SUNAVELLA_PLAYER=web: the web view's media element and Web Audio
//    analyser) against the host's own player (the default): CPU, frame rate,
//    CPU per frame and how many different spectra the page had per second;
//    and on that path, the spectrum relayed to the host on every frame
//    although no mini player listens (as the page did before it relayed only
//    to one; with the host's player the page relays nothing).
//  - the light mode (Settings → Motion "Reduced", as under the desktop's
//    reduced motion or its power saver): Now Playing with the frame rate as
//    painted (frames in which a canvas drew), the other tabs, and the mini
//    player open with the main window hidden.
//  - what each moving part of the page costs: Now Playing playing with one
//    part held still at a time (the notices line, the live dots, the playing
//    bars, the carousel's cross-fade), then all of them, against the page as
//    it is, in the same launch;
//  - the frame rate of each spectrum the host draws over the views, from the
//    counts it reports (spectrumFrames below).
// Besides the CPU and the page's animation frames, each figure counts the
// frames X really saw drawn in the window (its DAMAGE extension, through a
// small probe compiled at start when a C compiler and libXdamage are there):
// with compositing off WebKit hands each painted frame to GTK, which copies
// the bounding box of that frame's repaint to the window, so a still page
// shows no frames at all, and the pixels show how spread the repaints are.
// Spectra that the host draws over the view are drawn into the same window:
// their frames count there too (stopped, they draw nothing).
// The programs run under WebKitWebDriver, launched in turns (bare, player,
// player on the web-view path, bare, ...) so that all see the same load; each
// figure is the median of the rounds. All play into one private PulseAudio
// null sink (tests/support/pulse.mjs), and each round checks that the sound
// is heard there from the expected process.
//   node bench/paint.mjs      (after make build; BENCH_WINDOW_MS=8000, BENCH_ROUNDS=3 by default;
//                              BENCH_ONLY=now-playing: the host's player against the web-view path on Now Playing alone;
//                              BENCH_ONLY=light: the bare page against the light mode alone;
//                              BENCH_ONLY=parts: the bare page against the player, Now Playing and the
//                              other tabs full motion, what each moving part costs, and the mini player)
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { setTimeout as sleep } from 'node:timers/promises';
import { dirname, join, resolve } from 'node:path';
import { startStation } from '../tests/support/station.mjs';
import { startDisplay, x11 } from '../tests/support/display.mjs';
import { startPulse } from '../tests/support/pulse.mjs';
import { runInPage, startApp, switchTo, waitInPage } from '../tests/support/app.mjs';
import { until } from '../tests/support/wait.mjs';
import { ORIGINAL_LOOK, ORIGINAL_PARTS } from '../tests/support/original-look.mjs';
import { cpuPercent, cpuShares } from './proc.mjs';
import { report } from './table.mjs';

const ROOT = resolve(import.meta.dirname, '..');
// The bare shell beside the player under test (SUNAVELLA_TEST_APP names another build).
const BARE = process.env.SUNAVELLA_TEST_APP
  ? join(dirname(resolve(process.env.SUNAVELLA_TEST_APP)), 'bench/bare-shell')
  : join(ROOT, 'build/bench/bare-shell');
const WINDOW_MS = Number(process.env.BENCH_WINDOW_MS ?? 8000);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const NOW_PLAYING_ONLY = process.env.BENCH_ONLY === 'now-playing';
const LIGHT_ONLY = process.env.BENCH_ONLY === 'light';
const PARTS_ONLY = process.env.BENCH_ONLY === 'parts';
const TABS = ['schedule', 'history', 'settings'];
// From the original look towards today's, one part at a time.
const STEPS = [
  ['the original look', ORIGINAL_LOOK],
  ['the grain tile', [ORIGINAL_PARTS.glow, ORIGINAL_PARTS.bars, ORIGINAL_PARTS.repaintBox].join('\n')],
  ['the grain tile and the glow gradient', [ORIGINAL_PARTS.bars, ORIGINAL_PARTS.repaintBox].join('\n')],
  ['the grain tile, the glow gradient and the bars in one element', ORIGINAL_PARTS.repaintBox],
];

// The page's moving parts, each held still by a style block laid over the
// page; the last holds them all.
const STILL_PARTS = [
  ['the notices line', '.np-marquee-text { animation: none !important; }'],
  ['the live dots', '.animate-pulse { animation: none !important; }'],
  ['the playing bars', '.playing-bars::before { animation-play-state: paused !important; }'],
  ['the carousel\u2019s cross-fade', '.carousel-slide { transition: none !important; }'],
];
STILL_PARTS.push(['every moving part of the page', STILL_PARTS.map(([, css]) => css).join('\n')]);

// Counts what X sees drawn in a window: frames (bursts of damage closer than
// 4 ms) and pixels a second. Null where it cannot be built.
const DAMAGE_PROBE = `#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
static double now(void) { struct timeval t; gettimeofday(&t, 0); return t.tv_sec * 1e3 + t.tv_usec / 1e3; }
int main(int argc, char **argv) {
  Display *d = XOpenDisplay(NULL);
  int ev, er;
  if (!d || argc < 3 || !XDamageQueryExtension(d, &ev, &er)) return 2;
  XDamageCreate(d, strtoul(argv[1], 0, 0), XDamageReportRawRectangles);
  XSync(d, False);
  double t0 = now(), last = -1e9, pixels = 0, ms = atof(argv[2]);
  long frames = 0;
  while (now() - t0 < ms) {
    struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
    if (!XPending(d)) poll(&p, 1, 2);
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != ev + XDamageNotify) continue;
      XDamageNotifyEvent *n = (XDamageNotifyEvent *)&e;
      double t = now();
      if (t - last > 4) frames++;
      last = t;
      pixels += (double)n->area.width * n->area.height;
    }
  }
  double s = (now() - t0) / 1e3;
  printf("{\\"frames\\":%.2f,\\"pixels\\":%.0f}\\n", frames / s, pixels / s);
  return 0;
}
`;
function buildDamageProbe() {
  try {
    const dir = mkdtempSync(join(tmpdir(), 'paint-damage-'));
    writeFileSync(join(dir, 'damage.c'), DAMAGE_PROBE);
    const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'xdamage', 'x11']).toString().trim().split(/\s+/);
    execFileSync('cc', ['-O2', '-o', join(dir, 'damage'), join(dir, 'damage.c'), ...flags], { stdio: 'pipe' });
    return join(dir, 'damage');
  } catch (e) {
    process.stderr.write(`no damage probe (${e.message.split('\n')[0]}): the X frame counts are left out\n`);
    return null;
  }
}
const DAMAGE = buildDamageProbe();

const display = await startDisplay();
const station = await startStation();
const pulse = await startPulse();
const x = (command, ...args) => x11(display.display, command, args);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The window of a program on the display and its process id.
async function windowOf(name) {
  const id = await until(`the window ${name}`, () => {
    try {
      return x('xdotool', 'search', '--name', name).trim().split('\n')[0];
    } catch {
      return null;
    }
  });
  return { id, pid: Number(x('xdotool', 'getwindowpid', id).trim()) };
}

// The mini player's window: the program's visible window 340 px wide.
function miniWindow(pid) {
  try {
    for (const id of x('xdotool', 'search', '--onlyvisible', '--pid', String(pid)).trim().split('\n')) {
      if (/Geometry: 340x/.test(x('xdotool', 'getwindowgeometry', id))) return id;
    }
  } catch {}
  return null;
}

// Frames per second of the current page and CPU share of the tree (and of
// each program in it), over the same window; how many frames came late (over
// 25 ms after the one before, a display frame and a half), and how many saw
// a spectrum different from the frame before (the engine's spectrum array, in
// the player's pages).
async function measure(browser, pid, windowId) {
  await browser.execute(() => {
    if (window.__benchTicking) return;
    window.__benchTicking = true;
    window.__benchFrames ??= 0;
    window.__benchSpectra ??= 0;
    window.__benchLate ??= 0;
    window.__benchPainted ??= 0;
    // A frame is painted when some canvas drew in it (each drawing starts
    // with a clear).
    if (!window.__benchClearHooked) {
      window.__benchClearHooked = true;
      const clear = CanvasRenderingContext2D.prototype.clearRect;
      CanvasRenderingContext2D.prototype.clearRect = function (...args) {
        window.__benchDrew = true;
        return clear.apply(this, args);
      };
    }
    const chain = (window.__benchChain = (window.__benchChain ?? 0) + 1);
    let last = null;
    let previous = null;
    const tick = (now) => {
      if (!window.__benchTicking || chain !== window.__benchChain) return;
      window.__benchFrames++;
      if (window.__benchDrew) window.__benchPainted++;
      window.__benchDrew = false;
      if (previous !== null && now - previous > 25) window.__benchLate++;
      previous = now;
      const data = window.__sunavella?.radio.getState().frequencyData;
      if (data) {
        let hash = 0;
        for (let i = 0; i < data.length; i++) hash = (Math.imul(hash, 31) + data[i]) | 0;
        if (last !== null && hash !== last) window.__benchSpectra++;
        last = hash;
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const counts = () => browser.execute(() => [window.__benchFrames, window.__benchSpectra, window.__benchLate, window.__benchPainted]);
  const [f0, s0, l0, p0] = await counts();
  const k0 = spectrumFrames();
  const t0 = performance.now();
  const drawn = xFrames(windowId, WINDOW_MS);
  const { total: cpu, byName } = await cpuShares(pid, WINDOW_MS);
  const [f1, s1, l1, p1] = await counts();
  const k1 = spectrumFrames();
  const seconds = (performance.now() - t0) / 1000;
  const x = await drawn;
  const reports = k1 && k0 ? k1.reports - k0.reports : 0;
  const spectrumFps =
    reports > 0
      ? Object.fromEntries(Object.keys(k1.frames).map((name) => [name, (k1.frames[name] - (k0.frames[name] ?? 0)) / reports]))
      : null;
  return {
    fps: (f1 - f0) / seconds,
    painted: (p1 - p0) / seconds,
    spectra: (s1 - s0) / seconds,
    late: (l1 - l0) / seconds,
    cpu,
    byName,
    xFrames: x?.frames ?? NaN,
    xPixels: x?.pixels ?? NaN,
    spectrumFps,
  };
}

// What X sees drawn in the window over `ms` (null without the probe or a window).
function xFrames(windowId, ms) {
  if (!DAMAGE || !windowId) return Promise.resolve(null);
  return new Promise((ok) => {
    const child = spawn(DAMAGE, [windowId, String(ms)], {
      env: { ...process.env, DISPLAY: display.display },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('exit', () => {
      try {
        ok(JSON.parse(out));
      } catch {
        ok(null);
      }
    });
  });
}

// The frames each spectrum drawn natively over the web views has drawn so
// far, by window and name ("main/hero", "main/bar-left", "mini/strip"...): the
// host reports them once a second on its output under
// SUNAVELLA_SPECTRUM_STATS=1. Null where the program says nothing of the
// kind (the bare page, the web-view path).
let appOutput = () => '';
function spectrumFrames() {
  const lines = appOutput().match(/^spectrum:frames (\{.*\})$/gm);
  if (!lines) return null;
  const frames = {};
  for (const line of lines) {
    for (const [name, n] of Object.entries(JSON.parse(line.slice('spectrum:frames '.length)))) frames[name] = (frames[name] ?? 0) + n;
  }
  return { reports: lines.length, frames };
}

// The sound is heard on the null sink, and comes from `binary` alone
// (sunavella-fm: the host's player; WebKitWebProcess: the web view's).
async function heardFrom(binary, what) {
  await until(`${what}: sound on the null sink`, async () => (await pulse.listen(0.3)).rms > 0.003, 20000, 0);
  const from = [...new Set(pulse.sinkInputs().map((s) => s.properties['application.process.binary']))];
  if (from.length !== 1 || from[0] !== binary)
    throw new Error(`${what}: the null sink's inputs come from ${JSON.stringify(from)}, not ${binary} alone`);
}

async function playing(what) {
  if ((await station.stats()).listeners < 1) throw new Error(`${what} is not playing`);
}

async function bareRound() {
  const app = await startApp({
    display: display.display,
    stationOrigin: station.origin,
    binary: BARE,
    env: { SUNAVELLA_BENCH_VISUALIZER: '1', ...pulse.env },
  });
  try {
    const { browser } = app;
    const { id, pid } = await windowOf('^Sunavella FM \u2014 The Sound of Stillness$');
    await waitInPage(browser, () => !!document.getElementById('audio') && !document.getElementById('audio').paused, {
      message: 'the bare page playing',
    });
    await sleep(4000);
    await playing('the bare visualizer page');
    await heardFrom('WebKitWebProcess', 'the bare visualizer page');
    return await measure(browser, pid, id);
  } catch (e) {
    process.stderr.write(`--- the bare shell's output:\n${app.output().slice(-3000)}\n`);
    throw e;
  } finally {
    await app.stop();
  }
}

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

// The player on Now Playing, then everything else above; with `web`, through
// today's web-view path, Now Playing alone and relaying its spectrum; with
// `homeOnly`, Now Playing alone.
async function playerRound({ web = false, homeOnly = false, light = false } = {}) {
  const app = await startApp({
    display: display.display,
    stationOrigin: station.origin,
    env: { ...pulse.env, SUNAVELLA_SPECTRUM_STATS: '1', ...(web ? { SUNAVELLA_PLAYER: 'web' } : {}) },
  });
  appOutput = app.output;
  const out = {};
  try {
    const { browser } = app;
    await waitInPage(browser, () => !!document.querySelector('.player-play') && !!window.electronAPI, { message: 'the player bar' });
    if ((await browser.execute(() => window.__SUNAVELLA_PLAYER__?.host === true)) === web)
      throw new Error(`the host ${web ? 'offers' : 'does not offer'} its player`);
    const { id, pid } = await windowOf('^Sunavella FM \u2014');
    await (await browser.$('.player-play')).click();
    await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing' });
    await sleep(3000);
    await playing('the player');
    await heardFrom(web ? 'WebKitWebProcess' : 'sunavella-fm', web ? 'the player on the web-view path' : 'the player');

    if (light) return await lightRest(browser, id, pid, out);
    out.home = await measure(browser, pid, id);
    if (homeOnly) return out;
    if (!web) return await playerRest(browser, id, pid, out);
    // Relayed on every frame with nobody listening: the relay answered as if
    // someone did, until the real answer is back. (The host's player sends
    // its spectrum to a mini player itself: its page relays nothing.)
    await browser.execute(() => {
      const api = window.electronAPI;
      window.__benchSend = api.broadcastFreqData;
      api.broadcastFreqData = (json) => {
        window.__benchSend(json);
        return Promise.resolve(true);
      };
      window.__sunavella.radio.getState().relaySpectrum();
    });
    await sleep(1000);
    out.relayed = await measure(browser, pid, id);
    return out;
  } finally {
    await app.stop();
  }
}

// The light mode's round: the listener's choice "Reduced" (stored, so the
// mini player opened later is light too), then Now Playing, the other tabs,
// and the mini player with the main window hidden.
async function lightRest(browser, id, pid, out) {
  out.fullHome = await measure(browser, pid, id); // full motion first, for comparison
  await browser.execute(() => window.__sunavella.prefs.getState().setMotion('reduced'));
  await waitInPage(browser, () => document.documentElement.classList.contains('motion-reduced'), { message: 'the light mode' });
  await sleep(1000);
  out.lightHome = await measure(browser, pid, id);
  for (const tab of TABS) {
    await browser.execute((tab) => window.__sunavella.prefs.getState().setActiveTab(tab), tab);
    await sleep(2500);
    out[`light-${tab}`] = await measure(browser, pid, id);
  }
  await browser.execute(() => window.__sunavella.prefs.getState().setActiveTab('home'));
  x('wmctrl', '-i', '-c', id); // a close request: the window hides
  await waitInPage(browser, () => document.visibilityState === 'hidden', { message: 'the main window hidden' });
  await browser.execute(() => void window.electronAPI.openMiniPlayer());
  await switchTo(browser, 'mini');
  await waitInPage(browser, () => !!document.querySelector('.mini-card') && document.documentElement.classList.contains('motion-reduced'), {
    message: 'the light mini player',
  });
  await sleep(3000);
  out.lightMini = await measure(browser, pid, miniWindow(pid));
  await playing('the player with the light mini player open');
  return out;
}

// The rest of the host's player's round, after Now Playing.
async function playerRest(browser, id, pid, out) {
  for (const [name, css] of STILL_PARTS) {
    await restyle(browser, css);
    await sleep(1000);
    out[`still: ${name}`] = await measure(browser, pid, id);
  }
  for (const [name, css] of PARTS_ONLY ? [] : STEPS) {
    await restyle(browser, css);
    await sleep(1000);
    out[name] = await measure(browser, pid, id);
  }
  await restyle(browser, '');
  for (const tab of TABS) {
    await browser.execute((tab) => window.__sunavella.prefs.getState().setActiveTab(tab), tab);
    await sleep(2500);
    out[tab] = await measure(browser, pid, id);
  }
  // The first tab again with what moves there (the live dots, the bars on
  // the cover) held still: what is left is the rest of the window.
  await browser.execute((tab) => window.__sunavella.prefs.getState().setActiveTab(tab), TABS[0]);
  await restyle(browser, STILL_PARTS.at(-1)[1]);
  await sleep(2500);
  out[`still: ${TABS[0]}`] = await measure(browser, pid, id);
  await restyle(browser, '');
  await browser.execute(() => window.__sunavella.prefs.getState().setActiveTab('home'));

  // Stopped on Now Playing: only what moves whatever the player does (the
  // live dots, the notices, the carousel) may draw.
  await browser.execute(() => window.__sunavella.radio.getState().togglePlay());
  await waitInPage(browser, () => !window.__sunavella.radio.getState().isPlaying, { message: 'stopped' });
  await sleep(1500);
  out.stopped = await measure(browser, pid, id);
  await browser.execute(() => window.__sunavella.radio.getState().togglePlay());
  await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing again', timeout: 20000 });
  await sleep(2000);

  // Another window over the whole main window. The frame counter stops
  // first: its own frames would keep the page busy.
  await browser.execute(() => void (window.__benchTicking = false));
  const cover = spawn('xev', ['-name', 'bench-cover', '-geometry', '1920x1080+0+0'], {
    env: { ...process.env, DISPLAY: display.display },
    stdio: 'ignore',
  });
  try {
    const coverId = await until('the covering window', () => {
      try {
        return x('xdotool', 'search', '--onlyvisible', '--name', '^bench-cover$').trim().split('\n')[0] || null;
      } catch {
        return null;
      }
    });
    x('wmctrl', '-i', '-r', coverId, '-b', 'add,above');
    await waitInPage(browser, () => document.documentElement.classList.contains('window-covered'), { message: 'the main window covered' });
    await sleep(2000);
    out.covered = { cpu: await cpuPercent(pid, WINDOW_MS) };
  } finally {
    cover.kill('SIGTERM');
  }
  await waitInPage(browser, () => !document.documentElement.classList.contains('window-covered'), { message: 'the main window uncovered' });

  x('wmctrl', '-i', '-c', id); // a close request: the window hides
  await waitInPage(browser, () => document.visibilityState === 'hidden', { message: 'the main window hidden' });
  await sleep(3000);
  out.hidden = { cpu: await cpuPercent(pid, WINDOW_MS) };

  await browser.execute(() => void window.electronAPI.openMiniPlayer());
  await switchTo(browser, 'mini');
  await waitInPage(browser, () => !!document.querySelector('.mini-card'), { message: 'the mini player' });
  await sleep(3000);
  out.mini = await measure(browser, pid, miniWindow(pid));
  // Its live dot held still: what is left is its spectrum and the rest.
  await restyle(browser, '.mini-live-dot { animation: none !important; }');
  await sleep(1000);
  out['still: mini'] = await measure(browser, pid, miniWindow(pid));
  await restyle(browser, '');
  await playing('the player with the mini player open');
  return out;
}

const rows = [];
const notes = [
  'Paint rows: every program played into one private PulseAudio null sink; the player rows without "web-view path" are the host\u2019s own player (the default).',
];
if (DAMAGE)
  notes.push(
    '"drawn" is the frames a second X saw drawn in the window (bursts of damage), "px" the pixels a second GTK copied there: the bounding box of each frame\u2019s repaints.',
  );
// Frame rate, frames X saw drawn and the pixels they covered, of one measurement.
const drawnText = (m) =>
  `page ${m.fps.toFixed(0)} /s, drawn ${Number.isNaN(m.xFrames) ? '?' : m.xFrames.toFixed(1)} /s${Number.isNaN(m.xPixels) ? '' : `, ${(m.xPixels / 1e6).toFixed(2)} Mpx/s`}`;
const brief = (m) => JSON.stringify(m, (key, v) => (key === 'byName' ? undefined : typeof v === 'number' ? Number(v.toFixed(1)) : v));
try {
  const bare = [];
  const player = [];
  const webPath = [];
  const light = [];
  for (let round = 0; round < ROUNDS; round++) {
    if (!NOW_PLAYING_ONLY) bare.push(await bareRound());
    if (!NOW_PLAYING_ONLY && !PARTS_ONLY) light.push(await playerRound({ light: true }));
    if (LIGHT_ONLY) {
      process.stderr.write(`round ${round + 1}: bare ${brief(bare.at(-1))} light ${brief(light.at(-1))}\n`);
      continue;
    }
    player.push(await playerRound({ homeOnly: NOW_PLAYING_ONLY }));
    if (!PARTS_ONLY) webPath.push(await playerRound({ web: true, homeOnly: NOW_PLAYING_ONLY }));
    process.stderr.write(
      `round ${round + 1}: bare ${brief(bare.at(-1))} player ${brief(player.at(-1))}${PARTS_ONLY ? '' : ` web-view path ${brief(webPath.at(-1))}`}\n`,
    );
  }
  const b = NOW_PLAYING_ONLY
    ? null
    : { fps: median(bare.map((m) => m.fps)), cpu: median(bare.map((m) => m.cpu)), xFrames: median(bare.map((m) => m.xFrames)) };
  const base = 'bare visualizer page';
  const m = (rounds, key) => {
    const field = (f) => median(rounds.map((r) => r[key][f]));
    return { fps: field('fps'), cpu: field('cpu'), painted: field('painted'), xFrames: field('xFrames'), xPixels: field('xPixels') };
  };
  if (b)
    rows.push(
      {
        figure: 'bare visualizer page (analyser, one 600 × 120 canvas of 128 bars every frame): frame rate',
        value: b.fps,
        baseline: '—',
        unit: '/s',
        ratio: '—',
        target: '(baseline)',
      },
      {
        figure: `bare visualizer page: CPU, visible, playing (drawn ${Number.isNaN(b.xFrames) ? '?' : b.xFrames.toFixed(0)} /s)`,
        value: b.cpu,
        baseline: '—',
        unit: '% core',
        ratio: '—',
        target: '(baseline)',
      },
    );
  if (light.length) {
    const l = (key) => m(light, key);
    rows.push(
      {
        figure: `light mode, CPU playing, main window visible on Now Playing (${drawnText(l('lightHome'))}, canvases painted ${l('lightHome').painted.toFixed(0)} /s)`,
        value: l('lightHome').cpu,
        baseline: b.cpu,
        unit: '% core',
        base,
        target: '≤ 0.5 × bare visualizer page',
      },
      ...TABS.map((tab) => ({
        figure: `light mode, CPU playing, main window visible on ${tab[0].toUpperCase()}${tab.slice(1)} (${drawnText(l(`light-${tab}`))})`,
        value: l(`light-${tab}`).cpu,
        baseline: b.cpu,
        unit: '% core',
        base,
        target: '≤ 0.5 × bare visualizer page',
      })),
      {
        figure: `light mode, CPU playing, mini player open, main window hidden (mini window ${drawnText(l('lightMini'))})`,
        value: l('lightMini').cpu,
        baseline: b.cpu,
        unit: '% core',
        base,
        target: '≤ 0.4 × bare visualizer page',
      },
      {
        figure: 'light mode against full motion in the same launch, Now Playing: CPU',
        value: l('lightHome').cpu,
        baseline: l('fullHome').cpu,
        unit: '% core',
        base: `full motion, ${drawnText(l('fullHome'))}`,
        target: '(figure only)',
      },
    );
  }
  if (player.length) {
    const p = (key) => m(player, key);
    if (!NOW_PLAYING_ONLY) {
      rows.push(
        {
          figure: 'main window frame rate, Now Playing, playing',
          value: p('home').fps,
          baseline: b.fps,
          unit: '/s',
          base,
          target: '≥ 55 /s',
        },
        {
          figure: `CPU playing, main window visible on Now Playing, full look, compositing off (${drawnText(p('home'))})`,
          value: p('home').cpu,
          baseline: b.cpu,
          unit: '% core',
          base,
          target: '≤ 1.0 × bare visualizer page',
        },
        ...TABS.map((tab) => ({
          figure: `CPU playing, main window visible on ${tab[0].toUpperCase()}${tab.slice(1)}, full look (${drawnText(p(tab))})`,
          value: p(tab).cpu,
          baseline: b.cpu,
          unit: '% core',
          base,
          target: '≤ 0.5 × bare visualizer page',
        })),
        {
          figure: `CPU stopped, main window visible on Now Playing, full look (${drawnText(p('stopped'))})`,
          value: p('stopped').cpu,
          baseline: b.cpu,
          unit: '% core',
          base,
          target: '(figure only: the live dots and the notices still move)',
        },
        {
          figure: `CPU playing, mini player open, main window hidden (mini window ${drawnText(p('mini'))})`,
          value: p('mini').cpu,
          baseline: b.cpu,
          unit: '% core',
          base,
          target: '≤ 0.4 × bare visualizer page',
        },
        {
          figure: 'CPU playing, main window covered entirely by another window',
          value: p('covered').cpu,
          baseline: b.cpu,
          unit: '% core',
          base,
          target: '(figure only; visible on Now Playing above)',
        },
        {
          figure: 'CPU playing, main window hidden (closed to the tray)',
          value: p('hidden').cpu,
          baseline: b.cpu,
          unit: '% core',
          base,
          target: '(figure only; against the bare shell: bench/run.mjs)',
        },
      );
      // What each moving part costs: the page as it is against the same
      // launch with that part held still.
      for (const [name] of STILL_PARTS) {
        const still = p(`still: ${name}`);
        rows.push({
          figure: `Now Playing, playing, with ${name} held still: CPU (${drawnText(still)}; as it is: ${drawnText(p('home'))})`,
          value: still.cpu,
          baseline: p('home').cpu,
          unit: '% core',
          base: 'Now Playing as it is, same launch',
          target: `(figure only: the part costs ${(p('home').cpu - still.cpu).toFixed(1)} points of a core)`,
        });
      }
      for (const [key, what] of [
        [
          `still: ${TABS[0]}`,
          `${TABS[0][0].toUpperCase()}${TABS[0].slice(1)}, playing, with the live dots and the playing bars held still`,
        ],
        ['still: mini', 'mini player open, main window hidden, with its live dot held still'],
      ]) {
        const base2 = key === 'still: mini' ? p('mini') : p(TABS[0]);
        rows.push({
          figure: `${what}: CPU (${drawnText(p(key))})`,
          value: p(key).cpu,
          baseline: base2.cpu,
          unit: '% core',
          base: 'the same as it is, same launch',
          target: `(figure only: they cost ${(base2.cpu - p(key).cpu).toFixed(1)} points of a core)`,
        });
      }
      // The spectra's own frame rates, where the page counts them.
      const names = [...new Set(player.flatMap((r) => ['home', 'mini'].flatMap((k) => Object.keys(r[k]?.spectrumFps ?? {}))))];
      if (names.length === 0)
        notes.push(
          'Spectrum frame rates: the host reported no frames of its own spectra (SUNAVELLA_SPECTRUM_STATS), so they are left out.',
        );
      for (const name of names) {
        const key = name === 'mini' ? 'mini' : 'home';
        rows.push({
          figure: `spectrum "${name}" frame rate, playing (${key === 'mini' ? 'mini player open, main window hidden' : 'Now Playing visible'})`,
          value: median(player.map((r) => r[key].spectrumFps?.[name] ?? NaN)),
          baseline: b.fps,
          unit: '/s',
          base,
          target: '≥ 55 /s',
        });
      }
    }
    if (!PARTS_ONLY && !NOW_PLAYING_ONLY) {
      rows.push(
        ...STEPS.map(([name], i) => ({
          figure:
            i === 0
              ? `Now Playing, ${name} (live grain filter, live glow blur, spans animating their height): frame rate, and CPU`
              : `Now Playing, the original look with ${name}: frame rate, and CPU`,
          value: `${p(name).fps.toFixed(1)} /s, ${p(name).cpu.toFixed(0)} % core`,
          baseline: `${p('home').fps.toFixed(1)} /s, ${p('home').cpu.toFixed(0)} % core (today\u2019s look)`,
          ratio: `${(p(name).fps / p('home').fps).toFixed(2)}, ${(p(name).cpu / p('home').cpu).toFixed(2)}`,
          target: '(figure only)',
        })),
      );
    }
    if (webPath.length) {
      const w = (key) => m(webPath, key);
      // CPU time per painted frame: a page below 60 frames a second takes all the
      // CPU it gets, so more frames show as more CPU.
      const perFrame = (r) => (r.home.cpu * 10) / r.home.fps;
      const webBase = 'today\u2019s web-view path, SUNAVELLA_PLAYER=web';
      if (!NOW_PLAYING_ONLY)
        rows.push({
          figure:
            'Now Playing on the web-view path with the spectrum relayed to the host on every frame, no mini player (as before): frame rate, and CPU',
          value: `${w('relayed').fps.toFixed(1)} /s, ${w('relayed').cpu.toFixed(0)} % core`,
          baseline: `${w('home').fps.toFixed(1)} /s, ${w('home').cpu.toFixed(0)} % core (web-view path)`,
          ratio: `${(w('relayed').fps / w('home').fps).toFixed(2)}, ${(w('relayed').cpu / w('home').cpu).toFixed(2)}`,
          target: '(figure only)',
        });
      // Where the CPU goes on Now Playing: the medians of each program's share.
      const byProgram = (rounds) => {
        const names = [...new Set(rounds.flatMap((r) => Object.keys(r.home.byName)))];
        return names
          .map((name) => [name, median(rounds.map((r) => r.home.byName[name] ?? 0))])
          .sort((x, y) => y[1] - x[1])
          .map(([name, cpu]) => `${name} ${cpu.toFixed(1)}`)
          .join(', ');
      };
      notes.push(
        `Now Playing, CPU by program (% core, medians): host's player: ${byProgram(player)}; web-view path: ${byProgram(webPath)}.`,
      );
      rows.push(
        {
          figure: "CPU playing, main window visible on Now Playing, the host's player",
          value: p('home').cpu,
          baseline: w('home').cpu,
          unit: '% core',
          base: webBase,
          target: '≤ 0.9 × web-view path',
        },
        {
          figure: "main window frame rate, Now Playing, playing, the host's player",
          value: p('home').fps,
          baseline: w('home').fps,
          unit: '/s',
          base: webBase,
          target: '≥ 55 /s',
        },
        {
          figure: "CPU time per painted frame, Now Playing, the host's player",
          value: median(player.map(perFrame)),
          baseline: median(webPath.map(perFrame)),
          unit: 'ms',
          base: webBase,
          target: '(figure only)',
        },
        {
          figure: "different spectra per second on Now Playing, the host's player",
          value: median(player.map((r) => r.home.spectra)),
          baseline: median(webPath.map((r) => r.home.spectra)),
          unit: '/s',
          base: webBase,
          target: '(figure only)',
        },
        {
          figure: "frames later than 25 ms after the one before, per second, Now Playing, the host's player",
          value: median(player.map((r) => r.home.late)),
          baseline: median(webPath.map((r) => r.home.late)),
          unit: '/s',
          base: webBase,
          target: '(figure only)',
        },
      );
    }
  }
} finally {
  await pulse.stop();
  await station.stop();
  await display.stop();
}

report(rows, notes);
