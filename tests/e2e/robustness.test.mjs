// The real player where the host could hang, refuse to start or go blank: a
// website that accepts requests and never answers, a data directory that
// cannot be made, the leftovers of a killed store write, and a document
// that reloads while subscribed to events.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFile, spawnSync } from 'node:child_process';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { displayAndStationForFile, launchApp, runInPage, startApp, tempDataHome, waitInPage } from '../support/app.mjs';
import { chooseItem, startTrayHost } from '../support/tray.mjs';
import { pressIn, x11 } from '../support/display.mjs';
import { NOW_PLAYING_PATH, STREAM_PATH } from '../support/station.mjs';
import { neverAnswer, startStationProxy } from '../support/station-proxy.mjs';
import { until } from '../support/wait.mjs';
import { webProcessesOf } from '../support/children.mjs';

const execFileAsync = promisify(execFile);

let display, station;
displayAndStationForFile((shared) => ({ display, station } = shared));

const playerBar = () => !!document.querySelector('.player-bar') && !!window.electronAPI && !!window.__sunavella;

async function openApp(options) {
  const app = await startApp({ display: display.display, stationOrigin: station.origin, ...options });
  await waitInPage(app.browser, playerBar, { message: 'the player bar' });
  return app;
}

const explained = (app, e) => {
  e.message += `\n--- app output (tail):\n${app.output().split('\n').slice(-20).join('\n')}`;
  return e;
};

describe('a website that never answers', () => {
  let proxy, app;
  before(async () => {
    proxy = await startStationProxy(station, { '/promotion/ads.json': neverAnswer });
    app = await openApp({ stationOrigin: proxy.origin });
  });
  after(async () => {
    await app?.stop();
    await proxy?.stop();
  });

  test('holds up no mini player, however many promotions fetches hang', async () => {
    const { browser } = app;
    // Each visit to Now Playing asks for the promotions again.
    for (let i = 0; i < 6; i++) {
      await browser.execute(() => window.__sunavella.prefs.getState().setActiveTab('settings'));
      await waitInPage(browser, () => !document.querySelector('.np-hero'), { message: 'the settings tab' });
      await browser.execute(() => window.__sunavella.prefs.getState().setActiveTab('home'));
      await waitInPage(browser, () => !!document.querySelector('.np-hero'), { message: 'the home tab' });
    }
    await until('six promotions fetches under way', () => proxy.hits('/promotion/ads.json') >= 6, 10000);
    const r = await runInPage(browser, async () => {
      const started = performance.now();
      await window.electronAPI.openMiniPlayer();
      return performance.now() - started;
    });
    assert.equal(r.error, undefined);
    assert.ok(r.value < 1000, `the mini player took ${Math.round(r.value)} ms to open`);
    const handles = await browser.getWindowHandles();
    assert.equal(handles.length, 2);
    await runInPage(browser, () => window.electronAPI.closeMiniPlayer());
  });
});

describe('a data directory that cannot be made', () => {
  let app;
  after(() => app?.stop());

  test('the player opens and plays with an empty store, and says why once', async () => {
    const dataHome = tempDataHome();
    const blocker = join(dataHome, 'not-a-directory');
    writeFileSync(blocker, 'a file where the data directory would go');
    app = await openApp({ dataHome, env: { XDG_DATA_HOME: blocker } });
    const { browser } = app;
    try {
      assert.equal(await browser.execute(() => window.electronAPI.getItem('anything').then((v) => v)), null);
      await (await browser.$('.player-play')).click();
      await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing', timeout: 20000 });
      const lines = app
        .output()
        .split('\n')
        .filter((l) => l.startsWith('Sunavella FM: cannot create '));
      assert.equal(lines.length, 1, app.output());
      assert.match(lines[0], new RegExp(`cannot create ${blocker}/com\\.sunavellafm\\.desktop: Not a directory; nothing will be saved$`));
    } catch (e) {
      throw explained(app, e);
    }
  });
});

describe('leftovers of a killed store write', () => {
  let app;
  after(() => app?.stop());

  test('are removed at start; the store file itself is kept', async () => {
    const dataHome = tempDataHome();
    const dir = join(dataHome, 'data/com.sunavellafm.desktop');
    mkdirSync(dir, { recursive: true });
    // The pid of a process that has ended.
    const ended = spawnSync('sh', ['-c', 'echo $$'], { encoding: 'utf8' }).stdout.trim();
    writeFileSync(join(dir, 'sunavella-storage.json'), '{\n  "note": "kept"\n}');
    for (const n of [0, 1]) writeFileSync(join(dir, `sunavella-storage.json.tmp-${ended}-${n}`), '{\n  "no');
    app = await openApp({ dataHome });
    await until('the leftovers gone', () => !readdirSync(dir).some((name) => name.includes('.tmp-')), 10000);
    assert.equal(existsSync(join(dir, 'sunavella-storage.json')), true);
    assert.equal(await app.browser.execute(() => window.electronAPI.getItem('note').then((v) => v)), 'kept');
  });
});

describe("the page's handles for benchmarks and tests", () => {
  let app;
  after(() => app?.stop());

  test('exist only under the benchmark switch', async () => {
    app = await startApp({ display: display.display, stationOrigin: station.origin, env: { SUNAVELLA_BENCH: '' } });
    const { browser } = app;
    await waitInPage(browser, () => !!document.querySelector('.player-bar') && !!window.electronAPI, { message: 'the player bar' });
    assert.deepEqual(await browser.execute(() => [typeof window.__sunavella, typeof window.__SUNAVELLA_BENCH__]), [
      'undefined',
      'undefined',
    ]);
  });
});

describe('a document that reloads', () => {
  let app;
  after(() => app?.stop());

  test("leaves none of the old document's subscriptions behind", async () => {
    app = await openApp({ env: { SUNAVELLA_BENCH: '1' } });
    const { browser } = app;
    const counters = async () =>
      JSON.parse(await browser.executeAsync((done) => void window.webkit.messageHandlers.benchCounters.postMessage('').then(done)));
    await sleep(500); // the page's own subscriptions are confirmed
    const fresh = (await counters()).subscriptions;
    assert.ok(Object.keys(fresh).length > 0, JSON.stringify(fresh));
    await browser.execute(() => {
      for (let i = 0; i < 3; i++) {
        window.electronAPI.onRadioState(() => {});
        window.electronAPI.onFreqData(() => {});
      }
    });
    await until('the extra subscriptions', async () => ((await counters()).subscriptions['radio-state'] ?? 0) >= 3, 5000);
    await browser.execute(() => location.reload());
    await sleep(1000);
    await waitInPage(browser, playerBar, { message: 'the player bar after the reload' });
    await sleep(500);
    assert.deepEqual((await counters()).subscriptions, fresh);
  });
});

// --- web processes that die ---------------------------------------------------------
//
// A WebDriver session ends with a crashed page, and the driver takes the app
// with it; so this app runs on its own and is reached through the display,
// the tray and the station.

/**
 * Where the window shows the accent colour (#C45E1A) within the band of
 * window rows [top, bottom) and columns [left, right): the middle of those
 * pixels in window coordinates and their extent, or null. Asynchronous, so
 * that the test keeps reading the app's output meanwhile: a full pipe would
 * hold the app and its web processes up.
 */
function accentIn(windowId, band) {
  return colourIn(windowId, [0xc4, 0x5e, 0x1a], band);
}

/** Where the window shows the colour [r, g, b] within the band, as accentIn. */
async function colourIn(windowId, [r, g, b], { top, bottom, left = 0, right = 100000 }) {
  const size = /Geometry: (\d+)x(\d+)/.exec(x11(display.display, 'xdotool', ['getwindowgeometry', windowId]));
  const width = Number(size[1]);
  const { stdout: rgb } = await execFileAsync('import', ['-window', windowId, '-depth', '8', 'rgb:-'], {
    env: { ...process.env, DISPLAY: display.display },
    encoding: 'buffer',
    maxBuffer: 1 << 26,
  });
  const found = [];
  for (let i = 0; i + 2 < rgb.length; i += 3) {
    if (rgb[i] !== r || rgb[i + 1] !== g || rgb[i + 2] !== b) continue;
    const x = (i / 3) % width,
      y = Math.floor(i / 3 / width);
    if (y >= top && y < bottom && x >= left && x < right) found.push([x, y]);
  }
  if (!found.length) return null;
  const mid = (i) => Math.round(found.reduce((sum, p) => sum + p[i], 0) / found.length);
  const span = (i) => Math.max(...found.map((p) => p[i])) - Math.min(...found.map((p) => p[i]));
  return { x: mid(0), y: mid(1), width: span(0), height: span(1) };
}

function clickAt(windowId, at) {
  const origin = /Position: (\d+),(\d+)/.exec(x11(display.display, 'xdotool', ['getwindowgeometry', windowId]));
  x11(display.display, 'xdotool', ['mousemove', String(Number(origin[1]) + at.x), String(Number(origin[2]) + at.y), 'click', '1']);
}

describe('a web process that dies', () => {
  let tray, app, mini;
  const requests = async (path) => (await station.stats()).requests[path] ?? 0;
  const mainPage = () => {
    const main = webProcessesOf(app.pid).filter((pid) => pid !== mini);
    assert.equal(main.length, 1, `the main window's web process among ${webProcessesOf(app.pid)}`);
    return main[0];
  };
  /** Kills the main window's page; resolves once its UI polls the station again. */
  async function killAndWaitForTheUi(within = 5000) {
    const polls = await requests(NOW_PLAYING_PATH);
    process.kill(mainPage(), 'SIGKILL');
    await until('the UI polling again', async () => (await requests(NOW_PLAYING_PATH)) > polls, within, 100);
    await sleep(1500); // settled, as a page that dies again would be
  }

  before(async () => {
    await station.control({ reset: true });
    tray = await startTrayHost(display.display);
    const polls = await requests(NOW_PLAYING_PATH);
    app = await launchApp({ display: display.display, stationOrigin: station.origin });
    await until('the UI polling', async () => (await requests(NOW_PLAYING_PATH)) > polls, 30000);
  });
  after(async () => {
    await app?.stop();
    await tray?.stop();
  });

  test('the main window polls again within 5 s and, as it was playing, the stream plays on with no new request', async () => {
    const streams = await requests(STREAM_PATH);
    // The player bar's play button, in the middle of its bottom row.
    const play = await until('the play button', () => accentIn(app.windowId, { top: 720, bottom: 800, left: 440, right: 840 }), 20000, 500);
    clickAt(app.windowId, play);
    await until('the stream requested', async () => (await requests(STREAM_PATH)) > streams, 10000, 100);
    await sleep(2000); // playing, and the state relayed to the host
    const playing = await requests(STREAM_PATH);
    await killAndWaitForTheUi(5000);
    // The new page takes over the stream the host kept playing.
    await sleep(2000);
    assert.equal(await requests(STREAM_PATH), playing, 'no new stream request');
    assert.equal((await station.stats()).listeners, 1, 'the stream plays on');
  });

  test('a page that keeps dying gives way to a page with a "Reload" button, which brings the UI back', async () => {
    // Two more reloads (the test above made the first) ...
    await killAndWaitForTheUi();
    await killAndWaitForTheUi();
    // ... and the fourth death within a minute is one too many.
    const polls = await requests(NOW_PLAYING_PATH);
    process.kill(mainPage(), 'SIGKILL');
    // The accent colour on one button alone, not all over the UI.
    const reload = await until(
      'the Reload button',
      async () => {
        const accent = await accentIn(app.windowId, { top: 0, bottom: 800 });
        return accent && accent.width < 150 && accent.height < 60 && accent;
      },
      10000,
      500,
    );
    await sleep(2000);
    assert.equal(await requests(NOW_PLAYING_PATH), polls, 'the UI was loaded again');
    clickAt(app.windowId, reload);
    await until('the UI back', async () => (await requests(NOW_PLAYING_PATH)) > polls, 10000, 100);
  });

  test('the mini window loads its page again', async () => {
    const before = webProcessesOf(app.pid);
    await chooseItem(display.display, 'mini');
    const miniId = await until('the mini window', () => x11(display.display, 'xdotool', ['search', '--name', 'Mini Player']).trim());
    mini = await until('its web process', () => webProcessesOf(app.pid).find((pid) => !before.includes(pid)), 10000);
    // Not while it is still starting: WebKit ends the whole program when a
    // web process dies before it has reported in.
    await sleep(2000);
    process.kill(mini, 'SIGKILL');
    // A page loaded again in its view takes a new web process.
    const killed = mini;
    mini = await until('its new web process', () => webProcessesOf(app.pid).find((pid) => !before.includes(pid) && pid !== killed), 10000);
    assert.equal(x11(display.display, 'xdotool', ['search', '--name', 'Mini Player']).trim(), miniId);
    await sleep(2000);
    // Closed by the window manager, the mini window goes for good; the tray brings the main window back.
    x11(display.display, 'wmctrl', ['-i', '-c', miniId]);
    await until('the mini window gone', () => webProcessesOf(app.pid).length === before.length, 10000);
    mini = undefined;
    await chooseItem(display.display, 'show');
  });
});

describe('a web process that dies while the listener wants sound', () => {
  let app;
  const stats = () => station.stats();
  const requests = async (path) => (await stats()).requests[path] ?? 0;
  const listeners = async () => (await stats()).listeners;
  const mainPage = () => {
    const pages = webProcessesOf(app.pid);
    assert.equal(pages.length, 1, `one web process, the main window's, among ${pages}`);
    return pages[0];
  };
  // The player bar's play button, in the middle of its bottom row; the sidebar's
  // "Sleep Timer", which shows in gold while a timer runs; in its dialog (in the
  // middle of the window) the custom slider's left end and "Set".
  const PLAY_BAND = { top: 720, bottom: 800, left: 440, right: 840 };
  const SLEEP_TIMER_ITEM = { x: 90, y: 363 };
  const SLEEP_TIMER_BAND = { top: 343, bottom: 383, left: 0, right: 200 };
  const GOLD = [0xd4, 0xa8, 0x53];
  const CUSTOM_SLIDER_START = { x: 480, y: 494 };
  const SET_BUTTON = { x: 777, y: 528 };

  /** Plays, unless the stream plays already (a press would pause it). */
  async function play() {
    if ((await listeners()) === 1) return;
    clickAt(app.windowId, await until('the play button', () => accentIn(app.windowId, PLAY_BAND), 20000, 500));
    await until('the stream playing', async () => (await listeners()) === 1, 15000, 100);
    await sleep(1000); // the state relayed to the host
  }
  /** A sleep timer of one minute, set as a listener does: the sidebar, the custom slider at its least, Set. */
  async function setOneMinuteTimer() {
    clickAt(app.windowId, SLEEP_TIMER_ITEM);
    await sleep(1000); // the dialog open
    clickAt(app.windowId, CUSTOM_SLIDER_START);
    await pressIn(display.display, app.windowId, 'Home'); // one minute, the least
    await sleep(300);
    clickAt(app.windowId, SET_BUTTON);
    await until('the sidebar showing the timer', () => colourIn(app.windowId, GOLD, SLEEP_TIMER_BAND), 5000, 250);
    return Date.now();
  }
  /** Kills the main window's page; resolves once its UI polls the station again. */
  async function killAndWaitForTheUi(pid = mainPage()) {
    const polls = await requests(NOW_PLAYING_PATH);
    process.kill(pid, 'SIGKILL');
    await until('the UI polling again', async () => (await requests(NOW_PLAYING_PATH)) > polls, 10000, 100);
  }

  before(async () => {
    await station.control({ reset: true });
    const polls = await requests(NOW_PLAYING_PATH);
    app = await launchApp({ display: display.display, stationOrigin: station.origin });
    await until('the UI polling', async () => (await requests(NOW_PLAYING_PATH)) > polls, 30000);
    await sleep(2000); // not while the page is still starting: WebKit ends the program then
  });
  // A test that failed midway leaves the station as it was: every test starts from a station that serves.
  beforeEach(() => station.control({ reset: true }));
  after(async () => {
    await app?.stop();
    await station.control({ reset: true });
  });

  test('a stream being brought back is brought back by the reloaded page, with no click', async () => {
    await play();
    await station.control({ stream: 'refuse', drop: true });
    const dropped = await requests(STREAM_PATH);
    await until('attempts to bring it back', async () => (await requests(STREAM_PATH)) >= dropped + 2, 10000, 100);
    await sleep(500);
    await killAndWaitForTheUi();
    const reloaded = await requests(STREAM_PATH);
    await until('the reloaded page trying again', async () => (await requests(STREAM_PATH)) > reloaded, 10000, 100);
    await station.control({ stream: 'ok' });
    await until('the stream playing again', async () => (await listeners()) === 1, 20000, 100);
  });

  test('a sleep timer goes on in the reloaded page and stops the sound at its end', async () => {
    await play();
    const set = await setOneMinuteTimer();
    const streams = await requests(STREAM_PATH);
    await killAndWaitForTheUi();
    await sleep(2000);
    assert.equal(await listeners(), 1, 'the stream plays on');
    assert.equal(await requests(STREAM_PATH), streams, 'taken over, not asked for again');
    // Still playing well before the end, stopped soon after it.
    await sleep(Math.max(0, set + 45_000 - Date.now()));
    assert.equal(await listeners(), 1, 'playing 45 s into a one-minute timer');
    await until('the sound stopped by the timer', async () => (await listeners()) === 0, set + 75_000 - Date.now(), 250);
  });

  test('a sleep timer that ended while the page was gone stops the sound: nothing starts again', async () => {
    await play();
    const set = await setOneMinuteTimer();
    // The page hangs past the timer's end, then dies.
    const page = mainPage();
    process.kill(page, 'SIGSTOP');
    await sleep(set + 63_000 - Date.now());
    const streams = await requests(STREAM_PATH);
    await killAndWaitForTheUi(page);
    await until('the sound stopped', async () => (await listeners()) === 0, 5000, 100);
    await sleep(3000);
    assert.equal(await requests(STREAM_PATH), streams, 'the stream was asked for again');
    assert.equal(await listeners(), 0);
  });
});
