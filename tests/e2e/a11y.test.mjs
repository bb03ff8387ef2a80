// Accessibility in the real app under Xvfb + openbox, through WebKitWebDriver:
// axe-core once on the home view as WebKitGTK draws it, then the keyboard
// table with real key presses from the X server (xdotool), each checked where
// it shows: a stream request at the demo station, the engine's mute and
// volume and the media element's, the window hidden, the process ended with
// exit code 0, the mini player closed.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { MAIN_TITLE, MINI_TITLE, activate, appWindows, mapState as mapStateOn, pressIn as pressInOn, x11 } from '../support/display.mjs';
import {
  axeViolationsInApp,
  displayAndStationForFile,
  exitRecordingBinary,
  inPage,
  quitByKeyboard,
  startApp,
  switchTo,
  waitInPage,
} from '../support/app.mjs';
import { axeVerdict, describeContrast, describeViolations } from '../support/browser.mjs';
import { STREAM_PATH } from '../support/station.mjs';
import { until } from '../support/wait.mjs';

let display, station;

displayAndStationForFile((shared) => ({ display, station } = shared));

// --- X11 side --------------------------------------------------------------

const xtool = (command, ...args) => x11(display.display, command, args);

const findWindow = (title) => appWindows(display.display, title)[0] ?? null;
const mapState = (id) => mapStateOn(display.display, id);

const pressIn = (id, ...keys) => pressInOn(display.display, id, ...keys);

// --- WebDriver side -------------------------------------------------------------

const player = () => {
  const s = window.__sunavella.radio.getState();
  return {
    isPlaying: s.isPlaying,
    isLoading: s.isLoading,
    isMuted: s.isMuted,
    volume: s.volume,
    elementVolume: s.player ? Math.round(s.player.volume * 100) / 100 : null,
    slider: document.querySelector('.player-volume')?.getAttribute('aria-valuetext'),
    muteName: document.querySelector('.player-mute')?.getAttribute('aria-label'),
    playName: document.querySelector('.player-play')?.getAttribute('aria-label'),
    live: document.querySelector('.player-bar [role="status"]')?.textContent,
  };
};

const streamRequests = async () => (await station.stats()).requests[STREAM_PATH] ?? 0;

async function startMain(options = {}) {
  const app = await startApp({ display: display.display, stationOrigin: station.origin, ...options });
  await waitInPage(app.browser, () => !!document.querySelector('.player-bar') && !!window.electronAPI, { message: 'the player bar' });
  const id = await until('the main window', () => findWindow(MAIN_TITLE));
  return { app, browser: app.browser, id };
}

// -------------------------------------------------------------------------------

describe('axe-core in the real app', () => {
  test('the home view, as WebKitGTK draws it, has no critical or serious violation', async () => {
    await station.control({ reset: true });
    const { app, browser } = await startMain();
    try {
      await waitInPage(
        browser,
        () => document.querySelector('.carousel-slide') && document.querySelector('.np-notices') && document.querySelector('.ad-card'),
        {
          message: 'the home view with the feed',
          timeout: 20000,
        },
      );
      const { blocking, contrast } = axeVerdict(await axeViolationsInApp(browser));
      if (contrast.length > 0)
        console.log(`colour contrast in the app's home view: ${contrast.length} element(s)\n${describeContrast(contrast)}`);
      assert.deepEqual(
        blocking.map((v) => v.id),
        [],
        describeViolations(blocking),
      );
      // The check ran on the page it was meant for.
      assert.equal(await browser.execute(() => typeof window.axe.version), 'string');
    } catch (e) {
      e.message += `\n--- app output (tail):\n${app.output().split('\n').slice(-20).join('\n')}`;
      throw e;
    } finally {
      await app.stop();
    }
  });
});

describe('the keyboard in the main window', () => {
  let app, browser, id;

  before(async () => {
    await station.control({ reset: true });
    ({ app, browser, id } = await startMain());
    await waitInPage(browser, () => window.__sunavella.radio.getState().player !== null, { message: 'the engine' });
  });

  after(async () => {
    await app?.stop();
  });

  /** A press that should start the stream: a new request at the station, then the engine playing. */
  async function playsAgain(before) {
    await until('a stream request', async () => (await streamRequests()) > before.requests, 15000);
    await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing', timeout: 20000 });
    return browser.execute(player);
  }

  // Each row is a press in the window, with the focus on the page, and what it does;
  // they run in this order, each from the state the one before left.
  const ROWS = [
    {
      keys: ['space'],
      what: 'Space plays: the stream is requested',
      check: playsAgain,
      expect: { isPlaying: true, playName: 'Pause', live: 'Playing' },
    },
    {
      keys: ['k'],
      what: 'K pauses',
      settle: () => !window.__sunavella.radio.getState().isPlaying,
      expect: { isPlaying: false, playName: 'Play', live: '' },
    },
    {
      keys: ['k'],
      what: 'K plays again: the stream is requested again',
      check: playsAgain,
      expect: { isPlaying: true },
    },
    {
      keys: ['m'],
      what: 'M mutes',
      settle: () => window.__sunavella.radio.getState().isMuted,
      expect: { isMuted: true, elementVolume: 0, muteName: 'Unmute', slider: '0 %' },
    },
    {
      keys: ['m'],
      what: 'M unmutes',
      settle: () => !window.__sunavella.radio.getState().isMuted,
      expect: { isMuted: false, volume: 0.7, elementVolume: 0.7, muteName: 'Mute', slider: '70 %' },
    },
    {
      keys: ['Up'],
      what: 'Up raises the volume by 5 %',
      settle: () => window.__sunavella.radio.getState().volume > 0.7,
      expect: { volume: 0.75, elementVolume: 0.75, slider: '75 %' },
    },
    {
      keys: ['Up', 'Up'],
      what: 'Up again, twice',
      settle: () => window.__sunavella.radio.getState().volume > 0.8,
      expect: { volume: 0.85, elementVolume: 0.85 },
    },
    {
      keys: ['Down'],
      what: 'Down lowers it by 5 %',
      settle: () => window.__sunavella.radio.getState().volume < 0.85,
      expect: { volume: 0.8, elementVolume: 0.8 },
    },
    {
      keys: ['plus'],
      what: '+ raises it',
      settle: () => window.__sunavella.radio.getState().volume > 0.8,
      expect: { volume: 0.85, slider: '85 %' },
    },
    {
      keys: ['minus'],
      what: '− lowers it',
      settle: () => window.__sunavella.radio.getState().volume < 0.85,
      expect: { volume: 0.8, slider: '80 %' },
    },
    {
      keys: ['KP_Add'],
      what: "the keypad's + raises it",
      settle: () => window.__sunavella.radio.getState().volume > 0.8,
      expect: { volume: 0.85 },
    },
    {
      keys: ['m', 'Down'],
      what: 'a volume key while muted unmutes at the kept level, one step down',
      settle: () => window.__sunavella.radio.getState().volume < 0.85,
      expect: { isMuted: false, volume: 0.8, elementVolume: 0.8 },
    },
  ];

  for (const row of ROWS) {
    test(`${row.keys.join(' then ')}: ${row.what}`, async () => {
      await switchTo(browser, 'main');
      await inPage(browser, () => document.activeElement?.blur());
      const before = { requests: await streamRequests() };
      await pressIn(id, ...row.keys);
      let state;
      if (row.check) state = await row.check(before);
      else {
        await waitInPage(browser, row.settle, { message: row.what });
        state = await browser.execute(player);
      }
      for (const [field, value] of Object.entries(row.expect))
        assert.deepEqual(state[field], value, `${field} after ${row.what}: ${JSON.stringify(state)}`);
    });
  }

  test('Space on a focused button presses that button only: the mute button mutes, play goes on', async () => {
    const requests = await streamRequests();
    await inPage(browser, () => document.querySelector('.player-mute').focus());
    await pressIn(id, 'space');
    await waitInPage(browser, () => window.__sunavella.radio.getState().isMuted, { message: 'muted by the button' });
    await sleep(500); // a second toggle would come with the same press
    const state = await browser.execute(player);
    assert.equal(state.isMuted, true);
    assert.equal(state.isPlaying, true, 'Space on a button does not toggle play');
    assert.equal(await streamRequests(), requests);
    await pressIn(id, 'space'); // and back
    await waitInPage(browser, () => !window.__sunavella.radio.getState().isMuted, { message: 'unmuted by the button' });
  });

  test('the sleep-timer dialog keeps the keyboard: M and Up there do not reach the player; Escape closes it', async () => {
    await inPage(browser, () => window.__sunavella.prefs.getState().setShowSleepModal(true));
    await waitInPage(browser, () => document.activeElement?.classList.contains('sleep-panel'), { message: 'the dialog focused' });
    await pressIn(id, 'm', 'Up');
    await sleep(500);
    const state = await browser.execute(player);
    assert.deepEqual([state.isMuted, state.volume], [false, 0.8]);
    await pressIn(id, 'Escape');
    await waitInPage(browser, () => !document.querySelector('.sleep-panel'), { message: 'the dialog closed' });
  });

  test('Ctrl+W hides the window to the tray, as its close button does; the stream plays on', async () => {
    await inPage(browser, () => document.activeElement?.blur());
    await pressIn(id, 'ctrl+w');
    await until('the main window hidden', () => mapState(id) === 'IsUnMapped');
    await sleep(1000);
    assert.equal(findWindow(MAIN_TITLE), id, 'the window is hidden, not destroyed');
    assert.equal(await browser.execute(() => window.__sunavella.radio.getState().isPlaying), true);
  });
});

describe('Ctrl+Q', () => {
  test("ends the program with exit code 0, as the tray's Quit does", async () => {
    await station.control({ reset: true });
    const recorder = exitRecordingBinary();
    const { app } = await startMain({ binary: recorder.binary });
    try {
      assert.equal(recorder.exitCode(), null);
      assert.equal(await quitByKeyboard(display.display, recorder), 0);
      assert.equal(findWindow(MAIN_TITLE), null);
    } finally {
      await app.stop();
    }
  });
});

// A station page in a frame gets the keys while it has the focus and never
// shows them to the UI; the window's own shortcuts still work there.
describe('Ctrl+W and Ctrl+Q with the focus in the Schedule page', () => {
  /** Opens the Schedule tab and clicks into its frame, which then has the keyboard. */
  async function focusTheScheduleFrame(browser, id) {
    await inPage(browser, () => window.__sunavella.prefs.getState().setActiveTab('schedule'));
    await waitInPage(
      browser,
      () =>
        document.querySelector('iframe.tab-frame')?.contentWindow &&
        document.querySelector('iframe.tab-frame').getBoundingClientRect().height > 100,
      {
        message: 'the schedule frame',
      },
    );
    await sleep(1500); // its page loaded
    const box = await browser.execute(() => {
      const r = document.querySelector('iframe.tab-frame').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + 40) };
    });
    const at = /Position: (\d+),(\d+)/.exec(xtool('xdotool', 'getwindowgeometry', id));
    await activate(display.display, id);
    xtool('xdotool', 'mousemove', String(Number(at[1]) + box.x), String(Number(at[2]) + box.y), 'click', '1');
    await until('the frame focused', () => browser.execute(() => document.activeElement?.tagName === 'IFRAME'), 5000);
  }

  test('Ctrl+W hides the window', async () => {
    await station.control({ reset: true });
    const { app, browser, id } = await startMain();
    try {
      await focusTheScheduleFrame(browser, id);
      xtool('xdotool', 'key', '--clearmodifiers', 'ctrl+w');
      await until('the main window hidden', () => mapState(id) === 'IsUnMapped');
    } finally {
      await app.stop();
    }
  });

  test('Ctrl+Q ends the program with exit code 0', async () => {
    await station.control({ reset: true });
    const recorder = exitRecordingBinary();
    const { app, browser, id } = await startMain({ binary: recorder.binary });
    try {
      await focusTheScheduleFrame(browser, id);
      xtool('xdotool', 'key', '--clearmodifiers', 'ctrl+q');
      await until('the exit code', () => recorder.exitCode() !== null, 15000);
      assert.equal(recorder.exitCode(), 0);
    } finally {
      await app.stop();
    }
  });
});

describe('the keyboard in the mini player', () => {
  test('Space plays in the main window; Escape closes the mini player as its Close button does', async () => {
    await station.control({ reset: true });
    const { app, browser, id: mainId } = await startMain();
    try {
      await inPage(browser, () => window.electronAPI.openMiniPlayer());
      const miniId = await until('the mini window', () => findWindow(MINI_TITLE));
      await until('the main window hidden', () => mapState(mainId) === 'IsUnMapped');
      await switchTo(browser, 'mini');
      await waitInPage(browser, () => !!document.querySelector('.mini-card'), { message: 'the mini card' });

      const requests = await streamRequests();
      await pressIn(miniId, 'space');
      await until('a stream request', async () => (await streamRequests()) > requests, 15000);
      await waitInPage(browser, () => document.querySelector('.mini-play')?.getAttribute('aria-label') === 'Pause', {
        message: "the mini player's button named Pause",
        timeout: 20000,
      });
      assert.equal(await browser.execute(() => document.querySelector('[role="status"]').textContent), 'Playing');

      await pressIn(miniId, 'Escape');
      await until('the mini window gone', () => !findWindow(MINI_TITLE));
      await until('the main window shown', () => mapState(mainId) === 'IsViewable');
      await switchTo(browser, 'main');
      assert.equal(await browser.execute(() => window.__sunavella.radio.getState().isPlaying), true, 'playback goes on');
    } catch (e) {
      e.message += `\n--- app output (tail):\n${app.output().split('\n').slice(-20).join('\n')}`;
      throw e;
    } finally {
      await app.stop();
    }
  });
});
