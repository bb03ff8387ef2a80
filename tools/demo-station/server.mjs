#!/usr/bin/env node
// Demo station: a loopback HTTP server that behaves like Sunavella FM's real
// servers, for development and tests. One origin stands for both the station
// website and the station server. It serves the live stream (an MP3 or ADTS
// AAC file looped frame by frame and paced at its bitrate), the station server's
// now-playing document with a rotating playlist and cover pictures, its
// embeddable schedule page and public history page, the website's documents
// (remote configuration, promotions with their pictures, the update check),
// and optionally the built UI. A control endpoint makes the stream and the
// documents misbehave on request.
//
//   node tools/demo-station/server.mjs --port 0 --audio build/demo/stream.mp3 \
//        [--ui dist/renderer] [--rotate-seconds 30] [--base-listeners 12]
//
// The audio is AAC (sent as audio/aac) when the file is named .aac or starts
// with ADTS frames, MP3 (audio/mpeg) otherwise.
//
// Prints exactly one line "LISTENING http://127.0.0.1:PORT" on stdout when ready.
//
// Control endpoint, for tests:
//   GET  /__control                      modes and counters (listeners, requests per path)
//   GET  /__control?stream=cut&nowplaying=503
//   POST /__control {"stream": "...", "nowplaying": "...", "config": "...", "promotions": "...",
//                    "update": "...", "next": true, "drop": true, "reset": true}
// stream modes:     ok | refuse (close at once, no answer) | cut (close open listeners
//                   now, new ones after a few KB) | 503 | stall (headers, then nothing;
//                   open listeners get nothing more either, their connections stay open)
//                   | garbage (64 KB that are not audio, then the end)
// nowplaying modes: ok | 503 | notjson | slow (answer after 20 s)
//                   | wrongtypes (every member the player reads of a wrong type)
// config modes:     ok | 503 | notjson | wrongtypes (sections of refused types)
//                   | incomplete (no contact section) | list | null
// promotions modes: ok | 503 | notjson | wrongtypes (lists that are not lists)
//                   | mixed (items switched off in every way beside active ones) | list | null
// update modes:     none | available (a newer version with three new features)
// schedule modes:   ok | 503 | notjson | malformed (broken entries beside good ones) | empty
// soon: {"title": "...", "seconds": N} adds a programme starting N seconds from now to
//       the schedule (null takes it away); reset takes it away too.
// covers modes:     fixed (one picture per track) | unique (every play's cover has an
//                   address and a picture of its own)
// songSeconds: N makes the now-playing document give every song N seconds (null: the
//       rotation's own length again; reset does so too), whether or not it ends then.
// next: the current track ends now; drop: the open stream connections close now (the
// mode stays); reset: every mode back to ok (update: none).
// The counters include the stream's log: every stream request with its answer, when
// its first audio left, how many bytes it got and when it ended (the last 500), and
// the times the station dropped its listeners (drop, or cut mode set).

import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { looksLikeAdts, parseAdts } from './adts.mjs';
import { parseMp3 } from './mp3.mjs';
import { Rotation, TRACKS, coverSvg } from './playlist.mjs';
import {
  CONFIG_MODES,
  PROMOTION_IMAGES_PATH,
  PROMOTION_MODES,
  UPDATE_MODES,
  WEBSITE_DOCUMENTS,
  WEBSITE_PREFIX,
  nowPlayingDocument,
  nowPlayingWrongTypes,
  promotionItemForImage,
  updateAnswer,
} from './documents.mjs';
import {
  HISTORY_PAGE_PATH,
  REFERRAL_BADGE_PATH,
  SCHEDULE_EMBED_PATH,
  historyPage,
  promotionSvg,
  referralBadgeSvg,
  scheduleEmbedPage,
} from './pages.mjs';
import { SCHEDULE_MODES, SCHEDULE_PATH, malformedSchedule, scheduleDocument } from './schedule.mjs';

const REPO = fileURLToPath(new URL('../../', import.meta.url));
const STATION = JSON.parse(fs.readFileSync(path.join(REPO, 'station.json'), 'utf8'));

export const STREAM_PATH = new URL(STATION.stream).pathname;
export const NOW_PLAYING_PATH = STATION.nowPlayingPath;
export const CONTROL_PATH = '/__control';
export const ENV_SCRIPT_PATH = '/station-env.js';
export const UPDATE_PATH = '/api/update.php';
export { HISTORY_PAGE_PATH, SCHEDULE_EMBED_PATH };

export const STREAM_MODES = ['ok', 'refuse', 'cut', '503', 'stall', 'garbage'];
export const NOW_PLAYING_MODES = ['ok', '503', 'notjson', 'slow', 'wrongtypes'];
export const COVER_MODES = ['fixed', 'unique'];
export { CONFIG_MODES, PROMOTION_MODES, UPDATE_MODES };

const DEFAULT_MODES = { stream: 'ok', nowplaying: 'ok', config: 'ok', promotions: 'ok', update: 'none', schedule: 'ok', covers: 'fixed' };

const BURST_SECONDS = 4; // like a streaming server's burst on connect: playback starts fast and the player's buffer fills
const TICK_MS = 100; // pacing granularity
const MAX_LAG_SECONDS = 4; // a listener further behind skips ahead, as on a live stream
const CUT_AFTER_BYTES = 6 * 1024; // what a new listener gets in "cut" mode
const STREAM_LOG_LENGTH = 500;
const SLOW_ANSWER_MS = 20_000;
// "garbage" mode: what a misconfigured relay sends as audio/mpeg, an error page
// repeated to 64 KB; plain ASCII, so no byte pair can look like an MPEG frame sync.
const GARBAGE_LINE = '<html><body>502 upstream gone, this is not audio</body></html>\n';
const GARBAGE = Buffer.from(GARBAGE_LINE.repeat(Math.ceil(65536 / GARBAGE_LINE.length)).slice(0, 65536), 'latin1');

const CORS = { 'Access-Control-Allow-Origin': '*' };

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.map': 'application/json; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.webp': 'image/webp',
  '.ico': 'image/x-icon',
  '.icns': 'image/icns',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
  '.otf': 'font/otf',
  '.mp3': 'audio/mpeg',
  '.wasm': 'application/wasm',
};

/** The stream's frames and figures (see parseMp3), with the Content-Type it goes out as. */
function readAudio(file) {
  const bytes = fs.readFileSync(file);
  return path.extname(file).toLowerCase() === '.aac' || looksLikeAdts(bytes)
    ? { ...parseAdts(bytes), contentType: 'audio/aac' }
    : { ...parseMp3(bytes), contentType: 'audio/mpeg' };
}

class UsageError extends Error {}
class ControlError extends Error {}

/**
 * One open stream connection. `kind` is "audio" (the looped file) or "stall"
 * (headers, then nothing).
 */
class Listener {
  constructor({ res, kind, startFrame, joinedAt, cutAfter, entry }) {
    this.res = res;
    this.kind = kind;
    this.startFrame = startFrame;
    this.joinedAt = joinedAt;
    this.cutAfter = cutAfter;
    this.entry = entry; // its line in the stream's log
    this.sentFrames = 0;
    this.sentBytes = 0;
  }

  /**
   * Closes the connection mid-stream, as a streaming server does when its
   * source goes: the body has no length, so the listener just sees it end.
   */
  cut() {
    this.res.socket?.destroy();
  }
}

export function createStation({ audioFile, uiDir, rotateSeconds = 30, baseListeners = 12 }) {
  const audio = readAudio(audioFile);
  const frameMs = audio.frameSeconds * 1000;
  const burstFrames = Math.ceil(BURST_SECONDS / audio.frameSeconds);
  const maxLagFrames = Math.ceil(MAX_LAG_SECONDS / audio.frameSeconds);
  const rotateMs = rotateSeconds * 1000;
  const startedAt = Date.now();

  const rotation = new Rotation({ rotateMs, now: startedAt });
  const listeners = new Set();
  const slowAnswers = new Set();
  const requests = {};
  const lastUrls = {};
  const streamLog = [];
  const drops = [];
  const modes = { ...DEFAULT_MODES };

  // ---- helpers ---------------------------------------------------------------

  const originOf = (req) => {
    const host = req.headers.host;
    return /^[A-Za-z0-9.-]+(:\d+)?$|^\[[0-9A-Fa-f:.]+\](:\d+)?$/.test(host ?? '')
      ? `http://${host}`
      : `http://127.0.0.1:${server.address().port}`;
  };

  const send = (res, status, headers, body) => {
    res.writeHead(status, { 'Cache-Control': 'no-cache', ...CORS, ...headers });
    res.end(res.req.method === 'HEAD' ? undefined : body);
  };

  const sendJson = (res, status, value) =>
    send(res, status, { 'Content-Type': 'application/json; charset=utf-8' }, JSON.stringify(value, null, 2) + '\n');

  const sendText = (res, status, text) => send(res, status, { 'Content-Type': 'text/plain; charset=utf-8' }, text + '\n');

  // ---- the stream ------------------------------------------------------------

  const liveFrame = (now) => Math.floor((now - startedAt) / frameMs) % audio.frames.length;

  function audioChunk(listener, count) {
    const n = audio.frames.length;
    const parts = [];
    for (let k = 0; k < count; k++) parts.push(audio.frames[(listener.startFrame + listener.sentFrames + k) % n]);
    return Buffer.concat(parts);
  }

  function feed(listener, now) {
    const { res } = listener;
    if (listener.kind === 'stall' || res.writableNeedDrain || res.destroyed || listener.sentBytes >= listener.cutAfter) return;
    const due = burstFrames + Math.floor((now - listener.joinedAt) / frameMs);
    if (due - listener.sentFrames > burstFrames + maxLagFrames) listener.sentFrames = due - burstFrames;
    const count = due - listener.sentFrames;
    if (count <= 0) return;
    let chunk = audioChunk(listener, count);
    listener.sentFrames = due;
    // In "cut" mode the connection closes once its few KB are on their way.
    const room = listener.cutAfter - listener.sentBytes;
    if (chunk.length >= room) chunk = chunk.subarray(0, room);
    listener.sentBytes += chunk.length;
    listener.entry.bytes = listener.sentBytes;
    listener.entry.firstAudioAt ??= now;
    listener.entry.lastAudioAt = now;
    if (listener.sentBytes >= listener.cutAfter) res.write(chunk, () => listener.cut());
    else res.write(chunk);
  }

  const ticker = setInterval(() => {
    const now = Date.now();
    for (const l of listeners) feed(l, now);
  }, TICK_MS);

  /** A line of the stream's log for this request, kept among the last STREAM_LOG_LENGTH. */
  function logStreamRequest(answer) {
    const entry = { at: Date.now(), answer, firstAudioAt: null, lastAudioAt: null, bytes: 0, endedAt: null };
    streamLog.push(entry);
    if (streamLog.length > STREAM_LOG_LENGTH) streamLog.shift();
    return entry;
  }

  function serveStream(req, res) {
    const mode = modes.stream;
    const entry = logStreamRequest(req.method === 'HEAD' ? 'head' : mode);
    res.on('close', () => {
      entry.endedAt ??= Date.now();
    });
    if (mode === 'refuse') {
      req.socket.destroy();
      return;
    }
    if (mode === '503') {
      sendText(res, 503, 'Service Unavailable: the stream is offline');
      return;
    }
    // Like an Icecast server: no length, no chunking, the body ends when the
    // connection does. The player's Range and Icy-MetaData headers are ignored.
    res.useChunkedEncodingByDefault = false;
    res.writeHead(200, {
      'Content-Type': audio.contentType,
      'Cache-Control': 'no-cache',
      Pragma: 'no-cache',
      Connection: 'close',
      ...CORS,
      'icy-name': STATION.productName,
      'icy-description': STATION.tagline,
      'icy-br': String(Math.round(audio.bitrate / 1000)),
    });
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    if (mode === 'garbage') {
      res.end(GARBAGE);
      return;
    }
    res.flushHeaders();
    const now = Date.now();
    const listener = new Listener({
      res,
      kind: mode === 'stall' ? mode : 'audio',
      // The burst may be longer than the whole file: wrap into range either way.
      startFrame: (((liveFrame(now) - burstFrames) % audio.frames.length) + audio.frames.length) % audio.frames.length,
      joinedAt: now,
      cutAfter: mode === 'cut' ? CUT_AFTER_BYTES : Infinity,
      entry,
    });
    listeners.add(listener);
    res.on('close', () => listeners.delete(listener));
    feed(listener, now);
  }

  // ---- the now-playing document ------------------------------------------------

  function nowPlaying(origin) {
    return nowPlayingDocument({
      origin,
      streamPath: STREAM_PATH,
      timeline: rotation.snapshot(),
      listeners: baseListeners + listeners.size,
      rotateMs: songMs ?? rotateMs,
      uniqueCovers: modes.covers === 'unique',
    });
  }

  function serveNowPlaying(req, res) {
    const origin = originOf(req);
    switch (modes.nowplaying) {
      case '503':
        sendText(res, 503, 'Service Unavailable');
        return;
      case 'notjson':
        send(res, 200, { 'Content-Type': 'text/html; charset=utf-8' }, '<!doctype html><title>Maintenance</title><p>Back soon.</p>\n');
        return;
      case 'wrongtypes':
        sendJson(res, 200, nowPlayingWrongTypes(nowPlaying(origin)));
        return;
      case 'slow': {
        const timer = setTimeout(() => {
          slowAnswers.delete(entry);
          sendJson(res, 200, nowPlaying(origin));
        }, SLOW_ANSWER_MS);
        const entry = { timer, res };
        slowAnswers.add(entry);
        res.on('close', () => {
          clearTimeout(timer);
          slowAnswers.delete(entry);
        });
        return;
      }
      default:
        sendJson(res, 200, nowPlaying(origin));
    }
  }

  function serveWebsiteDocument(req, res, doc) {
    const mode = modes[doc.mode];
    const origin = originOf(req);
    const build = () => doc.build({ origin, streamPath: STREAM_PATH, nowPlayingPath: NOW_PLAYING_PATH });
    if (mode === 'ok') return sendJson(res, 200, build());
    const fault = doc.faults[mode];
    if ('json' in fault) return sendJson(res, 200, typeof fault.json === 'function' ? fault.json(build()) : fault.json);
    return send(res, fault.status, { 'Content-Type': fault.type }, fault.text);
  }

  function serveUpdate(req, res, url) {
    // The player sends its version and device unencoded; take them as they came.
    const query = new URLSearchParams(url.search);
    sendJson(
      res,
      200,
      updateAnswer({
        origin: originOf(req),
        currentVersion: query.get('current_version') ?? '',
        device: query.get('device') ?? '',
        available: modes.update === 'available',
      }),
    );
  }

  function servePromotionImage(res, name) {
    const found = promotionItemForImage(name);
    if (!found) return sendText(res, 404, 'no such picture');
    send(res, 200, { 'Content-Type': 'image/svg+xml' }, promotionSvg(found, name));
  }

  const sendHtml = (res, html) => send(res, 200, { 'Content-Type': 'text/html; charset=utf-8' }, html);

  function serveCover(res, index, play) {
    const track = TRACKS[index];
    if (!track) return sendText(res, 404, 'no such cover');
    send(res, 200, { 'Content-Type': 'image/svg+xml' }, coverSvg(track, play ?? undefined));
  }

  // ---- page support ----------------------------------------------------------

  function envScript(origin) {
    const addresses = { website: origin, stationServer: origin, stream: origin + STREAM_PATH };
    return `// Station addresses of the demo station (no desktop host here).\nwindow.__SUNAVELLA_STATION__ = ${JSON.stringify(addresses)};\n`;
  }

  function injectEnv(html) {
    const tag = `<script src="${ENV_SCRIPT_PATH}"></script>`;
    const at = html.search(/<script[\s>]/i);
    if (at >= 0) return html.slice(0, at) + tag + '\n    ' + html.slice(at);
    const head = html.search(/<\/head>/i);
    return head >= 0 ? html.slice(0, head) + tag + '\n' + html.slice(head) : tag + '\n' + html;
  }

  function serveUi(req, res, pathname) {
    if (!uiDir) return sendText(res, 404, 'Not found');
    let relative;
    try {
      relative = decodeURIComponent(pathname);
    } catch {
      return sendText(res, 400, 'Bad path');
    }
    if (relative.endsWith('/')) relative += 'index.html';
    const root = path.resolve(uiDir);
    const file = path.resolve(root, '.' + path.posix.normalize(relative));
    if (file !== root && !file.startsWith(root + path.sep)) return sendText(res, 404, 'Not found');
    let body;
    try {
      body = fs.readFileSync(file);
    } catch {
      return sendText(res, 404, relative === '/index.html' ? `Not found: no built UI in ${root} (run npx vite build)` : 'Not found');
    }
    const type = CONTENT_TYPES[path.extname(file).toLowerCase()] ?? 'application/octet-stream';
    if (file === path.join(root, 'index.html')) body = injectEnv(body.toString('utf8'));
    send(res, 200, { 'Content-Type': type }, body);
  }

  // ---- control ---------------------------------------------------------------

  function stats() {
    return {
      modes: { ...modes },
      listeners: listeners.size,
      baseListeners,
      requests: { ...requests },
      lastUrls: { ...lastUrls },
      streamLog: streamLog.map((e) => ({ ...e })),
      drops: [...drops],
      rotateSeconds,
      stream: {
        path: STREAM_PATH,
        bitrate: audio.bitrate,
        bytesPerSecond: audio.bytesPerSecond,
        burstSeconds: BURST_SECONDS,
        frames: audio.frames.length,
        seconds: audio.frames.length * audio.frameSeconds,
      },
      nowPlayingPath: NOW_PLAYING_PATH,
    };
  }

  /** Closes every open stream connection now, as a server restart would. */
  function dropListeners() {
    drops.push(Date.now());
    if (drops.length > STREAM_LOG_LENGTH) drops.shift();
    for (const l of listeners) l.cut();
  }

  function setStreamMode(mode) {
    modes.stream = mode;
    if (mode === 'cut') dropListeners();
    // A stalled server sends nothing more to anyone; the connections stay open.
    if (mode === 'stall') for (const l of listeners) l.kind = 'stall';
  }

  const truthy = (v) => v === true || v === 'true' || v === '1' || v === '';

  const MODE_CHOICES = {
    stream: STREAM_MODES,
    nowplaying: NOW_PLAYING_MODES,
    config: CONFIG_MODES,
    promotions: PROMOTION_MODES,
    update: UPDATE_MODES,
    schedule: SCHEDULE_MODES,
    covers: COVER_MODES,
  };

  /** Applies a control request: { reset, next, and a mode per key of MODE_CHOICES }. */
  function applyControl(input) {
    if (input === null || typeof input !== 'object' || Array.isArray(input)) throw new ControlError('control body must be a JSON object');
    for (const key of Object.keys(input)) {
      if (!['reset', 'next', 'drop', 'soon', 'songSeconds', ...Object.keys(MODE_CHOICES)].includes(key))
        throw new ControlError(`unknown control "${key}"`);
    }
    const check = (value, allowed, what) => {
      if (value !== undefined && !allowed.includes(value)) {
        throw new ControlError(`${what} mode must be one of ${allowed.join(', ')}; got ${JSON.stringify(value)}`);
      }
    };
    for (const [key, choices] of Object.entries(MODE_CHOICES)) check(input[key], choices, key);
    if (truthy(input.reset)) {
      setStreamMode('ok');
      Object.assign(modes, DEFAULT_MODES);
    }
    if (input.stream !== undefined) setStreamMode(input.stream);
    if (truthy(input.reset)) scheduleSoon = null;
    if (truthy(input.reset)) songMs = null;
    if (input.songSeconds !== undefined) {
      const n = input.songSeconds === null || input.songSeconds === 'null' ? null : Number(input.songSeconds);
      if (n !== null && !(n > 0)) throw new ControlError('songSeconds must be a number of seconds above 0, or null');
      songMs = n === null ? null : n * 1000;
    }
    if (input.soon !== undefined) scheduleSoon = soonProgramme(input.soon);
    for (const key of Object.keys(MODE_CHOICES)) {
      if (key !== 'stream' && input[key] !== undefined) modes[key] = input[key];
    }
    if (truthy(input.next)) rotation.next();
    if (truthy(input.drop)) dropListeners();
  }

  // ---- the schedule ----------------------------------------------------------

  let scheduleSoon = null; // { title, seconds, at }: a programme a test asked for
  let songMs = null; // the songs' length the now-playing document gives, where a test set one

  function soonProgramme(value) {
    if (value === null || value === 'null') return null;
    let parsed = value;
    try {
      if (typeof value === 'string') parsed = JSON.parse(value);
    } catch {
      parsed = null;
    }
    if (!parsed || typeof parsed.title !== 'string' || !Number.isFinite(parsed.seconds)) {
      throw new ControlError('soon must be {"title": text, "seconds": number} or null');
    }
    return { title: parsed.title, seconds: parsed.seconds, at: Date.now() };
  }

  function serveSchedule(res, url) {
    const rows = Math.min(50, Math.max(1, Number.parseInt(url.searchParams.get('rows') ?? '5', 10) || 5));
    const now = Date.now();
    const soon = scheduleSoon && { title: scheduleSoon.title, seconds: scheduleSoon.seconds - (now - scheduleSoon.at) / 1000 };
    switch (modes.schedule) {
      case '503':
        return sendText(res, 503, 'Service Unavailable');
      case 'notjson':
        return send(res, 200, { 'Content-Type': 'text/html; charset=utf-8' }, '<!doctype html><p>Back soon.</p>\n');
      case 'malformed':
        return sendJson(res, 200, malformedSchedule(now));
      case 'empty':
        return sendJson(res, 200, []);
      default:
        return sendJson(res, 200, scheduleDocument(now, rows, soon));
    }
  }

  function serveControl(req, res, url) {
    const answer = (input) => {
      try {
        if (input) applyControl(input);
        sendJson(res, 200, stats());
      } catch (err) {
        if (!(err instanceof ControlError)) throw err;
        sendJson(res, 400, { error: err.message });
      }
    };
    if (req.method === 'GET' || req.method === 'HEAD') {
      const query = Object.fromEntries(url.searchParams);
      answer(Object.keys(query).length ? query : null);
      return;
    }
    if (req.method !== 'POST') return sendText(res, 405, 'Method not allowed');
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => {
      body += chunk;
      if (body.length > 65536) req.destroy();
    });
    req.on('end', () => {
      let input;
      try {
        input = body.trim() === '' ? {} : JSON.parse(body);
      } catch {
        return sendJson(res, 400, { error: 'control body is not JSON' });
      }
      answer(input);
    });
  }

  // ---- routing ---------------------------------------------------------------

  function handle(req, res) {
    res.on('error', () => {});
    const url = new URL(req.url, 'http://demo.invalid');
    const pathname = url.pathname;
    if (pathname !== CONTROL_PATH) {
      requests[pathname] = (requests[pathname] ?? 0) + 1;
      lastUrls[pathname] = req.url;
    }
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        ...CORS,
        'Access-Control-Allow-Methods': 'GET, HEAD, POST, OPTIONS',
        'Access-Control-Allow-Headers': '*',
        'Access-Control-Max-Age': '600',
      });
      return res.end();
    }
    if (pathname === CONTROL_PATH) return serveControl(req, res, url);
    if (req.method !== 'GET' && req.method !== 'HEAD') return sendText(res, 405, 'Method not allowed');

    if (pathname === STREAM_PATH) return serveStream(req, res);
    if (pathname === NOW_PLAYING_PATH) return serveNowPlaying(req, res);
    if (pathname === SCHEDULE_PATH) return serveSchedule(res, url);
    if (pathname === ENV_SCRIPT_PATH) {
      return send(res, 200, { 'Content-Type': 'text/javascript; charset=utf-8' }, envScript(originOf(req)));
    }
    const cover = /^\/covers\/(\d+)\.svg$/.exec(pathname);
    if (cover) return serveCover(res, Number(cover[1]) - 1, url.searchParams.get('play'));
    if (pathname === UPDATE_PATH) return serveUpdate(req, res, url);
    if (pathname === REFERRAL_BADGE_PATH) return send(res, 200, { 'Content-Type': 'image/svg+xml', ...CORS }, referralBadgeSvg());
    if (pathname === SCHEDULE_EMBED_PATH) return sendHtml(res, scheduleEmbedPage());
    if (pathname === HISTORY_PAGE_PATH) return sendHtml(res, historyPage(nowPlaying(originOf(req))));
    if (pathname.startsWith(PROMOTION_IMAGES_PATH)) return servePromotionImage(res, pathname.slice(PROMOTION_IMAGES_PATH.length));
    const docPath = pathname.startsWith(WEBSITE_PREFIX + '/') ? pathname.slice(WEBSITE_PREFIX.length) : pathname;
    const doc = Object.hasOwn(WEBSITE_DOCUMENTS, docPath) ? WEBSITE_DOCUMENTS[docPath] : null;
    if (doc) return serveWebsiteDocument(req, res, doc);
    return serveUi(req, res, pathname);
  }

  const server = http.createServer((req, res) => {
    try {
      handle(req, res);
    } catch (err) {
      process.stderr.write(`demo-station: ${req.method} ${req.url} failed: ${err.stack ?? err}\n`);
      if (!res.headersSent) sendText(res, 500, 'Internal error');
      else res.destroy();
    }
  });
  server.on('clientError', (_err, socket) => socket.destroy());

  return {
    server,
    audio,
    listen(port) {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => {
          server.off('error', reject);
          resolve(`http://127.0.0.1:${server.address().port}`);
        });
      });
    },
    close() {
      clearInterval(ticker);
      for (const { timer } of slowAnswers) clearTimeout(timer);
      slowAnswers.clear();
      return new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
    },
  };
}

// ---- command line ----------------------------------------------------------------

const USAGE =
  'usage: node tools/demo-station/server.mjs --port N --audio FILE.mp3|FILE.aac [--ui DIR] [--rotate-seconds S] [--base-listeners N]';

export function parseArgs(argv) {
  const opts = {
    port: 0,
    audioFile: path.join(REPO, 'build/demo/stream.mp3'),
    uiDir: path.join(REPO, 'dist/renderer'),
    rotateSeconds: 30,
    baseListeners: 12,
  };
  const number = (name, text, { min, integer }) => {
    const value = Number(text);
    if (text === undefined || text === '' || !Number.isFinite(value) || value < min || (integer && !Number.isInteger(value))) {
      throw new UsageError(`${name} needs a number${min > 0 ? ' above 0' : ''}, got ${JSON.stringify(text ?? null)}`);
    }
    return value;
  };
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i];
    const value = argv[i + 1];
    switch (name) {
      case '--port':
        opts.port = number(name, value, { min: 0, integer: true });
        if (opts.port > 65535) throw new UsageError('--port must be at most 65535');
        break;
      case '--audio':
        if (!value) throw new UsageError('--audio needs a file');
        opts.audioFile = path.resolve(value);
        break;
      case '--ui':
        if (!value) throw new UsageError('--ui needs a directory');
        opts.uiDir = path.resolve(value);
        break;
      case '--rotate-seconds':
        opts.rotateSeconds = number(name, value, { min: 0.001 });
        break;
      case '--base-listeners':
        opts.baseListeners = number(name, value, { min: 0, integer: true });
        break;
      case '--help':
      case '-h':
        throw new UsageError(USAGE);
      default:
        throw new UsageError(`unknown argument ${JSON.stringify(name)}\n${USAGE}`);
    }
    i++;
  }
  return opts;
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (err) {
    if (!(err instanceof UsageError)) throw err;
    process.stderr.write(`demo-station: ${err.message}\n`);
    process.exit(2);
  }
  if (!fs.existsSync(opts.audioFile)) {
    process.stderr.write(
      `demo-station: audio file not found: ${opts.audioFile} (make it with tools/make-demo-audio.sh ${opts.audioFile})\n`,
    );
    process.exit(1);
  }
  let station;
  try {
    station = createStation(opts);
  } catch (err) {
    process.stderr.write(`demo-station: cannot use ${opts.audioFile}: ${err.message}\n`);
    process.exit(1);
  }
  let origin;
  try {
    origin = await station.listen(opts.port);
  } catch (err) {
    process.stderr.write(`demo-station: cannot listen on 127.0.0.1:${opts.port}: ${err.message}\n`);
    process.exit(1);
  }
  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    station.close().then(() => process.exit(0));
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.stdout.write(`LISTENING ${origin}\n`);
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  main();
}
