// Programme reminders in the real app: "Coming up" in the Schedule tab lists
// the demo station's schedule above the embedded page, a bell keeps a
// reminder in the host's store, and at the lead chosen in Settings the host
// shows a desktop notification (recorded by a stand-in notification server
// on the test's own session bus) whose "Listen" starts the stream and shows
// the window. Broken schedule answers hide the list and nothing else.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { MAIN_TITLE, appWindows, startDisplay } from '../support/display.mjs';
import { startStation } from '../support/station.mjs';
import { inPage, startApp, tempDataHome, waitInPage } from '../support/app.mjs';
import { startSessionBus } from '../support/session-bus.mjs';
import { startNotificationServer } from '../support/notification-server.mjs';
import { until } from '../support/wait.mjs';

const SCHEDULE = '/api/station/sunavella-fm/schedule';

let display, station, bus, notifications, app, browser, dataHome;

before(async () => {
  display = await startDisplay();
  station = await startStation({ rotateSeconds: 3600 });
  bus = await startSessionBus();
  notifications = await startNotificationServer(bus.address);
  dataHome = tempDataHome();
  await launch();
});

async function launch() {
  app = await startApp({ display: display.display, stationOrigin: station.origin, dataHome, sessionBus: bus.address });
  browser = app.browser;
  await waitInPage(browser, () => !!document.querySelector('.sidebar') && !!window.electronAPI, { message: 'the main layout' });
}

after(async () => {
  await app?.stop();
  notifications?.stop();
  bus?.stop();
  await station?.stop();
  await display?.stop();
});

function explained(e) {
  e.message += `\n--- app output:\n${app?.output().slice(-3000)}`;
  return e;
}

const clickButton = (text) =>
  browser.execute((text) => {
    const button = [...document.querySelectorAll('button')].find(
      (b) => b.textContent.trim() === text || b.getAttribute('aria-label') === text,
    );
    if (!button) throw new Error(`no button "${text}"`);
    button.click();
  }, text);

/** Opens the Schedule tab afresh (it fetches the schedule each time it opens). */
async function openSchedule() {
  await clickButton('Settings');
  await waitInPage(browser, () => !document.querySelector('.coming-up') && !!document.querySelector('.st-view'), {
    message: 'the Settings tab',
  });
  await clickButton('Schedule');
  await waitInPage(browser, () => !!document.querySelector('iframe'), { message: 'the schedule frame' });
}

const rows = () =>
  browser.execute(() =>
    [...document.querySelectorAll('.coming-up-row')].map((r) => ({
      title: r.querySelector('.coming-up-title').textContent,
      when: r.querySelector('.coming-up-when').textContent,
      now: !!r.querySelector('.coming-up-now'),
      bell: r.querySelector('button')?.getAttribute('aria-label') ?? null,
      pressed: r.querySelector('button')?.getAttribute('aria-pressed') ?? null,
    })),
  );

/**
 * The listener chooses an action of a notification, as the desktop's server
 * reports it. (gdbus emit with --address sends before its connection is
 * registered, and the bus does not route that; --session waits for it.)
 */
function chooseAction(id, key) {
  const r = spawnSync(
    'gdbus',
    [
      'emit',
      '--session',
      '--object-path',
      '/org/freedesktop/Notifications',
      '--signal',
      'org.freedesktop.Notifications.ActionInvoked',
      `uint32 ${id}`,
      `'${key}'`,
    ],
    {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
      encoding: 'utf8',
      timeout: 10000,
    },
  );
  assert.equal(r.status, 0, r.stderr);
}

const scheduleRequests = async () => (await station.stats()).requests[SCHEDULE] ?? 0;

describe('coming up', () => {
  test('lists the station\'s next programmes above the embedded page, the one on air marked "On now"', async () => {
    await station.control({ reset: true });
    const asked = await scheduleRequests();
    await openSchedule();
    await waitInPage(browser, () => document.querySelectorAll('.coming-up-row').length > 0, { message: 'the Coming up rows' });
    assert.ok((await scheduleRequests()) > asked, 'the schedule was fetched when the tab opened');
    const url = (await station.stats()).lastUrls[SCHEDULE];
    assert.equal(url, `${SCHEDULE}?rows=10`);
    const list = await rows();
    assert.equal(list.length, 10);
    assert.deepEqual(
      list.filter((r) => r.now).map((r) => r.title),
      ['Morning Pirith'],
    );
    assert.equal(list[0].bell, 'Remind me: Morning Pirith');
    assert.ok(list.every((r) => r.pressed === 'false'));
    assert.match(list[1].when, /^(Today|Tomorrow) \d{1,2}:\d{2}/);
    // The list comes before the embedded page, which stays.
    const order = await browser.execute(() => {
      const list = document.querySelector('.coming-up');
      const frame = document.querySelector('.tab-frame-box');
      return !!(list.compareDocumentPosition(frame) & Node.DOCUMENT_POSITION_FOLLOWING);
    });
    assert.ok(order, 'Coming up above the embed');
  });

  for (const mode of ['503', 'notjson', 'empty']) {
    test(`a schedule answer "${mode}" hides the list and leaves the embedded page`, async () => {
      await station.control({ schedule: mode });
      const asked = await scheduleRequests();
      await openSchedule();
      await until('the schedule asked for', async () => (await scheduleRequests()) > asked, 5000);
      await sleep(500);
      const shown = await browser.execute(() => ({
        list: !!document.querySelector('.coming-up'),
        frame: !!document.querySelector('iframe.tab-frame'),
      }));
      assert.deepEqual(shown, { list: false, frame: true });
      await station.control({ reset: true });
    });
  }

  test('broken entries are skipped and markup in a title stays text', async () => {
    await station.control({ schedule: 'malformed' });
    await openSchedule();
    await waitInPage(browser, () => document.querySelectorAll('.coming-up-row').length > 0, { message: 'the good rows' });
    const list = await rows();
    assert.deepEqual(
      list.map((r) => r.title),
      ['Morning Pirith', '<img src=x onerror="window.__scheduleInjected=1">Evening <b>Talk</b>'],
    );
    const injected = await browser.execute(() => [
      window.__scheduleInjected ?? null,
      document.querySelectorAll('.coming-up img, .coming-up b').length,
    ]);
    assert.deepEqual(injected, [null, 0]);
    await station.control({ reset: true });
  });
});

describe('a reminder', () => {
  test('comes at the chosen lead with the programme and its time; "Listen" starts the stream and shows the window', async () => {
    try {
      // The default lead: 5 minutes before. The programme starts 5 min 8 s from now.
      await clickButton('Settings');
      await waitInPage(browser, () => !!document.querySelector('[role="radiogroup"][aria-label="Remind me"]'), { message: 'Remind me' });
      const lead = await browser.execute(
        () => document.querySelector('[role="radiogroup"][aria-label="Remind me"] [aria-checked="true"]').textContent,
      );
      assert.equal(lead, '5 min before');
      await station.control({ soon: { title: 'Evening Sutta', seconds: 5 * 60 + 8 } });
      await openSchedule();
      await waitInPage(browser, () => !!document.querySelector('button[aria-label="Remind me: Evening Sutta"]'), { message: 'the bell' });
      await browser.execute(() => document.querySelector('button[aria-label="Remind me: Evening Sutta"]').click());
      await waitInPage(
        browser,
        () => document.querySelector('button[aria-label="Remind me: Evening Sutta"]').getAttribute('aria-pressed') === 'true',
        { message: 'the bell pressed' },
      );
      const stored = await inPage(browser, () => window.electronAPI.getItem('reminders'));
      assert.equal(JSON.parse(stored).length, 1);

      // The window goes away; nothing plays yet.
      await inPage(browser, () => window.electronAPI.closeWindow());
      await until('the main window hidden', () => appWindows(display.display, MAIN_TITLE, { visible: true }).length === 0, 5000);
      const before = notifications.notifies().length;
      await sleep(3000);
      assert.equal(notifications.notifies().length, before, 'nothing before the lead');

      const notice = await until(
        'the reminder',
        () =>
          notifications
            .notifies()
            .slice(before)
            .find((n) => n.summary === 'Evening Sutta'),
        15000,
      );
      // The start in the local time, as the host's clock and this test's share it.
      const startsAt = new Date(JSON.parse(stored)[0].start * 1000);
      const hhmm = [startsAt.getHours(), startsAt.getMinutes()].map((n) => String(n).padStart(2, '0')).join(':');
      assert.equal(notice.body, `Starts at ${hhmm} on Sunavella FM`);
      assert.ok(notice.actions.includes('listen') && notice.actions.includes('Listen'), JSON.stringify(notice.actions));
      // Announced once, then forgotten: the bell comes up again.
      await waitInPage(
        browser,
        () => document.querySelector('button[aria-label="Remind me: Evening Sutta"]')?.getAttribute('aria-pressed') === 'false',
        { message: 'the bell released' },
      );
      await sleep(1500);
      assert.equal(notifications.notifies().filter((n) => n.summary === 'Evening Sutta').length, 1);

      // A click on the notification itself only brings the window back.
      chooseAction(notice.id, 'default');
      await until(
        'the main window shown by the click',
        () => appWindows(display.display, MAIN_TITLE, { visible: true }).length === 1,
        5000,
      );
      assert.equal(await browser.execute(() => window.__sunavella.radio.getState().isPlaying), false);
      await inPage(browser, () => window.electronAPI.closeWindow());
      await until('the main window hidden again', () => appWindows(display.display, MAIN_TITLE, { visible: true }).length === 0, 5000);

      const streamsBefore = (await station.stats()).streamLog.length;
      chooseAction(notice.id, 'listen');
      await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing after Listen', timeout: 20000 });
      await until('the main window shown', () => appWindows(display.display, MAIN_TITLE, { visible: true }).length === 1, 5000);
      assert.ok((await station.stats()).streamLog.length > streamsBefore, 'the stream was requested');
      await inPage(browser, () => window.__sunavella.radio.getState().togglePlay());
    } catch (e) {
      throw explained(e);
    }
  });
});

describe('reminders kept', () => {
  test('a reminder set before a restart still comes', async () => {
    try {
      await station.control({ reset: true });
      await station.control({ soon: { title: 'Night Chanting', seconds: 5 * 60 + 25 } });
      await openSchedule();
      await waitInPage(browser, () => !!document.querySelector('button[aria-label="Remind me: Night Chanting"]'), { message: 'the bell' });
      await browser.execute(() => document.querySelector('button[aria-label="Remind me: Night Chanting"]').click());
      await until(
        'the reminder stored',
        async () => JSON.parse((await inPage(browser, () => window.electronAPI.getItem('reminders'))) ?? '[]').length === 1,
        5000,
      );
      await app.stop();
      await launch();
      await until('the reminder after the restart', () => notifications.notifies().find((n) => n.summary === 'Night Chanting'), 40_000);
      // Once announced it is gone from the store.
      await until('forgotten', async () => (await inPage(browser, () => window.electronAPI.getItem('reminders'))) === '[]', 5000);
    } catch (e) {
      throw explained(e);
    }
  });
});
