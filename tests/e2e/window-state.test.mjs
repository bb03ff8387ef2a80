// How the main window opens, on a laptop-sized screen (1366 × 768): fitted to
// the screen at the first start, at the listener's size and maximised state
// at the next, and hidden in the tray when the Settings switch says so,
// unless no tray is there to show the icon.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { MAIN_TITLE, appWindows, startDisplay, x11 } from '../support/display.mjs';
import { startStation } from '../support/station.mjs';
import { exitRecordingBinary, inPage, launchApp, quitByKeyboard, startApp, tempDataHome, waitInPage } from '../support/app.mjs';
import { chooseItem, startTrayHost, trayIcon } from '../support/tray.mjs';
import { until } from '../support/wait.mjs';

let display, station;
const dataHome = tempDataHome();
const stateFile = join(dataHome, 'data', 'com.sunavellafm.desktop', 'main-window.json');
const kept = () => JSON.parse(readFileSync(stateFile, 'utf8'));

const x = (command, ...args) => x11(display.display, command, args);
const mainWindows = (visible) => appWindows(display.display, MAIN_TITLE, { visible });
/** The window's inner size as the X server has it. */
function sizeOf(id) {
  const info = x('xwininfo', '-id', id);
  return { width: Number(/Width: (\d+)/.exec(info)[1]), height: Number(/Height: (\d+)/.exec(info)[1]) };
}
const maximized = (id) => /_NET_WM_STATE_MAXIMIZED_VERT/.test(x('xprop', '-id', id, '_NET_WM_STATE'));

before(async () => {
  display = await startDisplay({ size: '1366x768' });
  station = await startStation();
});
after(async () => {
  await station?.stop();
  await display?.stop();
});

describe('the main window on a 1366 × 768 screen', () => {
  test('opens within the screen, and its size and maximised state are kept for the next start', async () => {
    let app = await startApp({ display: display.display, stationOrigin: station.origin, dataHome });
    try {
      await waitInPage(app.browser, () => !!document.querySelector('.player-bar'), { message: 'the player bar' });
      const [id] = await until('the main window', () => (mainWindows(true).length ? mainWindows(true) : null));
      // 1280 wide fits; 800 high would hang off the bottom: the screen less a margin.
      assert.deepEqual(sizeOf(id), { width: 1280, height: 720 });
      const bar = await app.browser.execute(() => document.querySelector('.player-bar').getBoundingClientRect().bottom);
      assert.ok(bar <= 720, `the player bar ends at ${bar}, within the window`);

      // The listener makes it smaller, then hides it: the size is kept then.
      x('xdotool', 'windowsize', '--sync', id, '1000', '650');
      await inPage(app.browser, () => window.electronAPI.closeWindow());
      await until(
        'the size kept',
        () => {
          try {
            return kept().width === 1000 && kept().height === 650 && !kept().maximized;
          } catch {
            return false;
          }
        },
        5000,
      );
    } finally {
      await app.stop();
    }

    app = await startApp({ display: display.display, stationOrigin: station.origin, dataHome });
    try {
      const [id] = await until('the main window again', () => (mainWindows(true).length ? mainWindows(true) : null));
      assert.deepEqual(sizeOf(id), { width: 1000, height: 650 });
      // Maximised, then hidden: it opens maximised next time, and returns to its own size from there.
      x('wmctrl', '-i', '-r', id, '-b', 'add,maximized_vert,maximized_horz');
      await until('maximised', () => maximized(id), 5000);
      await sleep(300);
      await inPage(app.browser, () => window.electronAPI.closeWindow());
      await until('kept maximised', () => kept().maximized, 5000);
      assert.deepEqual({ width: kept().width, height: kept().height }, { width: 1000, height: 650 }, 'the size to return to');
    } finally {
      await app.stop();
    }

    // Quit as a listener does at the end: the page's own copy of the choice
    // (its local storage) reaches the disk, as the next test needs.
    const recorder = exitRecordingBinary();
    app = await startApp({ display: display.display, stationOrigin: station.origin, dataHome, binary: recorder.binary });
    try {
      const [id] = await until('the main window a third time', () => (mainWindows(true).length ? mainWindows(true) : null));
      await until('opened maximised', () => maximized(id), 5000);
      x('wmctrl', '-i', '-r', id, '-b', 'remove,maximized_vert,maximized_horz');
      await until('its own size back', () => sizeOf(id).width === 1000 && sizeOf(id).height === 650, 5000);
      // "Start in the tray", switched on in Settings, is kept at once.
      await inPage(app.browser, () => window.__sunavella.prefs.getState().setStartInTray(true));
      await until('kept: start in the tray', () => kept().startInTray === true, 5000);
      assert.equal(await quitByKeyboard(display.display, recorder), 0);
    } finally {
      await app.stop();
    }
  });

  test('starts in the tray: only the icon, and "Show" brings the window; with no tray at all the window shows anyway', async () => {
    const tray = await startTrayHost(display.display);
    let app;
    try {
      app = await launchApp({ display: display.display, stationOrigin: station.origin, dataHome, shown: false });
      await trayIcon(display.display, 15000);
      await sleep(6000); // past the wait for a tray
      assert.deepEqual(mainWindows(true), [], 'no window on screen');
      await chooseItem(display.display, 'show');
      await until('the main window shown', () => mainWindows(true).length === 1, 5000);
    } finally {
      await app?.stop();
      await tray.stop();
    }

    // No tray on the desktop: a player nobody could reach shows its window after a few seconds.
    await until('the last window gone', () => mainWindows(false).length === 0, 5000);
    app = await launchApp({ display: display.display, stationOrigin: station.origin, dataHome, shown: false });
    try {
      await sleep(1500);
      assert.deepEqual(mainWindows(true), [], 'not before the wait for a tray is over');
      await until('the main window shown anyway', () => mainWindows(true).length === 1, 10000);
    } finally {
      await app.stop();
    }
  });
});
