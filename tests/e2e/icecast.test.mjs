// The real player against a real Icecast 2, heard through a private
// PulseAudio null sink. The server runs Debian's configuration as shipped, but
// without the one header that file adds (Access-Control-Allow-Origin: *):
// many stations' servers send none, and the player must not need it. The stream's address reaches the player as a
// listener's does, in the station's remote configuration, and lies on another
// origin than the station. Icecast feeds the mount with a sine tone, so what
// the null sink hears and what the spectrum shows can be told apart from
// anything else.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { isDeepStrictEqual } from 'node:util';
import { displayAndStationForFile, startApp, waitInPage } from '../support/app.mjs';
import { SAMPLE_RATE, startIcecast } from '../support/icecast.mjs';
import { startPulse } from '../support/pulse.mjs';
import { startStationProxy, streamRoutes } from '../support/station-proxy.mjs';
import { until } from '../support/wait.mjs';

// The spectrum has 128 bins over 0 .. SAMPLE_RATE / 2; each tone sits in the
// centre of its bin.
const BIN_WIDTH = SAMPLE_RATE / 256;
const toneOfBin = (bin) => Math.round(bin * BIN_WIDTH);
const FIRST = { bin: 6, hz: toneOfBin(6) }; // 1034 Hz
const SECOND = { bin: 20, hz: toneOfBin(20) }; // 3445 Hz

// What the null sink records of the 128 kb/s MP3 tone is around -21 dBFS at
// full volume; nothing at all is recorded from a silent sink.
const HEARD_RMS = 0.01; // -40 dBFS
const SILENT_RMS = 0.001; // -60 dBFS
// The tone's bin once the spectrum has settled on it; the bins away from it
// stay far below (the analyser maps -100..-30 dB onto 0..255).
const PEAK_LEVEL = 128;

let display, station;

displayAndStationForFile((shared) => ({ display, station } = shared));

const engine = () => {
  const s = window.__sunavella.radio.getState();
  return {
    isPlaying: s.isPlaying,
    isLoading: s.isLoading,
    isReconnecting: s.isReconnecting,
    // (not "error": WebDriver clients take a result with that member for a failure of the command)
    failure: s.error,
    spectrum: s.frequencyData ? Array.from(s.frequencyData) : null,
  };
};

/** The strongest bin of a spectrum and its value. */
function peakOf(spectrum) {
  if (!spectrum?.length) return { bin: -1, level: -1 };
  let bin = 0;
  for (let i = 1; i < spectrum.length; i++) if (spectrum[i] > spectrum[bin]) bin = i;
  return { bin, level: spectrum[bin] };
}

describe("Debian's Icecast without its cross-origin header, heard through PulseAudio", () => {
  let icecast, pulse, proxy, app, browser;

  before(async () => {
    icecast = await startIcecast({ frequency: FIRST.hz, crossOriginHeader: false });
    pulse = await startPulse();
    // The station as it is, but its remote configuration names the Icecast mount as the stream.
    proxy = await startStationProxy(station, streamRoutes(station, { primary: icecast.url, fallback: `${icecast.url}?type=http` }));
    // The page takes the host's spectrum (not drawn natively over it), so that the tests read its bins.
    app = await startApp({ display: display.display, stationOrigin: proxy.origin, env: { ...pulse.env, SUNAVELLA_NATIVE_SPECTRUM: '0' } });
    browser = app.browser;
    await waitInPage(browser, () => !!document.querySelector('.player-bar') && !!window.__sunavella, { message: 'the player bar' });
    await waitInPage(
      browser,
      (url) => {
        const config = window.__sunavella.config.getState();
        return config.source === 'remote' && config.stream.primary === url;
      },
      { message: 'the remote configuration naming the Icecast mount', args: [icecast.url] },
    );
  });

  after(async () => {
    for (const stop of [() => app?.stop(), () => proxy?.stop(), () => icecast?.stop(), () => pulse?.stop()]) {
      try {
        await stop();
      } catch {}
    }
  });

  /** Adds to a failure what the listener, the mixer and the server saw, and the app's output. */
  async function explained(e) {
    const facts = [];
    for (const [what, get] of [
      [
        'engine',
        async () => {
          const l = await browser.execute(engine);
          return JSON.stringify({ ...l, spectrum: peakOf(l.spectrum) });
        },
      ],
      ['heard', async () => JSON.stringify(await pulse.listen(0.5))],
      ['sink inputs', async () => JSON.stringify(pulse.sinkInputs().map((i) => ({ corked: i.corked, ...pick(i.properties) })))],
      ['Icecast listeners', async () => String(await icecast.listeners())],
    ]) {
      try {
        facts.push(`${what}: ${await get()}`);
      } catch (err) {
        facts.push(`${what}: (${err.message})`);
      }
    }
    e.message += `\n--- ${facts.join('\n--- ')}\n--- app output (tail):\n${app.output().split('\n').slice(-25).join('\n')}`;
    return e;
  }

  const pick = (p) => ({
    'application.name': p['application.name'],
    'media.role': p['media.role'],
    'application.process.binary': p['application.process.binary'],
  });

  const look = () => browser.execute(engine);

  async function waitForLook(what, accept, timeout) {
    return until(
      what,
      async () => {
        const l = await look();
        return accept(l) ? l : null;
      },
      timeout,
      100,
    );
  }

  const playing = (l) => l.isPlaying && !l.isReconnecting && l.failure === null;
  const stopped = (l) => !l.isPlaying && !l.isLoading && !l.isReconnecting;

  async function pressPlayPause() {
    await (await browser.$('.player-play')).click();
  }

  /** Plays from the stopped state, for a case that needs the stream on. */
  async function ensurePlaying() {
    const l = await look();
    if (playing(l)) return;
    if (l.isPlaying || l.isLoading || l.isReconnecting) {
      await pressPlayPause();
      await waitForLook('the stopped state', stopped, 5000);
    }
    await pressPlayPause();
    await waitForLook('playing', playing, 15000);
  }

  /** Waits until the spectrum's strongest bin is within one of `bin` and stands at least PEAK_LEVEL. */
  async function spectrumPeaksAt(bin) {
    return until(
      `the spectrum peaking at bin ${bin}`,
      async () => {
        const peak = peakOf((await look()).spectrum);
        return Math.abs(peak.bin - bin) <= 1 && peak.level >= PEAK_LEVEL ? peak : null;
      },
      10000,
      100,
    ).catch(async (e) => {
      const l = await look();
      e.message += ` — strongest bin ${JSON.stringify(peakOf(l.spectrum))}`;
      throw e;
    });
  }

  test('play: the tone is heard, over one connection, from one mixer entry named for the station', { timeout: 60_000 }, async () => {
    try {
      assert.equal(await icecast.listeners(), 0);
      await pressPlayPause();
      await waitForLook('playing', playing, 15000);
      const heard = await pulse.listen(1.5);
      assert.ok(heard.rms > HEARD_RMS, `the null sink hears ${heard.dbfs.toFixed(1)} dBFS`);
      assert.ok(Math.abs(heard.frequency - FIRST.hz) < 10, `the null sink hears ${heard.frequency} Hz, the stream carries ${FIRST.hz} Hz`);
      // One entry, playing (a refill of the buffer may cork it for a moment: read again then).
      const expected = [
        { corked: false, 'application.name': 'Sunavella FM', 'media.role': 'music', 'application.process.binary': 'sunavella-fm' },
      ];
      const entries = () => pulse.sinkInputs().map((i) => ({ corked: i.corked, ...pick(i.properties) }));
      let inputs = entries();
      for (const deadline = Date.now() + 3000; !isDeepStrictEqual(inputs, expected) && Date.now() < deadline; ) {
        await sleep(200);
        inputs = entries();
      }
      assert.deepEqual(inputs, expected);
      assert.equal(await icecast.listeners(), 1, 'the stream is fetched once');
    } catch (e) {
      throw await explained(e);
    }
  });

  test("the spectrum peaks at the tone's bin", { timeout: 60_000 }, async () => {
    try {
      await ensurePlaying();
      await spectrumPeaksAt(FIRST.bin);
    } catch (e) {
      throw await explained(e);
    }
  });

  test('a dropped source: reconnecting, then playing by itself, the new tone heard and in the spectrum', { timeout: 90_000 }, async () => {
    try {
      await ensurePlaying();
      await icecast.stopSource();
      await waitForLook('the reconnecting state', (l) => l.isReconnecting && !l.isPlaying, 10000);
      await sleep(3000); // refused with 404 meanwhile
      await icecast.startSource({ frequency: SECOND.hz });
      await waitForLook('playing again', playing, 25000);
      // A source that has just come back holds little to send: the player
      // may wait a moment for its buffer before the tone flows.
      let heard = await pulse.listen(1.5);
      for (const deadline = Date.now() + 8000; heard.rms <= HEARD_RMS && Date.now() < deadline; ) heard = await pulse.listen(1.5);
      assert.ok(heard.rms > HEARD_RMS, `the null sink hears ${heard.dbfs?.toFixed(1)} dBFS`);
      assert.ok(
        Math.abs(heard.frequency - SECOND.hz) < 10,
        `the null sink hears ${heard.frequency} Hz, the stream carries ${SECOND.hz} Hz now`,
      );
      await spectrumPeaksAt(SECOND.bin);
      assert.equal(await icecast.listeners(), 1, 'one connection after the reconnect');
      assert.equal(pulse.sinkInputs().length, 1, 'one mixer entry after the reconnect');
    } catch (e) {
      throw await explained(e);
    }
  });

  test('a pause closes the connection and the sound stops, and nothing reconnects', { timeout: 60_000 }, async () => {
    try {
      await ensurePlaying();
      await until('one listener at Icecast', async () => (await icecast.listeners()) === 1, 5000);
      await pressPlayPause();
      await waitForLook('the stopped state', stopped, 3000);
      await until('no listener at Icecast', async () => (await icecast.listeners()) === 0, 2500, 100);
      await until('silence at the null sink', async () => (await pulse.listen(0.5)).rms < SILENT_RMS, 5000, 0);
      await sleep(2000);
      assert.equal(await icecast.listeners(), 0, 'no connection opened after the pause');
      assert.ok(stopped(await look()));
    } catch (e) {
      throw await explained(e);
    }
  });
});
