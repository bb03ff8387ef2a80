// The player as a Linux desktop sees it, on a private session bus: one
// instance (a second start hands over and ends), MPRIS driven with playerctl
// and gdbus as media keys and desktop shells drive it, track notifications
// recorded by a stand-in notification server, the tray's play button and
// scroll wheel (XEmbed, then a StatusNotifier host), and the request to keep
// the computer awake recorded by a stand-in session manager.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { MAIN_TITLE, activate, appWindows, startDisplay, tryX as tryXOn } from '../support/display.mjs';
import { NOW_PLAYING_PATH, startStation } from '../support/station.mjs';
import { APP, exitRecordingBinary, inPage, startApp, tempDataHome, waitInPage } from '../support/app.mjs';
import { startSessionBus } from '../support/session-bus.mjs';
import { startNotificationServer } from '../support/notification-server.mjs';
import { chooseItem, clickIcon, scrollIcon, startTrayHost, trayIcon, TRAY_ICON_CLASS } from '../support/tray.mjs';
import { startSessionManager, startStatusNotifierWatcher, statusNotifierItem } from '../support/desktop-stand-ins.mjs';
import { until } from '../support/wait.mjs';
import { webProcessesOf } from '../support/children.mjs';

const PLAYER_NAME = 'org.mpris.MediaPlayer2.sunavellafm';

let display, station, bus, notifications, sessionManager, tray, app, browser, recorded, dataHome;

// --- the desktop around the app ------------------------------------------------

const tryX = (command, ...args) => tryXOn(display.display, command, args);
const search = (...args) =>
  tryX('xdotool', 'search', ...args)
    ?.trim()
    .split('\n')
    .filter(Boolean) ?? [];
const windowsTitled = (title, options) => appWindows(display.display, title, options);
const mainWindow = () => windowsTitled(MAIN_TITLE)[0] ?? null;
const mainShown = () => windowsTitled(MAIN_TITLE, { visible: true }).length === 1;
const activeWindow = () => tryX('xdotool', 'getactivewindow')?.trim() ?? null;

const engineState = () =>
  browser.execute(() => {
    const s = window.__sunavella.radio.getState();
    return {
      isPlaying: s.isPlaying,
      isLoading: s.isLoading,
      volume: s.volume,
      title: s.nowPlaying?.title ?? null,
      artist: s.nowPlaying?.artist ?? null,
      artUrl: s.nowPlaying?.artUrl ?? null,
    };
  });

async function hideMain() {
  await inPage(browser, () => window.electronAPI.closeWindow());
  await until('the main window hidden', () => !mainShown(), 5000);
}

async function focusMain() {
  const id = mainWindow();
  if (!mainShown())
    bus.gdbus('call', ['--dest', PLAYER_NAME, '--object-path', '/org/mpris/MediaPlayer2', '--method', 'org.mpris.MediaPlayer2.Raise']);
  await until('the main window shown', () => mainShown(), 5000);
  await activate(display.display, id);
}

const stats = () => station.stats();
const streamRequests = async () => (await stats()).streamLog;

/** Plays through MPRIS (as a media key would) and waits until the page sounds. */
async function playing() {
  if ((await engineState()).isPlaying) return;
  const r = bus.playerctl(['play']);
  assert.equal(r.status, 0, r.stderr);
  await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing', timeout: 20000 });
}

/** The station moves to its next track and the page asks for the now-playing record at once. */
async function nextTrack() {
  const before = (await engineState()).title;
  await station.control({ next: true });
  await inPage(browser, () => window.__sunavella.radio.getState().fetchNowPlaying());
  const now = await until('the next track in the page', async () => {
    const s = await engineState();
    return s.title && s.title !== before ? s : null;
  });
  return now;
}

const status = () => bus.playerctl(['status']).stdout.trim();
const mprisNames = () => bus.names().filter((n) => n.startsWith('org.mpris.MediaPlayer2.'));

/** Runs the playerctl commands one right after the other in one shell, as a key pressed twice would. */
function inQuickSuccession(...commands) {
  const r = spawnSync('sh', ['-c', commands.map((c) => `playerctl --player=sunavellafm ${c}`).join('; ')], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    encoding: 'utf8',
    timeout: 15000,
  });
  assert.equal(r.status, 0, r.stderr);
}

const wantsSound = () =>
  browser.execute(() => {
    const s = window.__sunavella.radio.getState();
    return s.isPlaying || s.isLoading || s.isReconnecting;
  });

function setProperty(name, value) {
  return bus.gdbus('call', [
    '--dest',
    PLAYER_NAME,
    '--object-path',
    '/org/mpris/MediaPlayer2',
    '--method',
    'org.freedesktop.DBus.Properties.Set',
    'org.mpris.MediaPlayer2.Player',
    name,
    value,
  ]);
}

function getProperty(iface, name) {
  const r = bus.gdbus('call', [
    '--dest',
    PLAYER_NAME,
    '--object-path',
    '/org/mpris/MediaPlayer2',
    '--method',
    'org.freedesktop.DBus.Properties.Get',
    iface,
    name,
  ]);
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim();
}

/** A cover as the desktop gets it: a PNG the player made of the station's picture, at most 512 px a side. */
function assertCoverPng(file) {
  const png = readFileSync(file);
  assert.equal(png.subarray(0, 8).toString('hex'), '89504e470d0a1a0a', `${file} is a PNG`);
  const [width, height] = [png.readUInt32BE(16), png.readUInt32BE(20)];
  assert.ok(width > 0 && height > 0 && width <= 512 && height <= 512, `${file}: ${width} x ${height}`);
}

function explained(e) {
  e.message += `\n--- app output:\n${app?.output().slice(-4000)}`;
  return e;
}

before(async () => {
  display = await startDisplay();
  // Tracks change only when a test says so.
  station = await startStation({ rotateSeconds: 3600 });
  bus = await startSessionBus();
  notifications = await startNotificationServer(bus.address);
  sessionManager = await startSessionManager(bus.address);
  tray = await startTrayHost(display.display);
  dataHome = tempDataHome();
  recorded = exitRecordingBinary(dataHome);
  app = await startApp({
    display: display.display,
    stationOrigin: station.origin,
    dataHome,
    sessionBus: bus.address,
    binary: recorded.binary,
  });
  browser = app.browser;
  await waitInPage(browser, () => !!window.__sunavella?.radio.getState().nowPlaying && !!window.electronAPI, {
    message: 'the first now-playing record',
  });
  await until('the main window', () => mainWindow(), 10000);
});

after(async () => {
  await app?.stop();
  await tray?.stop();
  notifications?.stop();
  sessionManager?.stop();
  bus?.stop();
  await station?.stop();
  await display?.stop();
});

// --- one instance ------------------------------------------------------------------

describe('one instance', () => {
  test('a second start hands over: exit 0 within 2 s, the main window shown and focused again, one tray icon, one stream', async () => {
    try {
      await playing();
      await hideMain();
      await until('the tray icon', () => search('--onlyvisible', '--classname', `^${TRAY_ICON_CLASS}$`).length === 1, 10000);
      const requestsBefore = (await streamRequests()).length;

      const started = Date.now();
      const second = spawn(APP, ['--hidden'], {
        env: {
          ...process.env,
          DISPLAY: display.display,
          DBUS_SESSION_BUS_ADDRESS: bus.address,
          SUNAVELLA_STATION_ORIGIN: station.origin,
          HOME: dataHome,
          XDG_DATA_HOME: join(dataHome, 'data'),
          XDG_CACHE_HOME: join(dataHome, 'cache'),
          XDG_CONFIG_HOME: join(dataHome, 'config'),
          NO_AT_BRIDGE: '1',
        },
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      let output = '';
      second.stdout.on('data', (d) => (output += d));
      second.stderr.on('data', (d) => (output += d));
      const code = await new Promise((ok) => second.once('exit', ok));
      const took = Date.now() - started;
      console.log(`# the second start ended after ${took} ms`);
      assert.equal(code, 0, output);
      assert.ok(took <= 2000, `the second start took ${took} ms`);

      const id = mainWindow();
      await until('the main window shown again', () => mainShown(), 5000);
      await until('the main window focused', () => activeWindow() === id, 5000);
      assert.equal(windowsTitled(MAIN_TITLE).length, 1, 'one main window');
      await sleep(1500); // what a second player would have done by now
      assert.equal(search('--classname', `^${TRAY_ICON_CLASS}$`).length, 1, 'one tray icon');
      const log = await streamRequests();
      assert.equal(log.length, requestsBefore, 'no new stream request');
      assert.equal(log.filter((e) => !e.endedAt).length, 1, 'one stream open');
      assert.equal((await engineState()).isPlaying, true, 'the first player plays on');
    } catch (e) {
      throw explained(e);
    }
  });
});

// --- MPRIS ------------------------------------------------------------------------

describe('MPRIS', () => {
  test("one player on the bus, the app's own, also while a page plays audio", async () => {
    await playing();
    assert.deepEqual(mprisNames(), [PLAYER_NAME]);
    const pid = Number(tryX('xdotool', 'getwindowpid', mainWindow()).trim());
    assert.equal(bus.pidOf(PLAYER_NAME), pid);
    assert.deepEqual(bus.playerctl(['--list-all'], 'sunavellafm').stdout.trim().split('\n'), ['sunavellafm']);
    const root = bus.gdbus('call', [
      '--dest',
      PLAYER_NAME,
      '--object-path',
      '/org/mpris/MediaPlayer2',
      '--method',
      'org.freedesktop.DBus.Properties.GetAll',
      'org.mpris.MediaPlayer2',
    ]).stdout;
    for (const part of [
      "'Identity': <'Sunavella FM'>",
      "'DesktopEntry': <'com.sunavellafm.desktop'>",
      "'CanRaise': <true>",
      "'CanQuit': <true>",
      "'HasTrackList': <false>",
    ])
      assert.ok(root.includes(part), `${part} in ${root}`);
  });

  test('Metadata: a trackid path, the title, the artist as a list, and the cover as a file of the cache', async () => {
    const page = await engineState();
    const metadata = getProperty('org.mpris.MediaPlayer2.Player', 'Metadata');
    assert.match(metadata, /'mpris:trackid': <objectpath '\/com\/sunavellafm\/desktop\/track\/\d+'>/);
    assert.ok(metadata.includes(`'xesam:title': <'${page.title}'>`), metadata);
    assert.ok(metadata.includes(`'xesam:artist': <['${page.artist}']>`), metadata);
    assert.ok(!metadata.includes('mpris:length'), 'a live stream has no length');
    const art = await until(
      'the cover in Metadata',
      () => /'mpris:artUrl': <'(file:\/\/[^']+)'>/.exec(getProperty('org.mpris.MediaPlayer2.Player', 'Metadata'))?.[1],
    );
    const file = fileURLToPath(art);
    assert.ok(file.startsWith(join(dataHome, 'cache', 'com.sunavellafm.desktop') + '/'), file);
    assertCoverPng(file);
  });

  test('play, pause, play-pause and stop drive the stream, and the status follows', async () => {
    try {
      await playing();
      const steps = [
        ['pause', 'Paused', false],
        ['play', 'Playing', true],
        ['play-pause', 'Paused', false],
        ['play-pause', 'Playing', true],
        ['stop', 'Stopped', false],
        ['play', 'Playing', true],
      ];
      for (const [command, expected, sounds] of steps) {
        const since = Date.now();
        const r = bus.playerctl([command]);
        assert.equal(r.status, 0, r.stderr);
        await until(`status ${expected} after ${command}`, () => status() === expected, 10000);
        await waitInPage(browser, (on) => window.__sunavella.radio.getState().isPlaying === on, {
          args: [sounds],
          message: `the page after ${command}`,
        });
        const log = await streamRequests();
        if (sounds) {
          assert.ok(
            log.some((e) => e.at >= since),
            `a stream request after ${command}`,
          );
        } else {
          await until(`the stream closed after ${command}`, async () => (await streamRequests()).every((e) => e.endedAt), 5000);
        }
      }
      // Play on a playing player does not start the stream again.
      const requests = (await streamRequests()).length;
      bus.playerctl(['play']);
      await sleep(1000);
      assert.equal((await streamRequests()).length, requests);
    } catch (e) {
      throw explained(e);
    }
  });

  test('play and pause in quick succession: the last one counts, either way round', async () => {
    try {
      for (const [commands, expected, sounds] of [
        [['play', 'pause'], 'Paused', false],
        [['pause', 'play'], 'Playing', true],
      ]) {
        // From the other state, settled.
        if (sounds) {
          await playing();
        } else {
          assert.equal(bus.playerctl(['pause']).status, 0);
          await waitInPage(browser, () => !window.__sunavella.radio.getState().isPlaying, { message: 'paused' });
          await until('status Paused', () => status() === 'Paused', 10000);
        }
        inQuickSuccession(...commands);
        await sleep(2000); // the page has carried out both by now
        await until(`status ${expected} after ${commands.join(', ')}`, () => status() === expected, 10000);
        assert.equal(await wantsSound(), sounds, `the page after ${commands.join(', ')}`);
        if (sounds) {
          await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing' });
          assert.equal((await streamRequests()).filter((e) => !e.endedAt).length, 1, 'one stream open');
        } else {
          await until('the stream closed', async () => (await streamRequests()).every((e) => e.endedAt), 5000);
        }
      }
    } catch (e) {
      throw explained(e);
    }
  });

  test('a Volume that is not a finite number is an invalid argument; Rate 0 is a pause', async () => {
    try {
      await playing();
      const level = (await engineState()).volume;
      for (const value of ['<nan>', '<inf>', '<-inf>']) {
        const r = setProperty('Volume', value);
        assert.notEqual(r.status, 0, `Volume ${value} accepted`);
        assert.match(r.stderr, /org\.freedesktop\.DBus\.Error\.InvalidArgs/, r.stderr);
      }
      await sleep(500);
      assert.equal((await engineState()).volume, level);

      const r = setProperty('Rate', '<0.0>');
      assert.equal(r.status, 0, r.stderr);
      await until('status Paused after Rate 0', () => status() === 'Paused', 10000);
      await waitInPage(browser, () => !window.__sunavella.radio.getState().isPlaying, { message: 'the page paused' });
      assert.equal(getProperty('org.mpris.MediaPlayer2.Player', 'Rate'), '(<1.0>,)');
    } catch (e) {
      throw explained(e);
    }
  });

  test('Volume set from outside moves the slider, and reads back', async () => {
    for (const level of [0.25, 0.8]) {
      assert.equal(bus.playerctl(['volume', String(level)]).status, 0);
      await waitInPage(browser, (l) => Number(document.querySelector('.player-volume')?.value) === l, {
        args: [level],
        message: `the slider at ${level}`,
      });
      assert.equal((await engineState()).volume, level);
      await until(`Volume ${level}`, () => Number(bus.playerctl(['volume']).stdout) === level, 5000);
    }
    assert.equal(await browser.execute(() => localStorage.getItem('sunavella_volume')), '0.8');
  });

  test('Raise shows a hidden main window and focuses it', async () => {
    await hideMain();
    const r = bus.gdbus('call', [
      '--dest',
      PLAYER_NAME,
      '--object-path',
      '/org/mpris/MediaPlayer2',
      '--method',
      'org.mpris.MediaPlayer2.Raise',
    ]);
    assert.equal(r.status, 0, r.stderr);
    await until('the main window shown', () => mainShown(), 5000);
    await until('the main window focused', () => activeWindow() === mainWindow(), 5000);
  });

  test('a new track on air updates Metadata with a PropertiesChanged signal and a new trackid', async () => {
    const trackid = /'mpris:trackid': <objectpath '([^']+)'>/.exec(getProperty('org.mpris.MediaPlayer2.Player', 'Metadata'))[1];
    const monitor = bus.monitor(PLAYER_NAME);
    try {
      await sleep(500); // the monitor is listening
      const now = await nextTrack();
      const signal = await until('PropertiesChanged with the new title', () =>
        monitor
          .text()
          .split(/\n(?=\/)/)
          .find((s) => s.includes('org.freedesktop.DBus.Properties.PropertiesChanged') && s.includes(`'xesam:title': <'${now.title}'>`)),
      );
      assert.ok(signal.includes("('org.mpris.MediaPlayer2.Player',"), signal);
      const newId = /'mpris:trackid': <objectpath '([^']+)'>/.exec(signal)[1];
      assert.notEqual(newId, trackid);
    } finally {
      monitor.stop();
    }
  });
});

// --- track notifications ---------------------------------------------------------------

/** Clicks the sidebar's "Do Not Disturb" until it is `on`. */
async function pressDnd(on) {
  await inPage(browser, () => {
    const button = [...document.querySelectorAll('.sidebar-item')].find((b) => b.textContent.includes('Do Not Disturb'));
    button.click();
  });
  assert.equal(await browser.execute(() => window.__sunavella.radio.getState().dndMode), on);
}

describe('track notifications', () => {
  test('one per new track while the window is hidden, each replacing the last: title, artist, cover, no sound', async () => {
    try {
      await playing();
      await hideMain();
      const before = notifications.notifies().length;
      const first = await nextTrack();
      const [one] = await until('a notification', () => {
        const n = notifications.notifies().slice(before);
        return n.length ? n : null;
      });
      assert.equal(one.summary, first.title);
      assert.equal(one.body, first.artist);
      assert.equal(one.app, 'Sunavella FM');
      assert.equal(one.replaces, 0);
      assert.equal(one.hints['suppress-sound'], true);
      assert.equal(one.hints['desktop-entry'], 'com.sunavellafm.desktop');
      assertCoverPng(fileURLToPath(one.hints['image-path']));

      const second = await nextTrack();
      const [, two] = await until('a second notification', () => {
        const n = notifications.notifies().slice(before);
        return n.length >= 2 ? n : null;
      });
      assert.equal(two.summary, second.title);
      assert.equal(two.replaces, one.id, 'it replaces the first');
      await sleep(1500);
      assert.equal(notifications.notifies().length, before + 2, 'one per change');
    } catch (e) {
      throw explained(e);
    }
  });

  // Each holds the notification back; once it is lifted, the next change is
  // announced again (which shows the road was open all along).
  const silencers = [
    ['the main window focused', focusMain, hideMain],
    ['Do Not Disturb on', () => pressDnd(true), () => pressDnd(false)],
    [
      'the Settings switch off',
      async () => {
        await inPage(browser, () => window.__sunavella.prefs.getState().setActiveTab('settings'));
        await waitInPage(browser, () => !!document.querySelector('[role="switch"][aria-label="Track notifications"]'), {
          message: 'the switch',
        });
        await inPage(browser, () => document.querySelector('[role="switch"][aria-label="Track notifications"]').click());
        assert.equal(await browser.execute(() => localStorage.getItem('sunavella_track_notifications')), '0');
      },
      () => inPage(browser, () => window.__sunavella.prefs.getState().setTrackNotifications(true)),
    ],
  ];
  for (const [what, hold, lift] of silencers) {
    test(`none with ${what}`, async () => {
      try {
        await playing();
        await hideMain();
        await hold();
        const before = notifications.notifies().length;
        await nextTrack();
        await sleep(2000);
        assert.equal(notifications.notifies().length, before, `no notification with ${what}`);
        await lift();
        if (mainShown()) await hideMain();
        const next = await nextTrack();
        const n = await until('the next one announced again', () => notifications.notifies().slice(before)[0]);
        assert.equal(n.summary, next.title);
      } catch (e) {
        throw explained(e);
      }
    });
  }
});

// --- quitting -------------------------------------------------------------------------

// --- the tray and staying awake ------------------------------------------------

const KEEP_AWAKE = { method: 'Inhibit', reason: 'Playing Sunavella FM', flags: 4 }; // GTK's "suspend"
const inhibits = () => sessionManager.calls();
/** The cookies of the requests not to suspend that stand now. */
function standing() {
  const held = new Set();
  for (const c of inhibits()) {
    if (c.method === 'Inhibit') held.add(c.cookie);
    else held.delete(c.cookie);
  }
  return [...held];
}
const stopped = () =>
  waitInPage(
    browser,
    () => {
      const s = window.__sunavella.radio.getState();
      return !s.isPlaying && !s.isLoading;
    },
    { message: 'stopped' },
  );
const sounding = () => waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing', timeout: 20000 });

describe('the tray plays and pauses; the computer stays awake meanwhile', () => {
  test("the tray's first item plays, a middle click on the icon pauses; one request not to suspend stands only while the stream plays", async () => {
    try {
      if ((await engineState()).isPlaying) bus.playerctl(['pause']);
      await stopped();
      await until('no request standing', () => standing().length === 0, 5000);
      const before = inhibits().length;
      await chooseItem(display.display, 'play');
      await sounding();
      const asked = await until(
        'the request not to suspend',
        () =>
          inhibits()
            .slice(before)
            .find((c) => c.method === 'Inhibit'),
        5000,
      );
      assert.deepEqual({ method: asked.method, reason: asked.reason, flags: asked.flags }, KEEP_AWAKE);
      clickIcon(display.display, await trayIcon(display.display), { button: 2 });
      await stopped();
      await until('the request withdrawn', () => standing().length === 0, 5000);
      assert.deepEqual(
        inhibits()
          .slice(before)
          .map((c) => c.method),
        ['Inhibit', 'Uninhibit'],
        'one request, withdrawn once',
      );
    } catch (e) {
      throw explained(e);
    }
  });

  test('"Keep the computer awake while playing" switched off: no request; switched on while playing: one', async () => {
    try {
      await inPage(browser, () => window.__sunavella.prefs.getState().setKeepAwake(false));
      const before = inhibits().length;
      await playing();
      await sleep(1000);
      assert.deepEqual(inhibits().slice(before), []);
      await inPage(browser, () => window.__sunavella.prefs.getState().setKeepAwake(true));
      await until('the request made', () => standing().length === 1, 5000);
      bus.playerctl(['pause']);
      await stopped();
      await until('the request withdrawn', () => standing().length === 0, 5000);
    } catch (e) {
      throw explained(e);
    }
  });

  test('scrolling on the icon moves the volume a keyboard step a notch', async () => {
    try {
      await inPage(browser, () => window.__sunavella.radio.getState().setVolume(0.5));
      const icon = await trayIcon(display.display);
      scrollIcon(display.display, icon, 3);
      await waitInPage(browser, () => window.__sunavella.radio.getState().volume === 0.65, { message: 'three steps up', timeout: 5000 });
      scrollIcon(display.display, icon, -1);
      await waitInPage(browser, () => window.__sunavella.radio.getState().volume === 0.6, { message: 'one step down', timeout: 5000 });
    } catch (e) {
      throw explained(e);
    }
  });

  test('with a StatusNotifier host the icon moves there: its title is the track on air, its menu starts with Play/Pause, and secondary activation and Scroll work', async () => {
    const watcher = await startStatusNotifierWatcher(bus.address);
    try {
      const item = await until('the item registered', () => watcher.calls().find((c) => c.method === 'RegisterStatusNotifierItem'), 10000);
      const { call, property, firstItem } = statusNotifierItem(bus, item);
      const { title, artist } = await engineState();
      await until('the title on air', () => property('Title').includes(`${artist} \u2014 ${title}`), 5000);
      const firstLabel = () => firstItem().label;
      assert.equal(firstLabel(), 'Play');
      call('org.kde.StatusNotifierItem', 'SecondaryActivate', '0', '0');
      await sounding();
      await until('the first item reading Pause', () => firstLabel() === 'Pause', 5000);
      const volume = (await engineState()).volume;
      call('org.kde.StatusNotifierItem', 'Scroll', '120', 'vertical'); // a notch down, as KDE sends it
      await waitInPage(browser, (v) => Math.abs(window.__sunavella.radio.getState().volume - (v - 0.05)) < 1e-9, {
        message: 'one step down',
        timeout: 5000,
        args: [volume],
      });
      call('org.kde.StatusNotifierItem', 'SecondaryActivate', '0', '0');
      await stopped();
      await until('the first item reading Play', () => firstLabel() === 'Play', 5000);
    } catch (e) {
      throw explained(e);
    } finally {
      watcher.stop();
    }
  });
});

describe('quit', () => {
  test('Quit through MPRIS ends the app with 0, withdraws the notification, even one still on its way, and gives the name back', async () => {
    try {
      // The listener dismissed the last notification; the server is slow to
      // answer the next, which is on its way when Quit comes.
      const last = notifications.notifies().at(-1);
      assert.ok(last, 'a notification was shown');
      await notifications.dismiss(last.id);
      await playing();
      if (mainShown()) await hideMain();
      await notifications.hold(700);
      const before = notifications.notifies().length;
      await nextTrack();
      const shown = await until('the next notification asked for', () => notifications.notifies()[before]);
      assert.equal(shown.replaces, 0);
      const r = bus.gdbus('call', [
        '--dest',
        PLAYER_NAME,
        '--object-path',
        '/org/mpris/MediaPlayer2',
        '--method',
        'org.mpris.MediaPlayer2.Quit',
      ]);
      assert.equal(r.status, 0, r.stderr);
      await until('the app to end', () => recorded.exitCode() !== null, 10000);
      assert.equal(recorded.exitCode(), 0);
      const closed = () =>
        notifications
          .calls()
          .filter((c) => c.method === 'CloseNotification')
          .map((c) => c.id);
      await until('the notification withdrawn', () => closed().length > 0, 5000);
      assert.deepEqual(closed(), [shown.id]);
      assert.deepEqual(notifications.open(), [], 'nothing of the player on screen');
      // The bus daemon takes the name back once it sees the connection close.
      await until('the player name given back', () => mprisNames().length === 0, 5000);
      // Quit while playing withdraws the request to keep the computer awake.
      assert.ok(
        inhibits().some((c) => c.method === 'Inhibit'),
        'a request made while playing',
      );
      assert.deepEqual(standing(), [], 'no request left standing');
    } catch (e) {
      throw explained(e);
    } finally {
      await notifications.hold(0);
    }
  });
});

// --- while the main page is gone ---------------------------------------------------------
//
// A WebDriver session ends with a crashed page and takes the app with it, so
// this player runs on its own on the same bus, reached through MPRIS, the
// station and its processes.

describe('while the main page is gone', () => {
  let player,
    output = '';
  const metadata = () => {
    const r = bus.gdbus('call', [
      '--dest',
      PLAYER_NAME,
      '--object-path',
      '/org/mpris/MediaPlayer2',
      '--method',
      'org.freedesktop.DBus.Properties.Get',
      'org.mpris.MediaPlayer2.Player',
      'Metadata',
    ]);
    return r.status === 0 ? r.stdout : '';
  };
  const polls = async () => (await stats()).requests[NOW_PLAYING_PATH] ?? 0;
  const openStreams = async () => (await streamRequests()).filter((e) => !e.endedAt).length;
  const withOutput = (e) => {
    e.message += `\n--- app output:\n${output.slice(-4000)}`;
    return e;
  };

  before(async () => {
    await until('the first player gone from the bus', () => mprisNames().length === 0, 10000);
    player = spawn(APP, [], {
      env: {
        ...process.env,
        DISPLAY: display.display,
        DBUS_SESSION_BUS_ADDRESS: bus.address,
        SUNAVELLA_STATION_ORIGIN: station.origin,
        HOME: dataHome,
        XDG_DATA_HOME: join(dataHome, 'data'),
        XDG_CACHE_HOME: join(dataHome, 'cache'),
        XDG_CONFIG_HOME: join(dataHome, 'config'),
        NO_AT_BRIDGE: '1',
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    player.stdout.on('data', (d) => (output += d));
    player.stderr.on('data', (d) => (output += d));
    await until('a track in Metadata', () => metadata().includes('xesam:title'), 30000);
  });

  after(async () => {
    if (player?.exitCode === null) {
      player.kill('SIGTERM');
      await Promise.race([new Promise((ok) => player.once('exit', ok)), sleep(5000)]);
      if (player.exitCode === null) player.kill('SIGKILL');
    }
  });

  test('after the page died once too often: Stopped with no track, and Play brings the page back playing', async () => {
    try {
      assert.equal(bus.playerctl(['play']).status, 0);
      await until('status Playing', () => status() === 'Playing', 10000);
      await until('the stream open', async () => (await openStreams()) === 1, 10000);
      await sleep(2000); // the page's state relayed

      // Three reloads within a minute, then the page that says the player stopped working.
      for (let death = 1; death <= 4; death++) {
        const [page] = webProcessesOf(player.pid);
        assert.ok(page, `a web process for death ${death}`);
        const before = await polls();
        process.kill(page, 'SIGKILL');
        if (death < 4) {
          await until(`the UI back after death ${death}`, async () => (await polls()) > before, 10000);
          await sleep(1500); // settled, as a page that dies again would be
        }
      }
      await until('status Stopped on the error page', () => status() === 'Stopped', 10000);
      assert.match(metadata(), /'mpris:trackid': <objectpath '\/org\/mpris\/MediaPlayer2\/TrackList\/NoTrack'>/);
      assert.ok(!metadata().includes('xesam:title'), metadata());
      await until('nothing sounding', async () => (await openStreams()) === 0, 5000);

      // Play reaches a page: the UI comes back and plays.
      const since = Date.now();
      const r = bus.playerctl(['play']);
      assert.equal(r.status, 0, r.stderr);
      await until('a stream request after Play', async () => (await streamRequests()).some((e) => e.at >= since && !e.endedAt), 20000);
      await until('status Playing again', () => status() === 'Playing', 10000);
      assert.ok(metadata().includes('xesam:title'), metadata());

      const quit = bus.gdbus('call', [
        '--dest',
        PLAYER_NAME,
        '--object-path',
        '/org/mpris/MediaPlayer2',
        '--method',
        'org.mpris.MediaPlayer2.Quit',
      ]);
      assert.equal(quit.status, 0, quit.stderr);
      await until('the player to end', () => player.exitCode !== null, 10000);
    } catch (e) {
      throw withOutput(e);
    }
  });
});
