// The real player against Debian's nginx serving the stream forms of a
// station behind a web server (tests/support/nginx.mjs), each heard on a
// private PulseAudio null sink or its reason told in words within 15 s: the
// stream chunked, behind three redirects, over HTTPS with a private CA's
// certificate (trusted in the player's own mount namespace) and with a
// self-signed one, static playlists whose first entry is missing, live HLS,
// a missing mount, an HTML page and a redirect loop.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { displayAndStationForFile } from '../support/app.mjs';
import { startPulse } from '../support/pulse.mjs';
import { DEFAULT_AUDIO, STREAM_PATH } from '../support/station.mjs';
import { canTrustPrivately, startNginx } from '../support/nginx.mjs';
import { playing, streamChecks, wrappedBinary } from '../support/stream-check.mjs';

let display, station;
displayAndStationForFile((shared) => ({ display, station } = shared));

describe('stream forms served by nginx', () => {
  let pulse, nginx, hls;
  const { withStream, heard, told } = streamChecks({ display: () => display, station: () => station, pulse: () => pulse });

  before(async () => {
    pulse = await startPulse();
    nginx = await startNginx({ stream: station.url(STREAM_PATH) });
    hls = await nginx.startHls(DEFAULT_AUDIO);
  });

  after(async () => {
    for (const stop of [() => nginx?.stop(), () => pulse?.stop()]) {
      try {
        await stop();
      } catch {}
    }
  });

  const HEARD = [
    { name: 'the stream passed on chunked', url: () => nginx.url('/live.mp3') },
    { name: 'a 301, a 302 and a 307 before the stream', url: () => nginx.url('/moved') },
    { name: 'HTTPS with a certificate of a CA the system trusts', url: () => nginx.secure('/live.mp3'), trusted: true },
    { name: 'an M3U playlist (audio/x-mpegurl) whose first entry is missing', url: () => nginx.url('/station.m3u'), firstTried: true },
    { name: 'a PLS playlist served with no type of its own', url: () => nginx.url('/station.pls'), firstTried: true },
    { name: 'an XSPF playlist whose first entry is missing', url: () => nginx.url('/station.xspf'), firstTried: true },
  ];
  for (const { name, url, trusted, firstTried } of HEARD) {
    test(`${name}: heard`, {
      timeout: 60_000,
      skip: trusted && !canTrustPrivately() && 'a private mount namespace needs root',
    }, async () => {
      const since = Date.now();
      const binary = trusted ? wrappedBinary(nginx.trusting) : undefined;
      await withStream(
        url(),
        async (app, look) => {
          await heard(look);
          if (firstTried) assert.ok(nginx.requests('/gone.mp3', since) >= 1, 'the missing entry was tried first');
        },
        { binary },
      );
    });
  }

  test('live HLS: heard, and still playing 15 s later with no loss on the way', { timeout: 90_000 }, async () => {
    const since = Date.now();
    await withStream(hls, async (app, look) => {
      await heard(look);
      for (const deadline = Date.now() + 15_000; Date.now() < deadline; await sleep(500)) {
        assert.ok(playing(await look()), 'still playing');
      }
      assert.doesNotMatch(app.output(), /Stream lost/);
      assert.ok(nginx.requests('/hls/live.m3u8', since) > 2, 'the live playlist is fetched again as it grows');
    });
  });

  const TOLD = [
    {
      name: 'HTTPS with a self-signed certificate',
      url: () => nginx.selfSigned('/live.mp3'),
      words: "The stream's certificate is not trusted",
    },
    {
      name: 'a missing mount (404)',
      url: () => nginx.url('/gone.mp3'),
      words: "The station's stream was not found (404)",
      retried: '/gone.mp3',
    },
    {
      name: "a captive portal's HTML page",
      url: () => nginx.url('/portal'),
      words: "The stream's address does not send audio",
      retried: '/portal',
    },
    { name: 'a redirect loop', url: () => nginx.url('/loop'), words: "The stream's address redirects in a loop" },
  ];
  for (const { name, url, words, retried } of TOLD) {
    test(`${name}: never played, and the listener reads "${words}"`, { timeout: 90_000 }, async (t) => {
      const since = Date.now();
      await withStream(url(), async (app, look) => {
        await told(look, words);
        const path = new URL(url()).pathname;
        // A reason that may pass (a source away, a portal not yet signed in)
        // is tried again with the back-off, never in a spin.
        await sleep(Math.max(0, 12_000 - (Date.now() - since)));
        const seconds = (Date.now() - since) / 1000;
        const asked = nginx.requests(path, since);
        t.diagnostic(`${asked} requests in ${seconds.toFixed(1)} s`);
        assert.ok(asked / seconds <= 4, `${asked} requests in ${seconds.toFixed(1)} s`);
        if (retried) assert.ok(asked >= 2, `tried again (${asked} requests)`);
        if (/certificate/.test(words)) assert.match(app.output(), /\(tls: /, 'the log names the TLS reason');
      });
    });
  }
});
