// A station whose embedded pages turn hostile: a loopback server in front of a
// demo station that passes every request on to it, except the schedule page
// (replaced by `schedulePage(origin)`) and the pages under /hostile/, which try
// to write files through the web view: answers marked as attachments, of a
// type the view cannot show and of one it can. Every payload holds MARKER, so
// a test can look for it in every file under a home directory.
import http from 'node:http';
import { SCHEDULE_EMBED_PATH } from '../../tools/demo-station/pages.mjs';

export const MARKER = 'SUNAVELLA-HOSTILE-PAYLOAD';

/** An answer that asks to be saved as `name`, in the type given. */
export const attachmentPath = (name, type = 'application/octet-stream') =>
  `/hostile/file?name=${encodeURIComponent(name)}&type=${encodeURIComponent(type)}`;

function hostile(req, res, url) {
  if (url.pathname === '/hostile/file') {
    const name = url.searchParams.get('name') ?? 'payload';
    res.writeHead(200, {
      'Content-Type': url.searchParams.get('type') ?? 'application/octet-stream',
      'Content-Disposition': `attachment; filename="${name}"`,
      'Cache-Control': 'no-store',
    });
    return res.end(`#!/bin/sh\n# ${MARKER} ${name}\n`);
  }
  // A page that sends itself on to an attachment as soon as it loads.
  if (url.pathname === '/hostile/navigate') {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    const target = url.searchParams.get('to') ?? attachmentPath('navigated');
    return res.end(`<!doctype html><script>location.href = ${JSON.stringify(target)};</script>`);
  }
  res.writeHead(404, { 'Content-Type': 'text/plain' });
  res.end('no such hostile page');
}

/**
 * Starts the server in front of `station` (a started demo station). Resolves
 * to { origin, hits(path), stop() }.
 */
export async function startHostileStation(station, { schedulePage }) {
  const hits = new Map();
  const upstream = new URL(station.origin);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://hostile.invalid');
    hits.set(url.pathname, (hits.get(url.pathname) ?? 0) + 1);
    if (url.pathname === SCHEDULE_EMBED_PATH) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      return res.end(schedulePage(`http://${req.headers.host}`));
    }
    if (url.pathname.startsWith('/hostile/')) return hostile(req, res, url);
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
        server.closeAllConnections();
        server.close(ok);
      }),
  };
}
