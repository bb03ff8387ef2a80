// The host's own player against upstreams that send what real stations,
// captive portals and broken proxies send: a web page, bytes that are not
// audio (at a stream's pace, or as fast as the socket takes them), a redirect
// to itself, zeros without end, MP3 faster than anyone can play it, and
// headers followed by nothing, or not even those. The stream's
// address reaches the player in the station's remote configuration, as a
// listener's does, and points at a loopback server of this file's own.
//
// Whatever comes, the player ends in a look it already has (trying again, or
// stopped with the failure text; the flood of real MP3 may also play), never
// plays what is not audio, keeps the window's routines running (the page's
// round trips to the host keep being answered and its button keeps working),
// closes the upstream's connection when the listener pauses, and does not
// take memory without bound: the host process's peak resident size is read
// before and after each case.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { APP, displayAndStationForFile, startApp, tempDataHome, waitInPage } from '../support/app.mjs';
import { MODES, startHostileStream } from '../support/hostile-stream.mjs';
import { demoAudio } from '../support/station.mjs';
import { startPulse } from '../support/pulse.mjs';
import { startStationProxy, streamRoutes } from '../support/station-proxy.mjs';
import { until } from '../support/wait.mjs';
import { failedLook, playerLook, playingLook, reconnectingLook, stoppedLook } from '../support/player-look.mjs';

// A round of attempts lasts this long here instead of five minutes.
const RECONNECT_LIMIT_SECONDS = 10;
// How long each case lets the bad stream run, from the press of play.
const RUN_MS = 12_000;
// Any look of the player comes within this: a start that receives nothing
// fails after 30 s.
const LOOK_WITHIN_MS = 40_000;
// A round trip from the page to the host is answered within this while the
// main loop runs: it takes milliseconds.
const ROUND_TRIP_BOUND_MS = 2_000;
// How much the host's peak resident size may grow in one case.
const GROWTH_BOUND_MIB = 100;

const CASES = [
  // `words`: what the player bar and the status region tell the listener, within 15 s.
  { mode: MODES.html, what: 'an HTML page (200, text/html)', words: "The stream's address does not send audio" },
  { mode: MODES.garbage, what: 'garbage bytes labelled audio/mpeg' },
  { mode: MODES.redirect, what: 'a redirect loop (302 to itself)', words: "The stream's address redirects in a loop" },
  { mode: MODES.zeros, what: 'an endless body of zeros labelled audio/mpeg' },
  { mode: MODES.flood, what: 'a flood of valid MP3, as fast as the socket takes it', mayPlay: true },
  { mode: MODES.garbageFlood, what: 'a flood of garbage labelled audio/mpeg, as fast as the socket takes it' },
  { mode: MODES.silence, what: 'audio/mpeg headers, then silence' },
  { mode: MODES.unanswered, what: 'a connection accepted and never answered' },
];

let display, station;

displayAndStationForFile((shared) => ({ display, station } = shared));

// --- helpers --------------------------------------------------------------------

/** A stand-in for the app's executable that writes its process id to a file and becomes the app. */
function pidRecordingBinary(dir = tempDataHome()) {
  const file = join(dir, 'app-pid');
  const binary = join(dir, 'sunavella-fm-pid');
  writeFileSync(binary, `#!/bin/sh\necho $$ > '${file}'\nexec '${APP}' "$@"\n`);
  chmodSync(binary, 0o755);
  return { binary, pid: () => Number(readFileSync(file, 'utf8').trim()) };
}

/** The process's peak and present resident size, in MiB. */
function memoryOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const mib = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(status)[1]) / 1024;
  return { peak: mib('VmHWM'), now: mib('VmRSS') };
}

const nameOf = (l) =>
  playingLook(l)
    ? 'playing'
    : reconnectingLook(l)
      ? 'reconnecting'
      : failedLook(l)
        ? 'stopped with the failure text'
        : stoppedLook(l)
          ? 'stopped'
          : JSON.stringify(l);

/**
 * In the page, from now on: whether the engine ever played and the failure
 * texts it showed (window.__streamInput.seen), and a round trip
 * to the host every 250 ms with the slowest answer (window.__streamInput.probe).
 * Calling it again starts both afresh.
 */
const watchPage = () => {
  const w = (window.__streamInput ??= {});
  w.seen = { playing: false, failures: [] };
  w.probe = { answered: 0, slowest: 0, askedAt: null };
  if (w.installed) return;
  w.installed = true;
  w.uncaught = [];
  window.addEventListener('error', (e) => w.uncaught.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => w.uncaught.push(String(e.reason)));
  window.__sunavella.radio.subscribe((s) => {
    const seen = w.seen;
    if (s.isPlaying) seen.playing = true;
    if (s.error && !seen.failures.includes(s.error)) seen.failures.push(s.error);
  });
  setInterval(() => {
    const probe = w.probe;
    if (probe.askedAt !== null) return;
    const askedAt = (probe.askedAt = performance.now());
    const answered = () => {
      probe.slowest = Math.max(probe.slowest, performance.now() - askedAt);
      probe.answered++;
      probe.askedAt = null;
    };
    window.electronAPI.getItem('x').then(answered, answered);
  }, 250);
};

/** What the page saw since watchPage; an unanswered round trip counts as slow as it is old. */
const pageSaw = () => {
  const w = window.__streamInput;
  const waiting = w.probe.askedAt === null ? 0 : performance.now() - w.probe.askedAt;
  return { seen: w.seen, answered: w.probe.answered, slowest: Math.round(Math.max(w.probe.slowest, waiting)), uncaught: w.uncaught };
};

// --- the cases ------------------------------------------------------------------

describe("the host's player against hostile upstreams", () => {
  let hostile, pulse, proxy, app, browser, pid;
  const figures = [];

  before(async () => {
    hostile = await startHostileStream({ mp3: demoAudio() });
    // A sound server as on a desktop, so that what plays plays at its own pace into a sink.
    pulse = await startPulse();
    // The station as it is, but its remote configuration names the hostile upstream as the stream.
    proxy = await startStationProxy(station, streamRoutes(station, { primary: hostile.url, fallback: hostile.url }));
    const recorder = pidRecordingBinary();
    app = await startApp({
      display: display.display,
      stationOrigin: proxy.origin,
      binary: recorder.binary,
      env: { ...pulse.env, SUNAVELLA_RECONNECT_LIMIT_SECONDS: String(RECONNECT_LIMIT_SECONDS) },
    });
    browser = app.browser;
    pid = recorder.pid();
    assert.equal(realpathSync(`/proc/${pid}/exe`), realpathSync(APP), 'the recorded process is the app');
    await waitInPage(browser, () => !!document.querySelector('.player-bar') && !!window.electronAPI && !!window.__sunavella, {
      message: 'the player bar',
    });
    await waitInPage(
      browser,
      (url) => {
        const config = window.__sunavella.config.getState();
        return config.source === 'remote' && config.stream.primary === url;
      },
      { message: 'the remote configuration naming the hostile upstream', args: [hostile.url] },
    );
    await until('the engine to say how it plays', () => /\[Radio\] Sound plays through/.test(app.output()), 10000);
    assert.match(app.output(), /\[Radio\] Sound plays through the host's player/, 'these cases are for the host player');
    await browser.execute(watchPage);
  });

  after(async () => {
    if (figures.length) {
      console.log(
        '# case | look reached (after) | host VmHWM before -> after (VmRSS after) | requests | bytes sent (most in 1 s) | slowest round trip',
      );
      for (const f of figures) console.log(`# ${f}`);
    }
    for (const stop of [() => app?.stop(), () => proxy?.stop(), () => hostile?.stop(), () => pulse?.stop()]) {
      try {
        await stop();
      } catch {}
    }
  });

  function explained(e) {
    let stats = '';
    try {
      const s = hostile.stats();
      stats = JSON.stringify({ ...s, requests: s.requests.length });
    } catch {}
    e.message += `\n--- upstream: ${stats}\n--- app output (tail):\n${app.output().split('\n').slice(-30).join('\n')}`;
    return e;
  }

  async function waitForLook(what, accept, timeout) {
    return until(
      what,
      async () => {
        const l = await browser.execute(playerLook);
        return accept(l) ? l : null;
      },
      timeout,
      100,
    );
  }

  const press = async () => (await browser.$('.player-play')).click();

  for (const { mode, what, mayPlay = false, words } of CASES) {
    test(`${what}: ${mayPlay ? 'playing or' : 'never playing,'} reconnecting or stopped with the failure text; the window keeps working, a pause closes the connection, memory stays bounded`, {
      timeout: 120_000,
    }, async () => {
      try {
        hostile.serve(mode);
        await browser.execute(watchPage);
        assert.ok(stoppedLook(await browser.execute(playerLook)), 'the case starts stopped');
        const before = memoryOf(pid);

        const startedAt = Date.now();
        await press();
        const accepted = (l) => reconnectingLook(l) || failedLook(l) || (mayPlay && playingLook(l));
        const reached = await waitForLook(
          'the reconnecting, failed or playing look',
          (l) => {
            if (l.isPlaying && !mayPlay) throw new Error(`the player plays it: ${JSON.stringify(l)}`);
            return accepted(l);
          },
          LOOK_WITHIN_MS,
        );
        const reachedAfter = Date.now() - startedAt;
        if (words) {
          const told = await waitForLook('the reason in words', (l) => l.problem === words, Math.max(0, startedAt + 15_000 - Date.now()));
          const said = await browser.execute(() => document.querySelector('.player-bar [role="status"]')?.textContent ?? '');
          assert.ok(said.startsWith(words), `the status region says it too: "${said}"`);
          assert.ok(reconnectingLook(told) || failedLook(told), nameOf(told));
        }
        await sleep(Math.max(0, startedAt + RUN_MS - Date.now()));

        // Still one of those looks.
        const during = await browser.execute(playerLook);
        assert.ok(accepted(during), `after ${Date.now() - startedAt} ms: ${nameOf(during)}`);

        // The button still works: from the failure text a press tries again ...
        if (failedLook(during)) {
          const asked = hostile.stats().requests.length;
          await press();
          await until('a new request after the press', () => hostile.stats().requests.length > asked, LOOK_WITHIN_MS, 100);
          // A reason that will not pass by itself stops again with its text; one that may, is tried again.
          await waitForLook('trying again', (l) => reconnectingLook(l) || failedLook(l) || (mayPlay && playingLook(l)), LOOK_WITHIN_MS);
        }

        // ... and a pause stops at once and closes the upstream's connection, for good.
        const openAtPause = hostile.stats().open;
        if (!failedLook(await browser.execute(playerLook))) {
          await press();
          const stopped = await waitForLook('the stopped look', stoppedLook, 5000);
          assert.equal(stopped.failure, null);
        }
        await until('the upstream connection closed', () => hostile.stats().open === 0, 3000, 50);
        const afterPause = hostile.stats();
        await sleep(2000);
        assert.equal(hostile.stats().accepted, afterPause.accepted, 'no connection after the pause');
        assert.equal(hostile.stats().requests.length, afterPause.requests.length, 'no request after the pause');
        assert.ok(stoppedLook(await browser.execute(playerLook)));

        // Nothing that is not audio was ever played, and the host kept
        // answering the page all along: through the failures, the attempts
        // and the pause.
        const saw = await browser.execute(pageSaw);
        if (!mayPlay) assert.equal(saw.seen.playing, false, 'the player never plays it');
        assert.ok(saw.slowest < ROUND_TRIP_BOUND_MS, `a round trip to the host took ${saw.slowest} ms`);
        assert.ok(saw.answered >= RUN_MS / 250 / 4, `only ${saw.answered} round trips to the host answered`);
        assert.deepEqual(saw.uncaught, [], 'uncaught errors in the page');
        // A redirect is followed a bounded number of times, never without end.
        const perAddress = new Map();
        for (const r of hostile.stats().requests) perAddress.set(r.path, (perAddress.get(r.path) ?? 0) + 1);
        const mostPerAddress = Math.max(0, ...perAddress.values());
        assert.ok(mostPerAddress <= 50, `one address was asked for ${mostPerAddress} times`);

        const afterCase = memoryOf(pid);
        const stats = hostile.stats();
        const line = `${mode} | ${nameOf(reached)} (${reachedAfter} ms) | ${before.peak.toFixed(1)} -> ${afterCase.peak.toFixed(1)} MiB (${afterCase.now.toFixed(1)}) | ${stats.requests.length} over ${stats.accepted} connections, ${openAtPause} open at the pause | ${(stats.sent / 1048576).toFixed(2)} MiB (${(stats.peakPerSecond / 1048576).toFixed(2)}) | ${saw.slowest} ms`;
        figures.push(line);
        assert.ok(
          afterCase.peak - before.peak < GROWTH_BOUND_MIB,
          `the host's peak resident size grew from ${before.peak.toFixed(1)} to ${afterCase.peak.toFixed(1)} MiB`,
        );
      } catch (e) {
        throw explained(e);
      }
    });
  }
});
