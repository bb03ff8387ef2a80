// A loopback server in front of a demo station: every request goes on to the
// station, except the paths a test answers itself. With it a test makes the
// station misbehave in ways of its own: an answer that never comes, or
// embedded pages that turn hostile.
import http from 'node:http';
import { SCHEDULE_EMBED_PATH } from '../../tools/demo-station/pages.mjs';

/**
 * Starts the proxy in front of `station` (a started demo station). `routes`
 * maps a path to the test's own handler, (req, res, url) => void. Resolves to
 * { origin, hits(path), stop() }.
 */
export async function startStationProxy(station, routes = {}) {
  const hits = new Map();
  const held = new Set();
  const upstream = new URL(station.origin);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://proxy.invalid');
    hits.set(url.pathname, (hits.get(url.pathname) ?? 0) + 1);
    const own = Object.hasOwn(routes, url.pathname) ? routes[url.pathname] : null;
    if (own) {
      held.add(res);
      res.on('close', () => held.delete(res));
      return own(req, res, url);
    }
    const forward = http.request(
      // The Host header stays: the station writes its addresses with this server's origin.
      { host: upstream.hostname, port: upstream.port, method: req.method, path: req.url, headers: req.headers },
      (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      },
    );
    forward.on('error', () => res.destroy());
    res.on('close', () => forward.destroy());
    req.pipe(forward);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    hits: (path) => hits.get(path) ?? 0,
    stop: () =>
      new Promise((ok) => {
        for (const res of held) res.destroy();
        server.closeAllConnections();
        server.close(ok);
      }),
  };
}

/** A handler that takes the request and never answers. */
export const neverAnswer = () => {};

// --- hostile embedded pages ---------------------------------------------------------

/** Every hostile payload holds this, so a test can look for it in every file under a home. */
export const MARKER = 'SUNAVELLA-HOSTILE-PAYLOAD';

/** An answer that asks to be saved as `name`, in the type given. */
export const attachmentPath = (name, type = 'application/octet-stream') =>
  `/hostile/file?name=${encodeURIComponent(name)}&type=${encodeURIComponent(type)}`;

/**
 * Routes that make the station's schedule page `schedulePage(origin)` and add
 * the pages under /hostile/, which try to write files through the web view:
 * answers marked as attachments, of a type the view cannot show and of one it
 * can, and a page that sends itself on to one.
 */
export function hostileRoutes(schedulePage) {
  const html = (res, body) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(body);
  };
  return {
    [SCHEDULE_EMBED_PATH]: (req, res) => html(res, schedulePage(`http://${req.headers.host}`)),
    '/hostile/file': (req, res, url) => {
      const name = url.searchParams.get('name') ?? 'payload';
      res.writeHead(200, {
        'Content-Type': url.searchParams.get('type') ?? 'application/octet-stream',
        'Content-Disposition': `attachment; filename="${name}"`,
        'Cache-Control': 'no-store',
      });
      res.end(`#!/bin/sh\n# ${MARKER} ${name}\n`);
    },
    '/hostile/navigate': (req, res, url) =>
      html(
        res,
        `<!doctype html><script>location.href = ${JSON.stringify(url.searchParams.get('to') ?? attachmentPath('navigated'))};</script>`,
      ),
  };
}

/** The station's own document at `path`, as it serves it to a client that asked `host`. */
function stationDocument(station, path, host) {
  return new Promise((ok, fail) => {
    http
      .get(station.url(path), { headers: { host }, agent: false }, (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (d) => (text += d));
        res.on('end', () => (res.statusCode === 200 ? ok(JSON.parse(text)) : fail(new Error(`${path}: ${res.statusCode}`))));
      })
      .on('error', fail);
  });
}

/**
 * Routes for startStationProxy: the station as it is, but its remote
 * configuration names `stream` ({ primary, fallback }) as the stream.
 */
export function streamRoutes(station, stream) {
  const withStream = async (req, res) => {
    try {
      const doc = await stationDocument(station, '/desktop/config.json', req.headers.host);
      doc.stream = stream;
      res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
      res.end(JSON.stringify(doc));
    } catch (e) {
      res.writeHead(500, { 'Content-Type': 'text/plain' });
      res.end(String(e));
    }
  };
  return { '/desktop/config.json': withStream, '/api-sunavella/desktop/config.json': withStream };
}
