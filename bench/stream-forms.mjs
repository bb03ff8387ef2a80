// From a press of play to the first sound, per stream form a station
// publishes, beside mpv on the same address in the same run: Debian's stock
// Icecast with an MP3, AAC, Ogg Vorbis, Ogg Opus and Ogg FLAC mount (each on
// the air for a few seconds first, so that it holds a burst as a station's
// mount does), and nginx passing the stream on chunked, over HTTPS with a
// private CA (where root can make a mount namespace), as M3U and PLS
// playlists whose first entry is missing, and as live HLS written by ffmpeg.
// Both play into one private PulseAudio null sink; the sound is the first
// sample of its monitor at or above -54 dBFS (bench/sink-monitor.mjs). The
// player is launched once per form and pressed BENCH_STARTS times (after a
// pause and a second of silence each); mpv is started as many times. Each
// figure is the median.
//   node bench/stream-forms.mjs   (after make build; BENCH_STARTS=3; BENCH_FORMS=mp3,opus,... to choose)
import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { startStation, DEFAULT_AUDIO, STREAM_PATH } from '../tests/support/station.mjs';
import { startDisplay } from '../tests/support/display.mjs';
import { startPulse } from '../tests/support/pulse.mjs';
import { startIcecast } from '../tests/support/icecast.mjs';
import { canTrustPrivately, startNginx } from '../tests/support/nginx.mjs';
import { startApp, waitInPage } from '../tests/support/app.mjs';
import { startStationProxy, streamRoutes } from '../tests/support/station-proxy.mjs';
import { wrappedBinary } from '../tests/support/stream-check.mjs';
import { killedAtExit } from '../tests/support/children.mjs';
import { watchSink } from './sink-monitor.mjs';
import { report } from './table.mjs';

const STARTS = Number(process.env.BENCH_STARTS ?? 3);
const CHOSEN = process.env.BENCH_FORMS?.split(',');
const MARGIN_MS = 1000; // the target: within this of mpv

const median = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  if (!s.length) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const display = await startDisplay();
const station = await startStation();
const pulse = await startPulse();
const sink = await watchSink(pulse);
const nginx = await startNginx({ stream: station.url(STREAM_PATH) });

const icecastForm = (codec) => ({
  name: `Icecast, Ogg ${codec}`.replace('Ogg mp3', 'MP3').replace('Ogg aac', 'AAC (ADTS)'),
  key: codec,
  async open() {
    const icecast = await startIcecast({ codec, mount: `/live.${codec}` });
    await sleep(5000);
    return { url: icecast.url, close: () => icecast.stop() };
  },
});
const nginxForm = (key, name, url, more = {}) => ({
  name: `nginx, ${name}`,
  key,
  open: async () => ({ url: url(), close: async () => {}, ...more }),
});

const FORMS = [
  ...['mp3', 'aac', 'vorbis', 'opus', 'flac'].map(icecastForm),
  nginxForm('chunked', 'the stream chunked', () => nginx.url('/live.mp3')),
  ...(canTrustPrivately()
    ? [nginxForm('https', 'HTTPS with a private CA', () => nginx.secure('/live.mp3'), { wrap: nginx.trusting })]
    : []),
  nginxForm('m3u', 'M3U playlist, first entry missing', () => nginx.url('/station.m3u')),
  nginxForm('pls', 'PLS playlist, first entry missing', () => nginx.url('/station.pls')),
  { name: 'nginx, live HLS (ffmpeg)', key: 'hls', open: async () => ({ url: await nginx.startHls(DEFAULT_AUDIO), close: async () => {} }) },
].filter((f) => !CHOSEN || CHOSEN.includes(f.key));

// The player: one launch, STARTS presses, each until sound on the sink.
async function player(url, wrap) {
  const proxy = await startStationProxy(station, streamRoutes(station, { primary: url, fallback: url }));
  const app = await startApp({
    display: display.display,
    stationOrigin: proxy.origin,
    env: pulse.env,
    ...(wrap ? { binary: wrappedBinary(wrap) } : {}),
  });
  const times = [];
  try {
    const { browser } = app;
    await waitInPage(
      browser,
      (u) => window.__sunavella?.config.getState().stream?.primary === u && !!document.querySelector('.player-play'),
      { message: 'the remote configuration', args: [url] },
    );
    await browser.execute(() => {
      addEventListener(
        'click',
        (e) => {
          if (e.target instanceof Element && e.target.closest('.player-play')) window.__benchPressedAt = Date.now();
        },
        { capture: true },
      );
    });
    await sleep(2000);
    for (let i = 0; i < STARTS; i++) {
      await waitInPage(
        browser,
        () => {
          const s = window.__sunavella.radio.getState();
          return !s.isPlaying && !s.isLoading && !document.querySelector('.player-play').disabled;
        },
        { message: 'the player stopped' },
      );
      await sink.quietAfter(Date.now(), { quietMs: 1000 });
      await browser.execute(() => (window.__benchPressedAt = null));
      await (await browser.$('.player-play')).click();
      const pressed = await waitInPage(browser, () => window.__benchPressedAt, { message: 'the click on play' });
      const heard = await sink.soundAfter(pressed, { timeoutMs: 30_000 }).catch(() => NaN);
      times.push(heard - pressed);
      await sleep(1000);
      await browser.execute(() => window.__sunavella.radio.getState().pause());
    }
    return times;
  } catch (e) {
    process.stderr.write(`--- the app's output:\n${app.output().slice(-3000)}\n`);
    throw e;
  } finally {
    await app.stop();
    await proxy.stop();
  }
}

// mpv on the same address, into the same sink: STARTS runs.
async function mpv(url, wrap = (argv) => argv) {
  const times = [];
  for (let i = 0; i < STARTS; i++) {
    await sink.quietAfter(Date.now(), { quietMs: 1000 });
    const [command, ...args] = wrap(['mpv', '--no-config', '--no-video', '--really-quiet', '--ao=pulse', url]);
    const started = Date.now();
    const child = spawn(command, args, { env: { ...process.env, ...pulse.env }, stdio: 'ignore' });
    killedAtExit(child);
    const heard = await sink.soundAfter(started, { timeoutMs: 30_000 }).catch(() => NaN);
    times.push(heard - started);
    const exited = new Promise((ok) => (child.exitCode !== null ? ok() : child.once('exit', ok)));
    child.kill('SIGTERM');
    await exited;
  }
  return times;
}

const rows = [];
const notes = [];
try {
  for (const form of FORMS) {
    const { url, close, wrap } = await form.open();
    try {
      const ours = await player(url, wrap);
      const theirs = await mpv(url, wrap);
      const value = median(ours);
      const baseline = median(theirs);
      process.stderr.write(
        `${form.name}: player ${ours.map((t) => t.toFixed(0)).join(', ')} ms; mpv ${theirs.map((t) => t.toFixed(0)).join(', ')} ms\n`,
      );
      rows.push({
        figure: `press of play to first sound, ${form.name}`,
        value,
        baseline,
        base: 'mpv, same address',
        unit: 'ms',
        ratio: Number.isFinite(value - baseline) ? `${value - baseline >= 0 ? '+' : ''}${(value - baseline).toFixed(0)} ms` : '—',
        target: `≤ mpv + ${MARGIN_MS} ms`,
      });
      notes.push(
        `${form.name}: player ${ours.map((t) => t.toFixed(0)).join(', ')} ms; mpv ${theirs.map((t) => t.toFixed(0)).join(', ')} ms.`,
      );
    } finally {
      await close();
    }
  }
} finally {
  await sink.stop();
  await nginx.stop();
  await pulse.stop();
  await station.stop();
  await display.stop();
}
report(rows, notes);
