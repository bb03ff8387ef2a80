// The two windows and the tray in the real app under Xvfb + openbox: the
// mini player opened from the page and from the tray, its window as the
// window manager sees it, play and spectrum across the windows, the way back
// to the main window, and quitting from the tray.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { MAIN_TITLE, MINI_TITLE, appWindows, mapState as mapStateOn, tryX as tryXOn, x11 } from '../support/display.mjs';
import { displayAndStationForFile, exitRecordingBinary, inPage, pressCardButton, startApp, switchTo, waitInPage } from '../support/app.mjs';
import { until } from '../support/wait.mjs';
import { chooseItem, clickIcon, openMenu, popUpMenu, startTrayHost, trayIcon } from '../support/tray.mjs';

let display, station;

displayAndStationForFile((shared) => ({ display, station } = shared));

// --- X11 side --------------------------------------------------------------

const xtool = (command, ...args) => x11(display.display, command, args);

const tryX = (command, ...args) => tryXOn(display.display, command, args);
const search = (...args) =>
  tryX('xdotool', 'search', ...args)
    ?.trim()
    .split('\n') ?? [];
const findWindow = (title) => appWindows(display.display, title)[0] ?? null;
const mapState = (id) => mapStateOn(display.display, id);
const activeWindow = () => xtool('xdotool', 'getactivewindow').trim();

// --- WebDriver side -----------------------------------------------------------

const mainEngine = () => {
  const s = window.__sunavella.radio.getState();
  return { isPlaying: s.isPlaying, isLoading: s.isLoading, hidden: document.visibilityState === 'hidden' };
};

// -----------------------------------------------------------------------------

describe('without a tray on the desktop', () => {
  test('the app starts all the same, and its icon appears once a tray does', async () => {
    const app = await startApp({ display: display.display, stationOrigin: station.origin });
    let tray;
    try {
      await waitInPage(app.browser, () => !!document.querySelector('.player-bar'), { message: 'the player bar' });
      const main = findWindow(MAIN_TITLE);
      assert.equal(mapState(main), 'IsViewable');
      tray = await startTrayHost(display.display);
      const icon = await trayIcon(display.display);
      const [panel] = search('--onlyvisible', '--classname', '^panel$');
      assert.match(xtool('xwininfo', '-tree', '-id', panel), new RegExp(`0x0*${Number(icon).toString(16)} `), 'embedded in the tray');
      // Only the main window answers to its title: the icon carries the application's name.
      assert.deepEqual(search('--name', `^${MAIN_TITLE}$`), [main]);
      assert.equal(xtool('xdotool', 'getwindowname', icon).trim(), 'Sunavella FM');
      // Its menu opens from a click there too.
      await popUpMenu(display.display, icon);
      xtool('xdotool', 'key', 'Escape');
    } finally {
      await tray?.stop();
      await app.stop();
    }
  });
});

/**
 * The spectrum's road to the mini player. Where the page plays the stream, the
 * main window relays it, and only while a mini player listens; where the host
 * plays it, the main window relays nothing and the mini player gets it from
 * the host.
 */
async function spectrumToTheMiniPlayer({ browser, mainId, miniId, expectRelays }) {
  await switchTo(browser, 'main');
  // Count the engine's relays from here on.
  await browser.execute(() => {
    const api = window.electronAPI;
    const send = api.broadcastFreqData;
    window.__relays = 0;
    api.broadcastFreqData = (json) => {
      window.__relays++;
      return send(json);
    };
  });
  const relaysOver = async (ms) => {
    const before = await browser.execute(() => window.__relays);
    await sleep(ms);
    return (await browser.execute(() => window.__relays)) - before;
  };
  await sleep(500); // the answer to a relay sent before the mini player closed
  assert.equal((await browser.execute(mainEngine)).isPlaying, true);
  assert.equal(await relaysOver(1500), 0, 'visible and playing without a mini player: nothing relayed');

  await inPage(browser, () => window.electronAPI.openMiniPlayer());
  await switchTo(browser, 'mini');
  await waitInPage(browser, () => window.__sunavella.radio.getState().frequencyData?.some((v) => v > 0), {
    message: "the main window's spectrum in the mini player",
    timeout: 5000,
  });
  await switchTo(browser, 'main');
  const relayed = await relaysOver(1000);
  if (expectRelays) assert.ok(relayed >= 10, `${relayed} relays in a second with the mini player open`);
  else assert.equal(relayed, 0, 'the host sends the spectrum: the main window relays nothing');

  await switchTo(browser, 'mini');
  await pressCardButton(browser, 'Close');
  await until('the mini window gone', () => !miniId());
  await switchTo(browser, 'main');
  await until('the main window shown', () => mapState(mainId) === 'IsViewable');
  await sleep(500);
  assert.equal(await relaysOver(1500), 0, 'the mini player gone: nothing relayed');
}

describe('mini player and tray', () => {
  let tray, app, browser, recorder, mainId;

  before(async () => {
    tray = await startTrayHost(display.display);
    recorder = exitRecordingBinary();
    // The pages' own canvases draw the host's spectrum here (the host's drawing over
    // them: tests/e2e/native-spectrum.test.mjs), so that the relay to the mini player shows.
    app = await startApp({
      display: display.display,
      stationOrigin: station.origin,
      binary: recorder.binary,
      env: { SUNAVELLA_NATIVE_SPECTRUM: '0' },
    });
    browser = app.browser;
    await waitInPage(browser, () => !!document.querySelector('.player-bar') && !!window.electronAPI, { message: 'the player bar' });
    mainId = findWindow(MAIN_TITLE);
    await trayIcon(display.display);
    // Count the state requests the main window hears from here on.
    await browser.execute(() => {
      window.__stateRequests = 0;
      window.electronAPI.onRadioRequestState(() => window.__stateRequests++);
    });
    await sleep(300); // the subscription is confirmed later
  });

  after(async () => {
    await app?.stop();
    await tray?.stop();
  });

  const miniId = () => findWindow(MINI_TITLE);

  test('opening from the page hides the main window and shows the fixed, floating, undecorated card', async () => {
    await switchTo(browser, 'main');
    await inPage(browser, () => window.electronAPI.openMiniPlayer());
    const id = await until('the mini window', miniId);
    await until('the mini window mapped', () => mapState(id) === 'IsViewable');
    assert.equal(mapState(mainId), 'IsUnMapped');
    assert.equal(await browser.execute(() => document.visibilityState), 'hidden');

    const geometry = xtool('xdotool', 'getwindowgeometry', id);
    assert.match(geometry, /Geometry: 340x120/);
    assert.match(geometry, /Position: 790,480/, 'centred on the 1920 × 1080 screen');
    const props = xtool('xprop', '-id', id, '_NET_WM_STATE', 'WM_NORMAL_HINTS', '_NET_FRAME_EXTENTS');
    assert.match(props, /_NET_WM_STATE_ABOVE/);
    assert.match(props, /minimum size: 340 by 120/);
    assert.match(props, /maximum size: 340 by 120/);
    assert.match(props, /_NET_FRAME_EXTENTS\(CARDINAL\) = 0, 0, 0, 0/, 'no frame');
    assert.match(xtool('xwininfo', '-id', id), /Depth: 32/, 'an RGBA visual, for the transparent corners');
    await until('the mini window focused', () => activeWindow() === id);

    await switchTo(browser, 'mini');
    assert.equal(await browser.execute(() => location.href), 'app://localhost/index.html#/mini');
    await waitInPage(browser, () => !!window.electronAPI, { message: 'the bridge in the mini window' });
    await switchTo(browser, 'main');
    await until('the state request', () => browser.execute(() => window.__stateRequests >= 1));
  });

  test("the tray's Show brings the main window back beside the mini player; opening again only focuses the mini player", async () => {
    await chooseItem(display.display, 'show');
    await until('the main window shown', () => mapState(mainId) === 'IsViewable');
    await until('the main window focused', () => activeWindow() === mainId);
    assert.equal(mapState(miniId()), 'IsViewable', 'the mini player stays open');

    await switchTo(browser, 'main');
    const requests = await browser.execute(() => window.__stateRequests);
    await inPage(browser, () => window.electronAPI.openMiniPlayer());
    await until('the mini window focused', () => activeWindow() === miniId());
    await sleep(500);
    assert.equal((await browser.getWindowHandles()).length, 2, 'no second mini window');
    assert.equal(mapState(mainId), 'IsViewable', 'the main window is not touched');
    assert.equal(await browser.execute(() => window.__stateRequests), requests, 'no state request');
  });

  test('play pressed in the mini player plays in the main window', async () => {
    xtool('wmctrl', '-i', '-c', mainId); // a close request only hides it
    await until('the main window hidden', () => mapState(mainId) === 'IsUnMapped');
    await switchTo(browser, 'mini');
    await (await browser.$('.mini-play')).click();
    await waitInPage(browser, () => /lucide-pause/.test(document.querySelector('.mini-play svg')?.getAttribute('class')), {
      message: "the mini player's pause glyph",
      timeout: 20000,
    });
    await switchTo(browser, 'main');
    await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'the main engine playing' });
    assert.deepEqual(await browser.execute(mainEngine), { isPlaying: true, isLoading: false, hidden: true });
  });

  test("the hidden main window's timers keep their pace", async () => {
    await switchTo(browser, 'main');
    const ticks = await inPage(
      browser,
      () =>
        new Promise((resolve) => {
          let n = 0;
          const timer = setInterval(() => n++, 1000 / 60);
          setTimeout(() => {
            clearInterval(timer);
            resolve({ n, hidden: document.visibilityState === 'hidden' });
          }, 2000);
        }),
    );
    assert.equal(ticks.hidden, true);
    // Throttled, a hidden page gets about one tick a second; unthrottled about
    // 60, fewer on a busy machine.
    assert.ok(ticks.n >= 20, `${ticks.n} ticks of a 60 Hz timer in 2 s`);
  });

  test('the mini player receives the spectrum, non-zero, at the display rate while the main window is hidden', async (t) => {
    await switchTo(browser, 'mini');
    const seen = await inPage(
      browser,
      () =>
        new Promise((resolve) => {
          let n = 0;
          let max = 0;
          let length = 0;
          // The host's player sends the spectrum to the mini window itself; where
          // the page plays the stream, the main window relays it.
          const subscribe = window.electronAPI.hostPlayer ? window.electronAPI.onStreamSpectrum : window.electronAPI.onFreqData;
          subscribe((json) => {
            n++;
            const values = JSON.parse(json);
            length = values.length;
            max = Math.max(max, ...values);
          });
          setTimeout(() => {
            const start = n;
            setTimeout(() => resolve({ perSecond: (n - start) / 2, max, length }), 2000);
          }, 500); // the subscription is confirmed later
        }),
    );
    t.diagnostic(`${seen.perSecond} spectrum messages a second`);
    assert.equal(seen.length, 128);
    assert.ok(seen.max > 0, 'real spectrum values');
    // About 60 a second (fewer on a busy machine); throttled it would be about 1.
    assert.ok(seen.perSecond >= 10, `${seen.perSecond} spectrum messages a second`);
  });

  test('Close in the mini player destroys it and brings the main window back focused', async () => {
    await switchTo(browser, 'mini');
    await pressCardButton(browser, 'Close');
    await until('the mini window gone', () => !miniId());
    const main = await switchTo(browser, 'main');
    assert.deepEqual(await browser.getWindowHandles(), [main], 'its page is gone too');
    await until('the main window shown', () => mapState(mainId) === 'IsViewable');
    await until('the main window focused', () => activeWindow() === mainId);
    assert.equal((await browser.execute(mainEngine)).isPlaying, true, 'playback goes on');
  });

  test("the spectrum reaches the mini player from the host's player; the main window relays nothing", async () => {
    await spectrumToTheMiniPlayer({ browser, mainId, miniId, expectRelays: false });
  });

  test("the tray's Mini Player opens the mini player and hides the main window; Expand brings it back", async () => {
    await chooseItem(display.display, 'mini');
    const id = await until('the mini window', miniId);
    await until('the main window hidden', () => mapState(mainId) === 'IsUnMapped');
    assert.match(xtool('xdotool', 'getwindowgeometry', id), /Geometry: 340x120/);
    await switchTo(browser, 'mini');
    await pressCardButton(browser, 'Expand');
    await until('the mini window gone', () => !miniId());
    await until('the main window shown', () => mapState(mainId) === 'IsViewable');
    await switchTo(browser, 'main');
  });

  test('a single click opens the menu only; a double click with either button shows the main window', async () => {
    const icon = await trayIcon(display.display);
    for (const button of [1, 3]) {
      xtool('wmctrl', '-i', '-c', mainId);
      await until('the main window hidden', () => mapState(mainId) === 'IsUnMapped');

      clickIcon(display.display, icon, { button });
      await until('the menu', () => openMenu(display.display), 5000);
      assert.equal(mapState(mainId), 'IsUnMapped', 'a single click does not show the main window');
      xtool('xdotool', 'key', 'Escape');
      await until('the menu closed', () => !openMenu(display.display));

      clickIcon(display.display, icon, { button, count: 2 });
      await until(`the main window shown by a double click of button ${button}`, () => mapState(mainId) === 'IsViewable');
      await until('the main window focused', () => activeWindow() === mainId);
      await sleep(800); // longer than the double-click time
      assert.equal(openMenu(display.display), null, 'a double click opens no menu');
    }
  });

  test("the tray's Quit ends the process with exit code 0 while playing", async () => {
    await switchTo(browser, 'main');
    assert.equal((await browser.execute(mainEngine)).isPlaying, true);
    xtool('wmctrl', '-i', '-c', mainId); // whether or not a window is visible
    await until('the main window hidden', () => mapState(mainId) === 'IsUnMapped');
    await chooseItem(display.display, 'quit');
    const code = await until('the exit code', () => recorder.exitCode() !== null, 10000).then(() => recorder.exitCode());
    assert.equal(code, 0);
    assert.equal(findWindow(MAIN_TITLE), null);
  });
});

describe('the spectrum relay where the page plays the stream', () => {
  test('the main window relays the spectrum only while a mini player listens', async () => {
    const app = await startApp({ display: display.display, stationOrigin: station.origin, env: { SUNAVELLA_PLAYER: 'web' } });
    try {
      const browser = app.browser;
      await waitInPage(browser, () => !!document.querySelector('.player-bar') && !!window.electronAPI, { message: 'the player bar' });
      assert.equal(await browser.execute(() => window.electronAPI.hostPlayer), false);
      await (await browser.$('.player-play')).click();
      await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing' });
      const miniId = () => findWindow(MINI_TITLE);
      await spectrumToTheMiniPlayer({ browser, mainId: findWindow(MAIN_TITLE), miniId, expectRelays: true });
    } finally {
      await app.stop();
    }
  });
});
