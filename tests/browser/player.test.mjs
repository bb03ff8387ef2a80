// The built UI in chromium against the demo station: the player bar's texts,
// play and pause, the now-playing line following the station, the spectrum,
// the stored volume, and how playback ends when the station misbehaves.

import assert from 'node:assert/strict';
import { describe } from 'node:test';

import { stationAndBrowserForFile, testWithEvidence } from '../support/browser.mjs';
import { until } from '../support/wait.mjs';
import { spectrumAgainstRecipe } from '../support/spectrum.mjs';
import { NOW_PLAYING_PATH, STATION_CONFIG, STREAM_PATH } from '../support/station.mjs';

// Page-side probes, installed before the UI's scripts run. The play button is
// found by its shape (the 48 px circle nearest the bottom of the window), the
// player bar as its full-width ancestor, glyphs by their icon class.
function installProbes() {
  const round48 = (el) => {
    const r = el.getBoundingClientRect();
    const radius = getComputedStyle(el).borderRadius;
    return Math.round(r.width) === 48 && Math.round(r.height) === 48 && (radius.endsWith('%') || parseFloat(radius) >= 24);
  };
  const probe = {
    playButton() {
      const round = [...document.querySelectorAll('button')].filter(round48);
      round.sort((a, b) => b.getBoundingClientRect().bottom - a.getBoundingClientRect().bottom);
      return round[0] ?? null;
    },
    playerBar() {
      let el = probe.playButton();
      while (el && el.getBoundingClientRect().width < innerWidth * 0.9) el = el.parentElement;
      return el;
    },
    glyph() {
      const svg = probe.playButton()?.querySelector('svg');
      const name = [...(svg?.classList ?? [])].find((c) => /^lucide-(play|pause|loader)/.test(c));
      return name ? name.replace(/^lucide-/, '').replace(/-.*$/, '') : null;
    },
    barLines() {
      return (probe.playerBar()?.innerText ?? '')
        .split('\n')
        .map((l) => l.trim())
        .filter(Boolean);
    },
    /** Per canvas of the bar: pixels drawn off the middle (idle) line, and a signature of the picture. */
    spectrum() {
      return [...(probe.playerBar()?.querySelectorAll('canvas') ?? [])].map((c) => {
        const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
        const mid = c.height / 2;
        let lit = 0;
        let signature = 0;
        for (let y = 0; y < c.height; y++) {
          for (let x = 0; x < c.width; x++) {
            const a = data[(y * c.width + x) * 4 + 3];
            signature = (signature * 31 + a) >>> 0;
            if (a > 0 && Math.abs(y + 0.5 - mid) > 1.5) lit++;
          }
        }
        return { lit, signature };
      });
    },
    /** Starts recording every change of the play button's glyph and disabled flag. */
    watchButton() {
      const log = [];
      const note = () => {
        const b = probe.playButton();
        const entry = `${probe.glyph()}${b?.disabled ? ':disabled' : ''}`;
        if (log[log.length - 1] !== entry) log.push(entry);
      };
      note();
      new MutationObserver(note).observe(probe.playerBar(), { subtree: true, childList: true, attributes: true });
      probe.buttonLog = log;
    },
  };
  window.__probe = probe;
}

let station;
let session;

const engine = () =>
  session.page.evaluate(() => {
    const { isPlaying, isLoading, isBuffering, volume, isMuted, error, nowPlaying, audioElement } = window.__sunavella.radio.getState();
    return { isPlaying, isLoading, isBuffering, volume, isMuted, error, nowPlaying, elementVolume: audioElement?.volume };
  });
const probe = (name) => session.page.evaluate((n) => window.__probe[n](), name);
const nowPlayingDoc = async () => (await fetch(station.url(NOW_PLAYING_PATH))).json();

// The player tries to bring a failing stream back for five minutes; here, as
// the desktop host does for tests, the page is given a few seconds instead.
const RECONNECT_LIMIT_SECONDS = 3;

/** A fresh page (empty local storage) showing the UI, its engine started. */
async function openPlayer() {
  const page = await session.openPage();
  await page.addInitScript((limitSeconds) => {
    window.__SUNAVELLA_RECONNECT__ = { limitSeconds };
  }, RECONNECT_LIMIT_SECONDS);
  await page.addInitScript(installProbes);
  await page.goto(station.origin + '/');
  await page.waitForFunction(() => window.__sunavella?.radio.getState().audioElement && window.__probe.playButton());
  return page;
}

async function pressPlay() {
  const button = await session.page.evaluateHandle(() => window.__probe.playButton());
  await button.asElement().click();
}

const waitForGlyph = (glyph, timeoutMs = 20_000) =>
  session.page.waitForFunction((g) => window.__probe.glyph() === g, glyph, { timeout: timeoutMs });

/** Stopped: neither starting, reconnecting nor playing. */
const waitUntilSettled = (timeoutMs = 30_000) =>
  session.page.waitForFunction(
    () => {
      const { isLoading, isReconnecting, isPlaying } = window.__sunavella.radio.getState();
      return !isLoading && !isReconnecting && !isPlaying;
    },
    null,
    { timeout: timeoutMs },
  );

const test = testWithEvidence('player', () => session);

stationAndBrowserForFile((shared) => ({ station, session } = shared));

describe('player bar', () => {
  for (const mode of ['503', 'notjson']) {
    test(`shows the station name and tagline while the now-playing answer is unusable (${mode})`, async () => {
      await station.control({ reset: true, nowplaying: mode });
      const page = await session.openPage();
      await page.addInitScript(installProbes);
      const answer = page.waitForResponse((r) => r.url().startsWith(station.url(NOW_PLAYING_PATH)));
      await page.goto(station.origin + '/');
      await (await answer).finished();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const lines = await probe('barLines');
      assert.ok(lines.includes(STATION_CONFIG.productName), `bar: ${lines}`);
      assert.ok(lines.includes(STATION_CONFIG.tagline), `bar: ${lines}`);
      assert.ok(!lines.some((l) => /^live$/i.test(l)), `a live row before any answer: ${lines}`);
      assert.equal((await engine()).nowPlaying, null);
      await station.control({ reset: true });
    });
  }

  test('play shows the spinner on a disabled button, then the pause glyph; the stream request is fresh and counted', async () => {
    await station.control({ reset: true });
    await openPlayer();
    assert.equal(await probe('glyph'), 'play');
    await session.page.evaluate(() => window.__probe.watchButton());
    await pressPlay();
    await waitForGlyph('pause');
    const log = await session.page.evaluate(() => window.__probe.buttonLog);
    const spinning = log.indexOf('loader:disabled');
    assert.ok(spinning > 0 && spinning < log.lastIndexOf('pause'), `glyphs: ${log.join(' → ')}`);
    assert.equal(log[0], 'play');
    const state = await engine();
    assert.deepEqual([state.isPlaying, state.isLoading, state.error], [true, false, null]);
    const stats = await station.stats();
    assert.match(stats.lastUrls[STREAM_PATH], new RegExp(`^${STREAM_PATH}\\?ts=\\d+$`));
    assert.equal(stats.listeners, 1);

    await pressPlay();
    await waitForGlyph('play');
    assert.equal((await engine()).isPlaying, false);
    await until('the station to lose its listener', async () => (await station.stats()).listeners === 0);
  });

  test('the spectrum canvases show the idle line when stopped and a moving spectrum while playing', async () => {
    await station.control({ reset: true });
    await openPlayer();
    const idle = await probe('spectrum');
    assert.equal(idle.length, 2, 'the bar should hold two spectrum canvases');
    assert.deepEqual(
      idle.map((c) => c.lit),
      [0, 0],
      'something besides the idle line is drawn while stopped',
    );
    await pressPlay();
    await waitForGlyph('pause');
    const first = await until('both canvases to draw the spectrum', async () => {
      const now = await probe('spectrum');
      return now.every((c) => c.lit > 0) && now;
    });
    await until('the spectrum to move', async () => {
      const now = await probe('spectrum');
      return now.every((c, i) => c.signature !== first[i].signature);
    });
    await pressPlay();
  });

  test('the hero and bar canvases draw each bar with its own top-to-bottom gradient, as the recipe does', async () => {
    await station.control({ reset: true });
    await openPlayer();
    const canvases = await session.page.evaluate(spectrumAgainstRecipe, [
      { selector: '.np-spectrum canvas', recipe: 'bars' },
      { selector: '.player-centre > canvas', recipe: 'bars' },
      { selector: '.player-mirror canvas', recipe: 'bars' },
    ]);
    for (const c of canvases) {
      assert.ok(c.lit > 0, `${c.selector}: the recipe lights nothing (${JSON.stringify(c)})`);
      assert.ok(c.maxDifference <= 2, `${c.selector}: off the recipe by ${c.maxDifference} in a colour channel`);
    }
  });

  test('title, artist, cover and listener count follow the station', async () => {
    await station.control({ reset: true });
    await openPlayer();
    const shows = async (doc) => {
      const lines = await probe('barLines');
      const art = await session.page.evaluate(() => window.__probe.playerBar().querySelector('img')?.src ?? null);
      const song = doc.now_playing.song;
      return lines.includes(song.title) && lines.includes(song.artist) && lines.includes(String(doc.listeners.current)) && art === song.art;
    };
    const before = await nowPlayingDoc();
    await until('the first now-playing answer in the bar', () => shows(before));

    await pressPlay();
    await waitForGlyph('pause');
    await station.control({ next: true });
    const next = await nowPlayingDoc();
    assert.notEqual(next.now_playing.song.title, before.now_playing.song.title);
    assert.equal(next.listeners.current, before.listeners.current + 1, 'the player is not counted as a listener');
    // The engine polls every 15 s.
    await until('the next track and the new listener count in the bar', () => shows(next), 40_000);
    await pressPlay();
  });

  for (const level of [0.35, 0]) {
    test(`a volume of ${level} set with the slider survives a reload`, async () => {
      await station.control({ reset: true });
      const page = await openPlayer();
      const slider = (await page.evaluateHandle(() => window.__probe.playerBar().querySelector('input[type=range]'))).asElement();
      assert.ok(slider, 'no volume slider in the bar');
      await slider.fill(String(level));
      const percent = `${Math.round(level * 100)}%`;
      assert.equal((await engine()).volume, level);
      assert.ok((await probe('barLines')).includes(percent));

      await page.reload();
      await page.waitForFunction(() => window.__sunavella?.radio.getState().audioElement && window.__probe.playButton());
      const state = await engine();
      assert.deepEqual([state.volume, state.elementVolume, state.isMuted], [level, level, false]);
      const shown = await page.evaluate(() => window.__probe.playerBar().querySelector('input[type=range]').value);
      assert.equal(Number(shown), level);
      assert.ok((await probe('barLines')).includes(percent), `bar: ${await probe('barLines')}`);
    });
  }
});

describe('playback when the station misbehaves', () => {
  test('a stream the station keeps cutting ends, after the reconnect attempts, in the stopped look, and play works again after the station recovers', async () => {
    await station.control({ reset: true });
    await openPlayer();
    await pressPlay();
    await waitForGlyph('pause');
    await station.control({ stream: 'cut' });
    await waitForGlyph('play', 60_000);
    const state = await engine();
    assert.deepEqual([state.isPlaying, state.isLoading], [false, false]);
    assert.equal(await session.page.evaluate(() => window.__probe.playButton().disabled), false);

    await station.control({ reset: true });
    await pressPlay();
    await waitForGlyph('pause');
    assert.equal((await engine()).isPlaying, true);
    await pressPlay();
  });

  for (const mode of ['refuse', '503', 'garbage']) {
    test(`a stream that fails at once (${mode}) leaves the player, after the reconnect attempts, stopped with an error and ready to retry`, async () => {
      await station.control({ reset: true });
      await openPlayer();
      await station.control({ stream: mode });
      await pressPlay();
      await waitUntilSettled();
      const state = await engine();
      assert.equal(state.isPlaying, false);
      assert.ok(typeof state.error === 'string' && state.error !== '', 'no error recorded');
      assert.equal(await session.page.evaluate(() => window.__probe.playButton().disabled), false);
      assert.equal(await probe('glyph'), 'play', 'the failure ends in the stopped look');

      await station.control({ reset: true });
      await pressPlay();
      await waitForGlyph('pause');
      await pressPlay();
    });
  }

  test('a stalled stream keeps the spinner on a disabled button until the station drops it and the reconnect attempts are over', async () => {
    await station.control({ reset: true, stream: 'stall' });
    await openPlayer();
    await pressPlay();
    await until('the stalled connection at the station', async () => (await station.stats()).listeners === 1);
    await waitForGlyph('loader');
    assert.equal(await session.page.evaluate(() => window.__probe.playButton().disabled), true);
    assert.equal((await engine()).isLoading, true);

    await station.control({ stream: 'cut' });
    await waitUntilSettled();
    assert.equal((await engine()).isPlaying, false);
    assert.equal(await session.page.evaluate(() => window.__probe.playButton().disabled), false);
    assert.equal(await probe('glyph'), 'play');
    await station.control({ reset: true });
    await pressPlay();
    await waitForGlyph('pause');
    await pressPlay();
  });
});
