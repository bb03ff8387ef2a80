// The wake-up alarm in the real app, heard on a PulseAudio null sink: set in
// Settings for the coming minute, it starts the stream with the window hidden
// (MPRIS says Playing) and the sound rises from silence; with the stream
// refused, a chime is heard instead after 10 seconds, and a stop ends it.
// The alarm's time is whole minutes of the local clock, so each test waits
// for the next minute to come (a minute at most).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { MAIN_TITLE, appWindows, startDisplay } from '../support/display.mjs';
import { STREAM_PATH as STREAM, startStation } from '../support/station.mjs';
import { inPage, startApp, tempDataHome, waitInPage } from '../support/app.mjs';
import { startSessionBus } from '../support/session-bus.mjs';
import { startNotificationServer } from '../support/notification-server.mjs';
import { startPulse } from '../support/pulse.mjs';
import { until } from '../support/wait.mjs';

let display, station, bus, notifications, pulse, app, browser;

before(async () => {
  display = await startDisplay();
  station = await startStation({ rotateSeconds: 3600 });
  bus = await startSessionBus();
  notifications = await startNotificationServer(bus.address);
  pulse = await startPulse();
  app = await startApp({
    display: display.display,
    stationOrigin: station.origin,
    dataHome: tempDataHome(),
    sessionBus: bus.address,
    env: { ...pulse.env },
  });
  browser = app.browser;
  await waitInPage(browser, () => !!document.querySelector('.sidebar') && !!window.electronAPI, { message: 'the main layout' });
});

after(async () => {
  await app?.stop();
  await pulse?.stop();
  notifications?.stop();
  bus?.stop();
  await station?.stop();
  await display?.stop();
});

function explained(e) {
  e.message += `\n--- app output:\n${app?.output().slice(-3000)}`;
  return e;
}

const pad = (n) => String(n).padStart(2, '0');

/** The next whole minute at least 12 s away, as the local clock writes it, and when it comes. */
function comingMinute() {
  const at = new Date();
  at.setSeconds(0, 0);
  at.setMinutes(at.getMinutes() + 1);
  if (at.getTime() - Date.now() < 12_000) at.setMinutes(at.getMinutes() + 1);
  return { text: `${pad(at.getHours())}:${pad(at.getMinutes())}`, at: at.getTime() };
}

const mainShown = () => appWindows(display.display, MAIN_TITLE, { visible: true }).length === 1;

/** Sets the alarm in Settings as the listener would: switched on, at `time`, every day. */
async function setAlarm(time, on = true) {
  await browser.execute(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Settings').click());
  await waitInPage(browser, () => !!document.querySelector('[role="switch"][aria-label="Wake-up alarm"]'), { message: 'the alarm card' });
  await browser.execute((time) => {
    const input = document.querySelector('input[aria-label="Alarm time"]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, time);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, time);
  const sw = async () =>
    browser.execute(() => document.querySelector('[role="switch"][aria-label="Wake-up alarm"]').getAttribute('aria-checked'));
  if ((await sw()) !== String(on))
    await browser.execute(() => document.querySelector('[role="switch"][aria-label="Wake-up alarm"]').click());
  await until(
    'the alarm stored',
    async () => {
      const stored = JSON.parse((await inPage(browser, () => window.electronAPI.getItem('alarm'))) ?? 'null');
      return stored && stored.on === on && stored.time === time;
    },
    5000,
  );
}

async function hideMain() {
  await inPage(browser, () => window.electronAPI.closeWindow());
  await until('the main window hidden', () => !mainShown(), 5000);
}

const playerStatus = () => bus.playerctl(['status']).stdout.trim();

async function stopPlaying() {
  bus.playerctl(['stop']);
  await until('stopped', () => playerStatus() !== 'Playing', 10000);
}

describe('wake-up alarm', () => {
  test('at its time the stream starts with the window hidden, rising from silence', async () => {
    try {
      await station.control({ reset: true });
      const { text, at } = comingMinute();
      await setAlarm(text);
      const note = await browser.execute(() => document.querySelector('.alarm-note')?.textContent ?? null);
      assert.equal(note, `The computer must be awake at ${text} for the alarm to ring`);
      await hideMain();
      assert.notEqual(playerStatus(), 'Playing');
      const quiet = await pulse.listen(0.5);
      assert.ok(quiet.rms < 0.001, `silent before the alarm: ${quiet.rms}`);

      await until('the alarm time', () => Date.now() >= at, 80_000, 200);
      await until('MPRIS says Playing', () => playerStatus() === 'Playing', 15_000, 200);
      await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'the page plays', timeout: 15000 });
      assert.equal(mainShown(), false, 'the window stays hidden');
      const volume = await browser.execute(() => window.__sunavella.radio.getState().volume);
      assert.equal(volume, 0.6, "the alarm's own volume");
      // Rising: the first seconds are far quieter than half a minute on.
      const early = await pulse.listen(1);
      await until('half a minute in', () => Date.now() >= at + 32_000, 40_000, 200);
      const later = await pulse.listen(1);
      assert.ok(later.rms > 0.01, `heard half a minute on: ${later.rms}`);
      assert.ok(later.rms > early.rms * 3, `rising: ${early.rms} then ${later.rms}`);
      await stopPlaying();
      await setAlarm(text, false);
    } catch (e) {
      throw explained(e);
    }
  });

  test('with the stream refused a chime is heard after 10 s; a stop ends it', async () => {
    try {
      await station.control({ stream: 'refuse' });
      const { text, at } = comingMinute();
      await setAlarm(text);
      const asked = async () => (await station.stats()).requests[STREAM] ?? 0;
      const askedBefore = await asked();
      await until('the alarm time', () => Date.now() >= at, 80_000, 200);
      await until('the alarm asks for the stream', async () => (await asked()) > askedBefore, 10_000);
      // Nothing heard for the first seconds.
      const before = await pulse.listen(1);
      assert.ok(before.rms < 0.001, `nothing before the chime: ${before.rms}`);
      await until('10 s after the alarm', () => Date.now() >= at + 11_500, 20_000, 100);
      const chime = await pulse.listen(2);
      assert.ok(chime.rms > 0.01, `the chime heard: ${JSON.stringify(chime)}`);
      assert.ok(
        [523, 659].some((f) => Math.abs(chime.frequency - f) < 15),
        `a chime's pitch: ${chime.frequency}`,
      );
      bus.playerctl(['stop']);
      await sleep(1500);
      const after = await pulse.listen(2);
      assert.ok(after.rms < 0.001, `quiet after the stop: ${after.rms}`);
      await station.control({ reset: true });
    } catch (e) {
      throw explained(e);
    }
  });
});
