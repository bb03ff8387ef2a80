// When sound is heard on a PulseAudio null sink (tests/support/pulse.mjs),
// in wall-clock time: a recording of the sink's monitor of its own, cut into
// blocks of 5 ms, each with its peak and the first of its samples at or above
// the threshold of hearing used here. A sample's time is its place in the
// recording laid on the clock by the earliest arrival of the recent chunks
// (the recording comes in real time, each chunk a little after its last
// sample was played), so a time is within a few milliseconds of when the
// sink played it.
//
// For benchmarks: when the first sound after a press was played, how long a
// stream was silent after a cut, the share of a stretch that was audible.
import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { killedAtExit } from '../tests/support/children.mjs';

const RATE = 44100;
const BLOCK = 220; // samples: 5 ms
// A sample is heard from 1/512 of full scale (-54 dBFS) on; a null sink with
// nothing playing, or a stream playing silence, gives exact zeros.
export const THRESHOLD = 64;
const KEEP_BLOCKS = Math.ceil((15 * 60 * RATE) / BLOCK); // fifteen minutes at most
const CLOCK_WINDOW_MS = 3000; // the recent chunks whose earliest arrival sets the clock

/**
 * Starts recording the null sink of `pulse` (as started by startPulse) and
 * resolves once the recording runs, to:
 * - soundAfter(t, { timeoutMs }): the time (ms since the epoch) at which the
 *   first sample at or above the threshold played after time t; waits for it.
 * - quietAfter(t, { quietMs, timeoutMs }): the time at which the sink fell
 *   silent after t and stayed silent for at least quietMs; waits for it.
 * - silences(from, to, { minMs }): the silent stretches of at least minMs
 *   within [from, to], as [{ from, to }] (times in ms); audibleShare(from, to):
 *   the share of [from, to] in audible blocks. Both only over what has been
 *   recorded: wait until `to` has passed (recordedUntil()).
 * - stop().
 */
export async function watchSink(pulse, { threshold = THRESHOLD } = {}) {
  const parec = spawn('parec', ['-d', 'null.monitor', '--raw', '--format=s16le', '--channels=1', `--rate=${RATE}`, '--latency-msec=5'], {
    env: { ...process.env, ...pulse.env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  killedAtExit(parec);
  let failure = null;
  let errors = '';
  parec.stderr.on('data', (d) => (errors += d));
  parec.once('exit', (code, signal) => {
    failure = `parec ended (${code ?? signal}) ${errors}`;
  });

  // Blocks: peak, and the index in the block of the first loud sample (-1: none).
  let peaks = new Uint16Array(4096);
  let firsts = new Int16Array(4096);
  let firstBlock = 0; // the index of peaks[0] among all blocks (older ones dropped)
  let blocks = 0; // whole blocks recorded
  let partPeak = 0;
  let partFirst = -1;
  let partLength = 0;
  let samples = 0;
  let pending = Buffer.alloc(0);
  const arrivals = []; // [arrival ms, samples recorded by then]
  let origin = Infinity; // wall time of sample 0, from the recent arrivals

  const push = () => {
    if (blocks - firstBlock >= peaks.length) {
      if (peaks.length < KEEP_BLOCKS) {
        const p = new Uint16Array(peaks.length * 2);
        const f = new Int16Array(peaks.length * 2);
        p.set(peaks);
        f.set(firsts);
        peaks = p;
        firsts = f;
      } else {
        const drop = peaks.length / 2;
        peaks.copyWithin(0, drop);
        firsts.copyWithin(0, drop);
        firstBlock += drop;
      }
    }
    peaks[blocks - firstBlock] = partPeak;
    firsts[blocks - firstBlock] = partFirst;
    blocks++;
    partPeak = 0;
    partFirst = -1;
    partLength = 0;
  };

  parec.stdout.on('data', (d) => {
    const now = performance.timeOrigin + performance.now();
    const bytes = pending.length ? Buffer.concat([pending, d]) : d;
    const whole = bytes.length - (bytes.length % 2);
    pending = Buffer.from(bytes.subarray(whole));
    for (let i = 0; i < whole; i += 2) {
      const v = Math.abs(bytes.readInt16LE(i));
      if (v > partPeak) partPeak = Math.min(v, 65535);
      if (partFirst < 0 && v >= threshold) partFirst = partLength;
      if (++partLength === BLOCK) push();
    }
    samples += whole / 2;
    arrivals.push([now, samples]);
    while (arrivals.length > 1 && arrivals[0][0] < now - CLOCK_WINDOW_MS) arrivals.shift();
    origin = Math.min(...arrivals.map(([t, n]) => t - (n / RATE) * 1000));
  });

  const timeOfSample = (n) => origin + (n / RATE) * 1000;
  const blockAt = (t) => Math.floor((((t - origin) / 1000) * RATE) / BLOCK);
  const recordedUntil = () => timeOfSample(blocks * BLOCK);
  const loud = (b) => b >= firstBlock && peaks[b - firstBlock] >= threshold;

  async function waitFor(what, probe, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = probe();
      if (found !== null) return found;
      if (failure) throw new Error(`the recording of null.monitor stopped: ${failure}`);
      if (Date.now() > deadline) throw new Error(`no ${what} on the sink within ${timeoutMs} ms`);
      await sleep(5);
    }
  }

  const monitor = {
    recordedUntil,
    soundAfter(t, { timeoutMs = 20000 } = {}) {
      let b = Math.max(firstBlock, blockAt(t));
      return waitFor(
        'sound',
        () => {
          for (; b < blocks; b++) {
            if (!loud(b)) continue;
            const n = b * BLOCK + firsts[b - firstBlock];
            if (timeOfSample(n) >= t) return timeOfSample(n);
          }
          return null;
        },
        timeoutMs,
      );
    },
    quietAfter(t, { quietMs = 300, timeoutMs = 20000 } = {}) {
      const need = Math.ceil(((quietMs / 1000) * RATE) / BLOCK);
      let b = Math.max(firstBlock, blockAt(t));
      let run = 0;
      return waitFor(
        'silence',
        () => {
          for (; b < blocks; b++) {
            run = loud(b) ? 0 : run + 1;
            if (run >= need) return timeOfSample((b - run + 1) * BLOCK);
          }
          return null;
        },
        timeoutMs,
      );
    },
    silences(from, to, { minMs = 20 } = {}) {
      const need = Math.max(1, Math.ceil(((minMs / 1000) * RATE) / BLOCK));
      const out = [];
      const last = Math.min(blocks, blockAt(to));
      let start = null;
      for (let b = Math.max(firstBlock, blockAt(from)); b <= last; b++) {
        const quiet = b < last && !loud(b);
        if (quiet && start === null) start = b;
        if (!quiet && start !== null) {
          if (b - start >= need) out.push({ from: timeOfSample(start * BLOCK), to: timeOfSample(b * BLOCK) });
          start = null;
        }
      }
      return out;
    },
    audibleShare(from, to) {
      const a = Math.max(firstBlock, blockAt(from));
      const z = Math.min(blocks, blockAt(to));
      if (z <= a) return NaN;
      let heard = 0;
      for (let b = a; b < z; b++) if (loud(b)) heard++;
      return heard / (z - a);
    },
    async stop() {
      if (parec.exitCode === null && parec.signalCode === null) {
        parec.kill('SIGKILL');
        await new Promise((ok) => parec.once('exit', ok));
      }
    },
  };
  await waitFor('recording', () => (blocks > 0 ? true : null), 10000);
  return monitor;
}
