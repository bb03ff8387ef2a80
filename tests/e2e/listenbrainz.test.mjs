// Listens kept on ListenBrainz, in the real app heard through a private
// PulseAudio null sink: the Settings card takes a server and a token (into a
// gnome-keyring on the test's own session bus, never into the app's files),
// shows the user the server names; while the stream sounds, a playing_now
// goes out at each title and a single once a title was heard for half the
// duration the now-playing document gives it (the demo station's titles end
// on request); nothing goes out while paused;
// with the server down the listen is kept, survives a restart and is sent
// after a 429 once the window resets; a refused token says so.
//
// A stand-in ListenBrainz server on loopback records what arrives.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import http from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp, tempDataHome, waitInPage } from '../support/app.mjs';
import { startDisplay } from '../support/display.mjs';
import { startPulse } from '../support/pulse.mjs';
import { startSessionBus } from '../support/session-bus.mjs';
import { startStation } from '../support/station.mjs';
import { until } from '../support/wait.mjs';

const GOOD_TOKEN = 'lb-token-5f0c2a91e7';
const BAD_TOKEN = 'lb-token-refused-33';
const USER = 'metta';

/** The stand-in server: `mode` ok | down (connections dropped) | rate-once (one 429, then ok). */
async function startListenBrainz() {
  const arrived = [];
  const lb = { arrived, mode: 'ok' };
  const server = http.createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      if (lb.mode === 'down') return req.socket.destroy();
      const token = (req.headers.authorization ?? '').replace(/^Token /, '');
      const entry = { method: req.method, path: req.url, token, body: body ? JSON.parse(body) : null, at: Date.now(), status: 200 };
      arrived.push(entry);
      const answer = (status, doc, headers = {}) => {
        entry.status = status;
        res.writeHead(status, { 'content-type': 'application/json', ...headers });
        res.end(JSON.stringify(doc));
      };
      if (req.url === '/1/validate-token') {
        return token === GOOD_TOKEN
          ? answer(200, { code: 200, message: 'Token valid.', valid: true, user_name: USER })
          : answer(200, { code: 200, message: 'Token invalid.', valid: false });
      }
      if (req.url !== '/1/submit-listens' || req.method !== 'POST') return answer(404, { code: 404, error: 'Not found' });
      if (token !== GOOD_TOKEN) return answer(401, { code: 401, error: 'Invalid authorization token.' });
      if (lb.mode === 'rate-once') {
        lb.mode = 'ok';
        return answer(429, { code: 429, error: 'Too many requests' }, { 'X-RateLimit-Remaining': '0', 'X-RateLimit-Reset-In': '2' });
      }
      answer(200, { status: 'ok' }, { 'X-RateLimit-Remaining': '20', 'X-RateLimit-Reset-In': '10' });
    });
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  lb.url = `http://127.0.0.1:${server.address().port}`;
  lb.submitted = (type) => arrived.filter((a) => a.path === '/1/submit-listens' && a.body?.listen_type === type);
  const sockets = new Set();
  server.on('connection', (s) => {
    sockets.add(s);
    s.once('close', () => sockets.delete(s));
  });
  lb.stop = () => {
    for (const s of sockets) s.destroy();
    return new Promise((ok) => server.close(ok));
  };
  return lb;
}

/** gnome-keyring-daemon's Secret Service on `bus`, its login keyring unlocked with a password on stdin. */
async function startKeyring(bus) {
  const home = mkdtempSync(join(tmpdir(), 'sunavella-keyring-'));
  const env = {
    ...process.env,
    DBUS_SESSION_BUS_ADDRESS: bus.address,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_RUNTIME_DIR: join(home, 'run'),
  };
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  const daemon = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--foreground'], {
    env,
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  daemon.stdin.end('keyring-test-password');
  await until('the Secret Service on the test bus', () => bus.names().includes('org.freedesktop.secrets'), 10000);
  return {
    lookup: (attributes) =>
      spawnSync('secret-tool', ['lookup', ...Object.entries(attributes).flat()], { env, encoding: 'utf8', timeout: 10000 }).stdout,
    stop: () => daemon.exitCode === null && daemon.kill('SIGTERM'),
  };
}

/** Every file under `dir`, recursively. */
function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const info = statSync(path, { throwIfNoEntry: false });
    if (!info) continue;
    if (info.isDirectory()) out.push(...filesUnder(path));
    else if (info.isFile()) out.push(path);
  }
  return out;
}

describe('listens kept on ListenBrainz, in the real app', () => {
  let display, station, pulse, bus, keyring, lb, app, browser, dataHome;

  before(async () => {
    display = await startDisplay();
    // Titles change only when the test asks (control "next").
    station = await startStation({ rotateSeconds: 3600 });
    pulse = await startPulse();
    bus = await startSessionBus();
    keyring = await startKeyring(bus);
    lb = await startListenBrainz();
    dataHome = tempDataHome();
    await launch();
  });

  after(async () => {
    for (const stop of [
      () => app?.stop(),
      () => lb?.stop(),
      () => keyring?.stop(),
      () => bus?.stop(),
      () => pulse?.stop(),
      () => station?.stop(),
      () => display?.stop(),
    ]) {
      try {
        await stop();
      } catch {}
    }
  });

  async function launch() {
    app = await startApp({ display: display.display, stationOrigin: station.origin, dataHome, sessionBus: bus.address, env: pulse.env });
    browser = app.browser;
    await waitInPage(browser, () => !!document.querySelector('.player-bar') && !!window.__sunavella, { message: 'the player bar' });
    await waitInPage(browser, () => !!window.__sunavella.radio.getState().nowPlaying, { message: 'a now-playing record' });
  }

  const storeFile = () => join(dataHome, 'data', 'com.sunavellafm.desktop', 'sunavella-storage.json');
  const stored = (key) => {
    try {
      return JSON.parse(readFileSync(storeFile(), 'utf8'))[key] ?? null;
    } catch {
      return null;
    }
  };
  const title = () => browser.execute(() => window.__sunavella.radio.getState().nowPlaying?.title ?? null);
  const setPlaying = async (playing) => {
    await browser.execute((want) => {
      const radio = window.__sunavella.radio.getState();
      if (radio.isPlaying !== want) radio.togglePlay();
    }, playing);
    await waitInPage(browser, (want) => window.__sunavella.radio.getState().isPlaying === want, {
      message: `playing ${playing}`,
      args: [playing],
      timeout: 20000,
    });
  };
  /** The station moves to its next title, and the page hears of it now rather than at its next poll. */
  const nextTitle = async () => {
    const before = await title();
    await station.control({ next: true });
    await browser.execute(() => window.__sunavella.radio.getState().fetchNowPlaying());
    await until('the next title in the page', async () => (await title()) !== before, 15000);
    return title();
  };
  const openSettings = async () => {
    await browser.execute(() => {
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Settings');
      if (!button) throw new Error('no Settings button');
      button.click();
    });
    await waitInPage(browser, () => !!document.querySelector('[role="switch"][aria-label="Submit listens to ListenBrainz"]'), {
      message: 'the Scrobbling card',
    });
  };
  /** Types into the field labelled `label` and commits it with Enter, as the listener does. */
  const fill = (label, value) =>
    browser.execute(
      (label, value) => {
        const field = [...document.querySelectorAll('label')]
          .find((l) => l.firstChild?.textContent?.trim() === label)
          ?.querySelector('input');
        if (!field) throw new Error(`no field "${label}"`);
        field.focus();
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, value);
        field.dispatchEvent(new Event('input', { bubbles: true }));
        field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      },
      label,
      value,
    );
  const statusLine = () =>
    browser.execute(() => document.querySelector('[role="group"][aria-label="Scrobbling"] [role="status"]')?.textContent ?? '');

  test('the card takes the server and the token, keeps the token in the keyring only and shows the user', async () => {
    await openSettings();
    const field = await browser.execute(() => {
      const label = [...document.querySelectorAll('label')].find((l) => l.firstChild?.textContent?.trim() === 'User token');
      const server = [...document.querySelectorAll('label')].find((l) => l.firstChild?.textContent?.trim() === 'Server');
      return { type: label?.querySelector('input')?.type, server: server?.querySelector('input')?.value };
    });
    assert.deepEqual(field, { type: 'password', server: 'https://api.listenbrainz.org' });

    await fill('Server', lb.url);
    await until('the server taken', () => stored('listenbrainz_server') === lb.url, 10000);
    await fill('User token', GOOD_TOKEN);
    await browser.execute(() => document.querySelector('[aria-label="Submit listens to ListenBrainz"]').click());
    await until('the validated user shown', async () => (await statusLine()) === `Signed in as ${USER}`, 15000);
    assert.equal(stored('listenbrainz_enabled'), 'true');
    assert.equal(lb.arrived[0].path, '/1/validate-token');
    assert.equal(lb.arrived[0].token, GOOD_TOKEN);

    assert.equal(keyring.lookup({ application: 'com.sunavellafm.desktop', name: 'listenbrainz-token' }), GOOD_TOKEN);
    const holding = filesUnder(dataHome).filter((f) => readFileSync(f).includes(GOOD_TOKEN));
    assert.deepEqual(holding, [], 'no file of the app holds the token');
  });

  test('playing_now at each title, a single once heard half its duration, nothing while paused', async () => {
    // Every song lasts 24 s by the now-playing document (titles still change only on request).
    await station.control({ songSeconds: 24 });
    await browser.execute(() => window.__sunavella.radio.getState().fetchNowPlaying());
    await waitInPage(browser, () => window.__sunavella.radio.getState().nowPlaying?.duration === 24, {
      message: 'the duration in the page',
    });
    const first = await title();
    const started = Math.floor(Date.now() / 1000);
    await setPlaying(true);
    await until(
      'playing_now for the first title',
      () => lb.submitted('playing_now').some((a) => a.body.payload[0].track_metadata.track_name === first),
      20000,
    );
    const now = lb.submitted('playing_now').find((a) => a.body.payload[0].track_metadata.track_name === first).body;
    assert.equal(now.payload[0].listened_at, undefined);
    assert.deepEqual(now.payload[0].track_metadata.additional_info, {
      media_player: 'Sunavella FM',
      submission_client: 'Sunavella FM',
      submission_client_version: '1.0.0',
      origin_url: station.origin,
      duration_ms: 24_000,
    });
    assert.equal(lb.submitted('single').length, 0, 'no single before the title was heard long enough');

    // Heard for half its 24 s, while the title still plays.
    await until('the single for the first title', () => lb.submitted('single').length === 1, 25000);
    const single = lb.submitted('single')[0].body.payload[0];
    assert.equal(single.track_metadata.track_name, first);
    assert.equal(await title(), first, 'sent while the title still plays');
    const second = await nextTitle();
    assert.ok(Math.abs(single.listened_at - started) <= 15, `listened_at ${single.listened_at} near ${started}`);
    await until(
      'playing_now for the second title',
      () => lb.submitted('playing_now').some((a) => a.body.payload[0].track_metadata.track_name === second),
      20000,
    );

    await setPlaying(false);
    const count = lb.arrived.length;
    const third = await nextTitle();
    await sleep(5_000);
    assert.equal(lb.arrived.length, count, 'nothing sent while paused');
    assert.ok(!lb.arrived.some((a) => JSON.stringify(a.body ?? {}).includes(third)));
    assert.equal(lb.submitted('single').length, 1, 'a title heard a few seconds is no listen');
  });

  test('with the server down the listen is kept across a restart and sent after a 429', async () => {
    lb.mode = 'down';
    const heard = await title();
    await setPlaying(true);
    await sleep(32_000);
    await nextTitle();
    await until('the listen kept in the store', () => (stored('listenbrainz_queue') ?? '').includes(heard), 20000);
    await setPlaying(false);
    await app.stop();

    lb.mode = 'rate-once';
    const before = lb.arrived.length;
    await launch(); // the same data, the same keyring
    await until(
      'the kept listen sent',
      () => lb.arrived.slice(before).some((a) => a.status === 200 && a.body?.listen_type === 'single'),
      30000,
    );
    const attempts = lb.arrived.slice(before).filter((a) => a.body?.listen_type === 'single');
    assert.deepEqual(
      attempts.map((a) => a.status),
      [429, 200],
    );
    assert.equal(attempts[1].body.payload[0].track_metadata.track_name, heard);
    assert.deepEqual(attempts[1].body, attempts[0].body);
    assert.ok(attempts[1].at - attempts[0].at >= 1900, 'the second try waited for the window to reset');
    assert.equal(lb.arrived.slice(before)[0].token, GOOD_TOKEN, 'the token came back from the keyring');
    await until('the queue emptied', () => stored('listenbrainz_queue') === '[]', 10000);
  });

  test('a refused token stops sending and says so', async () => {
    await openSettings();
    await fill('User token', BAD_TOKEN);
    await until('the refusal shown', async () => /refused/.test(await statusLine()), 15000);
    assert.match(await statusLine(), /Token invalid/);
    const count = lb.arrived.length;
    await setPlaying(true);
    await sleep(4_000);
    assert.deepEqual(
      lb.arrived.slice(count).map((a) => a.path),
      [],
      'nothing submitted with a refused token',
    );
    await setPlaying(false);
  });
});
