// Records what Chromium's AnalyserNode makes of a known signal, for the host's
// spectrum test (tests/host/spectrum_test.cpp):
//   node tools/make-analyser-fixture.mjs [OUTPUT.json]
// (default tests/host/analyser_fixtures/analyser.json; needs Debian's chromium).
//
// The signal (mono, 44100 Hz) is made here, deterministically, as int16: a few
// sines, a sweep, silence, a loud clipped stretch, a quiet stretch and seeded
// pseudo-noise. Both sides read sample s as s / 32768, so they see the very same
// floats. An OfflineAudioContext plays it through an AnalyserNode set up as the
// visualizers use it (fftSize 256, smoothingTimeConstant 0.8, -100..-30 dB) and
// suspends at frame 128 and then every 768 frames (about 60 a second), where
// getByteFrequencyData is called, once per suspend, as a page calls it once per
// animation frame.
//
// Which samples the analyser holds at a suspend at frame F: the 256 frames
// before F, [F - 256, F), with silence before frame 0. Found by playing a ramp
// whose value names its frame and reading getFloatTimeDomainData at the
// suspends (F = 128 gave 128 zeros then frames 0..127; F = 768 gave frames
// 512..767), and checked again here on every run: at each suspend the time
// domain data must equal those samples exactly, or no fixture is written.
// Only those windows reach the analyser's output (the smoothing carries earlier
// analyses, not earlier samples), so the fixture keeps just the window of each
// snapshot, which keeps it small:
//   { sampleRate, fftSize, smoothingTimeConstant, minDecibels, maxDecibels,
//     snapshots: [{ frame, pcm: base64 of the int16 little-endian samples of
//                   [max(0, frame - 256), frame), bytes: base64 of the 128 bytes }] }
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const OUTPUT = path.resolve(process.argv[2] ?? path.join(REPO, 'tests/host/analyser_fixtures/analyser.json'));
const CHROMIUM = '/usr/bin/chromium';

const SAMPLE_RATE = 44100;
const FFT_SIZE = 256;
const SMOOTHING = 0.8;
const MIN_DB = -100;
const MAX_DB = -30;
const STEP = 768; // frames between snapshots: a multiple of the 128-frame render quantum
const SNAPSHOTS = 72;
const FRAMES = [128, ...Array.from({ length: SNAPSHOTS - 1 }, (_, i) => (i + 1) * STEP)];
const LENGTH = FRAMES.at(-1) + STEP;

// mulberry32: a small seeded generator, so the noise is the same on every run.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The signal, in stretches of 8 snapshots (6144 frames) each.
function makeSignal() {
  const noise = random(20240611);
  const pcm = new Int16Array(LENGTH);
  const binHz = SAMPLE_RATE / FFT_SIZE;
  const sine = (hz, i) => Math.sin((2 * Math.PI * hz * i) / SAMPLE_RATE);
  const stretch = 8 * STEP;
  let sweepPhase = 0;
  for (let i = 0; i < LENGTH; i++) {
    const n = noise() * 2 - 1;
    const part = Math.floor(i / stretch);
    let x = 0;
    switch (part) {
      case 0: // a chord of sines, one on a bin's centre, with a little noise
        x = 0.3 * sine(440, i) + 0.2 * sine(1000, i) + 0.15 * sine(10 * binHz, i) + 0.02 * n;
        break;
      case 1: // silence: what is left is the smoothing's decay
        x = 0;
        break;
      case 2: // a full-scale exponential sweep, 60 Hz to 20 kHz over two stretches
      case 3: {
        const t = (i - 2 * stretch) / (2 * stretch);
        sweepPhase += (2 * Math.PI * 60 * (20000 / 60) ** t) / SAMPLE_RATE;
        x = 0.99 * Math.sin(sweepPhase);
        break;
      }
      case 4: // quiet: sines near -50 dBFS and noise near -70 dBFS
        x = 0.003 * sine(220, i) + 0.002 * sine(7000, i) + 0.0003 * n;
        break;
      case 5: // loud: overdriven sines and noise, clipped at full scale
        x = 1.6 * sine(150, i) + 0.8 * sine(3300, i) + 0.5 * n;
        break;
      case 6: // silence with a short loud burst of noise in the middle
        x = Math.abs(i - 6.5 * stretch) < 400 ? 0.7 * n : 0;
        break;
      case 7: // noise near -20 dBFS under a sine near Nyquist and a low one
        x = 0.1 * n + 0.25 * sine(21000, i) + 0.25 * sine(80, i);
        break;
      default: // bin-centred sines, one near full scale
        x = 0.9 * sine(40 * binHz, i) + 0.05 * sine(3 * binHz, i) + 0.001 * n;
    }
    pcm[i] = Math.max(-32768, Math.min(32767, Math.round(x * 32768)));
  }
  return pcm;
}

async function record(pcm) {
  if (!fs.existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing (Debian: apt-get install chromium)`);
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  try {
    const page = await browser.newPage();
    const result = await page.evaluate(
      async ({ samples, sampleRate, fftSize, smoothing, minDb, maxDb, frames }) => {
        const ctx = new OfflineAudioContext(1, samples.length, sampleRate);
        const buffer = ctx.createBuffer(1, samples.length, sampleRate);
        const data = buffer.getChannelData(0);
        for (let i = 0; i < samples.length; i++) data[i] = samples[i] / 32768;
        const source = ctx.createBufferSource();
        source.buffer = buffer;
        const analyser = ctx.createAnalyser();
        analyser.fftSize = fftSize;
        analyser.smoothingTimeConstant = smoothing;
        analyser.minDecibels = minDb;
        analyser.maxDecibels = maxDb;
        source.connect(analyser);
        analyser.connect(ctx.destination);
        source.start(0);
        const snapshots = [];
        const problems = [];
        for (const frame of frames) {
          ctx.suspend(frame / sampleRate).then(() => {
            const at = Math.round(ctx.currentTime * sampleRate);
            if (at !== frame) problems.push(`suspended at frame ${at}, not ${frame}`);
            const bytes = new Uint8Array(analyser.frequencyBinCount);
            analyser.getByteFrequencyData(bytes);
            // The alignment check: the analyser holds exactly [frame - fftSize, frame).
            const held = new Float32Array(fftSize);
            analyser.getFloatTimeDomainData(held);
            for (let i = 0; i < fftSize; i++) {
              const f = frame - fftSize + i;
              const want = f < 0 ? 0 : data[f];
              if (held[i] !== want) {
                problems.push(`at frame ${frame} the analyser holds ${held[i]} where frame ${f} is ${want}`);
                break;
              }
            }
            snapshots.push({ frame, bytes: Array.from(bytes) });
            ctx.resume();
          });
        }
        await ctx.startRendering();
        return { snapshots, problems };
      },
      {
        samples: Array.from(pcm),
        sampleRate: SAMPLE_RATE,
        fftSize: FFT_SIZE,
        smoothing: SMOOTHING,
        minDb: MIN_DB,
        maxDb: MAX_DB,
        frames: FRAMES,
      },
    );
    return { ...result, version: browser.version() };
  } finally {
    await browser.close();
  }
}

const pcm = makeSignal();
const { snapshots, problems, version } = await record(pcm);
if (problems.length) {
  console.error(`make-analyser-fixture: ${problems.join('\n')}`);
  process.exit(1);
}
if (snapshots.length !== FRAMES.length || snapshots.some((s, i) => s.frame !== FRAMES[i])) {
  console.error(`make-analyser-fixture: got ${snapshots.length} snapshots of ${FRAMES.length}, or out of order`);
  process.exit(1);
}

const int16le = (samples) => {
  const bytes = Buffer.alloc(samples.length * 2);
  samples.forEach((s, i) => bytes.writeInt16LE(s, i * 2));
  return bytes.toString('base64');
};
const fixture = {
  about: 'Chromium AnalyserNode getByteFrequencyData snapshots; made by tools/make-analyser-fixture.mjs',
  browser: `chromium ${version}`,
  sampleRate: SAMPLE_RATE,
  fftSize: FFT_SIZE,
  smoothingTimeConstant: SMOOTHING,
  minDecibels: MIN_DB,
  maxDecibels: MAX_DB,
  snapshots: snapshots.map(({ frame, bytes }) => ({
    frame,
    pcm: int16le(pcm.subarray(Math.max(0, frame - FFT_SIZE), frame)),
    bytes: Buffer.from(bytes).toString('base64'),
  })),
};
fs.mkdirSync(path.dirname(OUTPUT), { recursive: true });
fs.writeFileSync(OUTPUT, `${JSON.stringify(fixture, null, 1)}\n`);
console.log(`make-analyser-fixture: ${snapshots.length} snapshots, ${fs.statSync(OUTPUT).size} bytes to ${OUTPUT}`);
