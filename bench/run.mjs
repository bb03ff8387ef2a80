// Benchmarks of the player against baselines measured in the same run:
//  - cold start to first paint, against the bare shell (same shell, static page);
//  - CPU and memory (PSS of every process, web processes included) while
//    playing with the visualizers, against the bare shell playing the same
//    stream with a plain audio element, and GStreamer alone (the floor).
// Reports its rows through table.mjs (figure, value, baseline, ratio, target).
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startStation } from '../tests/support/station.mjs';
import { startDisplay, x11 } from '../tests/support/display.mjs';
import { cpuPercent, pssMiB } from './proc.mjs';
import { report } from './table.mjs';

const ROOT = resolve(import.meta.dirname, '..');
const APP = join(ROOT, 'build/sunavella-fm');
const BARE = join(ROOT, 'build/bench/bare-shell');
const STARTS = Number(process.env.BENCH_STARTS ?? 5);
const WINDOW_MS = Number(process.env.BENCH_WINDOW_MS ?? 15000);
// BENCH_ONLY=ipc measures the page channel alone.
const ONLY = process.env.BENCH_ONLY ?? '';

const display = await startDisplay();
const station = await startStation();
const rows = [];

function launch(binary, extraEnv = {}) {
  const home = mkdtempSync(join(tmpdir(), 'sunavella-bench-'));
  const child = spawn(binary, [], {
    env: {
      ...process.env,
      DISPLAY: display.display,
      SUNAVELLA_STATION_ORIGIN: station.origin,
      SUNAVELLA_BENCH: '1',
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      NO_AT_BRIDGE: '1',
      ...extraEnv,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  child.stdout.resume();
  // WebKit writes the pages' console messages to standard error.
  let out = '';
  child.stderr.on("data", (d) => { out += d; if (process.env.BENCH_ECHO) process.stderr.write(d); });
  const report = (pattern, what) => {
    const found = new Promise((ok, fail) => {
      const look = () => {
        const m = pattern.exec(out);
        if (m) ok(m[1]);
        else if (child.exitCode !== null) fail(new Error(`${binary} exited before ${what}`));
        else setTimeout(look, 20);
      };
      look();
    });
    found.catch(() => {});
    return found;
  };
  const firstPaint = report(/bench:first-paint (\d+)/, 'its first paint').then(Number);
  firstPaint.catch(() => {});
  return {
    child,
    firstPaint,
    report,
    stop: async () => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {}
      await sleep(300);
    },
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function startTime(binary, env) {
  const times = [];
  for (let i = 0; i < STARTS; i++) {
    const t0 = Date.now();
    const run = launch(binary, env);
    try {
      times.push((await Promise.race([run.firstPaint, sleep(30000).then(() => Promise.reject(new Error('no first paint in 30 s')))])) - t0);
    } finally {
      await run.stop();
    }
  }
  return median(times);
}

async function playing(binary, env, { checkPlaying }) {
  const run = launch(binary, { SUNAVELLA_BENCH_PLAY: '1', ...env });
  try {
    await run.firstPaint;
    await sleep(6000);
    if (checkPlaying && (await station.stats()).listeners < 1) throw new Error(`${binary} is not playing`);
    const visible = await cpuPercent(run.child.pid, WINDOW_MS);
    const pss = pssMiB(run.child.pid);
    const id = x11(display.display, 'xdotool', ['search', '--pid', String(run.child.pid)]).trim().split('\n').pop();
    x11(display.display, 'wmctrl', ['-i', '-c', id]); // a close request: the window hides
    await sleep(3000);
    const hidden = await cpuPercent(run.child.pid, WINDOW_MS);
    if (checkPlaying && (await station.stats()).listeners < 1) throw new Error(`${binary} stopped playing when hidden`);
    return { visible, hidden, pss };
  } finally {
    await run.stop();
  }
}

async function gstreamerAlone() {
  const child = spawn('gst-launch-1.0', ['-q', 'playbin', `uri=${station.origin}/sunavella-fm/live.mp3`, 'audio-sink=fakesink sync=true'], {
    stdio: 'ignore',
    detached: true,
  });
  try {
    await sleep(4000);
    const cpu = await cpuPercent(child.pid, WINDOW_MS);
    return { cpu, pss: pssMiB(child.pid) };
  } finally {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
  }
}

async function ipc(binary) {
  const run = launch(binary, { SUNAVELLA_BENCH_IPC: '1' });
  try {
    const text = await Promise.race([
      run.report(/bench:ipc (\{.*\})/, 'its channel figures'),
      sleep(240000).then(() => Promise.reject(new Error(`${binary}: no channel figures in 240 s`))),
    ]);
    return JSON.parse(text);
  } finally {
    await run.stop();
  }
}

function row(figure, value, baseline, unit, target) {
  rows.push({ figure, value, baseline, unit, ratio: value / baseline, target });
}

try {
  const appIpc = await ipc(APP);
  const bareIpc = await ipc(BARE);
  rows.push({
    figure: 'page → host round trips (no-op command, sequential), against a bare script message in the same page',
    value: appIpc.invokePerSecond,
    baseline: appIpc.echoPerSecond,
    unit: '/s',
    ratio: appIpc.echoPerSecond / appIpc.invokePerSecond,
    target: 'time per call ≤ 1.25 × bare script message',
  });
  rows.push({
    figure: 'page → host round trips, against a bare script message from an empty page',
    value: appIpc.invokePerSecond,
    baseline: bareIpc.invokePerSecond,
    unit: '/s',
    ratio: bareIpc.invokePerSecond / appIpc.invokePerSecond,
    target: '(figure only: includes the UI\'s own work)',
  });
  row('relay_freq_data, 128 numbers, one window, until the event is back', appIpc.relayMs * 1000, 1e6 / appIpc.echoPerSecond, 'µs', '(beside one bare round trip)');
  if (appIpc.relayTwoWindowsMs !== null) {
    row('relay_freq_data, 128 numbers, fanned out to two windows', appIpc.relayTwoWindowsMs * 1000, 1e6 / appIpc.echoPerSecond, 'µs', '(beside one bare round trip)');
  }

  if (ONLY !== 'ipc') {
    const gst = await gstreamerAlone();
    for (const [label, env] of [
      ['compositing off (default)', {}],
      ['compositing on', { SUNAVELLA_ACCELERATED: '1' }],
    ]) {
      const appStart = await startTime(APP, env);
      const bareStart = await startTime(BARE, env);
      row(`start to first paint, ${label}`, appStart, bareStart, 'ms', '≤ 1.3 × bare shell');
      const app = await playing(APP, env, { checkPlaying: true });
      const bare = await playing(BARE, env, { checkPlaying: false });
      row(`PSS while playing, ${label}`, app.pss, bare.pss, 'MiB', '≤ 1.3 × bare shell');
      row(`CPU playing, window hidden, ${label}`, app.hidden, bare.hidden, '% core', '≤ 1.5 × bare shell');
      row(`CPU playing, visualizers visible, ${label}`, app.visible, bare.visible, '% core', '(figure only)');
      row(`CPU playing, window hidden, against GStreamer alone, ${label}`, app.hidden, gst.cpu, '% core', '(floor)');
      row(`PSS against GStreamer alone, ${label}`, app.pss, gst.pss, 'MiB', '(floor)');
    }
  }
} finally {
  await station.stop();
  await display.stop();
}

report(rows);
