// A real Icecast 2 server for tests, in Debian's configuration as shipped
// (/etc/icecast2/icecast.xml) with only what running it as root in a
// temporary directory needs changed: a free loopback port, the passwords,
// the log directory, and giving up root for nobody/nogroup. ffmpeg feeds one
// mount with a sine tone; a test stops and starts that source as a
// broadcaster's encoder drops out and comes back (Icecast then drops the
// mount's listeners and answers 404 until the source returns), and reads the
// mount's listeners from /status-json.xsl.
import { spawn } from 'node:child_process';
import { chmodSync, chownSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { setTimeout as sleep } from 'node:timers/promises';
import { freePort } from './app.mjs';
import { killedAtExit } from './children.mjs';

export const STOCK_CONFIG = '/etc/icecast2/icecast.xml';
export const SAMPLE_RATE = 44100;

function track(child) {
  killedAtExit(child);
  const exited = new Promise((ok) => child.once('exit', (code, signal) => ok({ code, signal })));
  let output = '';
  child.stdout?.setEncoding('utf8').on('data', (d) => (output += d));
  child.stderr?.setEncoding('utf8').on('data', (d) => (output += d));
  return { child, exited, output: () => output, alive: () => child.exitCode === null && child.signalCode === null };
}

async function end(proc, graceMs = 3000) {
  if (!proc?.alive()) return;
  proc.child.kill('SIGTERM');
  const timer = setTimeout(() => proc.child.kill('SIGKILL'), graceMs);
  await proc.exited;
  clearTimeout(timer);
}

function replaceOnce(text, pattern, replacement, what) {
  if (!pattern.test(text)) throw new Error(`${STOCK_CONFIG} has no ${what} where it is expected`);
  return text.replace(pattern, replacement);
}

/**
 * The stock configuration made to run here: `port` on 127.0.0.1, the
 * passwords, logs under `logDir`, and root given up for nobody/nogroup.
 * With `crossOriginHeader: false` the one header Debian's file adds
 * (Access-Control-Allow-Origin: *) is left out too, as on servers set up
 * without it; nothing is ever added.
 */
export function icecastConfig({ port, password, logDir, crossOriginHeader = true, stock = readFileSync(STOCK_CONFIG, 'utf8') }) {
  let xml = stock;
  xml = replaceOnce(
    xml,
    /<listen-socket>\s*<port>8000<\/port>/,
    `<listen-socket>\n        <port>${port}</port>\n        <bind-address>127.0.0.1</bind-address>`,
    'listen socket on port 8000',
  );
  for (const name of ['source-password', 'relay-password', 'admin-password']) {
    xml = replaceOnce(xml, new RegExp(`<${name}>[^<]*</${name}>`), `<${name}>${password}</${name}>`, `<${name}>`);
  }
  xml = replaceOnce(xml, /<logdir>[^<]*<\/logdir>/, `<logdir>${logDir}</logdir>`, '<logdir>');
  xml = replaceOnce(
    xml,
    /<!--\s*(<changeowner>\s*<user>nobody<\/user>\s*<group>nogroup<\/group>\s*<\/changeowner>)\s*-->/,
    '$1',
    'commented-out <changeowner> for nobody/nogroup',
  );
  if (!crossOriginHeader) {
    xml = replaceOnce(
      xml,
      /<http-headers>\s*<header name="Access-Control-Allow-Origin" value="\*" \/>\s*<\/http-headers>/,
      '',
      'global Access-Control-Allow-Origin header',
    );
  }
  return xml;
}

/**
 * Starts Icecast and a source on `mount` playing a sine of `frequency` Hz
 * (MP3, 128 kb/s, 44.1 kHz). Resolves once the mount is on the air to:
 * - origin, url (the mount's address), mount, password.
 * - startSource({ frequency }), stopSource(): the encoder connecting (resolves
 *   once the mount is on the air) and dropping out (resolves once Icecast has
 *   taken the mount down); frequency() is the tone of the source last started.
 * - listeners(): the mount's listener count from /status-json.xsl (0 while the
 *   mount is down); status(): that document's icestats.
 * - output(): Icecast's and the encoder's output; stop(): ends both and
 *   removes the directory.
 */
/** What a mount sends, by codec: ffmpeg's encoder and format, and the content type Icecast announces. */
export const CODECS = {
  mp3: { args: ['-c:a', 'libmp3lame', '-b:a', '128k', '-f', 'mp3'], type: 'audio/mpeg' },
  aac: { args: ['-c:a', 'aac', '-b:a', '128k', '-f', 'adts'], type: 'audio/aac' },
  vorbis: { args: ['-c:a', 'libvorbis', '-b:a', '128k', '-f', 'ogg'], type: 'application/ogg' },
  opus: { args: ['-c:a', 'libopus', '-b:a', '96k', '-f', 'ogg'], type: 'audio/ogg' },
  flac: { args: ['-c:a', 'flac', '-f', 'ogg'], type: 'audio/ogg' },
};

export async function startIcecast({
  mount = '/live.mp3',
  frequency = 440,
  crossOriginHeader = true,
  codec = 'mp3',
  timeoutMs = 15_000,
} = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'sunavella-icecast-'));
  chmodSync(dir, 0o755);
  const logDir = join(dir, 'log');
  mkdirSync(logDir);
  chownSync(logDir, 65534, 65534); // nobody/nogroup, whom Icecast becomes
  const password = randomBytes(9).toString('base64url');
  const configFile = join(dir, 'icecast.xml');
  let port, origin, server;
  // The port is free when asked for, but another program may take it before
  // Icecast binds it: Icecast then exits at once (saying why in its error
  // log only), and starts again on another.
  const launch = async () => {
    port = await freePort();
    writeFileSync(configFile, icecastConfig({ port, password, logDir, crossOriginHeader }));
    origin = `http://127.0.0.1:${port}`;
    icecast.origin = origin;
    icecast.url = origin + mount;
    server = track(spawn('icecast2', ['-c', configFile], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] }));
  };
  const errorLog = () => {
    try {
      return readFileSync(join(logDir, 'error.log'), 'utf8').trim().split('\n').slice(-5).join('\n');
    } catch {
      return '';
    }
  };
  let source = null;
  let tone = frequency;

  const status = async () => {
    const r = await fetch(`${origin}/status-json.xsl`, { signal: AbortSignal.timeout(5000) });
    if (!r.ok) throw new Error(`/status-json.xsl answered ${r.status}`);
    return (await r.json()).icestats;
  };
  const mountStats = async () => {
    const sources = [(await status()).source ?? []].flat();
    return sources.find((s) => new URL(s.listenurl).pathname === mount) ?? null;
  };
  const waitFor = async (what, probe, encoder = null) => {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      if (!server.alive())
        throw new Error(`icecast2 exited while waiting for ${what}:\n${server.output()}\n--- its error log:\n${errorLog()}`);
      if (encoder && !encoder.alive())
        throw new Error(`ffmpeg exited while waiting for ${what}:\n${encoder.output()}\n--- icecast2:\n${server.output()}`);
      try {
        if (await probe()) return;
      } catch {}
      if (Date.now() > deadline)
        throw new Error(`timed out waiting for ${what}\n--- icecast2:\n${server.output()}\n--- ffmpeg:\n${source?.output() ?? ''}`);
      await sleep(100);
    }
  };

  const icecast = {
    origin: '',
    url: '',
    mount,
    password,
    frequency: () => tone,
    output: () => `--- icecast2:\n${server.output()}\n--- ffmpeg:\n${source?.output() ?? ''}`,
    status,
    async listeners() {
      return (await mountStats())?.listeners ?? 0;
    },
    async startSource({ frequency: f = tone } = {}) {
      if (source?.alive()) throw new Error('the source is on the air already');
      tone = f;
      source = track(
        spawn(
          'ffmpeg',
          [
            '-nostdin',
            '-hide_banner',
            '-loglevel',
            'error',
            '-re',
            '-f',
            'lavfi',
            '-i',
            `sine=frequency=${f}:sample_rate=${SAMPLE_RATE}`,
            '-ac',
            '2',
            '-ar',
            String(codec === 'opus' ? 48000 : SAMPLE_RATE),
            ...CODECS[codec].args.slice(0, -2),
            '-content_type',
            CODECS[codec].type,
            ...CODECS[codec].args.slice(-2),
            `icecast://source:${password}@127.0.0.1:${port}${mount}`,
          ],
          { stdio: ['ignore', 'pipe', 'pipe'] },
        ),
      );
      const started = source;
      await waitFor(`${mount} on the air`, async () => (await mountStats()) !== null, started);
    },
    async stopSource() {
      await end(source);
      await waitFor(`${mount} taken down`, async () => (await mountStats()) === null);
    },
    async stop() {
      await end(source);
      await end(server);
      rmSync(dir, { recursive: true, force: true });
    },
  };

  try {
    for (let attempt = 1; ; attempt++) {
      await launch();
      try {
        await waitFor('icecast2 to answer', async () => (await status()) !== null);
        break;
      } catch (e) {
        if (server.alive() || attempt === 3) throw e;
      }
    }
    await icecast.startSource({ frequency });
  } catch (e) {
    await icecast.stop();
    throw e;
  }
  return icecast;
}

/**
 * Sets the title an MP3 or AAC mount sends its listeners (the ICY
 * StreamTitle, "Artist - Title" as stations send it), as a broadcaster's
 * software does through Icecast's admin interface. Resolves once Icecast
 * has taken it.
 */
export async function setMountTitle({ origin, mount, password }, song) {
  const address = `${origin}/admin/metadata?mount=${encodeURIComponent(mount)}&mode=updinfo&song=${encodeURIComponent(song)}`;
  const r = await fetch(address, {
    headers: { Authorization: 'Basic ' + Buffer.from(`admin:${password}`).toString('base64') },
    signal: AbortSignal.timeout(5000),
  });
  const text = await r.text();
  if (!r.ok || !/<return>1<\/return>/.test(text)) throw new Error(`Icecast did not take the title: ${r.status} ${text}`);
}
