// A window that nobody sees draws nothing: in the real app under Xvfb +
// openbox, another X window mapped over the whole main window stops the
// page's drawing loops (no animation frame callbacks, no canvas drawing) and
// pauses its CSS animations; a window over only part of it stops nothing; and
// once uncovered the page draws again.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { x11 } from '../support/display.mjs';
import { displayAndStationForFile, startApp, waitInPage } from '../support/app.mjs';
import { until } from '../support/wait.mjs';

let display, station, app;

displayAndStationForFile((shared) => ({ display, station } = shared));

/** Maps a plain X window (xev's) at the geometry above the others, named `name`; resolves with its stop. */
async function mapCover(name, geometry) {
  const cover = spawn('xev', ['-name', name, '-geometry', geometry], {
    env: { ...process.env, DISPLAY: display.display },
    stdio: 'ignore',
  });
  const id = await until(`the window ${name} mapped`, () => {
    try {
      return x11(display.display, 'xdotool', ['search', '--onlyvisible', '--name', `^${name}$`]).trim() || null;
    } catch {
      return null;
    }
  });
  // Above the app's windows whatever the window manager made of the focus.
  x11(display.display, 'wmctrl', ['-i', '-r', id, '-b', 'add,above']);
  return async () => {
    if (cover.exitCode === null) {
      const gone = new Promise((ok) => cover.once('exit', ok));
      cover.kill('SIGTERM');
      await gone;
    }
  };
}

/**
 * Counts, from now on, the page's animation frame callbacks and its canvas
 * drawing calls, without asking for frames of its own.
 */
function installCounters() {
  if (window.__drawn) return;
  window.__drawn = { frames: 0, canvas: 0 };
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) =>
    raf((time) => {
      window.__drawn.frames++;
      callback(time);
    });
  const proto = CanvasRenderingContext2D.prototype;
  for (const name of ['fillRect', 'clearRect']) {
    const original = proto[name];
    proto[name] = function (...args) {
      window.__drawn.canvas++;
      return original.apply(this, args);
    };
  }
}

/** What the page drew over `ms` milliseconds, and the play states of its CSS animations. */
async function drawnOver(browser, ms) {
  const read = () => browser.execute(() => ({ ...window.__drawn }));
  const before = await read();
  await sleep(ms);
  const after = await read();
  const states = await browser.execute(() => [...new Set(document.getAnimations().map((a) => a.playState))].sort());
  return { frames: after.frames - before.frames, canvas: after.canvas - before.canvas, states };
}

describe('a covered main window', () => {
  before(async () => {
    // The pages' canvases draw the host's spectrum (not the host over them), so that their frames count.
    app = await startApp({ display: display.display, stationOrigin: station.origin, env: { SUNAVELLA_NATIVE_SPECTRUM: '0' } });
    const { browser } = app;
    await waitInPage(browser, () => !!document.querySelector('.player-play') && !!window.__sunavella, { message: 'the player bar' });
    await (await browser.$('.player-play')).click();
    await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing' });
    await browser.execute(installCounters);
  });
  after(async () => {
    await app?.stop();
  });

  test('draws while visible or covered in part, nothing while covered entirely, and again once uncovered', async () => {
    const { browser } = app;
    const covered = () => browser.execute(() => document.documentElement.classList.contains('window-covered'));

    const visible = await drawnOver(browser, 1000);
    assert.ok(visible.frames > 20, `frames while visible: ${visible.frames}`);
    assert.ok(visible.canvas > 20, `canvas calls while visible: ${visible.canvas}`);
    assert.deepEqual(visible.states, ['running']);

    const stopPart = await mapCover('cover-part', '200x150+0+0');
    try {
      await sleep(500);
      assert.equal(await covered(), false);
      const part = await drawnOver(browser, 1000);
      assert.ok(part.frames > 20, `frames covered in part: ${part.frames}`);
      assert.deepEqual(part.states, ['running']);
    } finally {
      await stopPart();
    }

    const stopAll = await mapCover('cover-all', '1920x1080+0+0');
    try {
      await waitInPage(browser, () => document.documentElement.classList.contains('window-covered'), {
        message: 'the page told it is covered',
      });
      await sleep(300); // a frame asked for before the news may still come
      const hidden = await drawnOver(browser, 1500);
      assert.equal(hidden.frames, 0, 'no animation frame callbacks while covered');
      assert.equal(hidden.canvas, 0, 'no canvas drawing while covered');
      assert.deepEqual(hidden.states, ['paused']);
      assert.equal(await browser.execute(() => document.visibilityState), 'visible', 'WebKit itself takes the page as visible');
    } finally {
      await stopAll();
    }

    await waitInPage(browser, () => !document.documentElement.classList.contains('window-covered'), {
      message: 'the page told it is uncovered',
    });
    const again = await drawnOver(browser, 1000);
    assert.ok(again.frames > 20, `frames once uncovered: ${again.frames}`);
    assert.ok(again.canvas > 20, `canvas calls once uncovered: ${again.canvas}`);
    assert.deepEqual(again.states, ['running']);
  });
});
