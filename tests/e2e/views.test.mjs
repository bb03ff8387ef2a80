// The tab views in the real app: the schedule page comes from the station
// server and cannot reach the host; outside links reach the URL opener; the
// start-at-login switch writes and removes the autostart entry.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startStation } from '../support/station.mjs';
import { startDisplay } from '../support/display.mjs';
import { recordingUrlOpener, startApp, tempDataHome, waitInPage } from '../support/app.mjs';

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
  await waitInPage(browser, () => !!document.querySelector('.sidebar') && !!window.electronAPI, { message: 'the main layout' });
});

after(async () => {
  await app?.stop();
  await station?.stop();
  await display?.stop();
});

const opened = () => (opener.text() ? opener.text().trim().split('\n') : []);

/** Clicks the first button whose text (trimmed) is exactly `text`; throws when there is none. */
const clickButton = (text) =>
  browser.execute((text) => {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
    if (!button) throw new Error(`no button "${text}"`);
    button.click();
  }, text);

const untilOpened = async (url) => {
  const deadline = Date.now() + 5000;
  while (!opened().includes(url)) {
    if (Date.now() > deadline) throw new Error(`${url} was not opened; opened: ${JSON.stringify(opened())}`);
    await sleep(100);
  }
};

describe('schedule', () => {
  test('the schedule page loads from the station server and cannot reach the host', async () => {
    await clickButton('Schedule');
    await waitInPage(browser, () => !!document.querySelector('iframe'), { message: 'the schedule frame' });
    const src = await browser.execute(() => document.querySelector('iframe').src);
    assert.equal(new URL(src).origin, station.origin);

    const frame = await browser.$('iframe');
    await browser.switchFrame(frame);
    try {
      await waitInPage(browser, () => document.readyState === 'complete' && document.body.innerText.length > 0, {
        message: 'the schedule page',
      });
      const reach = await browser.executeAsync((done) => {
        const found = { post: typeof window.__sunavellaPost, bridge: typeof window.electronAPI };
        const handler = window.webkit?.messageHandlers?.sunavella;
        if (!handler) return done({ ...found, handler: 'absent' });
        handler.postMessage('{"kind":"invoke","cmd":"get_platform","args":{}}').then(
          (answer) => done({ ...found, handler: `answered ${answer}` }),
          (error) => done({ ...found, handler: `refused: ${error?.message}` }),
        );
      });
      assert.equal(reach.post, 'undefined');
      assert.equal(reach.bridge, 'undefined');
      assert.match(reach.handler, /^(absent|refused)/);
    } finally {
      await browser.switchFrame(null);
    }
  });

  test('"Open in Browser" hands the website\'s schedule to the URL opener', async () => {
    // The station's addresses are moved onto the demo station, the website too.
    await clickButton('Open in Browser');
    await untilOpened(`${station.origin}#schedule`);
  });
});

describe('sidebar links', () => {
  test('the social links reach the URL opener', async () => {
    await clickButton('Website');
    await untilOpened(station.origin);
    for (const label of ['Facebook', 'Instagram', 'Android App', 'Hosting By']) {
      const before = opened().length;
      await clickButton(label);
      const deadline = Date.now() + 5000;
      while (opened().length === before) {
        if (Date.now() > deadline) throw new Error(`${label} opened nothing`);
        await sleep(100);
      }
      assert.match(opened().at(-1), /^https:\/\//, label);
    }
  });
});

describe('settings', () => {
  test('Start with System writes and removes the autostart entry', async () => {
    const entry = join(dataHome, 'config/autostart/com.sunavellafm.desktop.desktop');
    await clickButton('Settings');
    await waitInPage(browser, () => !!document.querySelector('.st-switch'), { message: 'the settings view' });
    assert.equal(existsSync(entry), false);

    await browser.execute(() => document.querySelector('.st-switch').click());
    await waitInPage(browser, () => document.querySelector('.st-switch').classList.contains('st-switch-on'), { message: 'switch on' });
    assert.equal(existsSync(entry), true);
    assert.match(readFileSync(entry, 'utf8'), /^Exec=.*sunavella-fm.* --hidden$/m);

    await browser.execute(() => document.querySelector('.st-switch').click());
    await waitInPage(browser, () => !document.querySelector('.st-switch').classList.contains('st-switch-on'), { message: 'switch off' });
    assert.equal(existsSync(entry), false);
  });
});
