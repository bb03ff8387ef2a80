// The light mode in the real app, from its three sources: the desktop's
// reduced-motion setting (GTK's gtk-enable-animations in a settings file
// under the test's XDG_CONFIG_HOME, which WebKitGTK turns into the page's
// prefers-reduced-motion), the Settings view's "Motion" choice, and the
// desktop's power saver (a stand-in power-profiles-daemon on a private bus
// that the app takes for its system bus), in the main window and the mini
// player. One launch of the app.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay } from '../support/display.mjs';
import { startStation } from '../support/station.mjs';
import { inPage, startApp, switchTo, tempDataHome, waitInPage } from '../support/app.mjs';
import { startSessionBus } from '../support/session-bus.mjs';
import { startPowerProfiles } from '../support/power-profiles.mjs';
import { until } from '../support/wait.mjs';

let display, station, systemBus, power, app, browser;

/** What the page shows of the light mode now. */
const look = () =>
  browser.execute(() => {
    const root = document.documentElement;
    const dot = document.querySelector('.animate-pulse, .mini-live-dot');
    return {
      desktopReduced: matchMedia('(prefers-reduced-motion: reduce)').matches,
      light: root.classList.contains('motion-reduced'),
      dotAnimation: dot ? getComputedStyle(dot).animationName : null,
      themeTransition: getComputedStyle(document.body).transitionDuration,
    };
  });

const waitLight = (light, message) =>
  waitInPage(browser, (want) => document.documentElement.classList.contains('motion-reduced') === want, {
    args: [light],
    message,
    timeout: 10000,
  });

async function chooseMotion(label) {
  const choice = await browser.$(`//*[@role="radiogroup" and @aria-label="Motion"]//button[normalize-space()="${label}"]`);
  await choice.click();
  await waitInPage(
    browser,
    (text) => {
      const on = document.querySelector('[aria-label="Motion"] [aria-checked="true"]');
      return on?.textContent === text;
    },
    { args: [label], message: `"${label}" chosen` },
  );
}

describe('the light mode', () => {
  before(async () => {
    display = await startDisplay();
    station = await startStation();
    systemBus = await startSessionBus(); // a private bus, offered to the app as its system bus
    power = await startPowerProfiles(systemBus.address, 'balanced');
    const dataHome = tempDataHome();
    // The desktop asks for less motion.
    mkdirSync(join(dataHome, 'config/gtk-3.0'), { recursive: true });
    writeFileSync(join(dataHome, 'config/gtk-3.0/settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
    app = await startApp({
      display: display.display,
      stationOrigin: station.origin,
      dataHome,
      env: { DBUS_SYSTEM_BUS_ADDRESS: systemBus.address },
    });
    browser = app.browser;
    await waitInPage(browser, () => document.querySelector('.np-live-dot'), { message: 'the Now Playing view' });
  });

  after(async () => {
    await app?.stop();
    power?.stop();
    systemBus?.stop();
    await station?.stop();
    await display?.stop();
  });

  test('follows the desktop: its setting reaches the page, which stills the live marks and the notices', async () => {
    const now = await look();
    assert.equal(now.desktopReduced, true, 'gtk-enable-animations=false reaches prefers-reduced-motion');
    assert.equal(now.light, true);
    assert.equal(now.dotAnimation, 'none', 'the live dot stands still');
    assert.equal(now.themeTransition, '0s', 'the theme changes at once');
    // The demo station's notices: one at a time, standing, no moving line.
    await waitInPage(browser, () => document.querySelector('.np-notice')?.textContent, { message: 'a notice standing still' });
    assert.equal(await browser.execute(() => document.querySelector('.marquee-text')), null);
  });

  test('the Settings choice "Motion" overrides the desktop both ways and is kept', async () => {
    await inPage(browser, () => window.__sunavella.prefs.getState().setActiveTab('settings'));
    await chooseMotion('Full');
    await waitLight(false, 'full motion');
    await inPage(browser, () => window.__sunavella.prefs.getState().setActiveTab('home'));
    await waitInPage(
      browser,
      () => document.querySelector('.np-live-dot') && getComputedStyle(document.querySelector('.np-live-dot')).animationName === 'pulse',
      {
        message: 'the live dot pulsing again',
      },
    );
    // The notices come with the feed, loaded again on each visit of the tab.
    await waitInPage(browser, () => document.querySelector('.marquee-text'), { message: 'the notices line moving again' });
    assert.equal(await browser.execute(() => document.querySelector('.np-notice')), null);
    assert.equal(await browser.execute(() => localStorage.getItem('sunavella_motion')), 'full');

    await inPage(browser, () => window.__sunavella.prefs.getState().setActiveTab('settings'));
    await chooseMotion('Reduced');
    await waitLight(true, 'reduced by choice');
    await chooseMotion('Follow the desktop');
    assert.equal((await look()).light, true, 'the desktop still asks');
  });

  test('the power saver makes both windows light whatever was chosen, and its end brings all back', async () => {
    await inPage(browser, () => window.__sunavella.prefs.getState().setActiveTab('settings'));
    await chooseMotion('Full');
    await waitLight(false, 'full motion');
    assert.equal(await inPage(browser, () => window.electronAPI.getPowerSaver()), false);

    await power.set('power-saver');
    await waitLight(true, 'light under the power saver');
    assert.equal(await inPage(browser, () => window.electronAPI.getPowerSaver()), true);

    // The mini player, opened now, asks the host and is light at once.
    await inPage(browser, () => window.electronAPI.openMiniPlayer());
    await switchTo(browser, 'mini');
    await waitLight(true, 'the mini player light');
    await waitInPage(browser, () => getComputedStyle(document.querySelector('.mini-live-dot')).animationName === 'none', {
      message: "the mini player's live dot still",
    });
    // And follows the end of it while open.
    await power.set('balanced');
    await waitLight(false, 'the mini player in full motion');
    await power.set('power-saver');
    await waitLight(true, 'the mini player light again');
    // Closed from the main page: a script run in a page that goes away with
    // its window may never answer the driver.
    await switchTo(browser, 'main');
    await inPage(browser, () => window.electronAPI.closeMiniPlayer());
    await until('one window handle', async () => (await browser.getWindowHandles()).length === 1);
    await waitLight(true, 'the main window light');
    await power.set('performance');
    await waitLight(false, 'full motion after the power saver');
  });
});
