// Test helper: runs the demo station (tools/demo-station/server.mjs) as a child
// process on a free loopback port and talks to its control endpoint.

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO = fileURLToPath(new URL('../../', import.meta.url));
export const SERVER_SCRIPT = path.join(REPO, 'tools/demo-station/server.mjs');
export const AUDIO_SCRIPT = path.join(REPO, 'tools/make-demo-audio.sh');
export const DEFAULT_AUDIO = path.join(REPO, 'build/demo/stream.mp3');
export const DEFAULT_AAC_AUDIO = path.join(REPO, 'build/demo/stream.aac');
export const DEFAULT_UI = path.join(REPO, 'dist/renderer');
export const STATION_CONFIG = JSON.parse(fs.readFileSync(path.join(REPO, 'station.json'), 'utf8'));
export const STREAM_PATH = new URL(STATION_CONFIG.stream).pathname;
export const NOW_PLAYING_PATH = STATION_CONFIG.nowPlayingPath;

/** Runs tools/make-demo-audio.sh OUT; throws with its output when it fails. */
export function makeDemoAudio(out, env = process.env) {
  const run = spawnSync('bash', [AUDIO_SCRIPT, out], { encoding: 'utf8', env });
  if (run.status !== 0) {
    throw new Error(`make-demo-audio failed (${run.status ?? run.signal}): ${run.stderr || run.stdout}`);
  }
  return out;
}

/** The demo audio file, generated on first use. */
export function demoAudio(out = DEFAULT_AUDIO) {
  if (!fs.existsSync(out)) makeDemoAudio(out);
  return out;
}

/**
 * The demo audio in AAC (ADTS), encoded with ffmpeg from the demo MP3 on first
 * use and again whenever the MP3 is newer.
 */
export function demoAacAudio(out = DEFAULT_AAC_AUDIO, mp3 = demoAudio()) {
  if (fs.existsSync(out) && fs.statSync(out).mtimeMs >= fs.statSync(mp3).mtimeMs) return out;
  const part = `${out}.${process.pid}.part`;
  fs.mkdirSync(path.dirname(out), { recursive: true });
  const run = spawnSync(
    'ffmpeg',
    ['-nostdin', '-hide_banner', '-loglevel', 'error', '-y', '-i', mp3, '-c:a', 'aac', '-b:a', '128k', '-f', 'adts', part],
    {
      encoding: 'utf8',
    },
  );
  if (run.status !== 0) {
    fs.rmSync(part, { force: true });
    const why = run.error?.code === 'ENOENT' ? 'ffmpeg is not installed (tools/setup.sh test installs it)' : run.stderr || run.signal;
    throw new Error(`could not make the AAC demo audio: ${why}`);
  }
  fs.renameSync(part, out);
  return out;
}

/**
 * Spawns the demo station on port 0 and waits for its LISTENING line. `audio`
 * is the file it loops: MP3, or AAC (ADTS; see demoAacAudio).
 * Returns { origin, url(path), control(modes), stats(), stop(), child }.
 */
export async function startStation({ audio = demoAudio(), ui, rotateSeconds, baseListeners, timeoutMs = 15_000 } = {}) {
  const args = [SERVER_SCRIPT, '--port', '0', '--audio', audio];
  if (ui) args.push('--ui', ui);
  if (rotateSeconds !== undefined) args.push('--rotate-seconds', String(rotateSeconds));
  if (baseListeners !== undefined) args.push('--base-listeners', String(baseListeners));

  const child = spawn(process.execPath, args, { cwd: REPO, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const origin = await new Promise((resolve, reject) => {
    let out = '';
    const fail = (why) => {
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(new Error(`demo station ${why}${stderr ? `\nstderr: ${stderr.trim()}` : ''}`));
    };
    const timer = setTimeout(() => fail(`printed no LISTENING line within ${timeoutMs} ms`), timeoutMs);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^LISTENING (http:\/\/127\.0\.0\.1:\d+)\n/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.once('error', (err) => fail(`could not start: ${err.message}`));
    exited.then(({ code, signal }) => fail(`exited before it was ready (${code ?? signal})`));
  });

  // Each control request on a connection of its own: a kept-alive one that
  // the station closes as idle just as the next request goes out fails that
  // request ("other side closed"), and tests poll the station often.
  function controlRequest({ method = 'GET', headers = {}, body } = {}) {
    return new Promise((resolve, reject) => {
      const req = http.request(origin + '/__control', { method, headers, agent: false }, (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (d) => (text += d));
        res.on('end', () => {
          try {
            const answer = JSON.parse(text);
            if (res.statusCode !== 200) reject(new Error(`control request failed: ${res.statusCode} ${answer.error ?? ''}`));
            else resolve(answer);
          } catch (e) {
            reject(e);
          }
        });
      });
      req.on('error', reject);
      req.end(body);
    });
  }

  return {
    origin,
    child,
    url: (p) => origin + p,
    /**
     * Sets misbehaviour modes ({ stream, nowplaying, ..., reset, next, drop }); returns the
     * station's state, whose streamLog lists the stream requests with their answers, and
     * drops the times it closed its listeners.
     */
    control: (modes) => controlRequest({ method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(modes) }),
    /** Current modes and counters (listeners, requests per path, ...). */
    stats: () => controlRequest(),
    stderr: () => stderr,
    /** Stops the station (SIGTERM, SIGKILL after a grace period); resolves to its exit. */
    async stop(graceMs = 5000) {
      if (child.exitCode !== null || child.signalCode !== null) return exited;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
      const result = await exited;
      clearTimeout(timer);
      return result;
    },
  };
}
