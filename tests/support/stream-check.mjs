// Plays one stream address in the real app and looks at the outcome: the
// address reaches the player in the station's remote configuration, as a
// listener's would, and the sound is heard on a private PulseAudio null sink.
import assert from 'node:assert/strict';
import { chmodSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, startApp, tempDataHome, waitInPage } from './app.mjs';
import { startStationProxy, streamRoutes } from './station-proxy.mjs';
import { until } from './wait.mjs';
import { playerLook } from './player-look.mjs';

// The demo audio on the null sink stands well above this; a silent sink
// records nothing at all.
export const HEARD_RMS = 0.01;

export const playing = (l) => l.isPlaying && !l.isReconnecting && l.failure === null;

/** An executable that runs the app as `wrap(argv)` says (for instance in a namespace of its own). */
export function wrappedBinary(wrap, dir = tempDataHome()) {
  const binary = join(dir, 'sunavella-fm-wrapped');
  const quote = (s) => `'${String(s).replace(/'/g, `'\\''`)}'`;
  writeFileSync(binary, `#!/bin/sh\nexec ${wrap([APP]).map(quote).join(' ')} "$@"\n`);
  chmodSync(binary, 0o755);
  return binary;
}

/**
 * The checks of a test file, on its display, station and null sink:
 * - withStream(url, body, { binary }): starts the app on a station whose
 *   stream is `url`, presses play and runs body(app, look); on a failure the
 *   message carries the engine's state and the app's output;
 * - heard(look, within): the player shows playing within `within` ms and the
 *   sink hears it;
 * - told(look, words, within): the player bar and the status region say `words`.
 */
export function streamChecks({ display, station, pulse }) {
  async function withStream(url, body, { binary } = {}) {
    const proxy = await startStationProxy(station(), streamRoutes(station(), { primary: url, fallback: url }));
    let app;
    try {
      app = await startApp({ display: display().display, stationOrigin: proxy.origin, env: pulse().env, ...(binary ? { binary } : {}) });
      const { browser } = app;
      await waitInPage(browser, () => !!document.querySelector('.player-bar') && !!window.__sunavella, { message: 'the player bar' });
      await waitInPage(
        browser,
        (u) => {
          const config = window.__sunavella.config.getState();
          return config.source === 'remote' && config.stream.primary === u;
        },
        { message: `the remote configuration naming ${url}`, args: [url] },
      );
      const look = () => browser.execute(playerLook);
      try {
        await (await browser.$('.player-play')).click();
        await body(app, look);
      } catch (e) {
        let state = '';
        try {
          state = JSON.stringify(await look());
        } catch {}
        e.message += `\n--- engine: ${state}\n--- app output (tail):\n${app.output().split('\n').slice(-30).join('\n')}`;
        throw e;
      }
    } finally {
      try {
        await app?.stop();
      } catch {}
      await proxy.stop();
    }
  }

  async function heard(look, within = 15_000) {
    await until('playing', async () => (playing(await look()) ? true : null), within, 200);
    let sound = await pulse().listen(1.5);
    for (const deadline = Date.now() + 5000; sound.rms <= HEARD_RMS && Date.now() < deadline; ) sound = await pulse().listen(1);
    assert.ok(sound.rms > HEARD_RMS, `the null sink hears ${sound.dbfs?.toFixed(1)} dBFS`);
  }

  async function told(look, words, within = 15_000) {
    const shown = await until(
      `"${words}"`,
      async () => {
        const l = await look();
        return l.problem === words ? l : null;
      },
      within,
      200,
    );
    assert.ok(shown.said.startsWith(words), `the status region: "${shown.said}"`);
    assert.equal(shown.isPlaying, false);
    const quiet = await pulse().listen(1);
    assert.ok(quiet.rms <= HEARD_RMS, `nothing is heard (${quiet.dbfs?.toFixed(1)} dBFS)`);
    return shown;
  }

  return { withStream, heard, told };
}
