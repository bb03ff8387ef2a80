// A loopback upstream that answers a stream request the way broken stations,
// captive portals and misconfigured proxies do. It speaks HTTP by hand over a
// plain TCP server, so that it can also accept a connection and say nothing.
// What it does is switched with serve(mode); every endless answer ends by
// itself after a while, and stop() ends everything at once.
import net from 'node:net';
import { readFileSync } from 'node:fs';

/** What the upstream can do with a request. */
export const MODES = {
  /** A web page: 200, text/html, with a length, on a connection kept alive. */
  html: 'html',
  /** Pseudo-random bytes labelled audio/mpeg, at about 320 kb/s, without end. */
  garbage: 'garbage',
  /** 302 to the very address asked for, on a connection kept alive. */
  redirect: 'redirect',
  /** Zero bytes labelled audio/mpeg, at about 320 kb/s, without end. */
  zeros: 'zeros',
  /** A valid MP3 file over and over, as fast as the socket takes it. */
  flood: 'flood',
  /** Pseudo-random bytes labelled audio/mpeg, as fast as the socket takes them. */
  garbageFlood: 'garbageFlood',
  /** A 200 with audio/mpeg headers, then nothing. */
  silence: 'silence',
  /** The request read, and never answered. */
  unanswered: 'unanswered',
};

const PACED_CHUNK = 4096; // bytes every PACE_MS: about 320 kb/s
const PACE_MS = 100;
const FLOOD_CHUNK = 256 * 1024;
const ENDLESS_MS = 180_000; // an endless answer ends by itself after this
const HTML_PAGE = `<!doctype html>
<html><head><title>Network login</title></head>
<body><h1>Sign in to continue</h1><p>This network needs you to sign in before you can reach the internet.</p>
<form action="/login" method="post"><input name="user"><input name="password" type="password"><button>Sign in</button></form>
</body></html>
`;

/** The same pseudo-random bytes on every run (xorshift32 from a fixed seed). */
function garbageBytes(length, seed = 0x2545f491) {
  const out = Buffer.alloc(length);
  let x = seed >>> 0;
  for (let i = 0; i < length; i++) {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    out[i] = x & 0xff;
  }
  return out;
}

/**
 * Starts the upstream on 127.0.0.1. `mp3` is the file the flood repeats.
 * Resolves to { url, serve(mode), stats(), stop() }; stats() answers what
 * happened since the last serve(): requests (each { at, path }), the
 * connections accepted and still open, the body bytes written and the most
 * written in one second.
 */
export async function startHostileStream({ mp3 }) {
  const audio = readFileSync(mp3);
  const garbage = garbageBytes(64 * 1024);
  const zeros = Buffer.alloc(PACED_CHUNK);
  const sockets = new Set();
  let mode = MODES.silence;
  let stats;
  const resetStats = () => {
    stats = { requests: [], accepted: 0, sent: 0, peakPerSecond: 0 };
  };
  resetStats();
  let sentAtLastTick = 0;
  const meter = setInterval(() => {
    stats.peakPerSecond = Math.max(stats.peakPerSecond, stats.sent - sentAtLastTick);
    sentAtLastTick = stats.sent;
  }, 1000);
  meter.unref();

  const head = (status, headers) =>
    `HTTP/1.1 ${status}\r\n${Object.entries(headers)
      .map(([k, v]) => `${k}: ${v}\r\n`)
      .join('')}\r\n`;
  const audioHead = head('200 OK', {
    'Content-Type': 'audio/mpeg',
    'Cache-Control': 'no-cache, no-store',
    Connection: 'close',
    'icy-name': 'Sunavella FM',
  });

  // Writes `next()` chunks until the socket closes or ENDLESS_MS is up: every
  // PACE_MS when paced, else whenever the socket has room again.
  function endless(socket, next, paced) {
    const until = Date.now() + ENDLESS_MS;
    const written = (n) => (stats.sent += n);
    if (paced) {
      const timer = setInterval(() => {
        if (socket.destroyed || Date.now() > until) {
          clearInterval(timer);
          socket.end();
          return;
        }
        const chunk = next();
        socket.write(chunk);
        written(chunk.length);
      }, PACE_MS);
      socket.once('close', () => clearInterval(timer));
      return;
    }
    const pump = () => {
      while (!socket.destroyed) {
        if (Date.now() > until) {
          socket.end();
          return;
        }
        const chunk = next();
        written(chunk.length);
        if (!socket.write(chunk)) {
          socket.once('drain', pump);
          return;
        }
      }
    };
    pump();
  }

  function answer(socket, path) {
    switch (mode) {
      case MODES.html: {
        const body = Buffer.from(HTML_PAGE);
        socket.write(head('200 OK', { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': body.length }));
        socket.write(body);
        stats.sent += body.length;
        return true; // the connection stays for the next request
      }
      case MODES.redirect:
        socket.write(head('302 Found', { Location: path, 'Content-Length': 0 }));
        return true;
      case MODES.garbage: {
        socket.write(audioHead);
        let offset = 0;
        endless(
          socket,
          () => {
            const chunk = garbage.subarray(offset, offset + PACED_CHUNK);
            offset = (offset + PACED_CHUNK) % garbage.length;
            return chunk;
          },
          true,
        );
        return false;
      }
      case MODES.zeros:
        socket.write(audioHead);
        endless(socket, () => zeros, true);
        return false;
      case MODES.flood: {
        socket.write(audioHead);
        let offset = 0;
        endless(
          socket,
          () => {
            const chunk = audio.subarray(offset, offset + FLOOD_CHUNK);
            offset = offset + FLOOD_CHUNK >= audio.length ? 0 : offset + FLOOD_CHUNK;
            return chunk;
          },
          false,
        );
        return false;
      }
      case MODES.garbageFlood: {
        socket.write(audioHead);
        endless(socket, () => garbage, false);
        return false;
      }
      case MODES.silence: {
        socket.write(audioHead);
        const timer = setTimeout(() => socket.end(), ENDLESS_MS);
        socket.once('close', () => clearTimeout(timer));
        return false;
      }
      default: // unanswered
        return false;
    }
  }

  const server = net.createServer((socket) => {
    stats.accepted++;
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    const idle = setTimeout(() => socket.destroy(), ENDLESS_MS);
    socket.once('close', () => clearTimeout(idle));
    let pending = '';
    let listening = true;
    socket.on('data', (data) => {
      if (!listening) return;
      pending += data.toString('latin1');
      for (let end; listening && (end = pending.indexOf('\r\n\r\n')) >= 0; ) {
        const [, path = '/'] = pending.slice(0, end).split(' ', 2);
        pending = pending.slice(end + 4);
        stats.requests.push({ at: Date.now(), path });
        listening = answer(socket, path);
      }
    });
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));

  return {
    url: `http://127.0.0.1:${server.address().port}/sunavella-fm/live.mp3`,
    /** Answers from now on as `mode` says; drops what is still open and starts the counts afresh. */
    serve(next) {
      if (!Object.values(MODES).includes(next)) throw new Error(`no such mode: ${next}`);
      for (const socket of sockets) socket.destroy();
      mode = next;
      resetStats();
      sentAtLastTick = 0;
    },
    stats: () => ({ ...stats, requests: [...stats.requests], open: sockets.size }),
    stop: () =>
      new Promise((ok) => {
        clearInterval(meter);
        for (const socket of sockets) socket.destroy();
        server.close(() => ok());
      }),
  };
}
