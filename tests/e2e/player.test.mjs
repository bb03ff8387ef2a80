// The real player under Xvfb, driven through WebKitWebDriver against the demo
// station.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { x11 } from '../support/display.mjs';
import {
  displayAndStationForFile,
  exitRecordingBinary,
  quitByKeyboard,
  runInPage,
  startApp,
  tempDataHome,
  waitInPage,
} from '../support/app.mjs';
import { spectrumAgainstRecipe } from '../support/spectrum.mjs';

const engine = () => {
  const s = window.__sunavella.radio.getState();
  return {
    isPlaying: s.isPlaying,
    isLoading: s.isLoading,
    volume: s.volume,
    hasAnalyser: s.analyser !== null,
    spectrumMax: s.frequencyData ? Math.max(...s.frequencyData) : -1,
    glyph: document.querySelector('.player-play svg')?.getAttribute('class') ?? '',
  };
};

let display, station;

displayAndStationForFile((shared) => ({ display, station } = shared));

async function withApp(options, body) {
  const app = await startApp({ display: display.display, stationOrigin: station.origin, ...options });
  try {
    await waitInPage(app.browser, () => !!document.querySelector('.player-bar'), { message: 'the player bar' });
    return await body(app.browser, app);
  } catch (e) {
    e.message += `\n--- app output (tail):\n${app.output().split('\n').slice(-30).join('\n')}`;
    throw e;
  } finally {
    await app.stop();
  }
}

function mainWindowId() {
  return x11(display.display, 'xdotool', ['search', '--name', '^Sunavella FM \u2014 The Sound of Stillness$']).trim().split('\n')[0];
}

async function pressPlay(browser) {
  await (await browser.$('.player-play')).click();
  await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing' });
}

describe('main window', () => {
  for (const args of [[], ['--hidden']]) {
    test(`opens centred at 1280 × 800 with the titled, undecorated window and the player bar (arguments: ${JSON.stringify(args)})`, async () => {
      await withApp({ args }, async (browser) => {
        const id = mainWindowId();
        assert.equal(x11(display.display, 'xdotool', ['getwindowname', id]).trim(), 'Sunavella FM \u2014 The Sound of Stillness');
        const geometry = x11(display.display, 'xdotool', ['getwindowgeometry', id]);
        assert.match(geometry, /Geometry: 1280x800/);
        assert.match(geometry, /Position: 320,140/);
        const texts = await browser.execute(() => [
          document.title,
          document.querySelector('.player-title')?.textContent,
          getComputedStyle(document.querySelector('.player-bar')).height,
        ]);
        assert.equal(texts[0], 'Sunavella FM');
        assert.ok(texts[1], 'the player bar shows a title');
        assert.equal(texts[2], '72px');
        assert.match(x11(display.display, 'xwininfo', ['-id', id]), /Map State: IsViewable/);
      });
    });
  }

  // The host plays the stream and computes the spectrum; with SUNAVELLA_PLAYER=web
  // the page plays it through its media element and analyser, as where the
  // host cannot.
  for (const { path, env, fromAnalyser, log } of [
    // (where the host plays, it draws the spectra itself over the page; here the page's
    // canvases draw the host's spectrum, as they do under a dialog: tests/e2e/native-spectrum.test.mjs)
    {
      path: "the host's player",
      env: { SUNAVELLA_NATIVE_SPECTRUM: '0' },
      fromAnalyser: false,
      log: /Sound plays through the host's player/,
    },
    {
      path: "the web view's media element",
      env: { SUNAVELLA_PLAYER: 'web' },
      fromAnalyser: true,
      log: /Sound plays through the web view's media element/,
    },
  ]) {
    test(`play reaches the playing state with a real, non-zero spectrum, through ${path}`, async () => {
      await withApp({ env }, async (browser, app) => {
        const before = await browser.execute(engine);
        assert.equal(before.isPlaying, false);
        assert.match(before.glyph, /lucide-play/);
        await pressPlay(browser);
        const playing = await waitInPage(
          browser,
          () => {
            const s = window.__sunavella.radio.getState();
            return !!s.frequencyData?.some((v) => v > 0);
          },
          { message: 'spectrum data' },
        ).then(() => browser.execute(engine));
        assert.equal(playing.hasAnalyser, fromAnalyser, 'the spectrum comes from the analyser only on the web path');
        assert.ok(playing.spectrumMax > 0);
        assert.match(app.output(), log);
        await waitInPage(browser, () => /lucide-pause/.test(document.querySelector('.player-play svg')?.getAttribute('class')), {
          message: 'the pause glyph',
        });
        const stats = await station.stats();
        assert.match(stats.lastUrls['/sunavella-fm/live.mp3'], /\?ts=\d{13}$/);
        assert.equal(stats.listeners, 1, 'one connection to the stream');
      });
    });
  }

  test('the spectrum canvases draw each bar with its own top-to-bottom gradient, as the recipe does', async () => {
    await withApp({ env: { SUNAVELLA_NATIVE_SPECTRUM: '0' } }, async (browser) => {
      const { value, error } = await runInPage(browser, spectrumAgainstRecipe, [
        { selector: '.np-spectrum canvas', recipe: 'bars' },
        { selector: '.player-centre > canvas', recipe: 'bars' },
      ]);
      assert.equal(error, undefined);
      for (const c of value) {
        assert.ok(c.lit > 0, `${c.selector}: the recipe lights nothing (${JSON.stringify(c)})`);
        assert.ok(c.maxDifference <= 2, `${c.selector}: off the recipe by ${c.maxDifference} in a colour channel`);
      }
    });
  });

  test('a close request hides the window and playback goes on', async () => {
    await withApp({}, async (browser) => {
      await pressPlay(browser);
      const id = mainWindowId();
      x11(display.display, 'wmctrl', ['-i', '-c', id]);
      await waitInPage(browser, () => document.visibilityState === 'hidden', { message: 'the page hidden' });
      assert.match(x11(display.display, 'xwininfo', ['-id', id]), /Map State: IsUnMapped/);
      const received = async () => (await station.stats()).streamLog.filter((e) => e.endedAt === null).reduce((sum, e) => sum + e.bytes, 0);
      const b0 = await received();
      await sleep(2500);
      const later = await browser.execute(engine);
      assert.equal(later.isPlaying, true);
      // 128 kbit/s: 16 KB a second.
      assert.ok((await received()) > b0 + 16000, 'the stream goes on being received while hidden');
    });
  });

  test('the volume survives Quit and a new start', async () => {
    const dataHome = tempDataHome();
    const recorder = exitRecordingBinary();
    await withApp({ dataHome, binary: recorder.binary }, async (browser) => {
      await browser.execute(() => {
        const slider = document.querySelector('.player-volume');
        slider.value = '0.35';
        slider.dispatchEvent(new Event('input', { bubbles: true }));
      });
      assert.equal((await browser.execute(engine)).volume, 0.35);
      assert.equal(await quitByKeyboard(display.display, recorder), 0);
    });
    await withApp({ dataHome }, async (browser) => {
      // The engine makes its player once the page has drawn.
      await waitInPage(browser, () => !!window.__sunavella.radio.getState().player, { message: 'the player' });
      const shown = await browser.execute(() => [
        window.__sunavella.radio.getState().volume,
        window.__sunavella.radio.getState().player.volume,
        document.querySelector('.player-volume').value,
        document.querySelector('.player-percent').textContent,
      ]);
      assert.deepEqual(shown, [0.35, 0.35, '0.35', '35%']);
    });
  });

  // The player tries to bring a stream back for five minutes; shortened here.
  test('a stream the station keeps cutting: reconnect attempts, then the stopped look, and play works again', async () => {
    await withApp({ env: { SUNAVELLA_RECONNECT_LIMIT_SECONDS: '3' } }, async (browser) => {
      await pressPlay(browser);
      const requests = async () => (await station.stats()).requests['/sunavella-fm/live.mp3'];
      const before = await requests();
      await station.control({ stream: 'cut' });
      await waitInPage(browser, () => window.__sunavella.radio.getState().isReconnecting, { message: 'reconnecting', timeout: 10000 });
      await waitInPage(
        browser,
        () => {
          const s = window.__sunavella.radio.getState();
          return !s.isPlaying && !s.isLoading && !s.isReconnecting;
        },
        { message: 'the stopped state', timeout: 30000 },
      );
      const stopped = await browser.execute(engine);
      assert.match(stopped.glyph, /lucide-play/);
      assert.ok((await requests()) > before, 'the player asked for the stream again before it stopped');
      // The text of the last failed attempt: the stream failing, or its play request refused.
      assert.match(
        await browser.execute(() => window.__sunavella.radio.getState().error),
        /^(Stream connection failed\. Please try again\.|Could not play stream\. Check your connection\.)$/,
      );
      await station.control({ reset: true });
      await pressPlay(browser);
      assert.equal((await browser.execute(engine)).isPlaying, true);
    });
  });
});
