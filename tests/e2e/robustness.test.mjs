// The real player where the host could hang, refuse to start or go blank: a
// website that accepts requests and never answers, a data directory that
// cannot be made, the leftovers of a killed store write, and a document
// that reloads while subscribed to events.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { displayAndStationForFile, runInPage, startApp, tempDataHome, waitInPage } from '../support/app.mjs';
import { neverAnswer, startStationProxy } from '../support/station-proxy.mjs';
import { until } from '../support/wait.mjs';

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
      const lines = app.output().split('\n').filter((l) => l.startsWith('Sunavella FM: cannot create '));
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
