// Debian's nginx in front of a stream, serving the forms stations publish
// from a web server: the stream passed through chunked, over HTTPS with a
// certificate of a private test CA and with a self-signed one, behind a
// chain of redirects and a redirect loop, static M3U, PLS and XSPF playlists
// (with nginx's own content types: none for PLS), a live HLS playlist that
// ffmpeg writes into its root, a missing mount and an HTML page where audio
// was expected.
//
// The test CA is trusted by nobody but what runs through `trusting()`: the
// system's bundle with the CA added, laid over the bundle's path in a private
// mount namespace (GStreamer's HTTP source reads only that file). The
// system's store is never changed.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { killedAtExit } from './children.mjs';
import { freePort } from './app.mjs';
import { writeLiveHls } from './hls.mjs';

export const SYSTEM_BUNDLE = '/etc/ssl/certs/ca-certificates.crt';

/** Whether a private mount namespace can be made here (root only). */
export const canTrustPrivately = () => process.getuid?.() === 0;

function openssl(args) {
  execFileSync('openssl', args, { stdio: 'ignore' });
}

// A CA, a certificate for 127.0.0.1 that it signed, and a self-signed one.
function certificates(dir) {
  const p = (name) => join(dir, name);
  const subject = ['-subj', '/CN=127.0.0.1'];
  openssl([
    'req',
    '-x509',
    '-newkey',
    'rsa:2048',
    '-nodes',
    '-days',
    '2',
    '-subj',
    '/CN=Sunavella Test CA',
    '-keyout',
    p('ca.key'),
    '-out',
    p('ca.pem'),
  ]);
  openssl(['req', '-newkey', 'rsa:2048', '-nodes', ...subject, '-keyout', p('server.key'), '-out', p('server.csr')]);
  writeFileSync(p('san.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n');
  openssl([
    'x509',
    '-req',
    '-in',
    p('server.csr'),
    '-CA',
    p('ca.pem'),
    '-CAkey',
    p('ca.key'),
    '-CAcreateserial',
    '-days',
    '2',
    '-extfile',
    p('san.ext'),
    '-out',
    p('server.pem'),
  ]);
  openssl([
    'req',
    '-x509',
    '-newkey',
    'rsa:2048',
    '-nodes',
    '-days',
    '2',
    ...subject,
    '-addext',
    'subjectAltName=IP:127.0.0.1',
    '-keyout',
    p('self.key'),
    '-out',
    p('self.pem'),
  ]);
  writeFileSync(p('bundle.crt'), readFileSync(SYSTEM_BUNDLE, 'utf8') + '\n' + readFileSync(p('ca.pem'), 'utf8'));
}

const xml = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;');

function config({ dir, http, https, selfSigned }) {
  return `
daemon off;
master_process off;
worker_processes 1;
${process.getuid?.() === 0 ? 'user nobody nogroup;' : ''}
pid ${dir}/nginx.pid;
error_log ${dir}/error.log warn;
events { worker_connections 256; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  log_format times '$msec $status $uri';
  access_log ${dir}/access.log times;
  client_body_temp_path ${dir}/tmp/body;
  proxy_temp_path ${dir}/tmp/proxy;
  fastcgi_temp_path ${dir}/tmp/fastcgi;
  uwsgi_temp_path ${dir}/tmp/uwsgi;
  scgi_temp_path ${dir}/tmp/scgi;
  root ${dir}/root;
  server {
    listen 127.0.0.1:${http};
    listen 127.0.0.1:${https} ssl;
    ssl_certificate ${dir}/server.pem;
    ssl_certificate_key ${dir}/server.key;
    include ${dir}/locations.conf;
  }
  server {
    listen 127.0.0.1:${selfSigned} ssl;
    ssl_certificate ${dir}/self.pem;
    ssl_certificate_key ${dir}/self.key;
    include ${dir}/locations.conf;
  }
}
`;
}

function locations({ upstream }) {
  return `
# The stream passed on as it comes, chunked to the client: nginx knows no length.
location = /live.mp3 {
  proxy_pass ${upstream};
  proxy_http_version 1.1;
  proxy_buffering off;
  chunked_transfer_encoding on;
}
location = /moved { return 301 /moved-again; }
location = /moved-again { return 302 /moved-once-more; }
location = /moved-once-more { return 307 /live.mp3; }
location = /loop { return 302 /loop; }
location = /portal { default_type text/html; return 200 "<!doctype html><title>Sign in</title><p>Sign in to use this network.</p>"; }
location /hls/ { add_header Cache-Control no-store; }
`;
}

/**
 * Starts nginx in front of `stream` (an http address that plays). Resolves to
 * { url(path), secure(path), selfSigned(path), requests(path, since?),
 *   trusting(argv) → argv run with the test CA trusted, startHls(mp3) → the
 *   live playlist's address, stop() }.
 */
export async function startNginx({ stream }) {
  const dir = mkdtempSync(join(tmpdir(), 'sunavella-nginx-'));
  chmodSync(dir, 0o755);
  for (const d of ['root', 'root/hls', 'tmp']) mkdirSync(join(dir, d), { recursive: true });
  chmodSync(join(dir, 'root/hls'), 0o777);
  certificates(dir);
  const [http, https, selfSigned] = [await freePort(), await freePort(), await freePort()];
  const origin = `http://127.0.0.1:${http}`;
  const live = `${origin}/live.mp3`;
  const dead = `${origin}/gone.mp3`;
  // Playlists whose first entry is missing; the second plays.
  writeFileSync(join(dir, 'root/station.m3u'), `#EXTM3U\n#EXTINF:-1,Gone\n${dead}\n#EXTINF:-1,Live\n${live}\n`);
  writeFileSync(join(dir, 'root/station.pls'), `[playlist]\nNumberOfEntries=2\nFile1=${dead}\nFile2=${live}\nVersion=2\n`);
  writeFileSync(
    join(dir, 'root/station.xspf'),
    `<?xml version="1.0" encoding="UTF-8"?>\n<playlist version="1" xmlns="http://xspf.org/ns/0/"><trackList>` +
      [dead, live].map((u) => `<track><location>${xml(u)}</location></track>`).join('') +
      `</trackList></playlist>\n`,
  );
  writeFileSync(join(dir, 'locations.conf'), locations({ upstream: stream }));
  writeFileSync(join(dir, 'nginx.conf'), config({ dir, http, https, selfSigned }));

  const server = spawn('nginx', ['-p', dir, '-c', join(dir, 'nginx.conf'), '-e', join(dir, 'error.log')], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  killedAtExit(server);
  let errors = '';
  server.stderr.on('data', (d) => (errors += d));
  let hls = null;
  for (const deadline = Date.now() + 10_000; ; await sleep(100)) {
    if (server.exitCode !== null)
      throw new Error(`nginx exited: ${errors}${existsSync(join(dir, 'error.log')) ? readFileSync(join(dir, 'error.log'), 'utf8') : ''}`);
    try {
      if ((await fetch(`${origin}/station.m3u`, { signal: AbortSignal.timeout(1000) })).ok) break;
    } catch {}
    if (Date.now() > deadline) throw new Error(`nginx did not answer: ${errors}`);
  }

  const log = () =>
    (existsSync(join(dir, 'access.log')) ? readFileSync(join(dir, 'access.log'), 'utf8') : '')
      .split('\n')
      .filter(Boolean)
      .map((line) => {
        const [at, status, uri] = line.split(' ');
        return { at: Number(at) * 1000, status: Number(status), uri };
      });
  const end = async (child) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((ok) => child.once('exit', ok));
    child.kill('SIGTERM');
    await Promise.race([exited, sleep(3000)]);
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  };
  return {
    url: (path) => origin + path,
    secure: (path) => `https://127.0.0.1:${https}${path}`,
    selfSigned: (path) => `https://127.0.0.1:${selfSigned}${path}`,
    /** How many requests for `path` nginx logged since `since` (ms since the epoch). */
    requests: (path, since = 0) => log().filter((e) => e.uri === path && e.at >= since).length,
    /** `argv` wrapped so that it runs in a mount namespace of its own where the test CA is trusted. */
    trusting: (argv) => [
      'unshare',
      '-m',
      '--propagation',
      'private',
      'sh',
      '-c',
      `mount --bind "$0" ${SYSTEM_BUNDLE} && exec "$@"`,
      join(dir, 'bundle.crt'),
      ...argv,
    ],
    /** ffmpeg writes a live HLS playlist from `mp3` into nginx's root; resolves to its address once it lists segments. */
    async startHls(mp3) {
      hls = await writeLiveHls(mp3, join(dir, 'root/hls/live.m3u8'));
      return `${origin}/hls/live.m3u8`;
    },
    async stop() {
      await hls?.stop();
      await end(server);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
