// The real player under Xvfb while the demo station misbehaves on request:
// a broken or stalled stream, broken now-playing, configuration and promotions
// documents, a key-value store file damaged or locked while the app runs, and
// the mini player asked for twice at once. Through all of it the app keeps
// running, the page stays responsive and throws nothing uncaught.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { NOW_PLAYING_PATH, REPO } from '../support/station.mjs';
import {
  displayAndStationForFile,
  permissionBoundBinary,
  runInPage,
  startApp,
  switchTo,
  tempDataHome,
  waitInPage,
} from '../support/app.mjs';
import { MINI_TITLE, appWindows } from '../support/display.mjs';
import { until } from '../support/wait.mjs';
import { FAILURE_TEXTS, playerLook, reconnectingLook, stoppedLook } from '../support/player-look.mjs';
import { popUpMenu, startTrayHost, trayIcon, openMenu, TRAY_ITEMS } from '../support/tray.mjs';

const EXAMPLE_PROMOTIONS = JSON.parse(readFileSync(join(REPO, 'ui/public/ads.json'), 'utf8'));
const STORE_DIR = 'data/com.sunavellafm.desktop';
const STORE_FILE = 'sunavella-storage.json';
// The player tries to bring a failing stream back for five minutes; the stream
// faults below shorten that to a few seconds.
const RECONNECT_LIMIT_SECONDS = 4;
const INVALID_CONFIG = '[RemoteConfig] Remote payload invalid \u2014 using hardcoded defaults';

let display, station;

displayAndStationForFile((shared) => ({ display, station } = shared));

// --- helpers --------------------------------------------------------------------

const inPage = runInPage;

/** Records the page's uncaught errors and unhandled rejections in window.__uncaught. */
const watchUncaught = (browser) =>
  browser.execute(() => {
    if (window.__uncaught) return;
    window.__uncaught = [];
    window.addEventListener('error', (e) => window.__uncaught.push(String(e.message)));
    window.addEventListener('unhandledrejection', (e) => window.__uncaught.push(String(e.reason)));
  });

async function assertNoUncaught(browser, app, mark) {
  assert.deepEqual(await browser.execute(() => window.__uncaught), [], 'uncaught errors in the page');
  assert.doesNotMatch(app.output().slice(mark), /Unhandled Promise Rejection|CONSOLE ERROR (TypeError|ReferenceError|RangeError)/);
}

async function waitForStoppedLook(browser, timeout = 30000) {
  await until('the stopped look', async () => stoppedLook(await browser.execute(playerLook)), timeout, 200);
}

async function pressPlay(browser) {
  await (await browser.$('.player-play')).click();
}

/** The page answers and redraws: another tab replaces the home view and back. */
async function assertResponsive(browser) {
  await browser.execute(() => window.__sunavella.prefs.getState().setActiveTab('settings'));
  await waitInPage(browser, () => !document.querySelector('.np-hero'), { message: 'the settings tab', timeout: 5000 });
  await browser.execute(() => window.__sunavella.prefs.getState().setActiveTab('home'));
  await waitInPage(browser, () => !!document.querySelector('.np-hero'), { message: 'the home tab', timeout: 5000 });
}

async function playsAgain(browser) {
  await station.control({ reset: true });
  await pressPlay(browser);
  await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing again', timeout: 20000 });
  await pressPlay(browser); // back to stopped for the next case
  await waitForStoppedLook(browser);
}

async function openApp(options = {}) {
  const app = await startApp({ display: display.display, stationOrigin: station.origin, ...options });
  await waitInPage(app.browser, () => !!document.querySelector('.player-bar') && !!window.electronAPI && !!window.__sunavella, {
    message: 'the player bar',
  });
  await watchUncaught(app.browser);
  return app;
}

/**
 * One app for the tests of a group: started, the station reset, before them;
 * stopped, the station reset again, after them. `use` receives the app.
 */
function appForGroup(use, options = {}) {
  let app;
  before(async () => {
    await station.control({ reset: true });
    app = await openApp(options);
    use(app);
  });
  after(async () => {
    await station.control({ reset: true });
    await app?.stop();
  });
}

/** Adds the app's recent output to a failure. */
function explained(app, e) {
  e.message += `\n--- app output (tail):\n${app.output().split('\n').slice(-25).join('\n')}`;
  return e;
}

// --- the stream ---------------------------------------------------------------------

describe('the stream misbehaving', () => {
  let app, browser;
  appForGroup(
    (started) => {
      app = started;
      browser = started.browser;
    },
    { env: { SUNAVELLA_RECONNECT_LIMIT_SECONDS: String(RECONNECT_LIMIT_SECONDS) } },
  );

  const cases = [
    { mode: 'refuse', what: 'refused without an answer' },
    { mode: '503', what: 'answered with 503' },
    { mode: 'garbage', what: 'bytes that are not audio' },
    { mode: 'cut', what: 'cut while playing', whilePlaying: true },
  ];
  for (const { mode, what, whilePlaying } of cases) {
    test(`${what}: reconnecting, then the stopped look with the failure text, a responsive page, and play works once the station is back`, async () => {
      const mark = app.output().length;
      try {
        await station.control({ reset: true });
        if (whilePlaying) {
          await pressPlay(browser);
          await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing' });
          await station.control({ stream: mode });
        } else {
          await station.control({ stream: mode });
          await pressPlay(browser);
        }
        const failedAt = Date.now();
        await until('the reconnecting look', async () => reconnectingLook(await browser.execute(playerLook)), 10000, 100);
        await waitForStoppedLook(browser);
        assert.ok(Date.now() - failedAt >= (RECONNECT_LIMIT_SECONDS - 1) * 1000, 'the attempts went on for the time they had');
        assert.ok(stoppedLook(await browser.execute(playerLook)));
        // A failed attempt is a media error or a refused play request, by how
        // far the element got; the last one's text stays.
        const error = await browser.execute(() => window.__sunavella.radio.getState().error);
        assert.ok(FAILURE_TEXTS.includes(error), JSON.stringify(error));
        await assertResponsive(browser);
        await playsAgain(browser);
        await assertNoUncaught(browser, app, mark);
      } catch (e) {
        throw explained(app, e);
      }
    });
  }

  describe('a stream that sends its headers and then nothing', () => {
    let startedAt;

    test('the page stays responsive while the start hangs', async () => {
      await station.control({ reset: true, stream: 'stall' });
      startedAt = Date.now();
      await pressPlay(browser);
      // The connection is open and the start waits: whoever plays the stream
      // (the host's player or the page's element) has nothing to play.
      await until('the stalled connection open', async () => (await station.stats()).listeners === 1, 20000);
      await sleep(3000);
      assert.equal((await station.stats()).listeners, 1, 'the stalled connection is open');
      assert.equal(await browser.execute(() => window.__sunavella.radio.getState().isLoading), true, 'the start waits');
      await assertResponsive(browser);
      assert.deepEqual(await browser.execute(() => window.__uncaught), []);
    });

    // The player would wait for data for ever, with the spinner up and the
    // play button disabled; the engine gives a
    // start that receives nothing 30 s, and then one attempt to reconnect,
    // which stalls as well and has its own 30 s: the time to reconnect is up.
    test('a stalled start gives up: reconnecting after 30 s, the stopped look after the attempt, and play works once the station is back', async () => {
      try {
        await sleep(Math.max(0, startedAt + 33000 - Date.now()));
        const reconnecting = await browser.execute(playerLook);
        assert.ok(reconnectingLook(reconnecting), JSON.stringify(reconnecting));
        assert.equal(reconnecting.isReconnecting, true);
        await sleep(Math.max(0, startedAt + 65000 - Date.now()));
        assert.ok(stoppedLook(await browser.execute(playerLook)), JSON.stringify(await browser.execute(playerLook)));
        assert.ok(FAILURE_TEXTS.includes(await browser.execute(() => window.__sunavella.radio.getState().error)));
      } finally {
        // Leave the app usable for what follows whatever the outcome.
        await browser.execute(() => window.__sunavella.radio.getState().pause());
        await station.control({ reset: true });
      }
      await playsAgain(browser);
    });
  });
});

// --- the now-playing document -----------------------------------------------------

describe('the now-playing document misbehaving', () => {
  let app, browser;
  appForGroup((started) => {
    app = started;
    browser = started.browser;
  });
  before(() => waitInPage(browser, () => !!window.__sunavella.radio.getState().nowPlaying, { message: 'the first record' }));

  const records = () => {
    const s = window.__sunavella.radio.getState();
    return { nowPlaying: s.nowPlaying, history: s.history, title: document.querySelector('.np-title')?.textContent ?? null };
  };
  const fetchOnce = (b) => inPage(b, () => window.__sunavella.radio.getState().fetchNowPlaying());

  const cases = [
    { mode: '503', log: null },
    { mode: 'notjson', log: /CONSOLE WARN\w* Now playing fetch failed:/ },
    { mode: 'wrongtypes', log: /CONSOLE WARN\w* Now playing fetch failed:/ },
  ];
  for (const { mode, log } of cases) {
    test(`${mode}: the last good record stays, nothing throws out of the poll${log ? ', a warning' : ', no log line'}`, async () => {
      try {
        await fetchOnce(browser);
        const good = await browser.execute(records);
        assert.ok(good.nowPlaying?.title && good.history.length > 0, 'a good record to keep');
        // A good answer from here on would name another track.
        await station.control({ next: true, nowplaying: mode });
        const mark = app.output().length;
        const answer = await fetchOnce(browser);
        assert.deepEqual(answer, { value: null }, 'the fetch settles without throwing');
        assert.deepEqual(await browser.execute(records), good);
        const lines = app.output().slice(mark);
        if (log) assert.match(lines, log);
        else assert.doesNotMatch(lines, /Now playing fetch failed/);
        await assertNoUncaught(browser, app, mark);

        await station.control({ reset: true });
        await fetchOnce(browser);
        const fresh = await browser.execute(records);
        assert.notEqual(fresh.nowPlaying.title, good.nowPlaying.title, 'the next good answer is taken');
      } catch (e) {
        throw explained(app, e);
      }
    });
  }

  test('slow: while the answer is pending the record stays and the page stays responsive', async () => {
    await fetchOnce(browser);
    const good = await browser.execute(records);
    await station.control({ next: true, nowplaying: 'slow' });
    const before = (await station.stats()).requests[NOW_PLAYING_PATH] ?? 0;
    await browser.execute(() => {
      window.__slowDone = false;
      window.__sunavella.radio
        .getState()
        .fetchNowPlaying()
        .then(() => (window.__slowDone = true));
    });
    await until('the slow request at the station', async () => ((await station.stats()).requests[NOW_PLAYING_PATH] ?? 0) > before);
    await assertResponsive(browser);
    assert.equal(await browser.execute(() => window.__slowDone), false, 'the slow answer is still pending');
    assert.deepEqual(await browser.execute(records), good);
    await station.control({ reset: true });
    assert.deepEqual(await browser.execute(() => window.__uncaught), []);
  });
});

// --- the configuration document ---------------------------------------------------------

describe('the configuration document misbehaving', () => {
  let app, browser;
  appForGroup((started) => {
    app = started;
    browser = started.browser;
  });

  const configState = () => {
    const s = window.__sunavella.config.getState();
    return {
      loaded: s.loaded,
      source: s.source,
      version: s.version ?? null,
      stream: s.stream,
      nowPlaying: s.api?.nowPlaying,
      interval: s.app?.nowPlayingInterval,
      contact: typeof s.contact?.email,
    };
  };

  /** Reloads the UI (which loads the configuration anew) and waits for the load to end. */
  async function reloadWith(mode) {
    await station.control({ reset: true, config: mode });
    const mark = app.output().length;
    await browser.refresh();
    await waitInPage(browser, () => !!window.__sunavella && window.__sunavella.config.getState().loaded, {
      message: 'the configuration loaded',
    });
    await until('the log line of the app root', () => /\[App\] Remote config/.test(app.output().slice(mark)), 5000);
    await watchUncaught(browser);
    return mark;
  }

  test('ok: the document is taken (the reference for the faults below)', async () => {
    const mark = await reloadWith('ok');
    const state = await browser.execute(configState);
    assert.equal(state.source, 'remote');
    assert.equal(state.version, '1.0.0');
    assert.match(app.output().slice(mark), /CONSOLE INFO \[RemoteConfig\] Loaded from remote: 1\.0\.0 2026-03-12T00:00:00Z/);
  });

  for (const mode of ['503', 'notjson', 'wrongtypes', 'incomplete', 'list', 'null']) {
    test(`${mode}: the built-in values, the invalid-payload warning, and the app root's line`, async () => {
      try {
        const mark = await reloadWith(mode);
        const state = await browser.execute(configState);
        assert.deepEqual(state, {
          loaded: true,
          source: 'default',
          version: null,
          stream: { primary: `${station.origin}/sunavella-fm/live.mp3`, fallback: `${station.origin}/sunavella-fm/live.mp3?type=http` },
          nowPlaying: `${station.origin}${NOW_PLAYING_PATH}`,
          interval: 15000,
          contact: 'string',
        });
        const lines = app.output().slice(mark);
        assert.match(lines, new RegExp(`CONSOLE WARN\\w* ${INVALID_CONFIG.replace(/[[\]]/g, '\\$&')}`));
        // Through the host every failure arrives as "no document", never as a failed fetch.
        assert.doesNotMatch(lines, /Fetch failed/);
        assert.match(
          lines,
          /CONSOLE INFO \[App\] Remote config — source: default \| stream: http:\/\/127\.0\.0\.1:\d+\/sunavella-fm\/live\.mp3/,
        );
        await assertNoUncaught(browser, app, mark);
        // The engine still plays from the built-in address.
        await pressPlay(browser);
        await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing', timeout: 20000 });
        await pressPlay(browser);
      } catch (e) {
        throw explained(app, e);
      }
    });
  }
});

// --- the promotions document ------------------------------------------------------------

describe('the promotions document misbehaving', () => {
  let app, browser;
  appForGroup((started) => {
    app = started;
    browser = started.browser;
  });

  const shown = (noticeTexts, bannerTitles) => {
    const marquee = document.querySelector('.np-marquee-text')?.textContent ?? '';
    const captions = [...document.querySelectorAll('.carousel-title')].map((e) => e.textContent);
    return {
      notices: noticeTexts.filter((t) => marquee.includes(t)).length,
      banners: bannerTitles.filter((t) => captions.includes(t)).length,
      ads: document.querySelectorAll('.ad-card').length,
    };
  };
  const noticeTexts = EXAMPLE_PROMOTIONS.notices.map((n) => n.text);
  const bannerTitles = EXAMPLE_PROMOTIONS.banners.map((b) => b.title);
  const adCount = EXAMPLE_PROMOTIONS.ads.length;

  /** Opens the home view afresh (a new load of the document) and waits for its answer. */
  async function reopenHome(mode) {
    await station.control({ reset: true, promotions: mode });
    const path = '/promotion/ads.json';
    const before = (await station.stats()).requests[path] ?? 0;
    await browser.execute(() => window.__sunavella.prefs.getState().setActiveTab('settings'));
    await waitInPage(browser, () => !document.querySelector('.np-hero'), { message: 'the settings tab' });
    const mark = app.output().length;
    await browser.execute(() => window.__sunavella.prefs.getState().setActiveTab('home'));
    await until('the promotions request', async () => ((await station.stats()).requests[path] ?? 0) > before);
    return mark;
  }

  const cases = [
    ['ok', { notices: noticeTexts.length, banners: bannerTitles.length, ads: adCount }],
    ['mixed', { notices: 1, banners: 1, ads: 1 }],
    ['503', { notices: 0, banners: 0, ads: 0 }],
    ['notjson', { notices: 0, banners: 0, ads: 0 }],
    ['wrongtypes', { notices: 0, banners: 0, ads: 0 }],
    ['list', { notices: 0, banners: 0, ads: 0 }],
    ['null', { notices: 0, banners: 0, ads: 0 }],
  ];
  for (const [mode, expected] of cases) {
    test(`${mode}: ${expected.notices}/${expected.banners}/${expected.ads} notices/banners/ads shown, nothing logged or thrown`, async () => {
      try {
        const mark = await reopenHome(mode);
        if (expected.ads > 0) await waitInPage(browser, () => document.querySelectorAll('.ad-card').length > 0, { message: 'the ads' });
        else await sleep(1500); // the answer has nothing to show: give it time to arrive and be drawn
        assert.deepEqual(await browser.execute(shown, noticeTexts, bannerTitles), expected);
        assert.doesNotMatch(app.output().slice(mark), /CONSOLE (WARN|ERROR)/);
        await assertNoUncaught(browser, app, mark);
      } catch (e) {
        throw explained(app, e);
      }
    });
  }
});

// --- the key-value store --------------------------------------------------------------------

describe('the store file damaged while the app runs', () => {
  let app, browser, dir, file;
  const call = (op, ...args) => inPage(browser, (op, args) => window.electronAPI[op](...args), op, args);
  const fileEntries = () => JSON.parse(readFileSync(file, 'utf8'));

  before(async () => {
    const dataHome = tempDataHome();
    dir = join(dataHome, STORE_DIR);
    file = join(dir, STORE_FILE);
    // As root, permissions only hold for a process without the override capabilities.
    app = await openApp({ dataHome, binary: permissionBoundBinary(dataHome) });
    browser = app.browser;
    assert.deepEqual(await call('setItem', 'a', '1'), { value: true });
    assert.equal(readFileSync(file, 'utf8'), '{\n  "a": "1"\n}');
  });
  after(async () => {
    if (dir && existsSync(dir)) chmodSync(dir, 0o755);
    if (file && existsSync(file)) chmodSync(file, 0o644);
    await app?.stop();
  });

  test('replaced by garbage: answers from memory, and the next change writes the whole store back', async () => {
    writeFileSync(file, '{"a": "1", "b": 2, garbage\u0000');
    assert.deepEqual(await call('getItem', 'a'), { value: '1' });
    assert.deepEqual(await call('getItem', 'b'), { value: null });
    assert.deepEqual(await call('setItem', 'b', '2'), { value: true });
    assert.deepEqual(fileEntries(), { a: '1', b: '2' });
  });

  test('made unreadable: the commands answer as before', async () => {
    chmodSync(file, 0o000);
    try {
      assert.deepEqual(await call('getItem', 'a'), { value: '1' });
      assert.deepEqual(await call('setItem', 'c', '3'), { value: true });
      assert.deepEqual(await call('getItem', 'c'), { value: '3' });
      assert.deepEqual(await call('removeItem', 'b'), { value: true });
      assert.deepEqual(await call('getItem', 'b'), { value: null });
    } finally {
      chmodSync(file, 0o644);
    }
    assert.deepEqual(await call('removeItem', 'absent'), { value: true });
    assert.deepEqual(fileEntries(), { a: '1', c: '3' });
  });

  test('its directory made read-only: changes fail to the page and nothing stored is lost', async () => {
    const before = readFileSync(file, 'utf8');
    chmodSync(dir, 0o555);
    try {
      // (the page's failure comes back as the driver's error of the script)
      await assert.rejects(call('setItem', 'd', '4'), /Permission denied/, 'a write that cannot be kept fails');
      await assert.rejects(call('removeItem', 'a'), /Permission denied/, 'a removal that cannot be kept fails');
      // Memory holds what the file holds: nothing claimed that was not kept.
      assert.deepEqual(await call('getItem', 'd'), { value: null });
      assert.deepEqual(await call('getItem', 'a'), { value: '1' });
      // The write really was refused (proves the directory stopped the app).
      assert.equal(readFileSync(file, 'utf8'), before);
    } finally {
      chmodSync(dir, 0o755);
    }
    assert.deepEqual(
      readdirSync(dir).filter((n) => n.startsWith(STORE_FILE + '.')),
      [],
      'no temporary files left behind',
    );
    assert.deepEqual(await call('setItem', 'e', '5'), { value: true });
    assert.deepEqual(fileEntries(), { a: '1', c: '3', e: '5' });
    // The app is still there and its page answers.
    await assertResponsive(browser);
    assert.deepEqual(await browser.execute(() => window.__uncaught), []);
  });
});

// --- the mini player asked for twice ------------------------------------------------------

describe('the mini player opened twice at once', () => {
  let tray, app, browser;

  before(async () => {
    await station.control({ reset: true });
    tray = await startTrayHost(display.display);
    app = await openApp();
    browser = app.browser;
    await trayIcon(display.display);
  });
  after(async () => {
    await app?.stop();
    await tray?.stop();
  });

  const miniWindows = () => appWindows(display.display, MINI_TITLE);

  /** Closes the mini player from the main page and waits until it is gone. */
  async function closeMini() {
    await switchTo(browser, 'main');
    await inPage(browser, () => window.electronAPI.closeMiniPlayer());
    await until('the mini window gone', () => miniWindows().length === 0);
    await until('one window handle', async () => (await browser.getWindowHandles()).length === 1);
  }

  async function assertOneMini() {
    await until('a mini window', () => miniWindows().length > 0);
    await sleep(1000); // a second window would be built by now
    assert.equal(miniWindows().length, 1);
    assert.equal((await browser.getWindowHandles()).length, 2, 'the main page and one mini page');
    assert.deepEqual(await browser.execute(() => window.__uncaught), []);
  }

  test('two calls from the page: one mini window, and the second call answers', async () => {
    try {
      const answers = await inPage(browser, () =>
        Promise.allSettled([window.electronAPI.openMiniPlayer(), window.electronAPI.openMiniPlayer()]).then((all) =>
          all.map((r) => r.status),
        ),
      );
      // Each call settles: the first builds, the second focuses it or is refused because the label is taken.
      assert.equal(answers.value.length, 2);
      assert.ok(answers.value.includes('fulfilled'), JSON.stringify(answers));
      await assertOneMini();
      await closeMini();
    } catch (e) {
      throw explained(app, e);
    }
  });

  test("the tray's item and the page's button at once: one mini window", async () => {
    try {
      const icon = await trayIcon(display.display);
      await popUpMenu(display.display, icon);
      const down = Array(TRAY_ITEMS.indexOf('mini') + 1).fill('Down');
      spawnSync('xdotool', ['key', '--delay', '60', ...down], { env: { ...process.env, DISPLAY: display.display } });
      // Activate the item and press the button in the same moment.
      const key = new Promise((ok) =>
        spawn('xdotool', ['key', 'Return'], { env: { ...process.env, DISPLAY: display.display }, stdio: 'ignore' }).once('exit', ok),
      );
      await Promise.all([key, browser.execute(() => void window.electronAPI.openMiniPlayer().catch(() => {}))]);
      await until('the menu closed', () => !openMenu(display.display), 5000);
      await assertOneMini();
      await closeMini();
      await assertResponsive(browser);
    } catch (e) {
      throw explained(app, e);
    }
  });
});
