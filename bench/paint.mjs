// What painting the player costs, against the least a web-view visualizer
// costs: the bare visualizer page (bench/bare_shell.cpp with
// SUNAVELLA_BENCH_VISUALIZER=1: the same shell and stream, an AnalyserNode
// with fftSize 256 and one 600 × 120 canvas of 128 bars drawn every animation
// frame). Compositing off (the default), CPU of the whole process tree (host,
// web and network processes) and the page's animation frame rate, measured
// together:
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
// The programs run under WebKitWebDriver, launched in turns (bare, player,
// player on the web-view path, bare, ...) so that all see the same load; each
// figure is the median of the rounds. All play into one private PulseAudio
// null sink (tests/support/pulse.mjs), and each round checks that the sound
// is heard there from the expected process.
//   node bench/paint.mjs      (after make build; BENCH_WINDOW_MS=8000, BENCH_ROUNDS=3 by default;
//                              BENCH_ONLY=now-playing: the host's player against the web-view path on Now Playing alone;
//                              BENCH_ONLY=light: the bare page against the light mode alone)
import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { join, resolve } from 'node:path';
import { startStation } from '../tests/support/station.mjs';
import { startDisplay, x11 } from '../tests/support/display.mjs';
import { startPulse } from '../tests/support/pulse.mjs';
import { runInPage, startApp, switchTo, waitInPage } from '../tests/support/app.mjs';
import { until } from '../tests/support/wait.mjs';
import { ORIGINAL_LOOK, ORIGINAL_PARTS } from '../tests/support/original-look.mjs';
import { cpuPercent, cpuShares } from './proc.mjs';
import { report } from './table.mjs';

const ROOT = resolve(import.meta.dirname, '..');
const BARE = join(ROOT, 'build/bench/bare-shell');
const WINDOW_MS = Number(process.env.BENCH_WINDOW_MS ?? 8000);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const NOW_PLAYING_ONLY = process.env.BENCH_ONLY === 'now-playing';
const LIGHT_ONLY = process.env.BENCH_ONLY === 'light';
const TABS = ['schedule', 'history', 'settings'];
// From the original look towards today's, one part at a time.
const STEPS = [
  ['the original look', ORIGINAL_LOOK],
  ['the grain tile', [ORIGINAL_PARTS.glow, ORIGINAL_PARTS.bars, ORIGINAL_PARTS.repaintBox].join('\n')],
  ['the grain tile and the glow gradient', [ORIGINAL_PARTS.bars, ORIGINAL_PARTS.repaintBox].join('\n')],
  ['the grain tile, the glow gradient and the bars in one element', ORIGINAL_PARTS.repaintBox],
];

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

// Frames per second of the current page and CPU share of the tree (and of
// each program in it), over the same window; how many frames came late (over
// 25 ms after the one before, a display frame and a half), and how many saw
// a spectrum different from the frame before (the engine's spectrum array, in
// the player's pages).
async function measure(browser, pid) {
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
  const t0 = performance.now();
  const { total: cpu, byName } = await cpuShares(pid, WINDOW_MS);
  const [f1, s1, l1, p1] = await counts();
  const seconds = (performance.now() - t0) / 1000;
  return { fps: (f1 - f0) / seconds, painted: (p1 - p0) / seconds, spectra: (s1 - s0) / seconds, late: (l1 - l0) / seconds, cpu, byName };
}

// The sound is heard on the null sink, and comes from `binary` alone
// (sunavella-fm: the host's player; WebKitWebProcess: the web view's).
async function heardFrom(binary, what) {
  await until(`${what}: sound on the null sink`, async () => (await pulse.listen(0.3)).rms > 0.003, 20000, 0);
  const from = [...new Set(pulse.sinkInputs().map((s) => s.properties['application.process.binary']))];
  if (from.length !== 1 || from[0] !== binary) throw new Error(`${what}: the null sink's inputs come from ${JSON.stringify(from)}, not ${binary} alone`);
}

async function playing(what) {
  if ((await station.stats()).listeners < 1) throw new Error(`${what} is not playing`);
}

async function bareRound() {
  const app = await startApp({ display: display.display, stationOrigin: station.origin, binary: BARE, env: { SUNAVELLA_BENCH_VISUALIZER: '1', ...pulse.env } });
  try {
    const { browser } = app;
    const { pid } = await windowOf('^Sunavella FM \u2014 The Sound of Stillness$');
    await waitInPage(browser, () => !!document.getElementById('audio') && !document.getElementById('audio').paused, { message: 'the bare page playing' });
    await sleep(4000);
    await playing('the bare visualizer page');
    await heardFrom('WebKitWebProcess', 'the bare visualizer page');
    return await measure(browser, pid);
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
  const app = await startApp({ display: display.display, stationOrigin: station.origin, env: { ...pulse.env, ...(web ? { SUNAVELLA_PLAYER: 'web' } : {}) } });
  const out = {};
  try {
    const { browser } = app;
    await waitInPage(browser, () => !!document.querySelector('.player-play') && !!window.electronAPI, { message: 'the player bar' });
    if ((await browser.execute(() => window.__SUNAVELLA_PLAYER__?.host === true)) === web) throw new Error(`the host ${web ? 'offers' : 'does not offer'} its player`);
    const { id, pid } = await windowOf('^Sunavella FM \u2014');
    await (await browser.$('.player-play')).click();
    await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing' });
    await sleep(3000);
    await playing('the player');
    await heardFrom(web ? 'WebKitWebProcess' : 'sunavella-fm', web ? 'the player on the web-view path' : 'the player');

    if (light) return await lightRest(browser, id, pid, out);
    out.home = await measure(browser, pid);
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
    out.relayed = await measure(browser, pid);
    return out;
  } finally {
    await app.stop();
  }
}

// The light mode's round: the listener's choice "Reduced" (stored, so the
// mini player opened later is light too), then Now Playing, the other tabs,
// and the mini player with the main window hidden.
async function lightRest(browser, id, pid, out) {
  out.fullHome = await measure(browser, pid); // full motion first, for comparison
  await browser.execute(() => window.__sunavella.prefs.getState().setMotion('reduced'));
  await waitInPage(browser, () => document.documentElement.classList.contains('motion-reduced'), { message: 'the light mode' });
  await sleep(1000);
  out.lightHome = await measure(browser, pid);
  for (const tab of TABS) {
    await browser.execute((tab) => window.__sunavella.prefs.getState().setActiveTab(tab), tab);
    await sleep(2500);
    out[`light-${tab}`] = await measure(browser, pid);
  }
  await browser.execute(() => window.__sunavella.prefs.getState().setActiveTab('home'));
  x('wmctrl', '-i', '-c', id); // a close request: the window hides
  await waitInPage(browser, () => document.visibilityState === 'hidden', { message: 'the main window hidden' });
  await browser.execute(() => void window.electronAPI.openMiniPlayer());
  await switchTo(browser, 'mini');
  await waitInPage(browser, () => !!document.querySelector('.mini-card') && document.documentElement.classList.contains('motion-reduced'), { message: 'the light mini player' });
  await sleep(3000);
  out.lightMini = await measure(browser, pid);
  await playing('the player with the light mini player open');
  return out;
}

// The rest of the host's player's round, after Now Playing.
async function playerRest(browser, id, pid, out) {
  for (const [name, css] of STEPS) {
    await restyle(browser, css);
    await sleep(1000);
    out[name] = await measure(browser, pid);
  }
  await restyle(browser, '');
  for (const tab of TABS) {
    await browser.execute((tab) => window.__sunavella.prefs.getState().setActiveTab(tab), tab);
    await sleep(2500);
    out[tab] = await measure(browser, pid);
  }
  await browser.execute(() => window.__sunavella.prefs.getState().setActiveTab('home'));

  // Another window over the whole main window. The frame counter stops
  // first: its own frames would keep the page busy.
  await browser.execute(() => void (window.__benchTicking = false));
  const cover = spawn('xev', ['-name', 'bench-cover', '-geometry', '1920x1080+0+0'], { env: { ...process.env, DISPLAY: display.display }, stdio: 'ignore' });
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
  out.mini = await measure(browser, pid);
  await playing('the player with the mini player open');
  return out;
}

const rows = [];
const notes = ['Paint rows: every program played into one private PulseAudio null sink; the player rows without "web-view path" are the host\u2019s own player (the default).'];
try {
  const bare = [];
  const player = [];
  const webPath = [];
  const light = [];
  for (let round = 0; round < ROUNDS; round++) {
    if (!NOW_PLAYING_ONLY) bare.push(await bareRound());
    if (!NOW_PLAYING_ONLY) light.push(await playerRound({ light: true }));
    if (LIGHT_ONLY) {
      process.stderr.write(`round ${round + 1}: bare ${JSON.stringify(bare.at(-1), (k, v) => (k === 'byName' ? undefined : v))} light ${JSON.stringify(light.at(-1), (k, v) => (k === 'byName' ? undefined : v))}\n`);
      continue;
    }
    player.push(await playerRound({ homeOnly: NOW_PLAYING_ONLY }));
    webPath.push(await playerRound({ web: true, homeOnly: NOW_PLAYING_ONLY }));
    const brief = (m) => JSON.stringify(m, (key, v) => (key === 'byName' ? undefined : typeof v === 'number' ? Number(v.toFixed(1)) : v));
    process.stderr.write(`round ${round + 1}: bare ${brief(bare.at(-1))} player ${brief(player.at(-1))} web-view path ${brief(webPath.at(-1))}\n`);
  }
  const b = { fps: median(bare.map((m) => m.fps)), cpu: median(bare.map((m) => m.cpu)) };
  const l = (key, field) => median(light.map((m) => m[key][field]));
  if (!NOW_PLAYING_ONLY) rows.push(
    {
      figure: `light mode, CPU playing, main window visible on Now Playing (frame rate ${l('lightHome', 'fps').toFixed(0)} /s, painted ${l('lightHome', 'painted').toFixed(0)} /s: half rate expected)`,
      value: l('lightHome', 'cpu'),
      baseline: b.cpu,
      unit: '% core',
      base: 'bare visualizer page',
      target: '≤ 1.0 × bare visualizer page',
    },
    ...TABS.map((tab) => ({
      figure: `light mode, CPU playing, main window visible on ${tab[0].toUpperCase()}${tab.slice(1)}`,
      value: l(`light-${tab}`, 'cpu'),
      baseline: b.cpu,
      unit: '% core',
      base: 'bare visualizer page',
      target: '≤ 0.6 × bare visualizer page',
    })),
    {
      figure: `light mode, CPU playing, mini player open, main window hidden (mini window painted ${l('lightMini', 'painted').toFixed(0)} /s)`,
      value: l('lightMini', 'cpu'),
      baseline: b.cpu,
      unit: '% core',
      base: 'bare visualizer page',
      target: '≤ 0.7 × bare visualizer page',
    },
  );
  if (!NOW_PLAYING_ONLY) rows.push(
    {
      figure: 'light mode against full motion in the same launch, Now Playing: CPU',
      value: l('lightHome', 'cpu'),
      baseline: l('fullHome', 'cpu'),
      unit: '% core',
      base: `full motion, frame rate ${l('fullHome', 'fps').toFixed(1)} /s`,
      target: '(figure only)',
    },
  );
  if (LIGHT_ONLY) rows.push(
    { figure: 'bare visualizer page: CPU, visible, playing', value: b.cpu, baseline: '—', unit: '% core', ratio: '—', target: '(baseline)' },
    { figure: 'full motion, main window frame rate, Now Playing, playing', value: l('fullHome', 'fps'), baseline: b.fps, unit: '/s', base: 'bare visualizer page', target: '≥ 55 /s' },
    { figure: 'full motion, CPU playing, main window visible on Now Playing', value: l('fullHome', 'cpu'), baseline: b.cpu, unit: '% core', base: 'bare visualizer page', target: 'within noise of the last table (3.57 ×)' },
  );
  if (!LIGHT_ONLY) {
    const p = (key, field) => median(player.map((m) => m[key][field]));
    const w = (key, field) => median(webPath.map((m) => m[key][field]));
    // CPU time per painted frame: a page below 60 frames a second takes all the
    // CPU it gets, so more frames show as more CPU.
    const perFrame = (m) => (m.home.cpu * 10) / m.home.fps;
    const base = 'bare visualizer page';
    if (!NOW_PLAYING_ONLY) rows.push(
      { figure: 'bare visualizer page (analyser, one 600 × 120 canvas of 128 bars every frame): frame rate', value: b.fps, baseline: '—', unit: '/s', ratio: '—', target: '(baseline)' },
      { figure: 'bare visualizer page: CPU, visible, playing', value: b.cpu, baseline: '—', unit: '% core', ratio: '—', target: '(baseline)' },
      { figure: 'main window frame rate, Now Playing, playing', value: p('home', 'fps'), baseline: b.fps, unit: '/s', base, target: '≥ 55 /s' },
      { figure: 'CPU playing, main window visible on Now Playing, compositing off', value: p('home', 'cpu'), baseline: b.cpu, unit: '% core', base, target: '≤ 1.5 × bare visualizer page' },
      {
        figure: 'Now Playing on the web-view path with the spectrum relayed to the host on every frame, no mini player (as before): frame rate, and CPU',
        value: `${w('relayed', 'fps').toFixed(1)} /s, ${w('relayed', 'cpu').toFixed(0)} % core`,
        baseline: `${w('home', 'fps').toFixed(1)} /s, ${w('home', 'cpu').toFixed(0)} % core (web-view path)`,
        ratio: `${(w('relayed', 'fps') / w('home', 'fps')).toFixed(2)}, ${(w('relayed', 'cpu') / w('home', 'cpu')).toFixed(2)}`,
        target: '(figure only)',
      },
      ...STEPS.map(([name], i) => ({
        figure: i === 0 ? `Now Playing, ${name} (live grain filter, live glow blur, spans animating their height): frame rate, and CPU` : `Now Playing, the original look with ${name}: frame rate, and CPU`,
        value: `${p(name, 'fps').toFixed(1)} /s, ${p(name, 'cpu').toFixed(0)} % core`,
        baseline: `${p('home', 'fps').toFixed(1)} /s, ${p('home', 'cpu').toFixed(0)} % core (today\u2019s look)`,
        ratio: `${(p(name, 'fps') / p('home', 'fps')).toFixed(2)}, ${(p(name, 'cpu') / p('home', 'cpu')).toFixed(2)}`,
        target: '(figure only)',
      })),
      ...TABS.map((tab) => ({
        figure: `CPU playing, main window visible on ${tab[0].toUpperCase()}${tab.slice(1)} (frame rate ${p(tab, 'fps').toFixed(0)} /s)`,
        value: p(tab, 'cpu'),
        baseline: b.cpu,
        unit: '% core',
        base,
        target: '≤ 1.0 × bare visualizer page',
      })),
      { figure: 'CPU playing, main window covered entirely by another window', value: p('covered', 'cpu'), baseline: b.cpu, unit: '% core', base, target: '(figure only; visible on Now Playing above)' },
      { figure: 'CPU playing, mini player open, main window hidden', value: p('mini', 'cpu'), baseline: b.cpu, unit: '% core', base, target: '≤ 1.0 × bare visualizer page' },
      { figure: "mini window's own frame rate", value: p('mini', 'fps'), baseline: b.fps, unit: '/s', base, target: '(figure only)' },
      { figure: 'CPU playing, main window hidden (closed to the tray)', value: p('hidden', 'cpu'), baseline: b.cpu, unit: '% core', base, target: '(figure only; against the bare shell: bench/run.mjs)' },
    );
    const webBase = 'today\u2019s web-view path, SUNAVELLA_PLAYER=web';
    // Where the CPU goes on Now Playing: the medians of each program's share.
    const byProgram = (rounds) => {
      const names = [...new Set(rounds.flatMap((m) => Object.keys(m.home.byName)))];
      return names
        .map((name) => [name, median(rounds.map((m) => m.home.byName[name] ?? 0))])
        .sort((a, b) => b[1] - a[1])
        .map(([name, cpu]) => `${name} ${cpu.toFixed(1)}`)
        .join(', ');
    };
    notes.push(`Now Playing, CPU by program (% core, medians): host's player: ${byProgram(player)}; web-view path: ${byProgram(webPath)}.`);
    rows.push(
      { figure: "CPU playing, main window visible on Now Playing, the host's player", value: p('home', 'cpu'), baseline: w('home', 'cpu'), unit: '% core', base: webBase, target: '≤ 0.9 × web-view path' },
      { figure: "main window frame rate, Now Playing, playing, the host's player", value: p('home', 'fps'), baseline: w('home', 'fps'), unit: '/s', base: webBase, target: '≥ 55 /s' },
      { figure: "CPU time per painted frame, Now Playing, the host's player", value: median(player.map(perFrame)), baseline: median(webPath.map(perFrame)), unit: 'ms', base: webBase, target: '(figure only)' },
      { figure: "different spectra per second on Now Playing, the host's player", value: p('home', 'spectra'), baseline: w('home', 'spectra'), unit: '/s', base: webBase, target: '(figure only)' },
      { figure: "frames later than 25 ms after the one before, per second, Now Playing, the host's player", value: p('home', 'late'), baseline: w('home', 'late'), unit: '/s', base: webBase, target: '(figure only)' },
    );
  }
} finally {
  await pulse.stop();
  await station.stop();
  await display.stop();
}

report(rows, notes);
