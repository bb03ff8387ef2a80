// Soak runs of the real app under Xvfb against the demo station, each for
// SOAK_MINUTES (10 by default), one after the other (SOAK_MODES, both by
// default: "hidden,visible"):
//  - hidden: the main window closed to the tray (a close request), playing,
//    while the station changes the title and the cover every 15 s (every
//    play with a cover picture of its own, as on a real station). Nobody
//    looks; the page, the host and the web view should hold no more than they
//    need. At the end the tray's Show brings the window back: how long until
//    the page is visible, and until its pictures are decoded and painted
//    (two animation frames after), with a screenshot of the window.
//  - visible: the main window shown, playing, with a click on the next
//    sidebar tab every 5 s and the mini player opened from the sidebar and
//    closed with its own Close button every 30 s; sampled with the mini
//    player closed and the main window shown. Also reports open file
//    descriptors, X11 windows and the host's own counters (bench hook, read
//    by the page): live windows, event subscriptions, unanswered page
//    messages, queued tasks.
// Both report the unique set size (USS: the pages only that process holds)
// beside the proportional set size (PSS) per kind of process (host, web
// process, network process) at minute 5 (the baseline: caches and JIT warmed
// up; halfway through a shorter run) and at the end, with the growth from the
// baseline. Every minute's sample goes to the series; with SOAK_MAPPINGS=1
// the baseline and end samples also hold the host's and the web process's
// private memory per mapping (/proc/PID/smaps), to see where it grows.
// The clicks are real pointer clicks on the X display (xdotool): WebDriver's
// element click waits for the page to finish loading, which a page playing a
// live stream never does.
// Reports its rows through table.mjs; the whole series goes to
// SOAK_OUT/soak.json (build/bench by default), the screenshot beside it.
//   SOAK_MINUTES=15 SOAK_MODES=hidden node bench/soak.mjs      (after make build)
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startStation } from '../tests/support/station.mjs';
import { until } from '../tests/support/wait.mjs';
import { startDisplay, x11 } from '../tests/support/display.mjs';
import { startApp, switchTo, waitInPage } from '../tests/support/app.mjs';
import { chooseItem, startTrayHost, trayIcon } from '../tests/support/tray.mjs';
import { readPng } from '../tests/support/png.mjs';
import { memoryByKind, privateByMapping } from './proc.mjs';
import { report } from './table.mjs';

const ROOT = resolve(import.meta.dirname, '..');
const OUT = resolve(process.env.SOAK_OUT ?? join(ROOT, 'build/bench'));
const MINUTES = Number(process.env.SOAK_MINUTES ?? 10);
const MODES = (process.env.SOAK_MODES ?? 'hidden,visible')
  .split(',')
  .map((m) => m.trim())
  .filter(Boolean);
const MAPPINGS = process.env.SOAK_MAPPINGS === '1';
const TOTAL_MS = MINUTES * 60_000;
// The baseline: after five minutes, or halfway through a shorter run.
const BASE_MS = Math.min(300_000, Math.floor(TOTAL_MS / 2 / 30_000) * 30_000) || 30_000;
const SAMPLE_MS = 60_000;
const TICK_MS = 5_000;
const ROTATE_SECONDS = 15;
const MINI_EVERY = 6; // ticks: every 30 s
const TABS = ['Now Playing', 'Schedule', 'History', 'Settings'];
// To tell the visible round's churns apart: SOAK_TABS=0 keeps Now Playing
// (or SOAK_TABS="Now Playing,Settings": only those tabs), SOAK_MINI=0 never
// opens the mini player.
const TAB_CHURN = process.env.SOAK_TABS !== '0';
const CHURN_TABS = TAB_CHURN && process.env.SOAK_TABS ? process.env.SOAK_TABS.split(',').map((t) => t.trim()) : TABS;
const MINI_CHURN = process.env.SOAK_MINI !== '0';
// SOAK_USED_FIRST=N: the hidden round starts after N minutes of the visible
// round's tab clicks, as a listener who looked around before closing the
// window: what the page gives back once hidden.
const USED_FIRST_MS = Number(process.env.SOAK_USED_FIRST ?? 0) * 60_000;
const MINI_OPEN_MS = 3_000;
const KINDS = ['host', 'web', 'network'];
const MAIN_TITLE = '^Sunavella FM \u2014 The Sound of Stillness$';
const MINI_TITLE = '^Sunavella FM \u2014 Mini Player$';
const GROWTH_TARGET = 1.1;
const HIDDEN_USS_TARGET = 150; // MiB, the whole tree
if (!(MINUTES >= 1)) throw new Error('SOAK_MINUTES must be 1 or more');
for (const m of MODES) if (!['hidden', 'visible'].includes(m)) throw new Error(`SOAK_MODES: unknown mode ${m} (hidden, visible)`);

const display = await startDisplay();
const x = (command, ...args) => x11(display.display, command, args);

/** Open file descriptors of every process of the tree. */
function openFiles(pids) {
  let n = 0;
  for (const pid of pids) {
    try {
      n += readdirSync(`/proc/${pid}/fd`).length;
    } catch {} // gone, or not ours to read
  }
  return n;
}

/** Windows on the display (top-level and children), the window manager's included. */
function x11Windows() {
  return x('xwininfo', '-root', '-tree')
    .split('\n')
    .filter((l) => /^\s+0x[0-9a-f]+ /.test(l)).length;
}

const pending = (c) => c.pendingReplies + c.workerTasks + c.mainTasks;

/**
 * The host's counters: asks three times and keeps the quietest answer, since
 * a spectrum relay or a fetch may be in flight at any one moment.
 */
async function hostCounters(browser) {
  let best = null;
  for (let i = 0; i < 3; i++) {
    const c = JSON.parse(await browser.executeAsync((done) => void window.webkit.messageHandlers.benchCounters.postMessage('').then(done)));
    if (!best || pending(c) < pending(best)) best = c;
    await sleep(300);
  }
  return best;
}

/** The memory of the tree now, and (SOAK_MAPPINGS=1, `detail`) the host's and web process's largest mappings. */
function memory(pid, detail) {
  const m = memoryByKind(pid);
  const out = { uss: m.total.uss, pss: m.total.pss, dirty: m.total.dirty, byKind: m.byKind };
  if (detail && MAPPINGS) {
    out.mappings = {};
    for (const kind of ['host', 'web']) {
      for (const p of m.pids[kind] ?? []) out.mappings[`${kind} ${p}`] = privateByMapping(p).slice(0, 15);
    }
  }
  return out;
}

const windowNamed = (title) => {
  try {
    return x('xdotool', 'search', '--onlyvisible', '--name', title).trim().split('\n')[0] || null;
  } catch {
    return null; // xdotool fails when nothing matches
  }
};

/** A pointer click at the middle of the page's button that `find` returns, in X window `id`. */
async function clickButton(browser, id, what, find) {
  const rect = await waitInPage(
    browser,
    (source) => {
      const button = new Function(`return (${source})()`)();
      if (!button) return null;
      const r = button.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    },
    { message: what, args: [find.toString()] },
  );
  x('xdotool', 'mousemove', '--window', id, String(rect.x), String(rect.y), 'click', '1');
}

async function clickTab(browser, mainId, label) {
  const find = `() => [...document.querySelectorAll('.sidebar-tab')].find((b) => b.textContent.trim() === ${JSON.stringify(label)})`;
  await clickButton(browser, mainId, `the ${label} tab`, find);
  await waitInPage(browser, (source) => new Function(`return (${source})()`)()?.getAttribute('aria-current') === 'page', {
    message: `the ${label} tab chosen`,
    args: [find],
    timeout: 5000,
  });
}

async function miniCycle(browser, mainId) {
  await clickButton(browser, mainId, 'the Mini Player item', () =>
    [...document.querySelectorAll('.sidebar-item')].find((b) => b.textContent.trim() === 'Mini Player'),
  );
  const miniId = await until('the mini window', () => windowNamed(MINI_TITLE));
  await switchTo(browser, 'mini');
  await sleep(MINI_OPEN_MS);
  await clickButton(browser, miniId, "the mini player's Close button", () => document.querySelector('button[title="Close"]'));
  await until('the mini window gone', () => !windowNamed(MINI_TITLE));
  await switchTo(browser, 'main');
  await waitInPage(browser, () => document.visibilityState === 'visible', { message: 'the main window back' });
}

const growth = (end, base) => (base > 0 ? end / base : end === 0 ? 1 : Infinity);
const mib = (v) => v.toFixed(1);

function counterText(c) {
  const subs = Object.values(c.subscriptions).reduce((s, n) => s + n, 0);
  return `${c.windows.length} window(s), ${subs} subscription(s), ${c.pendingReplies} unanswered, ${c.workerTasks}+${c.mainTasks} tasks`;
}

function counterChanges(base, end) {
  const changes = [];
  if (JSON.stringify(base.windows) !== JSON.stringify(end.windows)) changes.push(`windows ${base.windows} → ${end.windows}`);
  for (const event of new Set([...Object.keys(base.subscriptions), ...Object.keys(end.subscriptions)])) {
    const a = base.subscriptions[event] ?? 0;
    const b = end.subscriptions[event] ?? 0;
    if (a !== b) changes.push(`${event} subscriptions ${a} → ${b}`);
  }
  for (const key of ['pendingReplies', 'workerTasks', 'mainTasks'])
    if (end[key] > base[key]) changes.push(`${key} ${base[key]} → ${end[key]}`);
  return changes;
}

function kindText(s) {
  return KINDS.map((k) => `${k} ${mib(s.memory.byKind[k]?.uss ?? 0)}`).join(', ');
}

/** The memory rows of one mode: the tree and each kind of process, USS with PSS beside it. */
function memoryRows(label, base, end, totalTarget) {
  const base_ = `after ${base.atSeconds} s`;
  const growthTarget = `< ${GROWTH_TARGET.toFixed(2)} × after ${base.atSeconds} s`;
  const rows = [
    {
      figure: `${label}: USS, app and its processes, end against (PSS ${mib(end.memory.pss)} against ${mib(base.memory.pss)} MiB)`,
      value: end.memory.uss,
      baseline: base.memory.uss,
      unit: 'MiB',
      base: base_,
      target: totalTarget ? `≤ ${totalTarget} MiB; ${growthTarget}` : growthTarget,
    },
  ];
  // USS takes in a library's pages once no other program maps them; the
  // pages each process wrote itself do not change with what else runs.
  rows.push({
    figure: `${label}: private dirty (written by the processes themselves), app and its processes, end against`,
    value: end.memory.dirty,
    baseline: base.memory.dirty,
    unit: 'MiB',
    base: base_,
    target: growthTarget,
  });
  for (const kind of KINDS) {
    const b = base.memory.byKind[kind] ?? { uss: 0, pss: 0 };
    const e = end.memory.byKind[kind] ?? { uss: 0, pss: 0 };
    rows.push({
      figure: `${label}: USS, ${kind} process${(e.count ?? 1) > 1 ? `es (${e.count})` : ''}, end against (PSS ${mib(e.pss)} against ${mib(b.pss)} MiB)`,
      value: e.uss,
      baseline: b.uss,
      unit: 'MiB',
      base: base_,
      target: '(figure only)',
    });
  }
  return rows;
}

/** Runs `body` with a fresh station (title and cover every 15 s with `rotating`) and app; stops both. */
async function withApp({ rotating, tray }, body) {
  const station = await startStation(rotating ? { rotateSeconds: ROTATE_SECONDS } : {});
  let trayHost;
  let app;
  try {
    if (rotating) await station.control({ covers: 'unique' });
    if (tray) trayHost = await startTrayHost(display.display);
    app = await startApp({ display: display.display, stationOrigin: station.origin, env: { SUNAVELLA_BENCH: '1' } });
    const { browser } = app;
    if (tray) await trayIcon(display.display);
    await waitInPage(browser, () => !!document.querySelector('.player-bar') && !!window.electronAPI, { message: 'the player bar' });
    const mainId = x('xdotool', 'search', '--name', MAIN_TITLE)
      .trim()
      .split('\n')
      .find((id) => x('xprop', '-id', id, 'WM_CLASS').includes('"Com.sunavellafm.desktop"'));
    const pid = Number(x('xdotool', 'getwindowpid', mainId).trim());
    await clickButton(browser, mainId, 'the play button', () => document.querySelector('.player-play'));
    await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing' });
    return await body({ browser, mainId, pid, station });
  } finally {
    await app?.stop();
    await trayHost?.stop();
    await station.stop();
  }
}

/** Calls `each(at)` every TICK_MS from now for TOTAL_MS, and `sampleAt(at)` every minute, at the baseline and at the end. */
async function timeline(each, sampleAt) {
  const t0 = Date.now();
  for (let tick = 0; ; tick++) {
    const at = tick * TICK_MS;
    const wait = t0 + at - Date.now();
    if (wait > 0) await sleep(wait);
    if (at % SAMPLE_MS === 0 || at === BASE_MS || at >= TOTAL_MS) await sampleAt(at, Date.now() - t0);
    if (at >= TOTAL_MS) break;
    await each(tick);
  }
}

async function playingCheck(station, atMs) {
  const { listeners } = await station.stats();
  if (listeners < 1) throw new Error(`not playing after ${(atMs / 1000).toFixed(0)} s`);
}

async function visibleRun(rows, notes, series) {
  const samples = [];
  let base;
  await withApp({ rotating: false, tray: false }, async ({ browser, mainId, pid, station }) => {
    await timeline(
      async (tick) => {
        if (TAB_CHURN) await clickTab(browser, mainId, CHURN_TABS[tick % CHURN_TABS.length]);
        if (MINI_CHURN && tick % MINI_EVERY === 0) await miniCycle(browser, mainId);
      },
      async (at, atMs) => {
        await playingCheck(station, atMs);
        const pids = memoryByKind(pid).pids;
        const all = Object.values(pids).flat();
        const s = {
          atSeconds: Math.round(atMs / 1000),
          memory: memory(pid, at === BASE_MS || at >= TOTAL_MS),
          openFiles: openFiles(all),
          processes: all.length,
          x11Windows: x11Windows(),
          counters: await hostCounters(browser),
        };
        samples.push(s);
        if (at === BASE_MS) base = s;
        process.stdout.write(
          `soak visible ${s.atSeconds} s: USS ${mib(s.memory.uss)} MiB (${kindText(s)}), PSS ${mib(s.memory.pss)}, private dirty ${mib(s.memory.dirty)}, ${s.openFiles} files, ${s.processes} processes, ${s.x11Windows} X windows, ${counterText(s.counters)}\n`,
        );
      },
    );
  });
  series.visible = samples;
  const end = samples.at(-1);
  const churn =
    [TAB_CHURN && (CHURN_TABS === TABS ? 'tab every 5 s' : `${CHURN_TABS.join(' / ')} every 5 s`), MINI_CHURN && 'mini player every 30 s']
      .filter(Boolean)
      .join(', ') || 'on Now Playing';
  const label = `soak visible ${MINUTES} min (playing, ${churn})`;
  const target = `< ${GROWTH_TARGET.toFixed(2)} × after ${base.atSeconds} s`;
  const base_ = `after ${base.atSeconds} s`;
  rows.push(
    ...memoryRows(label, base, end),
    {
      figure: `${label}: open file descriptors, all ${end.processes} processes, end against`,
      value: end.openFiles,
      baseline: base.openFiles,
      unit: '',
      ratio: growth(end.openFiles, base.openFiles),
      base: base_,
      target,
    },
    {
      figure: `${label}: X11 windows on the display, end against`,
      value: end.x11Windows,
      baseline: base.x11Windows,
      unit: '',
      ratio: growth(end.x11Windows, base.x11Windows),
      base: base_,
      target,
    },
  );
  const changes = counterChanges(base.counters, end.counters);
  rows.push({
    figure: `${label}: host's live counters, end against`,
    value: counterText(end.counters),
    baseline: counterText(base.counters),
    base: base_,
    ratio: changes.length ? `differs: ${changes.join('; ')}` : 'same',
    target: 'back to the baseline',
  });
  notes.push(
    `soak visible series (s: USS MiB / open files / X11 windows): ${samples.map((s) => `${s.atSeconds}: ${s.memory.uss.toFixed(0)}/${s.openFiles}/${s.x11Windows}`).join(', ')}`,
  );
  const over = [
    growth(end.memory.uss, base.memory.uss),
    growth(end.openFiles, base.openFiles),
    growth(end.x11Windows, base.x11Windows),
  ].some((g) => g >= GROWTH_TARGET);
  if (over || changes.length) notes.push('soak visible: over its target (see the rows)');
}

/**
 * Shows the hidden main window from the tray; resolves to the milliseconds
 * until the page was visible and until its pictures were decoded and two
 * animation frames had passed, and the screenshot taken then.
 */
async function showAgain(browser, mainId) {
  const t0 = Date.now();
  await chooseItem(display.display, 'show');
  await waitInPage(browser, () => document.visibilityState === 'visible', { message: 'the main window shown', timeout: 10_000 });
  const visibleMs = Date.now() - t0;
  const onScreen = () =>
    [...document.images].filter((img) => {
      const r = img.getBoundingClientRect();
      return (
        r.width > 0 &&
        r.height > 0 &&
        r.bottom > 0 &&
        r.top < innerHeight &&
        r.right > 0 &&
        r.left < innerWidth &&
        getComputedStyle(img).visibility !== 'hidden'
      );
    });
  await waitInPage(
    browser,
    (onScreenSource) => {
      const state = (window.__soakPaint ??= { frames: 0 });
      const images = new Function(`return (${onScreenSource})()`)();
      // An image without an address was never asked for (off screen in a scroller).
      const decoded = images.every((img) => !img.getAttribute('src') || (img.complete && img.naturalWidth > 0));
      if (!decoded) return false;
      if (!state.waiting) {
        state.waiting = true;
        requestAnimationFrame(() => requestAnimationFrame(() => (state.frames = 2)));
      }
      return state.frames >= 2;
    },
    { message: 'the pictures painted again', timeout: 10_000, args: [onScreen.toString()] },
  ).catch(async (err) => {
    const left = await browser.execute(
      (source) =>
        new Function(`return (${source})()`)()
          .filter((img) => img.getAttribute('src') && !(img.complete && img.naturalWidth > 0))
          .map(
            (img) => `${img.className || img.alt || 'img'} src=${(img.getAttribute('src') ?? '').slice(0, 60)} complete=${img.complete}`,
          ),
      onScreen.toString(),
    );
    throw new Error(`${err.message}; pictures not painted: ${left.join('; ')}`);
  });
  const paintedMs = Date.now() - t0;
  await browser.execute(() => delete window.__soakPaint);
  mkdirSync(OUT, { recursive: true });
  const file = join(OUT, 'soak-shown.png');
  execFileSync('import', ['-window', mainId, file], { env: { ...process.env, DISPLAY: display.display } });
  const png = readPng(file);
  const colours = new Set();
  for (let y = 0; y < png.height; y += 7) for (let xx = 0; xx < png.width; xx += 7) colours.add(png.at(xx, y).slice(0, 3).join(','));
  return { visibleMs, paintedMs, file, colours: colours.size };
}

async function hiddenRun(rows, notes, series) {
  const samples = [];
  let base;
  let shown;
  await withApp({ rotating: true, tray: true }, async ({ browser, mainId, pid, station }) => {
    for (let tick = 0, t0 = Date.now(); Date.now() - t0 < USED_FIRST_MS; tick++) {
      await clickTab(browser, mainId, CHURN_TABS[tick % CHURN_TABS.length]);
      await sleep(TICK_MS);
    }
    await clickTab(browser, mainId, 'Now Playing');
    await sleep(2000);
    const used = memory(pid, false);
    if (USED_FIRST_MS)
      process.stdout.write(
        `soak hidden: after ${USED_FIRST_MS / 60_000} min of tab clicks, before hiding: USS ${mib(used.uss)} MiB (web ${mib(used.byKind.web?.uss ?? 0)})\n`,
      );
    x('wmctrl', '-i', '-c', mainId); // a close request: the window hides
    await waitInPage(browser, () => document.visibilityState === 'hidden', { message: 'the main window hidden' });
    await timeline(
      async () => {},
      async (at, atMs) => {
        await playingCheck(station, atMs);
        const title = await browser.execute(() => window.__sunavella.radio.getState().nowPlaying?.title ?? null);
        const s = { atSeconds: Math.round(atMs / 1000), title, memory: memory(pid, at === BASE_MS || at >= TOTAL_MS) };
        samples.push(s);
        if (at === BASE_MS) base = s;
        process.stdout.write(
          `soak hidden ${s.atSeconds} s: USS ${mib(s.memory.uss)} MiB (${kindText(s)}), PSS ${mib(s.memory.pss)}, private dirty ${mib(s.memory.dirty)}, on air "${title}"\n`,
        );
      },
    );
    if (new Set(samples.map((s) => s.title)).size < Math.min(3, samples.length)) throw new Error('the title did not change while hidden');
    shown = await showAgain(browser, mainId);
    process.stdout.write(
      `soak hidden: shown again, visible after ${shown.visibleMs} ms, painted after ${shown.paintedMs} ms (${shown.file}, ${shown.colours} colours)\n`,
    );
  });
  series.hidden = samples;
  series.shown = shown;
  const end = samples.at(-1);
  const label = `soak hidden ${MINUTES} min (closed to the tray${USED_FIRST_MS ? ` after ${USED_FIRST_MS / 60_000} min of tab clicks` : ''}, playing, title and cover every ${ROTATE_SECONDS} s)`;
  rows.push(...memoryRows(label, base, end, HIDDEN_USS_TARGET));
  rows.push({
    figure: `${label}: shown from the tray: page visible, pictures painted (screenshot ${shown.colours} colours)`,
    value: shown.paintedMs,
    baseline: shown.visibleMs,
    unit: 'ms',
    base: 'visible',
    ratio: '—',
    target: '(figure only; first paint: bench/paint.mjs)',
  });
  notes.push(
    `soak hidden series (s: USS MiB host/web/network): ${samples.map((s) => `${s.atSeconds}: ${s.memory.uss.toFixed(0)} (${KINDS.map((k) => (s.memory.byKind[k]?.uss ?? 0).toFixed(0)).join('/')})`).join(', ')}`,
  );
  if (end.memory.uss > HIDDEN_USS_TARGET || growth(end.memory.uss, base.memory.uss) >= GROWTH_TARGET)
    notes.push('soak hidden: over its target (see the rows)');
  if (shown.colours < 20) notes.push(`soak hidden: the window shown again looks blank (${shown.colours} colours in ${shown.file})`);
}

const rows = [];
const notes = [];
const series = {};
try {
  for (const mode of MODES) await (mode === 'hidden' ? hiddenRun : visibleRun)(rows, notes, series);
} finally {
  await display.stop();
  mkdirSync(OUT, { recursive: true });
  writeFileSync(
    join(OUT, 'soak.json'),
    JSON.stringify({ minutes: MINUTES, baseSeconds: BASE_MS / 1000, modes: MODES, ...series }, null, 2) + '\n',
  );
}

report(rows, notes);
