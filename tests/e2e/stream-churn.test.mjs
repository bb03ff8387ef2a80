// The host's player under churn: a few hundred starts in quick succession,
// each replacing the one before while its request may still be in flight,
// against addresses that fail, redirect, redirect in a loop, refuse, reset
// the connection under the reader, name a playlist of dead and live entries,
// or play. GLib's slice allocator is off (G_SLICE=always-malloc), so that a use after free in the HTTP client or in
// the pipeline's teardown shows as a crash rather than as reused memory. The
// player must live through it, answer the page all along and play at the end.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { displayAndStationForFile, runInPage, startApp, waitInPage } from '../support/app.mjs';
import { STREAM_PATH } from '../support/station.mjs';
import { startStreamFormsServer } from '../support/stream-forms-server.mjs';

const STARTS = 300;

let display, station;
displayAndStationForFile((shared) => ({ display, station } = shared));

describe('a few hundred starts in quick succession', () => {
  let forms, app, browser;
  before(async () => {
    forms = await startStreamFormsServer({ stream: station.url(STREAM_PATH) });
    app = await startApp({ display: display.display, stationOrigin: station.origin, env: { G_SLICE: 'always-malloc' } });
    browser = app.browser;
    await waitInPage(browser, () => !!window.__sunavella?.radio.getState().player && !!window.electronAPI, { message: 'the engine' });
  });
  after(async () => {
    await app?.stop();
    await forms?.stop();
  });

  test('fail, redirect and replace one another without a crash; the player answers throughout and plays at the end', {
    timeout: 180_000,
  }, async () => {
    const addresses = [
      forms.url('/dead.mp3'),
      forms.url('/loop'),
      forms.url('/refuse'),
      forms.url('/station.m3u'),
      forms.url('/station.pls'),
      forms.url('/reset'),
      'http://127.0.0.1:9/closed',
      station.url(STREAM_PATH),
    ];
    try {
      // Through the bridge, as the engine does, but without its back-off: each
      // start replaces the last after a few milliseconds to a hundred, in
      // batches that each fit in one script of the driver.
      const churn = async (from, count) =>
        runInPage(
          browser,
          async (addresses, from, count) => {
            const bridge = window.electronAPI;
            let refused = 0;
            let slowest = 0;
            for (let i = from; i < from + count; i++) {
              const address = addresses[i % addresses.length];
              const began = performance.now();
              try {
                await bridge.playStream(address + (address.includes('?') ? '&' : '?') + 'churn=' + i, 'churn-' + i);
              } catch {
                refused++;
              }
              slowest = Math.max(slowest, performance.now() - began);
              await new Promise((ok) => setTimeout(ok, (i * 37) % 120));
            }
            return { refused, slowest };
          },
          addresses,
          from,
          count,
        );
      let refused = 0;
      let slowest = 0;
      for (let from = 0; from < STARTS; from += 50) {
        const { value, error } = await churn(from, 50);
        assert.equal(error, undefined, error);
        refused += value.refused;
        slowest = Math.max(slowest, value.slowest);
      }
      // Starts left long enough for the HTTP source to ask again after a
      // reset, then replaced while it does.
      const asked = forms.requests('/reset');
      const resets = await runInPage(
        browser,
        async (address, count) => {
          for (let i = 0; i < count; i++) {
            await window.electronAPI.playStream(`${address}?held=${i}`, `held-${i}`);
            await new Promise((ok) => setTimeout(ok, 200 + ((i * 173) % 900)));
          }
        },
        forms.url('/reset'),
        40,
      );
      assert.equal(resets.error, undefined, resets.error);
      const held = forms.requests('/reset') - asked;
      assert.ok(held > 40, `the source asked again after resets (${held} requests for 40 starts)`);
      await browser.execute(() => window.electronAPI.stopStream());
      const value = { refused, slowest };
      const error = undefined;
      assert.equal(error, undefined, error);
      assert.equal(value.refused, 0, 'every start was taken');
      assert.ok(value.slowest < 2000, `a start took ${Math.round(value.slowest)} ms to be taken`);
      await sleep(2000);

      // Alive and well: the page's own play reaches the sound.
      await (await browser.$('.player-play')).click();
      await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, {
        message: 'playing after the churn',
        timeout: 20000,
      });
      assert.doesNotMatch(app.output(), /Segmentation fault|free\(\)|double free|corrupted|Aborted/);
    } catch (e) {
      e.message += `\n--- app output (tail):\n${app.output().split('\n').slice(-30).join('\n')}`;
      throw e;
    }
  });
});
