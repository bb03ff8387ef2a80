// Benchmarks of the player against baselines measured in the same run:
//  - cold start to first paint, against the bare shell (same shell, static page);
//  - CPU and memory (PSS of every process, web processes included) while
//    playing with the visualizers, against the bare shell playing the same
//    stream with a plain audio element, and GStreamer alone (the floor);
//  - CPU playing with the window hidden (closed to the tray), into a private
//    PulseAudio null sink (tests/support/pulse.mjs: both through pulsesink),
//    the host's player against GStreamer alone doing the same work
//    (souphttpsrc ! decodebin ! audioconvert ! spectrum of 128 bands at 60 Hz
//    with its messages ! pulsesink) and against today's web-view path
//    (SUNAVELLA_PLAYER=web), launched in turns, medians of BENCH_ROUNDS rounds.
// Reports its rows through table.mjs (figure, value, baseline, ratio, target).
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { readFileSync } from 'node:fs';
import { STREAM_PATH, startStation } from '../tests/support/station.mjs';
import { startDisplay, tryX, x11 } from '../tests/support/display.mjs';
import { startPulse } from '../tests/support/pulse.mjs';
import { until } from '../tests/support/wait.mjs';
import { cpuPercent, pssMiB, tree } from './proc.mjs';
import { report } from './table.mjs';

const ROOT = resolve(import.meta.dirname, '..');
const APP = join(ROOT, 'build/sunavella-fm');
const BARE = join(ROOT, 'build/bench/bare-shell');
const STARTS = Number(process.env.BENCH_STARTS ?? 5);
const WINDOW_MS = Number(process.env.BENCH_WINDOW_MS ?? 15000);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
// BENCH_ONLY=ipc measures the page channel alone, BENCH_ONLY=pulse the CPU
// into the null sink alone.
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
  child.stderr.on('data', (d) => {
    out += d;
    if (process.env.BENCH_ECHO) process.stderr.write(d);
  });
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
    const id = x11(display.display, 'xdotool', ['search', '--pid', String(run.child.pid)])
      .trim()
      .split('\n')
      .pop();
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

// --- into a PulseAudio null sink -------------------------------------------

// What plays into the null sink, by program: the host's own player shows as
// sunavella-fm, the web view's as WebKitWebProcess, GStreamer alone as
// gst-launch-1.0.
const PLAYED_BY = { host: 'sunavella-fm', web: 'WebKitWebProcess', gstreamer: 'gst-launch-1.0' };

function soundServerPid() {
  const found = tree(process.pid).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'pulseaudio';
    } catch {
      return false;
    }
  });
  if (found.length !== 1) throw new Error(`expected one sound server among this run's processes, found ${found.length}`);
  return found[0];
}

async function soundHeard(pulse, what) {
  await until(`${what}: sound on the null sink`, async () => (await pulse.listen(0.3)).rms > 0.003, 20000, 0);
}

// The sink's inputs all come from this path's program.
function checkPlayedBy(pulse, path) {
  const from = [...new Set(pulse.sinkInputs().map((s) => s.properties['application.process.binary']))];
  if (from.length !== 1 || from[0] !== PLAYED_BY[path])
    throw new Error(`${path}: the null sink's inputs come from ${JSON.stringify(from)}, not ${PLAYED_BY[path]} alone`);
}

// CPU of the tree of `pid` and of the sound server over the same window.
async function cpuWithServer(pid, serverPid) {
  const [cpu, server] = await Promise.all([cpuPercent(pid, WINDOW_MS), cpuPercent(serverPid, WINDOW_MS)]);
  return { cpu, server };
}

// The app playing into the null sink, its window hidden (closed to the tray).
async function appHiddenIntoPulse(pulse, serverPid, path) {
  const run = launch(APP, { SUNAVELLA_BENCH_PLAY: '1', ...pulse.env, ...(path === 'web' ? { SUNAVELLA_PLAYER: 'web' } : {}) });
  try {
    await run.firstPaint;
    await soundHeard(pulse, path);
    checkPlayedBy(pulse, path);
    await sleep(3000);
    const pid = run.child.pid;
    const id = x11(display.display, 'xdotool', ['search', '--pid', String(pid)])
      .trim()
      .split('\n')
      .pop();
    x11(display.display, 'wmctrl', ['-i', '-c', id]); // a close request: the window hides
    await until(
      `${path}: the window hidden`,
      () => !tryX(display.display, 'xdotool', ['search', '--onlyvisible', '--pid', String(pid)])?.trim(),
    );
    await sleep(3000);
    const figures = await cpuWithServer(pid, serverPid);
    await soundHeard(pulse, `${path}, hidden`);
    checkPlayedBy(pulse, path);
    return figures;
  } finally {
    await run.stop();
  }
}

// GStreamer alone doing the work of the host's player: the stream decoded,
// its spectrum in 128 bands posted 60 times a second, played into the sink.
async function gstreamerIntoPulse(pulse, serverPid) {
  const child = spawn(
    'gst-launch-1.0',
    [
      '-q',
      'souphttpsrc',
      `location=${station.origin}${STREAM_PATH}`,
      '!',
      'decodebin',
      '!',
      'audioconvert',
      '!',
      'spectrum',
      'bands=128',
      'interval=16666667',
      'post-messages=true',
      '!',
      'pulsesink',
    ],
    { env: { ...process.env, ...pulse.env }, stdio: 'ignore', detached: true },
  );
  try {
    await soundHeard(pulse, 'GStreamer alone');
    checkPlayedBy(pulse, 'gstreamer');
    await sleep(3000);
    const figures = await cpuWithServer(child.pid, serverPid);
    await soundHeard(pulse, 'GStreamer alone');
    return figures;
  } finally {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
    await sleep(300);
  }
}

async function hiddenRows() {
  const pulse = await startPulse();
  try {
    const serverPid = soundServerPid();
    const got = { gstreamer: [], host: [], web: [] };
    for (let round = 0; round < ROUNDS; round++) {
      got.gstreamer.push(await gstreamerIntoPulse(pulse, serverPid));
      got.host.push(await appHiddenIntoPulse(pulse, serverPid, 'host'));
      got.web.push(await appHiddenIntoPulse(pulse, serverPid, 'web'));
      process.stderr.write(
        `hidden into the null sink, round ${round + 1}: ${JSON.stringify(Object.fromEntries(Object.entries(got).map(([k, v]) => [k, v.at(-1)])))}\n`,
      );
    }
    const m = (path, field) => median(got[path].map((f) => f[field]));
    const sink = 'both into a PulseAudio null sink through pulsesink';
    row(
      `CPU playing, window hidden (closed to the tray), host player, against GStreamer alone doing the same work (souphttpsrc ! decodebin ! audioconvert ! spectrum, 128 bands at 60 Hz ! pulsesink), ${sink}, median of ${ROUNDS}`,
      m('host', 'cpu'),
      m('gstreamer', 'cpu'),
      '% core',
      '≤ 1.5 × GStreamer alone',
    );
    row(
      `CPU playing, window hidden, host player, against today's web-view path (SUNAVELLA_PLAYER=web), ${sink}`,
      m('host', 'cpu'),
      m('web', 'cpu'),
      '% core',
      '(figure only)',
    );
    row(
      `the sound server's CPU meanwhile (PulseAudio, null sink), host player against today's web-view path (GStreamer alone: ${m('gstreamer', 'server').toFixed(1)} % core)`,
      m('host', 'server'),
      m('web', 'server'),
      '% core',
      '(figure only)',
    );
  } finally {
    await pulse.stop();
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
  if (ONLY === '' || ONLY === 'ipc') {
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
      target: "(figure only: includes the UI's own work)",
    });
    row(
      'relay_freq_data, 128 numbers, one window, until the event is back',
      appIpc.relayMs * 1000,
      1e6 / appIpc.echoPerSecond,
      'µs',
      '(beside one bare round trip)',
    );
    if (appIpc.relayTwoWindowsMs !== null) {
      row(
        'relay_freq_data, 128 numbers, fanned out to two windows',
        appIpc.relayTwoWindowsMs * 1000,
        1e6 / appIpc.echoPerSecond,
        'µs',
        '(beside one bare round trip)',
      );
    }
  }

  if (ONLY === '') {
    const gst = await gstreamerAlone();
    for (const [label, env] of [['compositing off', {}]]) {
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
  if (ONLY === '' || ONLY === 'pulse') await hiddenRows();
} finally {
  await station.stop();
  await display.stop();
}

report(rows);
