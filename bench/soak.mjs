// Soak run of the real app under Xvfb against the demo station: playing for
// SOAK_MINUTES (10 by default), with a click on the next sidebar tab every
// 5 s and the mini player opened from the sidebar and closed with its own
// Close button every 30 s. Measured after the first minute (the baseline:
// caches and JIT warmed up) and at the end, both times with the mini player
// closed and the main window shown:
//  - PSS of the app and all its processes (web and network processes too);
//  - open file descriptors of all those processes, X11 windows on the display;
//  - the host's own counters (bench hook, read by the page): live windows,
//    event subscriptions, unanswered page messages, queued tasks.
// The clicks are real pointer clicks on the X display (xdotool): WebDriver's
// element click waits for the page to finish loading, which a page playing a
// live stream never does.
// Reports its rows through table.mjs; the whole series goes to
// build/bench/soak.json.
//   SOAK_MINUTES=2 node bench/soak.mjs      (after make build)
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startStation } from '../tests/support/station.mjs';
import { until } from '../tests/support/wait.mjs';
import { startDisplay, x11 } from '../tests/support/display.mjs';
import { startApp, switchTo, waitInPage } from '../tests/support/app.mjs';
import { pssMiB, tree } from './proc.mjs';
import { report } from './table.mjs';

const ROOT = resolve(import.meta.dirname, '..');
const MINUTES = Number(process.env.SOAK_MINUTES ?? 10);
const TOTAL_MS = MINUTES * 60_000;
// The baseline: after the first minute, or halfway through a shorter trial.
const BASE_MS = Math.min(60_000, Math.floor(TOTAL_MS / 2 / 30_000) * 30_000) || 30_000;
const TICK_MS = 5_000;
const MINI_EVERY = 6; // ticks: every 30 s
const MINI_OPEN_MS = 3_000;
const TABS = ['Now Playing', 'Schedule', 'History', 'Settings'];
const MAIN_TITLE = '^Sunavella FM \u2014 The Sound of Stillness$';
const MINI_TITLE = '^Sunavella FM \u2014 Mini Player$';
const GROWTH_TARGET = 1.1;
if (!(MINUTES >= 1)) throw new Error('SOAK_MINUTES must be 1 or more');

const display = await startDisplay();
const station = await startStation();
const x = (command, ...args) => x11(display.display, command, args);
let app;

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

async function sample(browser, pid, atMs) {
  const { listeners } = await station.stats();
  if (listeners < 1) throw new Error(`not playing after ${(atMs / 1000).toFixed(0)} s`);
  const pids = tree(pid);
  const counters = await hostCounters(browser);
  return {
    atSeconds: Math.round(atMs / 1000),
    pssMiB: pssMiB(pid),
    openFiles: openFiles(pids),
    processes: pids.length,
    x11Windows: x11Windows(),
    counters,
  };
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
  for (const key of ['pendingReplies', 'workerTasks', 'mainTasks']) if (end[key] > base[key]) changes.push(`${key} ${base[key]} → ${end[key]}`);
  return changes;
}

const samples = [];
const rows = [];
const notes = [];
try {
  app = await startApp({
    display: display.display,
    stationOrigin: station.origin,
    env: { SUNAVELLA_BENCH: '1' },
  });
  const { browser } = app;
  await waitInPage(browser, () => !!document.querySelector('.player-bar') && !!window.electronAPI, { message: 'the player bar' });
  const mainId = x('xdotool', 'search', '--name', MAIN_TITLE)
    .trim()
    .split('\n')
    .find((id) => x('xprop', '-id', id, 'WM_CLASS').includes('"Com.sunavellafm.desktop"'));
  const pid = Number(x('xdotool', 'getwindowpid', mainId).trim());

  await clickButton(browser, mainId, 'the play button', () => document.querySelector('.player-play'));
  await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing' });

  const t0 = Date.now();
  let base = null;
  for (let tick = 0; ; tick++) {
    const at = tick * TICK_MS;
    const wait = t0 + at - Date.now();
    if (wait > 0) await sleep(wait);
    // Samples every minute (and at the baseline), at the start of a cycle:
    // the mini player has been closed for a while and the main window shows.
    if (at % 60_000 === 0 || at === BASE_MS || at >= TOTAL_MS) {
      const s = await sample(browser, pid, Date.now() - t0);
      samples.push(s);
      process.stdout.write(`soak ${s.atSeconds} s: ${s.pssMiB.toFixed(1)} MiB, ${s.openFiles} files, ${s.processes} processes, ${s.x11Windows} X windows, ${counterText(s.counters)}\n`);
      if (at === BASE_MS) base = s;
    }
    if (at >= TOTAL_MS) break;
    await clickTab(browser, mainId, TABS[tick % TABS.length]);
    if (tick % MINI_EVERY === 0) await miniCycle(browser, mainId);
  }

  const end = samples.at(-1);
  const label = `soak ${MINUTES} min (playing, tab every 5 s, mini player every 30 s)`;
  const target = `< ${GROWTH_TARGET.toFixed(2)} × after ${BASE_MS / 1000} s`;
  const base_ = `after ${base.atSeconds} s`;
  rows.push(
    { figure: `${label}: PSS, app and its processes, end against`, value: end.pssMiB, baseline: base.pssMiB, unit: 'MiB', base: base_, target },
    {
      figure: `${label}: open file descriptors, all ${end.processes} processes, end against`,
      value: end.openFiles,
      baseline: base.openFiles,
      unit: '',
      ratio: growth(end.openFiles, base.openFiles),
      base: base_,
      target,
    },
    { figure: `${label}: X11 windows on the display, end against`, value: end.x11Windows, baseline: base.x11Windows, unit: '', ratio: growth(end.x11Windows, base.x11Windows), base: base_, target },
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
  const over = rows.filter((r) => typeof r.ratio !== 'string' && (r.ratio ?? r.value / r.baseline) >= GROWTH_TARGET).map((r) => r.figure);
  notes.push(
    `soak series (s: PSS MiB / open files / X11 windows): ${samples.map((s) => `${s.atSeconds}: ${s.pssMiB.toFixed(0)}/${s.openFiles}/${s.x11Windows}`).join(', ')}`,
  );
  if (over.length || changes.length) notes.push(`soak: over its target: ${[...over, ...(changes.length ? ['host counters'] : [])].join('; ')}`);
} finally {
  await app?.stop();
  await station.stop();
  await display.stop();
  mkdirSync(join(ROOT, 'build/bench'), { recursive: true });
  writeFileSync(join(ROOT, 'build/bench/soak.json'), JSON.stringify({ minutes: MINUTES, baseSeconds: BASE_MS / 1000, samples }, null, 2) + '\n');
}

report(rows, notes);
