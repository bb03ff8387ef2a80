// A station that streams AAC instead of MP3: the real player, with the host's
// own player (the default), plays the demo station's ADTS stream and the
// listener hears it through a private PulseAudio null sink.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitInPage } from '../support/app.mjs';
import { startDisplay } from '../support/display.mjs';
import { startPulse } from '../support/pulse.mjs';
import { STREAM_PATH, demoAacAudio, startStation } from '../support/station.mjs';
import { until } from '../support/wait.mjs';

// The demo music at full volume is far above this (-50 dBFS); a silent sink records nothing.
const HEARD_RMS = 0.003;

describe('an AAC stream', () => {
  let display, station, pulse, app;

  before(async () => {
    display = await startDisplay();
    station = await startStation({ audio: demoAacAudio(), rotateSeconds: 3600 });
    pulse = await startPulse();
    app = await startApp({ display: display.display, stationOrigin: station.origin, env: pulse.env });
  });

  after(async () => {
    for (const stop of [() => app?.stop(), () => pulse?.stop(), () => station?.stop(), () => display?.stop()]) {
      try {
        await stop();
      } catch {}
    }
  });

  test('the host plays it: heard on the null sink, from the player process alone', { timeout: 90_000 }, async () => {
    const { browser } = app;
    try {
      await waitInPage(browser, () => !!document.querySelector('.player-play') && !!window.__sunavella, { message: 'the player bar' });
      assert.equal(
        await browser.execute(() => window.__SUNAVELLA_PLAYER__?.host === true),
        true,
        "the host's player is not the one in use",
      );
      await (await browser.$('.player-play')).click();
      await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing', timeout: 20_000 });

      const log = (await station.stats()).streamLog.filter((e) => e.answer === 'ok');
      assert.ok(log.length >= 1 && log.at(-1).bytes > 0, `the station sent no AAC: ${JSON.stringify(log)}`);
      await until(
        'sound on the null sink',
        async () => {
          const l = await pulse.listen(0.5);
          return l.rms > HEARD_RMS ? l : null;
        },
        20_000,
        0,
      );
      const from = pulse.sinkInputs().map((i) => i.properties['application.process.binary']);
      assert.deepEqual([...new Set(from)], ['sunavella-fm'], `the null sink's inputs come from ${JSON.stringify(from)}`);

      const state = await browser.execute(() => {
        const s = window.__sunavella.radio.getState();
        return { isPlaying: s.isPlaying, isReconnecting: s.isReconnecting, failure: s.error };
      });
      assert.deepEqual(state, { isPlaying: true, isReconnecting: false, failure: null });
      assert.equal((await station.stats()).listeners, 1, `one connection to ${STREAM_PATH}`);
    } catch (e) {
      e.message += `\n--- app output (tail):\n${app.output().split('\n').slice(-30).join('\n')}`;
      throw e;
    }
  });
});
