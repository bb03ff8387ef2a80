// The title shown follows the sound, not the now-playing document. A real
// Icecast MP3 mount carries ICY titles; the station's now-playing document
// names each new track at the moment the mount's title changes, while the
// listener still hears the previous one for as long as the player holds
// buffered (Icecast's burst on connecting stays ahead of what is heard). The
// window and MPRIS name the new track only once its sound is heard. The app
// plays with the host's player into a private PulseAudio null sink, on a
// private session bus.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { displayAndStationForFile, inPage, startApp, waitInPage } from '../support/app.mjs';
import { setMountTitle, startIcecast } from '../support/icecast.mjs';
import { startPulse } from '../support/pulse.mjs';
import { startSessionBus } from '../support/session-bus.mjs';
import { startStationProxy, streamRoutes } from '../support/station-proxy.mjs';
import { until } from '../support/wait.mjs';

const NOW_PLAYING = '/icy-titles/now-playing.json';
const ONE = { artist: 'Artist One', title: 'Song One', art: '', album: 'Album One' };
const TWO = { artist: 'Artist Two', title: 'Song Two', art: '', album: 'Album Two' };
const text = (song) => `${song.artist} - ${song.title}`;
// Less than this after the change is no buffer at all: the poll's answer, or
// the title as it reached the host, not as it is heard. More than the most
// the player holds (the burst and its network buffer) is late.
const LEAST_LAG_MS = 1000;
const MOST_LAG_MS = 12_000;

let display, station;
displayAndStationForFile((shared) => ({ display, station } = shared));

describe('titles carried by an Icecast MP3 stream', () => {
  let icecast, pulse, bus, proxy, app, browser;
  // What the now-playing document says: the track on air and those before.
  let onAir = ONE;
  let earlier = [];
  const polls = [];

  const nowPlayingDoc = () => ({
    station: { name: 'Sunavella FM' },
    listeners: { current: 3 },
    now_playing: { song: { ...onAir, text: text(onAir) } },
    song_history: earlier.map((song, i) => ({
      played_at: Math.floor(Date.now() / 1000) - 60 * (i + 1),
      song: { ...song, text: text(song) },
    })),
  });

  before(async () => {
    icecast = await startIcecast();
    await setMountTitle(icecast, text(ONE));
    pulse = await startPulse();
    bus = await startSessionBus();
    const routes = streamRoutes(station, { primary: icecast.url, fallback: `${icecast.url}?type=http` });
    const withStream = routes['/desktop/config.json'];
    // The station's configuration with its now-playing address on the test's own document.
    const configured = (req, res) => {
      const end = res.end.bind(res);
      res.end = (body) => {
        const doc = JSON.parse(body);
        if (doc.api) doc.api.nowPlaying = `http://${req.headers.host}${NOW_PLAYING}`;
        return end(JSON.stringify(doc));
      };
      return withStream(req, res);
    };
    proxy = await startStationProxy(station, {
      '/desktop/config.json': configured,
      '/api-sunavella/desktop/config.json': configured,
      [NOW_PLAYING]: (_req, res) => {
        polls.push({ at: Date.now(), title: onAir.title });
        res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store', 'Access-Control-Allow-Origin': '*' });
        res.end(JSON.stringify(nowPlayingDoc()));
      },
    });
    app = await startApp({ display: display.display, stationOrigin: proxy.origin, sessionBus: bus.address, env: pulse.env });
    browser = app.browser;
    await waitInPage(
      browser,
      (url) => window.__sunavella?.config.getState().stream.primary === url && !!document.querySelector('.player-play'),
      { message: 'the remote configuration naming the Icecast mount', args: [icecast.url], timeout: 20000 },
    );
  });

  after(async () => {
    for (const stop of [() => app?.stop(), () => proxy?.stop(), () => bus?.stop(), () => icecast?.stop(), () => pulse?.stop()]) {
      try {
        await stop();
      } catch {}
    }
  });

  const shown = () =>
    inPage(browser, () => {
      const s = window.__sunavella.radio.getState();
      return {
        playing: s.isPlaying,
        title: s.nowPlaying?.title ?? null,
        artist: s.nowPlaying?.artist ?? null,
        album: s.nowPlaying?.album ?? null,
        history: s.history.map((h) => h.title),
        view: document.querySelector('.np-title')?.textContent ?? null,
      };
    });
  const poll = () => inPage(browser, () => window.__sunavella.radio.getState().fetchNowPlaying());
  const mprisTitle = () => bus.playerctl(['metadata', 'xesam:title']).stdout.trim();

  test('the window and MPRIS name the new track once its sound is heard, not when the document names it', async (t) => {
    const explained = (e) => {
      e.message += `\n--- app output (tail):\n${app.output().split('\n').slice(-30).join('\n')}\n${icecast.output().slice(-2000)}`;
      return e;
    };
    try {
      await (await browser.$('.player-play')).click();
      await until(
        'playing, with the first title shown',
        async () => {
          const s = await shown();
          return s.playing && s.title === ONE.title ? s : null;
        },
        20000,
      );
      await until('MPRIS naming the first track', () => mprisTitle() === ONE.title, 5000);
      // Long enough for the stream's own title to have been heard.
      await sleep(3000);
      await poll();
      assert.deepEqual(await shown(), {
        playing: true,
        title: ONE.title,
        artist: ONE.artist,
        album: ONE.album,
        history: [],
        view: ONE.title,
      });

      // The broadcaster's software and the station's document change at once.
      onAir = TWO;
      earlier = [ONE];
      const changedAt = Date.now();
      await setMountTitle(icecast, text(TWO));
      await poll();
      assert.ok(
        polls.some((p) => p.at >= changedAt && p.title === TWO.title),
        'the document names the new track',
      );
      const early = await shown();
      assert.deepEqual(
        { title: early.title, album: early.album, history: early.history, view: early.view },
        { title: ONE.title, album: ONE.album, history: [], view: ONE.title },
        'the heard track, with its album from the history, and not yet in the history itself',
      );
      assert.equal(mprisTitle(), ONE.title, 'MPRIS names the track heard');

      // Polled often meanwhile: the poll does not bring the new track forward.
      let seenAt = 0;
      await until(
        'the new title shown',
        async () => {
          await poll();
          const s = await shown();
          if (s.title !== TWO.title) return null;
          seenAt = Date.now();
          return s;
        },
        20000,
        200,
      );
      const lag = seenAt - changedAt;
      t.diagnostic(`the new title was shown ${lag} ms after the change`);
      assert.ok(lag >= LEAST_LAG_MS, `shown ${lag} ms after the change: before its sound could be heard`);
      assert.ok(lag <= MOST_LAG_MS, `shown ${lag} ms after the change: long after its sound was heard`);
      const s = await shown();
      assert.deepEqual(
        { title: s.title, artist: s.artist, album: s.album, history: s.history, view: s.view },
        { title: TWO.title, artist: TWO.artist, album: TWO.album, history: [ONE.title], view: TWO.title },
      );
      await until('MPRIS naming the new track', () => mprisTitle() === TWO.title, 5000);
    } catch (e) {
      throw explained(e);
    }
  });
});
