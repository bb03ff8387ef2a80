// What the heart promises is what the next start finds, in the real app: a
// like made while the store's folder takes no file (chattr +i stops even
// root, as a full disk stops a write) shows the notice beside the heart,
// leaves the heart as it was and the store file whole, and is kept once
// there is room again; and likes made in the main window and in the mini
// player at nearly the same moment are both kept across a restart (the host
// is the list's one writer).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { displayAndStationForFile, startApp, switchTo, tempDataHome, waitInPage } from '../support/app.mjs';
import { until } from '../support/wait.mjs';

const NOTICE = "Couldn't save \u2014 the disk may be full";

let display, station;

displayAndStationForFile((shared) => ({ display, station } = shared));

const dataDir = (dataHome) => join(dataHome, 'data', 'com.sunavellafm.desktop');
const storeFile = (dataHome) => join(dataDir(dataHome), 'sunavella-storage.json');
const storedText = (dataHome) => (existsSync(storeFile(dataHome)) ? readFileSync(storeFile(dataHome), 'utf8') : null);
const storedLiked = (dataHome) => {
  try {
    const value = JSON.parse(storedText(dataHome)).sunavella_liked_tracks;
    return value === undefined ? [] : JSON.parse(value);
  } catch {
    return [];
  }
};

function immutable(dir, on) {
  const r = spawnSync('chattr', [on ? '+i' : '-i', dir], { encoding: 'utf8' });
  return r.status === 0 ? null : r.stderr || r.error?.message || `chattr exited with ${r.status}`;
}

async function launch(dataHome) {
  const app = await startApp({ display: display.display, stationOrigin: station.origin, dataHome });
  await waitInPage(app.browser, () => !!document.querySelector('.player-like') && !!window.electronAPI, {
    message: 'the heart in the player bar',
  });
  return app;
}

const heart = (browser, selector) =>
  browser.execute((s) => {
    const el = document.querySelector(s);
    return el
      ? {
          pressed: el.getAttribute('aria-pressed'),
          notice: el.parentElement.querySelector('.like-save-failed')?.textContent ?? null,
          besideHeart: el.nextElementSibling?.classList.contains('like-save-failed') ?? false,
        }
      : null;
  }, selector);

describe('a like is only shown as kept once it is stored', () => {
  let app,
    dataHome,
    locked = false;

  before(async () => {
    dataHome = tempDataHome();
    app = await launch(dataHome);
  });

  after(async () => {
    if (locked) immutable(dataDir(dataHome), false);
    await app?.stop();
  });

  test('a store folder that takes no file: the notice beside the heart, the heart unpressed, the file whole; room again: kept', async (t) => {
    const browser = app.browser;
    // Something stored before, which must survive the failed write.
    await browser.execute(() => window.electronAPI.setItem('sunavella_probe', 'before'));
    await until('the probe in the store file', () => storedText(dataHome)?.includes('sunavella_probe'));
    const before = storedText(dataHome);

    const why = immutable(dataDir(dataHome), true);
    if (why) return t.skip(`the file system takes no immutable flag: ${why}`);
    locked = true;
    await browser.execute(() => document.querySelector('.player-like').click());
    await waitInPage(browser, (text) => document.querySelector('.like-save-failed')?.textContent === text, {
      message: 'the notice beside the heart',
      args: [NOTICE],
      timeout: 5000,
    });
    assert.deepEqual(await heart(browser, '.player-like'), { pressed: 'false', notice: NOTICE, besideHeart: true });
    assert.equal(storedText(dataHome), before, 'the store file as it was');
    // The generic store says so too.
    const answer = await browser.executeAsync((done) =>
      window.electronAPI.setItem('sunavella_probe', 'after').then(
        () => done('kept'),
        (e) => done(`refused: ${e}`),
      ),
    );
    assert.match(answer, /^refused: /);

    assert.equal(immutable(dataDir(dataHome), false), null);
    locked = false;
    await browser.execute(() => document.querySelector('.player-like').click());
    await waitInPage(browser, () => document.querySelector('.player-like')?.getAttribute('aria-pressed') === 'true', {
      message: 'the heart pressed',
      timeout: 5000,
    });
    const title = await browser.execute(() => window.__sunavella?.radio.getState().nowPlaying?.title ?? null);
    const liked = await until('the like in the store file', () => (storedLiked(dataHome).length === 1 ? storedLiked(dataHome) : null));
    if (title !== null) assert.equal(liked[0].title, title);
    assert.equal(JSON.parse(storedText(dataHome)).sunavella_probe, 'before');
  });
});

describe('the main window and the mini player like at nearly the same moment', () => {
  let app, dataHome;

  before(async () => {
    dataHome = tempDataHome();
    app = await launch(dataHome);
  });

  after(async () => {
    await app?.stop();
  });

  test('both likes are kept, both windows show both, and a restart finds both', async () => {
    let browser = app.browser;
    // The main window likes a recent track, the mini player the one on air.
    await browser.execute(() => window.__sunavella.prefs.getState().setActiveTab('history'));
    const recent = await until('a recent track other than the one on air', () =>
      browser.execute(() => {
        const onAir = window.__sunavella.radio.getState().nowPlaying?.title;
        const rows = [...document.querySelectorAll('.history-row')];
        const i = rows.findIndex((r) => r.querySelector('.history-title')?.textContent !== onAir && r.querySelector('.like-button'));
        return i < 0 ? null : { index: i, title: rows[i].querySelector('.history-title').textContent };
      }),
    );
    const onAir = await browser.execute(() => window.__sunavella.radio.getState().nowPlaying.title);
    await browser.execute(() => window.electronAPI.openMiniPlayer());
    await switchTo(browser, 'mini');
    await waitInPage(browser, () => !!document.querySelector('.mini-like'), { message: 'the heart in the mini player' });

    // Both clicks at one moment of the wall clock, each in its own window.
    const at = Date.now() + 1500;
    await browser.execute((when) => {
      setTimeout(() => document.querySelector('.mini-like').click(), when - Date.now());
    }, at);
    await switchTo(browser, 'main');
    await browser.execute(
      (when, index) => {
        setTimeout(() => document.querySelectorAll('.history-row')[index].querySelector('.like-button').click(), when - Date.now());
      },
      at,
      recent.index,
    );

    const both = [onAir, recent.title].sort();
    const titles = () =>
      storedLiked(dataHome)
        .map((t) => t.title)
        .sort();
    await until('both likes in the store file', () => JSON.stringify(titles()) === JSON.stringify(both), 10000);
    // Each window shows the list the host relays: the main window's Liked
    // list has the mini player's like too, whichever came first.
    await switchTo(browser, 'main');
    await browser.execute(() => document.querySelector('#history-tab-liked').click());
    const shown = await until("both in the main window's Liked list", async () => {
      const rows = await browser.execute(() =>
        [...document.querySelectorAll('.liked-row .history-title')].map((e) => e.textContent).sort(),
      );
      return JSON.stringify(rows) === JSON.stringify(both) ? rows : null;
    });
    assert.deepEqual(shown, both);
    await switchTo(browser, 'mini');
    await waitInPage(browser, () => document.querySelector('.mini-like')?.getAttribute('aria-pressed') === 'true', {
      message: "the mini player's heart pressed",
      timeout: 5000,
    });

    await app.stop();
    app = await launch(dataHome);
    browser = app.browser;
    await browser.execute(() => window.__sunavella.prefs.getState().setActiveTab('history'));
    await waitInPage(browser, () => !!document.querySelector('#history-tab-liked'), { message: 'the History lists' });
    await browser.execute(() => document.querySelector('#history-tab-liked').click());
    const listed = await until('both in the Liked list after the restart', async () => {
      const rows = await browser.execute(() =>
        [...document.querySelectorAll('.liked-row .history-title')].map((e) => e.textContent).sort(),
      );
      return rows.length === 2 ? rows : null;
    });
    assert.deepEqual(listed, both);
  });
});
