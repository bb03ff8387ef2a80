// The listener keeps a track and falls asleep gently, in the real app heard
// through a private PulseAudio null sink: a like is written to the host's
// store file at once, both export formats are written where the save dialog
// answers (a test hook answers it from a file) and read back, a removal
// empties the list; and the sleep timer's last 30 s fade the sound to silence
// (measured at 30, 15 and 1 s before the end) without moving the volume, a
// cancel during the fade brings the sound back at once, and the next play is
// at the listener's volume. One launch; the stream is Icecast's steady sine
// tone, so the levels measured are the fade's alone.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { displayAndStationForFile, startApp, waitInPage } from '../support/app.mjs';
import { startIcecast } from '../support/icecast.mjs';
import { startPulse } from '../support/pulse.mjs';
import { startStationProxy, streamRoutes } from '../support/station-proxy.mjs';
import { until } from '../support/wait.mjs';

// What the null sink records of the tone at full level is around -21 dBFS;
// a silent sink records nothing at all.
const HEARD_RMS = 0.01;
const SILENT_RMS = 0.001;

let display, station;

displayAndStationForFile((shared) => ({ display, station } = shared));

describe('liked tracks and the sleep timer fade, in the real app', () => {
  let icecast, pulse, proxy, app, browser, dir, answerFile;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'sunavella-liked-'));
    answerFile = join(dir, 'save-answer');
    writeFileSync(answerFile, '');
    icecast = await startIcecast({ frequency: 1034 });
    pulse = await startPulse();
    proxy = await startStationProxy(station, streamRoutes(station, { primary: icecast.url, fallback: `${icecast.url}?type=http` }));
    await launch();
  });

  /** Starts the app (again, on the same data: a restart), and waits for its player bar and station. */
  async function launch(dataHome) {
    app = await startApp({
      display: display.display,
      stationOrigin: proxy.origin,
      ...(dataHome ? { dataHome } : {}),
      env: { ...pulse.env, SUNAVELLA_BENCH_SAVE_ANSWER: answerFile },
    });
    browser = app.browser;
    try {
      await waitInPage(browser, () => !!document.querySelector('.player-bar') && !!window.__sunavella, { message: 'the player bar' });
      await waitInPage(browser, (url) => window.__sunavella.config.getState().stream.primary === url, {
        message: 'the remote configuration naming the Icecast mount',
        args: [icecast.url],
      });
      await waitInPage(browser, () => !!window.__sunavella.radio.getState().nowPlaying, { message: 'a now-playing record' });
    } catch (e) {
      e.message += `\n--- the app's output (tail):\n${app.output().split('\n').slice(-30).join('\n')}`;
      throw e;
    }
  }

  after(async () => {
    for (const stop of [() => app?.stop(), () => proxy?.stop(), () => icecast?.stop(), () => pulse?.stop()]) {
      try {
        await stop();
      } catch {}
    }
  });

  const storeFile = () => join(app.dataHome, 'data', 'com.sunavellafm.desktop', 'sunavella-storage.json');
  const storedLiked = () => {
    try {
      const value = JSON.parse(readFileSync(storeFile(), 'utf8')).sunavella_liked_tracks;
      return value === undefined ? null : JSON.parse(value);
    } catch {
      return null;
    }
  };
  const click = (selector) =>
    browser.execute((s) => {
      const el = document.querySelector(s);
      if (el) el.click();
      return !!el;
    }, selector);

  test('like from the player bar: kept in the store file and across a restart; listed under "Liked"; exported as text and CSV; removed', async () => {
    const track = await browser.execute(() => {
      const np = window.__sunavella.radio.getState().nowPlaying;
      return { title: np.title, artist: np.artist };
    });
    assert.equal(await click('.player-like'), true, 'a heart in the player bar');
    await waitInPage(browser, () => document.querySelector('.player-like')?.getAttribute('aria-pressed') === 'true', {
      message: 'the heart pressed',
    });
    // Written by the host's store at once: it survives a restart or a crash.
    const stored = await until('the like in the store file', () => {
      const list = storedLiked();
      return list?.length === 1 ? list : null;
    });
    assert.deepEqual([stored[0].title, stored[0].artist], [track.title, track.artist]);

    // Quit and start again: still liked.
    const { dataHome } = app;
    await app.stop();
    await launch(dataHome);

    await browser.execute(() => window.__sunavella.prefs.getState().setActiveTab('history'));
    await waitInPage(browser, () => !!document.querySelector('#history-tab-liked'), { message: 'the History lists' });
    await click('#history-tab-liked');
    const rows = await waitInPage(
      browser,
      () => {
        const titles = [...document.querySelectorAll('.liked-row .history-title')].map((e) => e.textContent);
        return titles.length ? titles : null;
      },
      { message: 'the liked row' },
    );
    assert.deepEqual(rows, [track.title]);

    for (const [name, check] of [
      [
        'liked.txt',
        (text) =>
          assert.match(
            text,
            new RegExp(`^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d — ${escapeRegExp(track.artist)} — ${escapeRegExp(track.title)}\\n$`),
          ),
      ],
      [
        'liked.csv',
        (text) => {
          const lines = text.split('\r\n');
          assert.equal(lines[0], 'Liked,Artist,Title');
          assert.match(lines[1], /^\d{4}-\d\d-\d\d \d\d:\d\d,/);
          assert.equal(lines[2], '');
          assert.equal(lines.length, 3);
          assert.ok(lines[1].includes(csv(track.title)) && lines[1].includes(csv(track.artist)), lines[1]);
        },
      ],
    ]) {
      const path = join(dir, name);
      writeFileSync(answerFile, path);
      await click('.tab-header-button');
      await waitInPage(browser, (p) => document.querySelector('.liked-status')?.textContent === `Saved to ${p}`, {
        message: `the export to ${name}`,
        args: [path],
      });
      check(readFileSync(path, 'utf8'));
    }

    await click('.liked-remove');
    await waitInPage(browser, () => !!document.querySelector('.liked-empty'), { message: 'the empty list' });
    await until('the removal in the store file', () => storedLiked()?.length === 0);
    await browser.execute(() => window.__sunavella.prefs.getState().setActiveTab('home'));
  });

  const look = () =>
    browser.execute(() => {
      const s = window.__sunavella.radio.getState();
      return {
        isPlaying: s.isPlaying,
        volume: s.volume,
        slider: document.querySelector('.player-volume')?.value,
        timer: s.sleepTimer.active,
      };
    });

  async function playing() {
    await browser.execute(() => {
      if (!window.__sunavella.radio.getState().isPlaying) window.__sunavella.radio.getState().togglePlay();
    });
    await until('playing', async () => (await look()).isPlaying, 20_000);
    // The tone at full level reaches the sink, steadily: a fresh start may
    // dip or pause for a moment while the stream's first data settles.
    let before = null;
    return until(
      'the tone heard steadily',
      async () => {
        const heard = await pulse.listen(0.5);
        const steady = before && heard.rms > HEARD_RMS && Math.abs(20 * Math.log10(heard.rms / before.rms)) < 0.5;
        before = heard;
        return steady ? heard : null;
      },
      20_000,
    );
  }

  /** Waits until `ms` before `end` (epoch milliseconds), then measures one second centred on it. */
  async function levelAt(end, ms) {
    const wait = end - ms - 500 - Date.now();
    if (wait > 0) await sleep(wait);
    return (await pulse.listen(1)).rms;
  }

  test('the sleep timer fades over its last 30 s; the volume and its slider stay; the next play is at full level', async () => {
    await browser.execute(() => window.__sunavella.radio.getState().setVolume(0.8));
    const full = (await playing()).rms;
    const end = Date.now() + 34_000;
    await browser.execute((e) => window.__sunavella.radio.getState().setSleepTimerEnd(e), end);

    const at30 = await levelAt(end, 31_000);
    const at15 = await levelAt(end, 15_000);
    const during = await look();
    const at1 = await levelAt(end, 1_000);
    assert.ok(Math.abs(20 * Math.log10(at30 / full)) < 1.5, `full level 30 s before the end: ${at30} against ${full}`);
    assert.ok(at15 / full > 0.3 && at15 / full < 0.7, `about half 15 s before the end: ${at15} against ${full}`);
    assert.ok(at1 < Math.max(SILENT_RMS, full * 0.08), `silent 1 s before the end: ${at1} against ${full}`);
    assert.deepEqual([during.volume, during.slider, during.isPlaying], [0.8, '0.8', true]);

    await until(
      'the stop at the end',
      async () => {
        const l = await look();
        return !l.isPlaying && !l.timer;
      },
      5_000,
    );
    const after = await look();
    assert.deepEqual([after.volume, after.slider], [0.8, '0.8']);

    const again = (await playing()).rms;
    assert.ok(Math.abs(20 * Math.log10(again / full)) < 1.5, `the next play at the listener's volume: ${again} against ${full}`);
  });

  test('a cancel during the fade brings the sound back at once', async () => {
    const full = (await playing()).rms;
    const end = Date.now() + 22_000;
    await browser.execute((e) => window.__sunavella.radio.getState().setSleepTimerEnd(e), end);
    const faded = await levelAt(end, 10_000);
    assert.ok(faded / full < 0.7, `fading before the cancel: ${faded} against ${full}`);
    await browser.execute(() => window.__sunavella.radio.getState().cancelSleepTimer());
    await sleep(300); // what the sink already held
    const back = (await pulse.listen(1)).rms;
    assert.ok(Math.abs(20 * Math.log10(back / full)) < 1.5, `full level after the cancel: ${back} against ${full}`);
    await sleep(Math.max(0, end - Date.now() + 1500));
    assert.equal((await look()).isPlaying, true, 'still playing after the cancelled end');
  });
});

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function csv(text) {
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}
