// The stream belongs to the player, not to the page that started it: a reload
// of the main window's page and a crash of its web process take the running
// stream over without a new connection and without a gap heard on the sink,
// while the desktop (MPRIS, the request not to suspend) goes on saying what
// the host plays; a page that keeps dying stops the stream and lets the
// computer sleep. The sleep timer's fade goes on across a reconnect. The app
// plays with the host's player into a private PulseAudio null sink, on a
// private session bus with a stand-in session manager.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDisplay } from '../support/display.mjs';
import { NOW_PLAYING_PATH, startStation } from '../support/station.mjs';
import { APP, appEnvironment, startApp, tempDataHome, waitInPage } from '../support/app.mjs';
import { startSessionBus } from '../support/session-bus.mjs';
import { startSessionManager } from '../support/desktop-stand-ins.mjs';
import { startPulse } from '../support/pulse.mjs';
import { until } from '../support/wait.mjs';
import { webProcessesOf } from '../support/children.mjs';
import { watchSink } from '../../bench/sink-monitor.mjs';

const PLAYER_NAME = 'org.mpris.MediaPlayer2.sunavellafm';
/** The longest silence a takeover may leave on the sink. */
const GAP_MS = 300;

let display, station, toneStation, pulse, sink;

/** A steady 440 Hz tone as the station's stream: its level on the sink shows the fade's gain alone. */
function toneAudio() {
  const dir = mkdtempSync(join(tmpdir(), 'sunavella-tone-'));
  const wav = join(dir, 'tone.wav');
  const mp3 = join(dir, 'tone.mp3');
  execFileSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', '40', 'sine', '440', 'gain', '-8']);
  execFileSync('lame', ['--quiet', '-t', '--cbr', '-b', '128', wav, mp3]);
  return mp3;
}

before(async () => {
  display = await startDisplay();
  station = await startStation({ rotateSeconds: 3600 });
  toneStation = await startStation({ rotateSeconds: 3600, audio: toneAudio() });
  pulse = await startPulse();
  sink = await watchSink(pulse);
});

after(async () => {
  await sink?.stop();
  await pulse?.stop();
  await toneStation?.stop();
  await station?.stop();
  await display?.stop();
});

// --- the desktop around the app ---------------------------------------------------

/** A private session bus with a session manager that records the requests not to suspend. */
async function startDesktop() {
  const bus = await startSessionBus();
  const sessionManager = await startSessionManager(bus.address);
  return {
    bus,
    status: () => bus.playerctl(['status']).stdout.trim(),
    /** The cookies of the requests not to suspend that stand now. */
    standing() {
      const held = new Set();
      for (const c of sessionManager.calls()) {
        if (c.method === 'Inhibit') held.add(c.cookie);
        else held.delete(c.cookie);
      }
      return [...held];
    },
    stop() {
      sessionManager.stop();
      bus.stop();
    },
  };
}

const streamLog = async (at = station) => (await at.stats()).streamLog;
const openStreams = async (at = station) => (await streamLog(at)).filter((e) => e.endedAt === null && e.answer === 'ok');
const requestsSince = async (t, at = station) => (await streamLog(at)).filter((e) => e.at >= t);

/** The silences of at least GAP_MS heard on the sink within [from, to], once the recording has reached `to`. */
async function silencesWithin(from, to) {
  await until('the recording to reach the end of the stretch', () => sink.recordedUntil() >= to, 10000, 50);
  return sink.silences(from, to, { minMs: GAP_MS });
}

/** The stream that played at `since` plays on, taken over: no new request, the same connection, no gap heard; the desktop says so. */
async function assertTakenOver(desktop, since, open) {
  const settledAt = Date.now();
  assert.deepEqual(await requestsSince(since), [], 'no new stream request');
  assert.equal((await openStreams())[0]?.at, open.at, 'the same connection plays on');
  assert.deepEqual(await silencesWithin(since, settledAt), [], 'no silence heard');
  assert.equal(desktop.status(), 'Playing');
  assert.equal(desktop.standing().length, 1, 'the request not to suspend stands');
}

/** The desktop's Pause reaches the page that took the stream over and stops it; the computer may sleep again. */
async function assertPauseSilences(desktop) {
  assert.equal(desktop.bus.playerctl(['pause']).status, 0);
  await until('the stream closed', async () => (await openStreams()).length === 0, 5000);
  await until('MPRIS not Playing', () => desktop.status() !== 'Playing', 5000);
  await until('the request withdrawn', () => desktop.standing().length === 0, 5000);
}

// --- a reload, seen from the page -----------------------------------------------------

describe('a reload of the main page while it plays', () => {
  let desktop, app, browser;
  before(async () => {
    desktop = await startDesktop();
    app = await startApp({ display: display.display, stationOrigin: station.origin, sessionBus: desktop.bus.address, env: pulse.env });
    browser = app.browser;
    await waitInPage(browser, () => !!document.querySelector('.player-play') && !!window.__sunavella, { message: 'the player bar' });
  });
  after(async () => {
    await app?.stop();
    desktop?.stop();
  });
  const explained = (e) => {
    e.message += `\n--- app output (tail):\n${app.output().split('\n').slice(-25).join('\n')}`;
    return e;
  };

  test('takes the stream over: no new request, no gap heard, the page shows it, MPRIS Playing, still awake; Pause silences it', async () => {
    try {
      await (await browser.$('.player-play')).click();
      await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing', timeout: 20000 });
      await sink.soundAfter(Date.now() - 1000, { timeoutMs: 10000 });
      await sleep(1500);
      const [open] = await openStreams();
      assert.ok(open, 'one stream open');

      const reloadedAt = Date.now();
      await browser.refresh();
      await waitInPage(browser, () => !!window.__sunavella?.radio.getState().player, { message: "the new page's engine" });
      await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'the page playing', timeout: 5000 });
      const look = await browser.execute(() => {
        const s = window.__sunavella.radio.getState();
        return {
          isLoading: s.isLoading,
          isReconnecting: s.isReconnecting,
          error: s.error,
          pause: document.querySelector('.player-play')?.getAttribute('aria-label'),
        };
      });
      assert.deepEqual(look, { isLoading: false, isReconnecting: false, error: null, pause: 'Pause' });
      await sleep(2000);
      await assertTakenOver(desktop, reloadedAt, open);

      await assertPauseSilences(desktop);
      await waitInPage(browser, () => !window.__sunavella.radio.getState().isPlaying, { message: 'the page stopped' });
    } catch (e) {
      throw explained(e);
    }
  });
});

// --- the web view's element, whose sound dies with its document ---------------------------------

describe("a reload while the web view's element plays (SUNAVELLA_PLAYER=web)", () => {
  let app, browser;
  before(async () => {
    app = await startApp({ display: display.display, stationOrigin: station.origin, env: { ...pulse.env, SUNAVELLA_PLAYER: 'web' } });
    browser = app.browser;
    await waitInPage(browser, () => !!document.querySelector('.player-play') && !!window.__sunavella, { message: 'the player bar' });
  });
  after(async () => app?.stop());

  test('the new page brings the sound back by itself, and a pause before a reload is kept', async () => {
    try {
      assert.equal(await browser.execute(() => window.__SUNAVELLA_PLAYER__?.host === true), false, "the web view's element plays");
      await (await browser.$('.player-play')).click();
      await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing', timeout: 20000 });

      const reloadedAt = Date.now();
      await browser.refresh();
      await waitInPage(browser, () => window.__sunavella?.radio.getState().isPlaying === true, {
        message: 'the new page playing',
        timeout: 15000,
      });
      await sink.soundAfter(reloadedAt + 200, { timeoutMs: 10000 });
      assert.ok((await requestsSince(reloadedAt)).length >= 1, 'its own new connection');

      // Paused, the listener wants nothing: the next document stays quiet.
      await (await browser.$('.player-play')).click();
      await waitInPage(browser, () => !window.__sunavella.radio.getState().isPlaying, { message: 'paused' });
      const pausedAt = Date.now();
      await browser.refresh();
      await waitInPage(browser, () => !!window.__sunavella?.radio.getState().player, { message: "the new page's engine" });
      await sleep(2000);
      assert.deepEqual(await requestsSince(pausedAt), [], 'no stream request after a reload while paused');
      assert.equal(await browser.execute(() => window.__sunavella.radio.getState().isPlaying), false);
    } catch (e) {
      e.message += `\n--- app output (tail):\n${app.output().split('\n').slice(-25).join('\n')}`;
      throw e;
    }
  });
});

// --- the sleep timer's fade across a cut ------------------------------------------------

describe("the sleep timer's fade and a cut", () => {
  let app, browser;
  before(async () => {
    app = await startApp({ display: display.display, stationOrigin: toneStation.origin, env: pulse.env });
    browser = app.browser;
    await waitInPage(browser, () => !!document.querySelector('.player-play') && !!window.__sunavella, { message: 'the player bar' });
  });
  after(async () => app?.stop());

  test('a reconnect during the fade comes back at the level the fade had reached, and the fade goes on', async () => {
    try {
      await (await browser.$('.player-play')).click();
      await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing', timeout: 20000 });
      await sleep(1500);
      const full = (await pulse.listen(1)).rms;
      assert.ok(full > 0.05, `the tone is heard (rms ${full})`);

      // 21 s to go: the fade runs from now to silence a second before the end.
      await browser.execute(() => window.__sunavella.radio.getState().setSleepTimerEnd(Date.now() + 21000));
      await sleep(7000);
      const before = (await pulse.listen(1)).rms / full;
      assert.ok(before > 0.4 && before < 0.8, `fading (${before.toFixed(2)} of the full level)`);

      const cutAt = (await toneStation.control({ drop: true })).drops.at(-1);
      await until('a new stream request', async () => (await requestsSince(cutAt, toneStation)).length > 0, 5000);
      const back = await sink.soundAfter(cutAt + 200, { timeoutMs: 10000 });
      await sleep(Math.max(0, back + 300 - Date.now()));
      const afterCut = (await pulse.listen(1)).rms / full;
      console.log(`# fade: ${before.toFixed(2)} before the cut, ${afterCut.toFixed(2)} after it`);
      assert.ok(afterCut < before, `the level goes on down after the cut (${before.toFixed(2)} -> ${afterCut.toFixed(2)})`);
      assert.ok(afterCut > 0.05, `and the stream is heard (${afterCut.toFixed(2)})`);

      await browser.execute(() => {
        window.__sunavella.radio.getState().cancelSleepTimer();
        window.__sunavella.radio.getState().pause();
      });
    } catch (e) {
      e.message += `\n--- app output (tail):\n${app.output().split('\n').slice(-25).join('\n')}`;
      throw e;
    }
  });
});

// --- crashes, seen from outside ----------------------------------------------------------

describe("the main page's web process dies while it plays", () => {
  let desktop,
    player,
    output = '';
  const polls = async () => (await station.stats()).requests[NOW_PLAYING_PATH] ?? 0;
  const explained = (e) => {
    e.message += `\n--- app output (tail):\n${output.split('\n').slice(-25).join('\n')}`;
    return e;
  };

  before(async () => {
    desktop = await startDesktop();
    const dataHome = tempDataHome();
    player = spawn(APP, [], {
      env: {
        ...appEnvironment({ display: display.display, stationOrigin: station.origin, dataHome, env: pulse.env }),
        DBUS_SESSION_BUS_ADDRESS: desktop.bus.address,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    player.stdout.on('data', (d) => (output += d));
    player.stderr.on('data', (d) => (output += d));
    await until('the player on the bus', () => desktop.bus.names().includes(PLAYER_NAME), 20000);
    await until('the UI polling', async () => (await polls()) > 0, 20000);
  });
  after(async () => {
    if (player?.exitCode === null) {
      player.kill('SIGTERM');
      await Promise.race([new Promise((ok) => player.once('exit', ok)), sleep(5000)]);
      if (player.exitCode === null) player.kill('SIGKILL');
    }
    desktop?.stop();
  });

  /** Kills the main page and waits until its successor polls the station. */
  async function crash() {
    const [page] = webProcessesOf(player.pid);
    assert.ok(page, 'a web process');
    const before = await polls();
    const at = Date.now();
    process.kill(page, 'SIGKILL');
    return { at, back: () => until('the UI back', async () => (await polls()) > before, 10000) };
  }

  async function playing() {
    assert.equal(desktop.bus.playerctl(['play']).status, 0);
    await until('one stream open', async () => (await openStreams()).length === 1, 20000);
    await sink.soundAfter(Date.now() - 500, { timeoutMs: 10000 });
    await sleep(2500); // what the page knows reaches the host
  }

  test('once: the stream plays on, taken over with no new request and no gap; MPRIS Playing, still awake; Pause silences it', async () => {
    try {
      await playing();
      const [open] = await openStreams();
      const { at, back } = await crash();
      await back();
      await sleep(2000);
      await assertTakenOver(desktop, at, open);

      // The new page knows what plays: the desktop's Pause reaches it and stops the stream.
      await assertPauseSilences(desktop);
    } catch (e) {
      throw explained(e);
    }
  });

  test('once too often (the fourth death within a minute): the stream stops, MPRIS Stopped, the computer may sleep', async () => {
    try {
      await playing();
      // The test above made the first death of this minute.
      for (let death = 2; death <= 3; death++) {
        const { back } = await crash();
        await back();
        await sleep(1500); // settled, as a page that dies again would be
        assert.equal((await openStreams()).length, 1, `still playing after death ${death}`);
      }
      await crash();
      await until('the stream closed', async () => (await openStreams()).length === 0, 5000);
      await until('MPRIS Stopped', () => desktop.status() === 'Stopped', 5000);
      await until('the request withdrawn', () => desktop.standing().length === 0, 5000);
      assert.ok(player.exitCode === null, 'the player runs on');
    } catch (e) {
      throw explained(e);
    }
  });
});
