// The real player bringing the stream back by itself, against the demo
// station: a cut, a refusal that lasts, a stall mid-play, a pause while it is
// reconnecting, the mini player's look meanwhile, the network coming back and
// the system waking up (told by stand-ins for NetworkManager and logind on a
// private system bus), and, with the time shortened for the test, the end of
// the attempts in the stopped look.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { displayAndStationForFile, startApp, switchTo, waitInPage } from '../support/app.mjs';
import { until } from '../support/wait.mjs';
import { FAILURE_TEXTS, RECONNECTING, playerLook, reconnectingLook, stoppedLook } from '../support/player-look.mjs';

let display, station;

displayAndStationForFile((shared) => ({ display, station } = shared));

// --- helpers --------------------------------------------------------------------

/** The stream's log at the station: requests made after `since` (milliseconds since the epoch). */
async function streamRequestsSince(since) {
  return (await station.stats()).streamLog.filter((e) => e.at > since);
}

/** The first stream request made after `since`, or null. */
async function firstRequestSince(since) {
  return (await streamRequestsSince(since))[0] ?? null;
}

/** The station closes its open stream connections now (and answers new ones as `stream` says); answers the time. */
async function drop(stream) {
  const stats = await station.control(stream ? { stream, drop: true } : { drop: true });
  return stats.drops.at(-1);
}

/** Audio keeps arriving on the stream request made at `at`: its byte count grows. */
async function audioFlows(at) {
  const bytes = async () => (await station.stats()).streamLog.find((e) => e.at === at)?.bytes ?? 0;
  const first = await bytes();
  await sleep(1000);
  const second = await bytes();
  return second > first && first > 0;
}

async function waitForLook(browser, what, accept, timeout = 15000) {
  return until(
    what,
    async () => {
      const l = await browser.execute(playerLook);
      return accept(l) ? l : null;
    },
    timeout,
    100,
  );
}

async function playFromTheBar(browser) {
  await (await browser.$('.player-play')).click();
  await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing', timeout: 20000 });
}

/** Plays again from the stopped look, for the next case. */
async function backToPlaying(browser) {
  await station.control({ reset: true });
  await switchTo(browser, 'main');
  const l = await browser.execute(playerLook);
  if (l.isReconnecting || l.isPlaying) await (await browser.$('.player-play')).click();
  await waitForLook(browser, 'the stopped look', stoppedLook, 10000);
  await playFromTheBar(browser);
}

const watchUncaught = (browser) =>
  browser.execute(() => {
    if (window.__uncaught) return;
    window.__uncaught = [];
    window.addEventListener('error', (e) => window.__uncaught.push(String(e.message)));
    window.addEventListener('unhandledrejection', (e) => window.__uncaught.push(String(e.reason)));
  });

async function openApp(env = {}) {
  const app = await startApp({ display: display.display, stationOrigin: station.origin, env });
  await waitInPage(app.browser, () => !!document.querySelector('.player-bar') && !!window.electronAPI && !!window.__sunavella, {
    message: 'the player bar',
  });
  await watchUncaught(app.browser);
  return app;
}

function explained(app, e) {
  e.message += `\n--- app output (tail):\n${app.output().split('\n').slice(-25).join('\n')}`;
  return e;
}

// Stand-ins for NetworkManager and logind, on a private bus that the app takes
// for the system bus. GIO's network monitor follows NetworkManager's
// Connectivity property; logind announces the waking with PrepareForSleep(false).
const DESKTOP_STAND_IN = String.raw`
import sys
from gi.repository import Gio, GLib
XML = '''<node>
 <interface name="org.freedesktop.NetworkManager">
  <property name="Connectivity" type="u" access="read"/>
  <property name="State" type="u" access="read"/>
  <property name="NetworkingEnabled" type="b" access="read"/>
  <method name="SetConnectivity"><arg name="connectivity" type="u" direction="in"/></method>
 </interface>
 <interface name="org.freedesktop.login1.Manager">
  <method name="AnnounceSleep"><arg name="start" type="b" direction="in"/></method>
  <signal name="PrepareForSleep"><arg name="start" type="b"/></signal>
 </interface>
</node>'''
node = Gio.DBusNodeInfo.new_for_xml(XML)
connectivity = [4]  # full
def props():
    return {'Connectivity': GLib.Variant('u', connectivity[0]), 'State': GLib.Variant('u', 70 if connectivity[0] == 4 else 20),
            'NetworkingEnabled': GLib.Variant('b', True)}
def call(conn, sender, path, iface, method, params, inv):
    if method == 'SetConnectivity':
        connectivity[0] = params.unpack()[0]
        conn.emit_signal(None, path, 'org.freedesktop.DBus.Properties', 'PropertiesChanged',
                         GLib.Variant('(sa{sv}as)', ('org.freedesktop.NetworkManager', props(), [])))
    else:
        conn.emit_signal(None, path, 'org.freedesktop.login1.Manager', 'PrepareForSleep', GLib.Variant('(b)', params.unpack()))
    inv.return_value(None)
def acquired(conn, name):
    conn.register_object('/org/freedesktop/NetworkManager', node.interfaces[0], call, lambda *a: props()[a[4]], None)
    conn.register_object('/org/freedesktop/login1', node.interfaces[1], call, None, None)
names = []
def owned(conn, name):
    names.append(name)
    if len(names) == 2:
        print('READY', flush=True)
Gio.bus_own_name(Gio.BusType.SYSTEM, 'org.freedesktop.NetworkManager', 0, acquired, owned, lambda c, n: sys.exit(1))
Gio.bus_own_name(Gio.BusType.SYSTEM, 'org.freedesktop.login1', 0, None, owned, lambda c, n: sys.exit(1))
GLib.MainLoop().run()
`;

/** A private bus with the stand-ins on it; `address` goes to the app as DBUS_SYSTEM_BUS_ADDRESS. */
async function startDesktopStandIns() {
  const dir = mkdtempSync(join(tmpdir(), 'sunavella-desktop-'));
  const script = join(dir, 'desktop.py');
  writeFileSync(script, DESKTOP_STAND_IN);
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((ok, fail) => {
    createInterface({ input: bus.stdout }).once('line', ok);
    bus.once('exit', (code) => fail(new Error(`dbus-daemon exited with ${code}`)));
  });
  const env = { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: address };
  const standIn = spawn('/usr/bin/python3', [script], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((ok, fail) => {
    createInterface({ input: standIn.stdout }).once('line', (line) => (line === 'READY' ? ok() : fail(new Error(line))));
    standIn.once('exit', (code) => fail(new Error(`the desktop stand-in exited with ${code}`)));
  });
  const callOnBus = (dest, path, method, arg) =>
    new Promise((ok, fail) => {
      const gdbus = spawn('gdbus', ['call', '--address', address, '--dest', dest, '--object-path', path, '--method', method, arg], {
        stdio: 'ignore',
      });
      gdbus.once('exit', (code) => (code === 0 ? ok() : fail(new Error(`gdbus ${method} ${arg}: ${code}`))));
    });
  return {
    address,
    /** NetworkManager's connectivity: 1 none, 4 full. */
    connectivity: (value) =>
      callOnBus(
        'org.freedesktop.NetworkManager',
        '/org/freedesktop/NetworkManager',
        'org.freedesktop.NetworkManager.SetConnectivity',
        String(value),
      ),
    /** logind's PrepareForSleep signal. */
    sleep: (starting) =>
      callOnBus('org.freedesktop.login1', '/org/freedesktop/login1', 'org.freedesktop.login1.Manager.AnnounceSleep', String(starting)),
    stop() {
      for (const child of [standIn, bus]) if (child.exitCode === null) child.kill('SIGTERM');
    },
  };
}

// --- with the five minutes ------------------------------------------------------

describe('the stream brought back, with five minutes to do it', () => {
  let app, browser, desktop;
  before(async () => {
    desktop = await startDesktopStandIns();
    await station.control({ reset: true });
    app = await openApp({ DBUS_SYSTEM_BUS_ADDRESS: desktop.address });
    browser = app.browser;
  });
  after(async () => {
    await station.control({ reset: true });
    await app?.stop();
    desktop?.stop();
  });

  test('a cut mid-play: a new request within 2 s, and audio flows and plays again with no click', async () => {
    try {
      await backToPlaying(browser);
      const droppedAt = await drop();
      const request = await until('a new stream request', () => firstRequestSince(droppedAt), 5000);
      assert.ok(request.at - droppedAt <= 2000, `the new request came ${request.at - droppedAt} ms after the cut`);
      console.log(`# the new request came ${request.at - droppedAt} ms after the cut`);
      assert.match((await station.stats()).lastUrls['/sunavella-fm/live.mp3'], /\?ts=\d{13}$/);
      await until('audio flowing on the new request', () => audioFlows(request.at), 10000);
      await waitForLook(browser, 'playing again', (l) => l.isPlaying && !l.isReconnecting, 10000);
      assert.ok(await audioFlows(request.at), 'audio goes on flowing while it plays');
      const later = await browser.execute(playerLook);
      assert.ok(later.isPlaying && !later.isReconnecting, JSON.stringify(later));
      assert.equal(later.failure, null);
      assert.equal(later.status, null);
      assert.deepEqual(await browser.execute(() => window.__uncaught), []);
    } catch (e) {
      throw explained(app, e);
    }
  });

  test('refused with 503 for 20 s: the reconnecting look and the back-off meanwhile, playing again once served', async () => {
    try {
      await backToPlaying(browser);
      const droppedAt = await drop('503');
      const reconnecting = await waitForLook(browser, 'the reconnecting look', reconnectingLook, 5000);
      assert.equal(reconnecting.heroStatus, RECONNECTING);
      await sleep(Math.max(0, droppedAt + 20000 - Date.now()));
      await station.control({ reset: true });
      const servedAt = Date.now();
      const refused = (await streamRequestsSince(droppedAt)).filter((e) => e.answer === '503');
      // At once, then after about 1, 2, 4 and 8 s: five attempts in the 20 s, the next one due 15 s (±20 %) after the fifth.
      assert.equal(refused.length, 5, JSON.stringify(refused.map((e) => e.at - droppedAt)));
      const gaps = refused.slice(1).map((e, i) => e.at - refused[i].at);
      for (const [gap, nominal] of gaps.map((g, i) => [g, [1000, 2000, 4000, 8000][i]])) {
        assert.ok(gap >= nominal * 0.8 - 50 && gap <= nominal * 1.2 + 1500, `gaps ${gaps}`);
      }
      const nextDue = refused.at(-1).at + 15000 * 1.2 + 1500;
      const playing = await waitForLook(browser, 'playing again', (l) => l.isPlaying, Math.max(1000, nextDue - Date.now()) + 5000);
      const [served] = await streamRequestsSince(servedAt);
      assert.ok(served && served.answer === 'ok', 'the attempt after the refusals is served');
      console.log(`# playing again ${Date.now() - servedAt} ms after the stream was served again`);
      assert.equal(playing.failure, null);
      assert.equal(playing.status, null);
    } catch (e) {
      throw explained(app, e);
    }
  });

  test('a stall mid-play: the reconnecting look within 3 s, a new request within 15 s of the last data', async () => {
    try {
      await backToPlaying(browser);
      await station.control({ stream: 'stall' });
      const stalledAt = Date.now();
      await station.control({ stream: 'ok' }); // new requests are served; the open one stays stalled
      // Not "Live" under a spinner: the look of a stream being brought back, while the connection may still recover.
      await waitForLook(browser, 'the reconnecting look', reconnectingLook, Math.max(0, stalledAt + 3000 - Date.now()));
      console.log(`# the reconnecting look ${Date.now() - stalledAt} ms after the stall`);
      const request = await until('a new stream request', () => firstRequestSince(stalledAt), 20000, 200);
      assert.ok(request.at - stalledAt <= 15000, `the new request came ${request.at - stalledAt} ms after the stall`);
      assert.ok(request.at - stalledAt >= 10000, `no audio for 10 s is a stall, not less (${request.at - stalledAt} ms)`);
      console.log(`# the new request came ${request.at - stalledAt} ms after the stall`);
      await until('audio flowing on the new request', () => audioFlows(request.at), 10000);
      await waitForLook(browser, 'playing again', (l) => l.isPlaying && !l.isReconnecting, 10000);
    } catch (e) {
      throw explained(app, e);
    }
  });

  test('a pause while reconnecting: the stopped look at once, and no stream request for 30 s', async () => {
    try {
      await backToPlaying(browser);
      const droppedAt = await drop('503');
      await waitForLook(browser, 'the reconnecting look', reconnectingLook, 5000);
      await until('a refused attempt', async () => (await streamRequestsSince(droppedAt)).length > 0, 5000);
      await (await browser.$('.player-play')).click();
      const pausedAt = Date.now();
      await waitForLook(browser, 'the stopped look', stoppedLook, 2000);
      await sleep(30000);
      assert.deepEqual(await streamRequestsSince(pausedAt), []);
      const l = await browser.execute(playerLook);
      assert.ok(stoppedLook(l), JSON.stringify(l));
      assert.equal(l.status, null);
    } catch (e) {
      throw explained(app, e);
    }
  });

  test('the mini player shows the reconnecting look, and its press stops the reconnecting', async () => {
    const main = await browser.getWindowHandle();
    try {
      await backToPlaying(browser);
      await browser.execute(() => void window.electronAPI.openMiniPlayer().catch(() => {}));
      const mini = await until('the mini window', async () => (await browser.getWindowHandles()).find((h) => h !== main) ?? null);
      await browser.switchToWindow(mini);
      await waitInPage(browser, () => /lucide-pause/.test(document.querySelector('.mini-play svg')?.getAttribute('class') ?? ''), {
        message: 'the mini player mirroring the playing stream',
      });
      await drop('503');
      await waitInPage(
        browser,
        () => {
          const button = document.querySelector('.mini-play');
          return (
            !button.disabled &&
            /mini-spinner/.test(button.querySelector('svg')?.getAttribute('class') ?? '') &&
            document.querySelector('.mini-live-label')?.textContent === 'Reconnecting\u2026' &&
            document.querySelector('.mini-page [role="status"]')?.textContent === 'Reconnecting\u2026'
          );
        },
        { message: 'the reconnecting look in the mini player', timeout: 10000 },
      );
      await (await browser.$('.mini-play')).click();
      await waitInPage(browser, () => /lucide-play\b/.test(document.querySelector('.mini-play svg')?.getAttribute('class') ?? ''), {
        message: "the mini player's play glyph",
        timeout: 5000,
      });
      assert.equal(await browser.execute(() => document.querySelector('.mini-live').textContent), 'Live');
      await browser.switchToWindow(main);
      const l = await browser.execute(playerLook);
      assert.ok(stoppedLook(l), JSON.stringify(l));
    } catch (e) {
      throw explained(app, e);
    } finally {
      await browser.switchToWindow(main);
      await browser.execute(() => void window.electronAPI.closeMiniPlayer().catch(() => {}));
      await until('the mini window gone', async () => (await browser.getWindowHandles()).length === 1);
    }
  });

  const wakeUps = [
    [
      'the network comes back',
      async () => {
        await desktop.connectivity(1);
        await sleep(300);
        await desktop.connectivity(4);
      },
    ],
    [
      'the system wakes up',
      async () => {
        await desktop.sleep(true);
        await desktop.sleep(false);
      },
    ],
  ];
  for (const [what, wake] of wakeUps) {
    test(`${what}: a reconnect waiting out its back-off tries at once`, async () => {
      try {
        await backToPlaying(browser);
        const droppedAt = await drop('503');
        // At once, then after about 1 and 2 s: then a wait of about 4 s.
        await until('three refused attempts', async () => (await streamRequestsSince(droppedAt)).length === 3, 10000);
        await station.control({ reset: true });
        const wokeAt = Date.now();
        await wake();
        const request = await until('a new stream request', () => firstRequestSince(wokeAt), 5000);
        assert.ok(request.at - wokeAt < 1500, `the attempt came ${request.at - wokeAt} ms after the event`);
        assert.match(app.output(), /\[Radio\] Trying again at once:/);
        await waitForLook(browser, 'playing again', (l) => l.isPlaying, 10000);
      } catch (e) {
        throw explained(app, e);
      }
    });
  }
});

// --- with the time shortened -------------------------------------------------------

describe('the stream that does not come back (the five minutes shortened to 8 s)', () => {
  let app, browser;
  before(async () => {
    await station.control({ reset: true });
    app = await openApp({ SUNAVELLA_RECONNECT_LIMIT_SECONDS: '8' });
    browser = app.browser;
  });
  after(async () => {
    await station.control({ reset: true });
    await app?.stop();
  });

  test('refused to the end: the stopped look with the failure text, and no more requests', async () => {
    try {
      await playFromTheBar(browser);
      const droppedAt = await drop('503');
      await waitForLook(browser, 'the reconnecting look', reconnectingLook, 5000);
      const stopped = await waitForLook(browser, 'the stopped look', (l) => stoppedLook(l) && l.failure !== null, 20000);
      const stoppedAt = Date.now();
      assert.ok(stoppedAt - droppedAt >= 8000, `stopped after ${stoppedAt - droppedAt} ms`);
      assert.ok(FAILURE_TEXTS.includes(stopped.failure), JSON.stringify(stopped.failure));
      assert.equal(stopped.status, null);
      // At once, then after about 1, 2 and 4 s (±20 %), and the last one when the 8 s are up.
      const attempts = (await streamRequestsSince(droppedAt)).map((e) => e.at - droppedAt);
      assert.ok(attempts.length >= 4 && attempts.length <= 5, JSON.stringify(attempts));
      assert.ok(attempts[0] < 1000 && attempts.at(-1) >= 7000 && attempts.at(-1) <= 9500, JSON.stringify(attempts));
      assert.match(app.output(), /\[Radio\] The stream did not come back/);
      await sleep(10000);
      assert.equal((await streamRequestsSince(droppedAt)).length, attempts.length, 'no request after the stop');
      // A play starts afresh.
      await station.control({ reset: true });
      await playFromTheBar(browser);
      assert.equal((await browser.execute(playerLook)).failure, null);
      assert.deepEqual(await browser.execute(() => window.__uncaught), []);
    } catch (e) {
      throw explained(app, e);
    }
  });
});
