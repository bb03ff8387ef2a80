// The page ↔ host contract in the real app: commands, events, the store file,
// the fetch relay, window operations, the login item, the URL opener, and that
// nothing but the UI's own top frame reaches the host.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startStation } from '../support/station.mjs';
import { startDisplay, x11 } from '../support/display.mjs';
import { recordingUrlOpener, runInPage, startApp, tempDataHome, waitInPage } from '../support/app.mjs';

let display, station, app, browser, dataHome, opener;

before(async () => {
  display = await startDisplay();
  station = await startStation();
  dataHome = tempDataHome();
  opener = recordingUrlOpener(dataHome);
  app = await startApp({
    display: display.display,
    stationOrigin: station.origin,
    dataHome,
    env: { SUNAVELLA_URL_OPENER: opener.program },
  });
  browser = app.browser;
  await waitInPage(browser, () => !!window.electronAPI && window.electronAPI.getPlatform() !== undefined, { message: 'the bridge' });
});

after(async () => {
  await app?.stop();
  await station?.stop();
  await display?.stop();
});

const inPage = (fn, ...args) => runInPage(browser, fn, ...args);

const windowId = () =>
  x11(display.display, 'xdotool', ['search', '--name', '^Sunavella FM \u2014 The Sound of Stillness$']).trim().split('\n')[0];

describe('commands and events', () => {
  test('the platform is linux', async () => {
    await waitInPage(browser, () => window.electronAPI.getPlatform() === 'linux', { message: 'platform' });
    assert.equal((await inPage(() => window.electronAPI.platform)).value, 'linux');
  });

  test('relayed texts reach the listener byte for byte', async () => {
    const payloads = [
      'togglePlay-not',
      '',
      'not json {',
      '"quoted" \\back\\slash',
      'é 日本 \u2028\u2029',
      '</script><script>window.hacked=1</script>',
      "');window.hacked=1;('",
      'before\u0000after',
      '\u0000',
    ];
    const got = await inPage(async (payloads) => {
      const api = window.electronAPI;
      const seen = [];
      // The page's own engine relays its state on the same event now and then
      // (a new track, say): those snapshots are not the test's.
      const ownSnapshot = (p) => {
        try {
          return Object.hasOwn(JSON.parse(p), 'isPlaying');
        } catch {
          return false;
        }
      };
      api.onRadioState((p) => ownSnapshot(p) || seen.push(p));
      await new Promise((r) => setTimeout(r, 300)); // the subscription is confirmed later
      for (const p of payloads) await api.broadcastRadioState(p);
      await new Promise((r) => setTimeout(r, 500));
      api.offRadioListeners();
      return { seen, hacked: window.hacked ?? null };
    }, payloads);
    assert.deepEqual(got.value, { seen: payloads, hacked: null });
  });

  test('unknown commands and bad arguments are refused with the name', async () => {
    const r = await inPage(() =>
      window.electronAPI.setItem('k', 5).then(
        () => 'resolved',
        (e) => `rejected: ${e.message}`,
      ),
    );
    assert.match(r.value, /^rejected: .*store_set/);
    assert.match(r.value, /`value`/);
  });

  test('the store answers and writes its file in the data directory', async () => {
    const r = await inPage(async () => {
      const api = window.electronAPI;
      const before = await api.getItem('volume-note');
      await api.setItem('volume-note', 'a "quoted" é\n');
      const during = await api.getItem('volume-note');
      const removedMissing = await api.removeItem('never-set');
      return { before, during, removedMissing };
    });
    assert.deepEqual(r.value, { before: null, during: 'a "quoted" é\n', removedMissing: true });
    const file = join(dataHome, 'data', 'com.sunavellafm.desktop', 'sunavella-storage.json');
    assert.equal(readFileSync(file, 'utf8'), '{\n  "volume-note": "a \\"quoted\\" é\\n"\n}');
  });

  test('the fetch relay reaches documents the page itself may not fetch', async () => {
    const r = await inPage(
      async (url) => ({
        relayed: await window.electronAPI.fetchJson(url),
        unreachable: await window.electronAPI.fetchJson('http://127.0.0.1:1/none.json'),
        notJson: await window.electronAPI.fetchJson(url.replace('/api/nowplaying/sunavella-fm', '/')),
      }),
      station.origin + '/api/nowplaying/sunavella-fm',
    );
    assert.equal(typeof r.value.relayed.now_playing.song.title, 'string');
    assert.equal(r.value.unreachable, null);
    assert.equal(r.value.notJson, null);
  });
});

describe('isolation', () => {
  test('a frame from the station server cannot reach the host or its events', async () => {
    await inPage(
      (origin) =>
        new Promise((resolve) => {
          const frame = document.createElement('iframe');
          frame.id = 'foreign';
          frame.src = origin + '/covers/1.svg';
          frame.onload = resolve;
          document.body.appendChild(frame);
        }),
      station.origin,
    );
    const frame = await browser.$('#foreign');
    await browser.switchFrame(frame);
    try {
      const seen = await browser.executeAsync((done) => {
        const parentBridge = (() => {
          try {
            return typeof window.parent.electronAPI;
          } catch {
            return 'blocked';
          }
        })();
        const report = (invoke) =>
          done({ invoke, post: typeof window.__sunavellaPost, dispatch: typeof window.__sunavellaDispatch, parentBridge });
        // The handler is visible here, but a message without the UI's token is refused.
        const handler = window.webkit?.messageHandlers?.sunavella;
        if (!handler) return report('no handler');
        handler.postMessage('{"kind":"invoke","cmd":"request_radio_state"}').then(
          () => report('answered'),
          () => report('refused'),
        );
      });
      assert.deepEqual(seen, { invoke: 'refused', post: 'undefined', dispatch: 'undefined', parentBridge: 'blocked' });
    } finally {
      await browser.switchFrame(null);
      await browser.execute(() => document.getElementById('foreign').remove());
    }
  });
});

describe('security policy', () => {
  let outside;
  before(async () => {
    outside = await startStation();
  });
  after(() => outside?.stop());

  test('the document carries the policy for the effective station, and it blocks what it does not admit', async () => {
    const r = await inPage(
      async (origin, other) => {
        const meta = document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? '';
        const violations = [];
        window.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective), true);
        // Loads made by elements, so that the page's policy (not the test driver) decides.
        const tryImage = (url) =>
          new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve('loaded');
            img.onerror = () => resolve('refused');
            img.src = url;
          });
        const allowed = await tryImage(origin + '/covers/1.svg');
        // A live server the policy does not name: only the policy stands in the way.
        const elsewhere = await tryImage(other + '/covers/1.svg');
        const frame = document.createElement('iframe');
        frame.src = other + '/covers/1.svg';
        document.body.appendChild(frame);
        await new Promise((r) => setTimeout(r, 1000));
        frame.remove();
        return { meta, allowed, elsewhere, violations };
      },
      station.origin,
      outside.origin,
    );
    assert.match(r.value.meta, /^default-src 'self' asset:; /);
    assert.ok(r.value.meta.includes(`connect-src 'self' ${station.origin.replace('http:', 'https:')} ${station.origin}`), r.value.meta);
    assert.equal(r.value.allowed, 'loaded');
    assert.equal(r.value.elsewhere, 'refused');
    assert.ok(
      r.value.violations.some((d) => d.startsWith('img-src')),
      JSON.stringify(r.value.violations),
    );
    assert.ok(
      r.value.violations.some((d) => d.startsWith('frame-src')),
      JSON.stringify(r.value.violations),
    );
  });
});

describe('platform operations', () => {
  test('start at login writes and removes the autostart entry', async () => {
    const entry = join(dataHome, 'config', 'autostart', 'com.sunavellafm.desktop.desktop');
    const r = await inPage(async () => [await window.electronAPI.setAutoStart(true), await window.electronAPI.getAutoStart()]);
    assert.deepEqual(r.value, [true, true]);
    const text = readFileSync(entry, 'utf8');
    assert.match(text, /^Exec=.*sunavella-fm"? --hidden$/m);
    const off = await inPage(async () => [await window.electronAPI.setAutoStart(false), await window.electronAPI.getAutoStart()]);
    assert.deepEqual(off.value, [true, false]);
    assert.equal(existsSync(entry), false);
  });

  test('the URL opener takes web and mail addresses only, as one argument', async () => {
    const r = await inPage(async () => [
      // biome-ignore lint/suspicious/noTemplateCurlyInString: a shell's expansion, sent as it is
      await window.electronAPI.openExternal('https://sunavellafm.com/#schedule;rm${IFS}-rf${IFS}$HOME'),
      await window.electronAPI.openExternal('mailto:listener@example.org'),
      await window.electronAPI.openExternal('file:///etc/passwd'),
      await window.electronAPI.openExternal('javascript:alert(1)'),
      await window.electronAPI.openExternal('mailto:a@b?attach=/etc/passwd'),
      await window.electronAPI.openExternal('https://sunavellafm.com/\n--help'),
      await window.electronAPI.openExternal('http://user:pass@sunavellafm.com/'),
    ]);
    assert.deepEqual(r.value, [true, true, false, false, false, false, false]);
    for (let i = 0; i < 50 && !(opener.text().split('\n').length > 2); i++) await sleep(100);
    // One line per argument; the two opener processes may finish in either order.
    assert.deepEqual(opener.text().split('\n').sort(), [
      '',
      // biome-ignore lint/suspicious/noTemplateCurlyInString: a shell's expansion, received as it was sent
      'https://sunavellafm.com/#schedule;rm${IFS}-rf${IFS}$HOME',
      'mailto:listener@example.org',
    ]);
  });

  test('the window never navigates away: links and new windows go to the URL opener', async () => {
    const opened = opener.text;
    await browser.execute(() => {
      const a = document.createElement('a');
      a.id = 'outside-link';
      a.href = 'https://sunavellafm.com/from-a-link';
      a.textContent = 'outside';
      a.style.cssText = 'position:fixed;left:10px;top:10px;z-index:999';
      document.body.appendChild(a);
    });
    await (await browser.$('#outside-link')).click();
    await browser.execute(() => {
      const b = document.createElement('button');
      b.id = 'open-window';
      b.textContent = 'open';
      b.style.cssText = 'position:fixed;left:10px;top:40px;z-index:999';
      b.onclick = () => window.open('https://sunavellafm.com/from-window-open');
      document.body.appendChild(b);
    });
    await (await browser.$('#open-window')).click();
    for (let i = 0; i < 50 && !opened().includes('from-window-open'); i++) await sleep(100);
    assert.match(opened(), /^https:\/\/sunavellafm\.com\/from-a-link$/m);
    assert.match(opened(), /^https:\/\/sunavellafm\.com\/from-window-open$/m);
    assert.match(await browser.execute(() => location.href), /^app:\/\/localhost\//);

    // A script sending the page elsewhere gets the UI back.
    await browser.execute(() => {
      location.href = 'http://127.0.0.1:1/elsewhere';
    });
    await sleep(1500);
    await waitInPage(browser, () => location.href.startsWith('app://localhost/') && !!window.electronAPI, { message: 'the UI back' });
    assert.equal(opened().includes('elsewhere'), false);
  });

  test('minimise, maximise/restore and close act on the calling window', async () => {
    const id = windowId();
    const geometry = () => x11(display.display, 'xdotool', ['getwindowgeometry', id]);
    await inPage(() => window.electronAPI.maximizeWindow());
    await sleep(800);
    assert.equal((await inPage(() => window.electronAPI.isWindowMaximized())).value, true);
    assert.match(geometry(), /Geometry: 1920x10\d\d/);
    await inPage(() => window.electronAPI.maximizeWindow());
    await sleep(800);
    assert.equal((await inPage(() => window.electronAPI.isWindowMaximized())).value, false);
    assert.match(geometry(), /Geometry: 1280x800/);

    await inPage(() => window.electronAPI.minimizeWindow());
    await sleep(800);
    assert.match(x11(display.display, 'xwininfo', ['-id', id]), /Map State: IsUnMapped/);
    x11(display.display, 'xdotool', ['windowmap', id]);
    await sleep(500);

    await inPage(() => window.electronAPI.closeWindow());
    await waitInPage(browser, () => document.visibilityState === 'hidden', { message: 'hidden after close' });
    assert.equal(await browser.execute(() => typeof window.electronAPI), 'object', 'the document lives on');
  });
});
