// A small server of the forms in which stations publish their streams:
// playlists (M3U, PLS, XSPF) whose first entry is dead, a playlist of entries
// nothing plays, a playlist known only by its content type, a live HLS
// playlist that ffmpeg writes from the demo audio, a redirect loop, a
// refusal, and audio whose connection is reset under the reader. It counts
// the requests of every path, with their times.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { DEFAULT_AUDIO } from './station.mjs';
import { writeLiveHls } from './hls.mjs';

const xml = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;');

/**
 * Starts the server; `stream` is the address of a stream that plays (the
 * demo station's). Resolves to { origin, url(path), requests(path), times(path),
 * startHls(mp3), stop() }.
 */
export async function startStreamFormsServer({ stream }) {
  const times = new Map();
  let hlsDir = null;
  let hls = null;
  let resetAudio = null;
  let resets = 0;
  const entries = (origin) => [`${origin}/dead.mp3`, stream];
  const routes = {
    '/dead.mp3': (req, res) => {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('no such mount');
    },
    '/station.m3u': (req, res, origin) => {
      // An extended M3U with CRLF line ends and a relative first entry.
      res.writeHead(200, { 'Content-Type': 'audio/x-mpegurl' });
      res.end(`#EXTM3U\r\n#EXTINF:-1,Gone\r\ndead.mp3\r\n#EXTINF:-1,Main\r\n${entries(origin)[1]}\r\n`);
    },
    '/station.pls': (req, res, origin) => {
      const [a, b] = entries(origin);
      res.writeHead(200, { 'Content-Type': 'audio/x-scpls' });
      res.end(`[playlist]\nNumberOfEntries=2\nFile1=${a}\nTitle1=Gone\nFile2=${b}\nTitle2=Main\nVersion=2\n`);
    },
    '/station.xspf': (req, res, origin) => {
      const tracks = entries(origin)
        .map((u) => `<track><location>${xml(u)}</location></track>`)
        .join('');
      res.writeHead(200, { 'Content-Type': 'application/xspf+xml' });
      res.end(
        `<?xml version="1.0" encoding="UTF-8"?>\n<playlist version="1" xmlns="http://xspf.org/ns/0/"><trackList>${tracks}</trackList></playlist>\n`,
      );
    },
    // No extension: known by its type alone.
    '/listen': (req, res, origin) => {
      res.writeHead(200, { 'Content-Type': 'audio/x-scpls' });
      res.end(`[playlist]\nFile1=${entries(origin)[0]}\nFile2=${entries(origin)[1]}\n`);
    },
    '/elsewhere.m3u': (req, res) => {
      res.writeHead(200, { 'Content-Type': 'audio/x-mpegurl' });
      res.end('#EXTM3U\nudp://239.1.2.3:5000\nfile:///srv/radio/live.mp3\n');
    },
    '/loop': (req, res) => {
      res.writeHead(302, { Location: '/loop' });
      res.end();
    },
    // Audio, then the connection reset under the reader: the HTTP source
    // asks again by itself before it gives up.
    '/reset': (req, res) => {
      res.writeHead(200, { 'Content-Type': 'audio/mpeg' });
      resetAudio ??= fs.readFileSync(DEFAULT_AUDIO).subarray(0, 64 * 1024);
      res.write(resetAudio);
      setTimeout(() => res.socket?.resetAndDestroy?.() ?? res.destroy(), 150 + (resets++ % 5) * 100);
    },
    '/refuse': (req, res) => {
      res.writeHead(503, { 'Content-Type': 'text/plain' });
      res.end('busy');
    },
  };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://forms.invalid');
    const list = times.get(url.pathname) ?? [];
    list.push(Date.now());
    times.set(url.pathname, list);
    const origin = `http://${req.headers.host}`;
    const own = routes[url.pathname];
    if (own) return own(req, res, origin);
    if (hlsDir && url.pathname.startsWith('/hls/')) {
      const file = path.join(hlsDir, path.basename(url.pathname));
      fs.readFile(file, (err, data) => {
        if (err) {
          res.writeHead(404);
          return res.end();
        }
        const type = file.endsWith('.m3u8') ? 'application/vnd.apple.mpegurl' : 'video/mp2t';
        res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store', 'Content-Length': data.length });
        res.end(data);
      });
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    url: (p) => origin + p,
    requests: (p) => (times.get(p) ?? []).length,
    times: (p) => [...(times.get(p) ?? [])],
    /** Has ffmpeg write a live HLS playlist from `mp3` under /hls/live.m3u8; resolves once it lists segments. */
    async startHls(mp3) {
      hlsDir = fs.mkdtempSync(path.join(os.tmpdir(), 'sunavella-hls-'));
      hls = await writeLiveHls(mp3, path.join(hlsDir, 'live.m3u8'));
      return origin + '/hls/live.m3u8';
    },
    async stop() {
      await hls?.stop();
      if (hlsDir) fs.rmSync(hlsDir, { recursive: true, force: true });
      server.closeAllConnections();
      await new Promise((ok) => server.close(ok));
    },
  };
}
