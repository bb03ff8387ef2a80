// A private PulseAudio sound server with one null sink, for tests that need to
// hear the player: what the app plays into it can be recorded from the sink's
// monitor and measured, and its sink inputs are what a desktop's mixer lists.
// Runs as root too (without --system): the daemon gets a home, runtime and
// config directories of its own in a temporary directory, and its socket
// takes clients without a cookie.
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { killedAtExit } from './children.mjs';

export const SINK = 'null';
export const RATE = 44100;

function stoppedPromise(child) {
  return new Promise((ok) => (child.exitCode !== null || child.signalCode !== null ? ok() : child.once('exit', () => ok())));
}

/**
 * RMS and peak (full scale 1) of signed 16-bit mono samples, and the
 * strongest frequency in Hz (Hann-windowed FFT over the largest power-of-two
 * block, refined between bins), or null when there are too few samples.
 */
export function measure(samples, rate = RATE) {
  let sum = 0;
  let peak = 0;
  for (const s of samples) {
    const v = s / 32768;
    sum += v * v;
    peak = Math.max(peak, Math.abs(v));
  }
  const rms = samples.length ? Math.sqrt(sum / samples.length) : 0;
  return { rms, peak, dbfs: rms > 0 ? 20 * Math.log10(rms) : -Infinity, frequency: dominantFrequency(samples, rate) };
}

function dominantFrequency(samples, rate) {
  let n = 1;
  while (n * 2 <= samples.length && n < 1 << 16) n *= 2;
  if (n < 1024) return null;
  const re = new Float64Array(n);
  const im = new Float64Array(n);
  const start = samples.length - n;
  for (let i = 0; i < n; i++) re[i] = (samples[start + i] / 32768) * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (n - 1)));
  fft(re, im);
  const power = (k) => re[k] * re[k] + im[k] * im[k];
  let best = 1;
  for (let k = 2; k < n / 2; k++) if (power(k) > power(best)) best = k;
  if (power(best) === 0) return null;
  // A parabola through the peak and its neighbours (log power) places the tone between bins.
  const [a, b, c] = [power(best - 1), power(best), power(best + 1)].map((p) => Math.log(p + 1e-30));
  const shift = (a - c) / (2 * (a - 2 * b + c)) || 0;
  return ((best + shift) * rate) / n;
}

// In-place iterative radix-2 FFT.
function fft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let size = 2; size <= n; size *= 2) {
    const step = (-2 * Math.PI) / size;
    for (let i = 0; i < n; i += size) {
      for (let k = 0; k < size / 2; k++) {
        const wr = Math.cos(step * k);
        const wi = Math.sin(step * k);
        const a = i + k;
        const b = a + size / 2;
        const tr = re[b] * wr - im[b] * wi;
        const ti = re[b] * wi + im[b] * wr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

// Records the sink's monitor from now on, as signed 16-bit mono samples,
// keeping the last `keepSeconds`. An idle null sink hands out its first
// samples only after about two seconds; from then on they come in real time,
// so one recording runs for the server's life rather than one per measurement.
function recordMonitor(env, keepSeconds = 30) {
  const recorder = spawn(
    'parec',
    ['-d', `${SINK}.monitor`, '--raw', '--format=s16le', '--channels=1', `--rate=${RATE}`, '--latency-msec=20'],
    { env, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  killedAtExit(recorder);
  const chunks = []; // { start (sample index), data: Int16Array }
  let pending = Buffer.alloc(0);
  let errors = '';
  const monitor = {
    total: 0,
    failure: null,
    /** `count` samples from sample index `from` (those no longer kept are left out). */
    samples(from, count) {
      const out = new Int16Array(count);
      for (const { start, data } of chunks) {
        const lo = Math.max(from, start);
        const hi = Math.min(from + count, start + data.length);
        if (lo < hi) out.set(data.subarray(lo - start, hi - start), lo - from);
      }
      return out;
    },
    stop: async () => {
      if (recorder.exitCode === null && recorder.signalCode === null) {
        recorder.kill('SIGKILL');
        await stoppedPromise(recorder);
      }
    },
  };
  recorder.stderr.on('data', (d) => (errors += d));
  recorder.stdout.on('data', (d) => {
    const bytes = Buffer.concat([pending, d]);
    const whole = bytes.length - (bytes.length % 2);
    pending = bytes.subarray(whole);
    const data = new Int16Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + whole));
    chunks.push({ start: monitor.total, data });
    monitor.total += data.length;
    while (chunks.length && chunks[0].start + chunks[0].data.length < monitor.total - keepSeconds * RATE) chunks.shift();
  });
  recorder.once('exit', (code, signal) => (monitor.failure = `parec ended (${code ?? signal}) ${errors}`));
  return monitor;
}

/**
 * Starts the sound server and waits until it answers. Resolves to:
 * - server: its address ("unix:/…/native"); env: what to add to a program's
 *   environment so that it plays there ({ PULSE_SERVER }).
 * - listen(seconds = 1): waits for the next `seconds` of what the null sink
 *   plays (mono, 44.1 kHz) and answers { rms, peak, dbfs, frequency, seconds }.
 * - sinkInputs(): the sink inputs as the mixer lists them:
 *   [{ index, corked, mute, volume, properties: { 'application.name', 'media.role', … } }].
 * - pactl(...args): runs pactl against the server; { status, stdout, stderr }.
 * - output(): the daemon's log; stop(): ends it and removes its directory.
 */
export async function startPulse({ timeoutMs = 10_000 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'sunavella-pulse-'));
  const runtime = join(dir, 'runtime');
  for (const sub of ['runtime', 'home', 'config', 'state']) mkdirSync(join(dir, sub));
  chmodSync(runtime, 0o700);
  const socket = join(runtime, 'native');
  const server = `unix:${socket}`;
  const clientEnv = { ...process.env, PULSE_SERVER: server, LC_ALL: 'C' };
  delete clientEnv.PULSE_SINK;

  const daemonEnv = {
    ...process.env,
    HOME: join(dir, 'home'),
    XDG_RUNTIME_DIR: runtime,
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_STATE_HOME: join(dir, 'state'),
    PULSE_RUNTIME_PATH: join(runtime, 'pulse'),
    PULSE_STATE_PATH: join(dir, 'state'),
    // No session bus to find, and none to start for one through X11.
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(dir, 'no-bus')}`,
  };
  delete daemonEnv.DISPLAY;
  delete daemonEnv.PULSE_SERVER;

  const daemon = spawn(
    'pulseaudio',
    [
      '--daemonize=no',
      '--exit-idle-time=-1',
      '--system=no',
      '--use-pid-file=no',
      '--realtime=no',
      '--high-priority=no',
      '--log-target=stderr',
      '-n',
      `--load=module-null-sink sink_name=${SINK} rate=${RATE}`,
      `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    ],
    { env: daemonEnv, stdio: ['ignore', 'ignore', 'pipe'] },
  );
  killedAtExit(daemon);
  const stopped = stoppedPromise(daemon);
  let log = '';
  daemon.stderr.setEncoding('utf8');
  daemon.stderr.on('data', (d) => (log += d));

  const pactl = (...args) => {
    const r = spawnSync('pactl', args, { env: clientEnv, encoding: 'utf8', timeout: 10_000 });
    return { status: r.status, stdout: r.stdout ?? '', stderr: r.stderr ?? String(r.error ?? '') };
  };

  let monitor = null;
  const stop = async () => {
    await monitor?.stop();
    if (daemon.exitCode === null && daemon.signalCode === null) {
      daemon.kill('SIGTERM');
      const timer = setTimeout(() => daemon.kill('SIGKILL'), 3000);
      await stopped;
      clearTimeout(timer);
    }
    rmSync(dir, { recursive: true, force: true });
  };

  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (daemon.exitCode !== null || daemon.signalCode !== null) {
      await stop();
      throw new Error(`pulseaudio exited (${daemon.exitCode ?? daemon.signalCode}):\n${log}`);
    }
    if (existsSync(socket) && pactl('info').status === 0) break;
    if (Date.now() > deadline) {
      await stop();
      throw new Error(`pulseaudio did not answer within ${timeoutMs} ms:\n${log}`);
    }
    await sleep(100);
  }
  monitor = recordMonitor(clientEnv);
  try {
    const deadline = Date.now() + 10_000;
    while (monitor.total === 0) {
      if (monitor.failure || Date.now() > deadline)
        throw new Error(`no sound from ${SINK}.monitor: ${monitor.failure ?? 'nothing within 10 s'}`);
      await sleep(50);
    }
  } catch (e) {
    await stop();
    throw e;
  }

  return {
    server,
    dir,
    env: { PULSE_SERVER: server },
    pactl,
    output: () => log,

    /** Waits for the next `seconds` of sound at the sink and measures them. */
    async listen(seconds = 1) {
      const from = monitor.total;
      const count = Math.round(seconds * RATE);
      const deadline = Date.now() + (seconds + 5) * 1000;
      while (monitor.total < from + count) {
        if (monitor.failure) throw new Error(`the recording of ${SINK}.monitor stopped: ${monitor.failure}`);
        if (Date.now() > deadline) throw new Error(`${SINK}.monitor gave ${monitor.total - from} of ${count} samples in ${seconds + 5} s`);
        await sleep(20);
      }
      return { ...measure(monitor.samples(from, count)), seconds };
    },

    sinkInputs() {
      const r = pactl('-f', 'json', 'list', 'sink-inputs');
      if (r.status !== 0) throw new Error(`pactl list sink-inputs: ${r.stderr}`);
      return JSON.parse(r.stdout || '[]').map((input) => ({
        index: input.index,
        corked: input.corked,
        mute: input.mute,
        volume: input.volume,
        properties: input.properties ?? {},
      }));
    },

    stop,
  };
}
