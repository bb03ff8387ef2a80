// The main window's frame in the real app: the title bar's buttons act on the
// window, the title bar drags it, and the theme choice survives a new start.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { spawnSync } from 'node:child_process';
import { until } from '../support/wait.mjs';
import { startStation } from '../support/station.mjs';
import { startDisplay, x11 } from '../support/display.mjs';
import { exitRecordingBinary, quitByKeyboard, startApp, tempDataHome, waitInPage } from '../support/app.mjs';

let display, station, app, browser, dataHome;

const start = async (options = {}) => {
  app = await startApp({ display: display.display, stationOrigin: station.origin, dataHome, ...options });
  browser = app.browser;
  await waitInPage(browser, () => !!document.querySelector('.title-bar .title-button'), { message: 'the title bar' });
};

before(async () => {
  display = await startDisplay();
  station = await startStation();
  dataHome = tempDataHome();
  await start();
});

after(async () => {
  await app?.stop();
  await station?.stop();
  await display?.stop();
});

const xdo = (...args) => x11(display.display, 'xdotool', args);
// The main window's id. xdotool walks the whole window tree and fails when a
// short-lived window (a tooltip) goes away meanwhile: try again.
let mainWindow = null;
const windowId = () => {
  for (let attempt = 0; !mainWindow; attempt++) {
    try {
      mainWindow = xdo('search', '--name', '^Sunavella FM \u2014 The Sound of Stillness$').trim().split('\n')[0];
    } catch (e) {
      if (attempt >= 4) throw e;
    }
  }
  return mainWindow;
};
const geometry = (id) => {
  const text = xdo('getwindowgeometry', id);
  const [, x, y] = /Position: (-?\d+),(-?\d+)/.exec(text);
  const [, w, h] = /Geometry: (\d+)x(\d+)/.exec(text);
  return { x: Number(x), y: Number(y), w: Number(w), h: Number(h) };
};
const mapped = (id) => /Map State: IsViewable/.test(x11(display.display, 'xwininfo', ['-id', id]));

// A real pointer click at a point of the window, in window coordinates.
async function clickAt(id, x, y) {
  const g = geometry(id);
  xdo('mousemove', String(g.x + x), String(g.y + y));
  await sleep(150);
  xdo('click', '1');
}

// The centre of the title-bar button with this tooltip, in page coordinates.
const buttonCentre = (title) =>
  browser.execute((title) => {
    const r = document.querySelector(`.title-bar button[title="${title}"]`).getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
  }, title);

// The page's right click: none of WebKit's own menu (Back, Forward, Stop,
// Reload), which would throw the page away under the playing stream; Copy
// where text is selected.
describe('right click', () => {
  // A menu is a window of its own at the top of the screen's stack.
  const menus = () =>
    [...x11(display.display, 'xwininfo', ['-root', '-children']).matchAll(/^\s+(0x[0-9a-f]+)/gm)]
      .map((m) => m[1])
      .filter((id) => {
        try {
          return mapped(id);
        } catch {
          return false; // gone meanwhile
        }
      });
  const rightClickOn = async (selector) => {
    const r = await browser.execute((s) => {
      const box = document.querySelector(s).getBoundingClientRect();
      return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
    }, selector);
    const g = geometry(windowId());
    xdo('mousemove', String(g.x + r.x), String(g.y + r.y));
    await sleep(150);
    xdo('click', '3');
  };
  const selector = '.sidebar-tagline';
  const text = 'Online Radio';

  test('opens no menu where nothing is selected, and only Copy over a selection', async () => {
    await browser.execute(() => window.getSelection().removeAllRanges());
    const before = new Set(menus());
    await rightClickOn(selector);
    await sleep(800);
    assert.deepEqual(
      menus().filter((id) => !before.has(id)),
      [],
      'a menu opened on a right click with nothing selected',
    );

    await browser.execute((s) => {
      const range = document.createRange();
      range.selectNodeContents(document.querySelector(s));
      window.getSelection().removeAllRanges();
      window.getSelection().addRange(range);
    }, selector);
    await rightClickOn(selector);
    const menu = await until('the menu over the selection', () => menus().find((id) => !before.has(id)), 5000);
    // Its one item is Copy: choosing it puts the selection on the clipboard.
    xdo('key', '--delay', '80', 'Down', 'Return');
    await until('the menu to close', () => !menus().includes(menu), 5000);
    const copied = await until(
      'the copied text',
      () => {
        const r = spawnSync('xclip', ['-o', '-selection', 'clipboard'], {
          env: { ...process.env, DISPLAY: display.display },
          encoding: 'utf8',
          timeout: 3000,
        });
        return r.status === 0 && r.stdout.trim() ? r.stdout.trim() : null;
      },
      5000,
    );
    assert.equal(copied.toLowerCase(), text.toLowerCase());
  });
});

describe('title bar', () => {
  test('Maximize toggles maximise and restore; Minimize iconifies', async () => {
    const id = windowId();
    const before = geometry(id);
    let c = await buttonCentre('Maximize');
    await clickAt(id, c.x, c.y);
    await waitInPage(browser, () => window.electronAPI.isWindowMaximized(), { message: 'maximised' });
    assert.ok(geometry(id).w > before.w, 'wider when maximised');

    c = await buttonCentre('Maximize');
    await clickAt(id, c.x, c.y);
    await waitInPage(browser, async () => !(await window.electronAPI.isWindowMaximized()), { message: 'restored' });
    await sleep(300);
    assert.equal(geometry(id).w, before.w);

    c = await buttonCentre('Minimize');
    await clickAt(id, c.x, c.y);
    await sleep(800);
    assert.equal(mapped(id), false, 'iconified');
    xdo('windowmap', id);
    xdo('windowactivate', id);
    await sleep(800);
    assert.equal(mapped(id), true);
  });

  test('dragging the caption moves the window; a drag from a button does not', async () => {
    const id = windowId();
    const from = geometry(id);
    // Press on the caption's empty middle, move, release.
    xdo('mousemove', String(from.x + 500), String(from.y + 18));
    await sleep(150);
    xdo('mousedown', '1');
    await sleep(200);
    for (let i = 1; i <= 10; i++) {
      xdo('mousemove', String(from.x + 500 + i * 12), String(from.y + 18 + i * 9));
      await sleep(40);
    }
    xdo('mouseup', '1');
    await sleep(600);
    const moved = geometry(id);
    assert.ok(
      Math.abs(moved.x - from.x - 120) <= 12 && Math.abs(moved.y - from.y - 90) <= 12,
      `moved by 120,90: ${JSON.stringify({ from, moved })}`,
    );

    // The same gesture starting on the station icon, which is exempt from dragging, moves nothing.
    const c = await browser.execute(() => {
      const r = document.querySelector('.title-bar .title-icon').getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
    });
    const g = geometry(id);
    xdo('mousemove', String(g.x + c.x), String(g.y + c.y));
    await sleep(150);
    xdo('mousedown', '1');
    xdo('mousemove', String(g.x + c.x - 100), String(g.y + c.y + 60));
    await sleep(200);
    xdo('mouseup', '1');
    await sleep(400);
    const after = geometry(id);
    assert.equal(after.x, g.x);
    assert.equal(after.y, g.y);
  });

  test('Close hides the window and the document lives on', async () => {
    const id = windowId();
    const c = await buttonCentre('Close');
    await clickAt(id, c.x, c.y);
    await waitInPage(browser, () => document.visibilityState === 'hidden', { message: 'hidden after close' });
    assert.equal(mapped(id), false);
    assert.equal(await browser.execute(() => typeof window.__sunavella), 'object');
  });
});

describe('theme', () => {
  test('the theme switch changes the root class and survives Quit and a new start', async () => {
    await app.stop();
    const recorder = exitRecordingBinary();
    await start({ binary: recorder.binary });
    mainWindow = null;
    const theme = () => browser.execute(() => document.documentElement.className);
    assert.match(await theme(), /theme-dark/);
    await browser.execute(() => document.querySelector('.theme-switch').click());
    await waitInPage(browser, () => document.documentElement.classList.contains('theme-light'), { message: 'light theme' });
    assert.equal(await quitByKeyboard(display.display, recorder), 0);
    await app.stop();
    await start();
    mainWindow = null;
    await waitInPage(browser, () => document.documentElement.classList.contains('theme-light'), {
      message: 'light theme after the new start',
    });
    assert.doesNotMatch(await theme(), /theme-dark/);
  });
});
