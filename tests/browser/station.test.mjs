// The demo station as a client sees it: the paced MP3 stream, the now-playing
// document and its rotation, the website documents (configuration, promotions,
// update check), the station server's pages, the served UI, the misbehaviour
// modes and the command line.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import vm from 'node:vm';

import {
  AUDIO_SCRIPT,
  NOW_PLAYING_PATH,
  SERVER_SCRIPT,
  STATION_CONFIG,
  STREAM_PATH,
  demoAudio,
  makeDemoAudio,
  startStation,
} from '../support/station.mjs';

// ---- MPEG layer III frames, read independently of the station's own reader ----

const L3_KBPS = {
  1: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
  2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
};
const RATES = { 1: [44100, 48000, 32000], 2: [22050, 24000, 16000] };

function frameHeader(buf, i) {
  if (i + 4 > buf.length || buf[i] !== 0xff || (buf[i + 1] & 0xe0) !== 0xe0) return null;
  const v = (buf[i + 1] >> 3) & 3;
  if ((v !== 3 && v !== 2) || ((buf[i + 1] >> 1) & 3) !== 1) return null;
  const version = v === 3 ? 1 : 2;
  const kbps = L3_KBPS[version][buf[i + 2] >> 4];
  const sampleRate = RATES[version][(buf[i + 2] >> 2) & 3];
  if (!kbps || !sampleRate) return null;
  const samples = version === 1 ? 1152 : 576;
  const mono = buf[i + 3] >> 6 === 3;
  const length = Math.floor(((samples / 8) * kbps * 1000) / sampleRate) + ((buf[i + 2] >> 1) & 1);
  const side = version === 1 ? (mono ? 17 : 32) : mono ? 9 : 17;
  const tag = buf.toString('latin1', i + 4 + side, i + 8 + side);
  return { version, bitrate: kbps * 1000, sampleRate, samples, mono, length, isTag: tag === 'Xing' || tag === 'Info' };
}

/** Walks whole frames from byte 0. `rest` is the tail after the last whole frame. */
function frameChain(buf) {
  const frames = [];
  let i = 0;
  for (;;) {
    const h = frameHeader(buf, i);
    if (!h || i + h.length > buf.length) break;
    frames.push({ ...h, offset: i });
    i += h.length;
  }
  return { frames, rest: buf.length - i, brokenAt: frameHeader(buf, i) || buf.length - i < 4 ? null : i };
}

function hasFrameSync(buf) {
  for (let i = 0; i + 1 < buf.length; i++) if (buf[i] === 0xff && (buf[i + 1] & 0xe0) === 0xe0) return true;
  return false;
}

// ---- small client helpers ----

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, probe, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

const DEFAULT_MODES = { stream: 'ok', nowplaying: 'ok', config: 'ok', promotions: 'ok', update: 'none', schedule: 'ok', covers: 'fixed' };
const EXAMPLE_CONFIG = JSON.parse(fs.readFileSync(new URL('../../ui/public/config.json', import.meta.url), 'utf8'));
const EXAMPLE_PROMOTIONS = JSON.parse(fs.readFileSync(new URL('../../ui/public/ads.json', import.meta.url), 'utf8'));
const GOOGLE_PLAY = EXAMPLE_CONFIG.social.googlePlay;
const SECTIONS = ['stream', 'api', 'embeds', 'social', 'contact', 'app'];
/** What the player keeps of a list: entries whose active flag is set. */
const active = (list) => (Array.isArray(list) ? list.filter((i) => i !== null && typeof i === 'object' && Boolean(i.active)) : []);

const PLAYER_HEADERS = { Origin: 'app://localhost', 'Icy-MetaData': '1', Range: 'bytes=0-' };

/**
 * Opens a stream request the way the player's web view does. Resolves with
 * { res, bytes(), body(), ended, close() } once headers arrive, or rejects when
 * the connection fails before any answer. `ended` resolves when the connection
 * goes, to { byStation, error }: byStation is true when the station ended the
 * body (the client did not close it).
 */
function openStream(url, { headers = PLAYER_HEADERS, host } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { headers: host ? { ...headers, Host: host } : headers });
    let error = null;
    req.on('error', (e) => {
      error ??= e;
      reject(e);
    });
    req.once('response', (res) => {
      const chunks = [];
      let byStation = false;
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => (byStation = true));
      res.on('error', (e) => (error ??= e));
      const ended = new Promise((done) => req.once('close', () => done({ byStation, error })));
      resolve({
        res,
        ended,
        bytes: () => chunks.reduce((n, c) => n + c.length, 0),
        body: () => Buffer.concat(chunks),
        close: () => req.destroy(),
      });
    });
  });
}

/** A raw GET that keeps the path exactly as given (no URL normalisation). */
function rawGet(origin, rawPath, headers = {}) {
  const { hostname, port } = new URL(origin);
  return new Promise((resolve, reject) => {
    const req = http.get({ hostname, port, path: rawPath, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
  });
}

async function getJson(url) {
  const res = await fetch(url);
  assert.equal(res.status, 200, `${url} answered ${res.status}`);
  return res.json();
}

// ---- fixtures ----

let tmp;
const stations = [];
async function station(opts) {
  const s = await startStation(opts);
  stations.push(s);
  return s;
}

/** Makes a one-second MP3 with sox and lame. */
function makeMp3(name, { rate, channels, lameArgs }) {
  const wav = path.join(tmp, `${name}.wav`);
  const mp3 = path.join(tmp, `${name}.mp3`);
  for (const [cmd, args] of [
    ['sox', ['-R', '-q', '-n', '-r', String(rate), '-c', String(channels), wav, 'synth', '1', 'pluck', '%0', 'sine', '%7']],
    ['lame', ['--quiet', ...lameArgs, wav, mp3]],
  ]) {
    const run = spawnSync(cmd, args, { encoding: 'utf8' });
    assert.equal(run.status, 0, `${cmd} failed: ${run.stderr}`);
  }
  return mp3;
}

before(() => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'demo-station-test-'));
});

after(async () => {
  await Promise.all(stations.map((s) => s.stop()));
  fs.rmSync(tmp, { recursive: true, force: true });
});

// ---- the audio script ----

describe('demo audio script', () => {
  it('writes a tagless constant-bitrate MP3 of 30 to 60 s that chains frame by frame, the same bytes on every run', () => {
    const a = makeDemoAudio(path.join(tmp, 'a/stream.mp3'));
    const b = makeDemoAudio(path.join(tmp, 'b/stream.mp3'));
    const bytes = fs.readFileSync(a);
    assert.ok(bytes.equals(fs.readFileSync(b)), 'two runs gave different files');

    assert.notEqual(bytes.toString('latin1', 0, 3), 'ID3', 'starts with an ID3 tag');
    assert.notEqual(bytes.toString('latin1', bytes.length - 128, bytes.length - 125), 'TAG', 'ends with an ID3v1 tag');
    const { frames, rest } = frameChain(bytes);
    assert.equal(rest, 0, 'bytes left after the last whole frame');
    assert.equal(frames.filter((f) => f.isTag).length, 0, 'has a Xing/Info tag frame');
    assert.deepEqual(new Set(frames.map((f) => f.bitrate)), new Set([128000]));
    const seconds = frames.reduce((s, f) => s + f.samples / f.sampleRate, 0);
    assert.ok(seconds >= 30 && seconds <= 60, `lasts ${seconds} s`);
  });

  it('stops with a message naming the missing tool and writes nothing', () => {
    const out = path.join(tmp, 'missing-tool/stream.mp3');
    const run = spawnSync('/bin/bash', [AUDIO_SCRIPT, out], {
      encoding: 'utf8',
      env: { ...process.env, PATH: path.join(tmp, 'empty-path') },
    });
    assert.notEqual(run.status, 0);
    assert.match(run.stderr, /'sox' is not installed/);
    assert.equal(fs.existsSync(out), false);
  });
});

// ---- the stream ----

describe('stream', () => {
  // One-second files: a couple of seconds of stream cross the loop seam several times.
  const fixtures = [
    { name: 'CBR 128 kbit/s stereo 44.1 kHz, no tags', rate: 44100, channels: 2, kbps: 128, lameArgs: ['-t'] },
    {
      name: 'MPEG-2 64 kbit/s mono 22.05 kHz with ID3v2, ID3v1 and an Info frame',
      rate: 22050,
      channels: 1,
      kbps: 64,
      lameArgs: ['--tt', 'Fixture', '--ta', 'Tester', '--add-id3v2'],
    },
  ];

  for (const fixture of fixtures) {
    it(`${fixture.name}: paced at the file's bitrate, whole audio frames across the loop seam`, async () => {
      const file = makeMp3(fixture.name.replace(/\W+/g, '-'), {
        ...fixture,
        lameArgs: ['--cbr', '-b', String(fixture.kbps), ...fixture.lameArgs],
      });
      const s = await station({ audio: file, rotateSeconds: 3600 });

      const startedAt = performance.now();
      const stream = await openStream(s.url(`${STREAM_PATH}?ts=${Date.now()}`));
      assert.equal(stream.res.statusCode, 200);
      assert.equal(stream.res.headers['content-type'], 'audio/mpeg');
      assert.equal(stream.res.headers['cache-control'], 'no-cache');
      assert.equal(stream.res.headers['access-control-allow-origin'], '*');
      await sleep(2000);
      const elapsed = (performance.now() - startedAt) / 1000;
      const body = stream.body();
      stream.close();

      const { frames, brokenAt } = frameChain(body);
      assert.equal(brokenAt, null, `the frame chain breaks at byte ${brokenAt}`);
      assert.ok(frames.length > 0);
      assert.equal(frames.filter((f) => f.isTag).length, 0, 'a Xing/Info tag frame was streamed');
      assert.equal(body.indexOf('ID3'), -1, 'an ID3v2 tag was streamed');
      assert.equal(body.indexOf('TAGFixture'), -1, 'an ID3v1 tag was streamed');
      const h = frames[0];
      assert.deepEqual(
        { bitrate: h.bitrate, sampleRate: h.sampleRate, mono: h.mono },
        { bitrate: fixture.kbps * 1000, sampleRate: fixture.rate, mono: fixture.channels === 1 },
      );
      const audioSeconds = frames.reduce((t, f) => t + f.samples / f.sampleRate, 0);
      assert.ok(audioSeconds > 2, `${audioSeconds} s of audio did not loop the one-second file`);

      const perSecond = h.bitrate / 8;
      const { burstSeconds } = (await s.stats()).stream;
      assert.ok(body.length >= perSecond * elapsed * 0.75, `${body.length} bytes in ${elapsed.toFixed(2)} s is below the bitrate`);
      assert.ok(
        body.length <= perSecond * (elapsed + burstSeconds + 1),
        `${body.length} bytes in ${elapsed.toFixed(2)} s is far above the bitrate after a ${burstSeconds} s burst`,
      );
    });
  }

  it('gives each listener its own connection and counts current listeners in the now-playing document', async () => {
    const s = await station({ rotateSeconds: 3600, baseListeners: 7 });
    const listenersNow = async () => (await getJson(s.url(NOW_PLAYING_PATH))).listeners.current;
    assert.equal(await listenersNow(), 7);

    const a = await openStream(s.url(STREAM_PATH));
    const b = await openStream(s.url(`${STREAM_PATH}?ts=2`));
    await until('both listeners to receive audio', () => a.bytes() > 4 && b.bytes() > 4);
    assert.equal((await s.stats()).listeners, 2);
    assert.equal(await listenersNow(), 9);
    for (const x of [a, b]) assert.equal(frameHeader(x.body(), 0)?.isTag, false, 'a listener did not start on a frame');

    a.close();
    await until('the closed listener to be dropped', async () => (await s.stats()).listeners === 1);
    assert.equal(await listenersNow(), 8);
    const before = b.bytes();
    await until('the remaining listener to keep receiving', () => b.bytes() > before);
    b.close();
  });
});

// ---- the now-playing document ----

describe('now-playing document', () => {
  let s;
  before(async () => {
    s = await station({ rotateSeconds: 3600 });
  });

  it('has the station, listener, live, current-song and history members the player reads, with CORS', async () => {
    const res = await fetch(s.url(`${NOW_PLAYING_PATH}?cache=${Date.now()}`), { headers: { Origin: 'app://localhost' } });
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('access-control-allow-origin'), '*');
    assert.match(res.headers.get('content-type'), /^application\/json/);
    const doc = await res.json();
    assert.equal(doc.station.name, STATION_CONFIG.productName);
    assert.equal(doc.live.is_live, false);
    assert.ok(Number.isInteger(doc.listeners.current) && doc.listeners.current >= 0);
    const song = doc.now_playing.song;
    for (const key of ['title', 'artist', 'album']) assert.ok(typeof song[key] === 'string' && song[key] !== '', `song.${key}`);
    assert.ok(song.art.startsWith(`${s.origin}/`), `art ${song.art} is not on the station origin`);
    assert.ok(Array.isArray(doc.song_history) && doc.song_history.length > 0, 'no history at start');
    for (const entry of doc.song_history) {
      assert.ok(Number.isInteger(entry.played_at), 'played_at in whole seconds');
      assert.ok(entry.song.title && entry.song.artist && entry.song.art.startsWith(`${s.origin}/`));
    }
  });

  it('serves every cover it names as SVG with CORS, and 404 for others', async () => {
    const doc = await getJson(s.url(NOW_PLAYING_PATH));
    const arts = new Set([doc.now_playing.song.art, ...doc.song_history.map((e) => e.song.art)]);
    assert.ok(arts.size > 1, 'all tracks share one cover');
    for (const art of arts) {
      const res = await fetch(art);
      assert.equal(res.status, 200, art);
      assert.equal(res.headers.get('content-type'), 'image/svg+xml');
      assert.equal(res.headers.get('access-control-allow-origin'), '*');
      assert.match(await res.text(), /<svg[\s\S]*<linearGradient[\s\S]*<\/svg>\s*$/);
    }
    assert.equal((await fetch(s.url('/covers/0.svg'))).status, 404);
    assert.equal((await fetch(s.url('/covers/999.svg'))).status, 404);
  });

  it('takes the Host the client used for its addresses', async () => {
    const port = new URL(s.origin).port;
    const res = await rawGet(s.origin, NOW_PLAYING_PATH, { Host: `localhost:${port}` });
    const doc = JSON.parse(res.body);
    assert.ok(doc.now_playing.song.art.startsWith(`http://localhost:${port}/covers/`), doc.now_playing.song.art);
  });

  it('rotates: the finished track heads the history, which keeps the order most recent first', async () => {
    const rotating = await station({ rotateSeconds: 1 });
    const first = await getJson(rotating.url(NOW_PLAYING_PATH));
    const second = await until('the next track', async () => {
      const doc = await getJson(rotating.url(NOW_PLAYING_PATH));
      return doc.now_playing.played_at !== first.now_playing.played_at && doc;
    });
    const brief = (e) => ({ title: e.song.title, artist: e.song.artist, art: e.song.art });
    assert.notEqual(second.now_playing.song.title, first.now_playing.song.title);
    assert.deepEqual(brief(second.song_history[0]), brief(first.now_playing));
    assert.equal(second.song_history[0].played_at, first.now_playing.played_at);
    const playedAt = second.song_history.map((e) => e.played_at);
    assert.ok(
      playedAt.every((t, i) => i === 0 || t < playedAt[i - 1]),
      `not most recent first: ${playedAt}`,
    );
    assert.ok(playedAt[0] < second.now_playing.played_at);
  });

  it('keeps at most 25 history entries as the playlist goes round', async () => {
    const s2 = await station({ rotateSeconds: 3600 });
    const titles = [];
    for (let i = 0; i < 30; i++) {
      titles.push((await getJson(s2.url(NOW_PLAYING_PATH))).now_playing.song.title);
      await s2.control({ next: true });
    }
    const doc = await getJson(s2.url(NOW_PLAYING_PATH));
    assert.equal(doc.song_history.length, 25);
    assert.deepEqual(
      doc.song_history.map((e) => e.song.title),
      titles.slice(-25).reverse(),
    );
    const playlist = new Set(titles);
    assert.ok(playlist.size >= 5 && playlist.size < titles.length, `playlist of ${playlist.size} does not go round`);
  });
});

// ---- website documents ----

describe('website documents', () => {
  let s;
  before(async () => {
    s = await station({ rotateSeconds: 3600 });
  });
  after(() => s.control({ reset: true }));

  const both = (docPath) => [docPath, `/api-sunavella${docPath}`];

  for (const docPath of both('/desktop/config.json')) {
    it(`${docPath}: the example configuration with the stream and now-playing addresses on this station`, async () => {
      const res = await fetch(s.url(`${docPath}?v=1`));
      assert.equal(res.status, 200);
      assert.equal(res.headers.get('access-control-allow-origin'), '*');
      const config = await res.json();
      for (const section of SECTIONS) {
        assert.ok(config[section] && typeof config[section] === 'object', `missing ${section}`);
      }
      assert.deepEqual(config.stream, { primary: s.origin + STREAM_PATH, fallback: `${s.origin}${STREAM_PATH}?type=http` });
      assert.equal(config.api.nowPlaying, s.origin + NOW_PLAYING_PATH);
      assert.equal(config.embeds.schedule, `${s.origin}/public/sunavella-fm/schedule/embed`);
      assert.equal(config.social.website, s.origin);
      assert.equal(config.app.promotionsUrl, `${s.origin}/promotion/ads.json`);
      // Outside pages and plain values stay as published.
      assert.deepEqual(config.contact, EXAMPLE_CONFIG.contact);
      assert.equal(config.social.googlePlay, GOOGLE_PLAY);
      assert.equal(config.version, EXAMPLE_CONFIG.version);
      assert.ok(!JSON.stringify(config).includes(STATION_CONFIG.website), 'an address left on the real website');

      const stream = await openStream(config.stream.primary);
      assert.equal(stream.res.statusCode, 200);
      stream.close();
      assert.equal((await getJson(config.api.nowPlaying)).station.name, STATION_CONFIG.productName);
    });
  }

  for (const docPath of both('/promotion/ads.json')) {
    it(`${docPath}: three notices, three banners and two ads, all active, linking to this station or Google Play`, async () => {
      const res = await fetch(s.url(docPath));
      assert.equal(res.status, 200);
      assert.equal(res.headers.get('access-control-allow-origin'), '*');
      const doc = await res.json();
      assert.deepEqual([active(doc.notices).length, active(doc.banners).length, active(doc.ads).length], [3, 3, 2]);
      assert.deepEqual(doc.notices.map((n) => n.type).sort(), ['event', 'event', 'info']);
      assert.deepEqual(
        doc.notices.map((n) => n.text),
        EXAMPLE_PROMOTIONS.notices.map((n) => n.text),
      );
      for (const item of [...doc.banners, ...doc.ads]) {
        assert.ok(item.linkUrl === GOOGLE_PLAY || item.linkUrl.startsWith(`${s.origin}/`), item.linkUrl);
        assert.ok(item.imageUrl.startsWith(`${s.origin}/promotion/images/`), item.imageUrl);
      }
    });
  }

  it('serves every promotion picture as SVG with CORS: wide banners, square ad tiles; 404 for others', async () => {
    const doc = await getJson(s.url('/promotion/ads.json'));
    const shapes = [];
    for (const [kind, list] of [
      ['banner', doc.banners],
      ['ad', doc.ads],
    ]) {
      for (const item of list) {
        const res = await fetch(item.imageUrl);
        assert.equal(res.status, 200, item.imageUrl);
        assert.equal(res.headers.get('content-type'), 'image/svg+xml');
        assert.equal(res.headers.get('access-control-allow-origin'), '*');
        const svg = await res.text();
        assert.match(svg, /<svg[\s\S]*<\/svg>\s*$/);
        assert.ok(
          svg.includes(`<title>${item.title.replace(/&/g, '&#38;')}</title>`),
          `${item.imageUrl} is not the picture of ${item.title}`,
        );
        const [, w, h] = /viewBox="0 0 (\d+) (\d+)"/.exec(svg);
        shapes.push([kind, Number(w) > Number(h) * 2 ? 'wide' : Number(w) === Number(h) ? 'square' : 'other']);
      }
    }
    assert.deepEqual(shapes, [
      ['banner', 'wide'],
      ['banner', 'wide'],
      ['banner', 'wide'],
      ['ad', 'square'],
      ['ad', 'square'],
    ]);
    assert.equal((await fetch(s.url('/promotion/images/none.svg'))).status, 404);
  });

  it('answers 404 for unknown documents under both prefixes', async () => {
    for (const p of ['/desktop/other.json', '/api-sunavella/desktop/other.json', '/api-sunavella/', '/api-sunavella/api/update.php']) {
      assert.equal((await fetch(s.url(p))).status, 404, p);
    }
  });

  it('update check: no update by default, a newer version with three features when switched on', async () => {
    const check = async (query) => {
      const res = await rawGet(s.origin, `/api/update.php?${query}`);
      assert.equal(res.status, 200);
      assert.equal(res.headers['access-control-allow-origin'], '*');
      assert.match(res.headers['content-type'], /^application\/json/);
      return JSON.parse(res.body).data;
    };
    await s.control({ reset: true });
    assert.deepEqual(await check('current_version=1.0.0&device=linux'), {
      update_available: false,
      current_version: '1.0.0',
      latest_version: '1.0.0',
    });

    await s.control({ update: 'available' });
    const data = await check('current_version=1.0.0&device=darwin');
    assert.equal(data.update_available, true);
    assert.equal(data.current_version, '1.0.0');
    assert.notEqual(data.latest_version, '1.0.0');
    assert.equal(data.changelog.features.length, 3);
    assert.ok(data.changelog.features.every((f) => typeof f === 'string' && f !== ''));
    assert.ok(data.download_url.startsWith(`${s.origin}/`), data.download_url);
    assert.match(data.download_url, /device=darwin/);
    // The query as the player sent it is on record.
    assert.equal((await s.stats()).lastUrls['/api/update.php'], '/api/update.php?current_version=1.0.0&device=darwin');

    await s.control({ update: 'none' });
    assert.equal((await check('current_version=1.0.0&device=win32')).update_available, false);
  });
});

// ---- the station server's pages ----

describe('station server pages', () => {
  let s;
  before(async () => {
    s = await station({ rotateSeconds: 3600 });
  });

  it('the schedule embed page: an HTML programme table that may be framed', async () => {
    const res = await fetch(s.url('/public/sunavella-fm/schedule/embed'));
    assert.equal(res.status, 200);
    assert.match(res.headers.get('content-type'), /^text\/html/);
    assert.equal(res.headers.get('x-frame-options'), null);
    assert.equal(res.headers.get('content-security-policy'), null);
    const html = await res.text();
    assert.match(html, /<table id="schedule">/);
    assert.ok((html.match(/<td class="time">\d\d:\d\d<\/td>/g) ?? []).length >= 5, 'fewer than five programmes');
    assert.match(html, /#0E0A14/); // the station's dark page colour
  });

  it('the history page lists what plays now and the history of the now-playing document, with covers', async () => {
    const doc = await getJson(s.url(NOW_PLAYING_PATH));
    const res = await fetch(s.url('/public/sunavella-fm/history'));
    assert.equal(res.status, 200);
    assert.match(res.headers.get('content-type'), /^text\/html/);
    assert.equal(res.headers.get('x-frame-options'), null);
    const html = await res.text();
    const titles = [...html.matchAll(/<td><div>([^<]*)<\/div>/g)].map((m) => m[1]);
    const esc = (t) => t.replace(/'/g, '&#39;');
    assert.deepEqual(
      titles,
      [doc.now_playing.song, ...doc.song_history.map((e) => e.song)].map((song) => esc(song.title)),
    );
    assert.ok(html.includes(`src="${doc.now_playing.song.art}"`), 'no cover of the current track');
  });
});

// ---- broken website documents ----

describe('broken website documents', () => {
  let s;
  before(async () => {
    s = await station({ rotateSeconds: 3600 });
  });
  after(() => s.control({ reset: true }));

  /** The answer as the player's JSON fetch sees it: status, and the parsed body or the parse error. */
  async function get(p) {
    const res = await fetch(s.url(p));
    const text = await res.text();
    let json;
    let parseError = null;
    try {
      json = JSON.parse(text);
    } catch (e) {
      parseError = e;
    }
    return { status: res.status, cors: res.headers.get('access-control-allow-origin'), json, parseError };
  }

  const validConfig = (doc) => doc !== null && typeof doc === 'object' && !Array.isArray(doc) && SECTIONS.every((k) => Boolean(doc[k]));

  const configCases = [
    ['503', (a) => assert.equal(a.status, 503)],
    ['notjson', (a) => assert.ok(a.status === 200 && a.parseError instanceof SyntaxError)],
    // every section present but none of them an object
    [
      'wrongtypes',
      (a) =>
        assert.ok(SECTIONS.every((k) => k in a.json && (typeof a.json[k] !== 'object' || a.json[k] === null || Array.isArray(a.json[k])))),
    ],
    ['incomplete', (a) => assert.ok(!('contact' in a.json) && SECTIONS.filter((k) => k !== 'contact').every((k) => a.json[k]))],
    ['list', (a) => assert.ok(Array.isArray(a.json))],
    ['null', (a) => assert.equal(a.json, null)],
  ];
  for (const [mode, check] of configCases) {
    it(`config ${mode}: refused by the player's validity test, under both paths`, async () => {
      await s.control({ reset: true, config: mode });
      for (const p of ['/desktop/config.json', '/api-sunavella/desktop/config.json']) {
        const answer = await get(p);
        assert.equal(answer.cors, '*');
        check(answer);
        assert.equal(answer.status === 200 && !answer.parseError && validConfig(answer.json), false, `${p} passes`);
      }
      // the promotions document is not affected
      assert.equal(active((await get('/promotion/ads.json')).json.notices).length, 3);
    });
  }

  const promotionCases = [
    ['503', (a) => assert.equal(a.status, 503), [0, 0, 0]],
    ['notjson', (a) => assert.ok(a.status === 200 && a.parseError instanceof SyntaxError), [0, 0, 0]],
    ['wrongtypes', (a) => assert.ok(['notices', 'banners', 'ads'].every((k) => k in a.json && !Array.isArray(a.json[k]))), [0, 0, 0]],
    ['mixed', (a) => assert.ok(a.json.notices.length > 3 && a.json.notices.includes(null)), [1, 1, 1]],
    ['list', (a) => assert.ok(Array.isArray(a.json)), [0, 0, 0]],
    ['null', (a) => assert.equal(a.json, null), [0, 0, 0]],
  ];
  for (const [mode, check, counts] of promotionCases) {
    it(`promotions ${mode}: ${counts.join('/')} active notices/banners/ads, under both paths`, async () => {
      await s.control({ reset: true, promotions: mode });
      for (const p of ['/promotion/ads.json', '/api-sunavella/promotion/ads.json']) {
        const answer = await get(p);
        assert.equal(answer.cors, '*');
        check(answer);
        const doc = answer.status === 200 && !answer.parseError && answer.json && typeof answer.json === 'object' ? answer.json : {};
        assert.deepEqual([active(doc.notices).length, active(doc.banners).length, active(doc.ads).length], counts, p);
      }
      assert.ok(validConfig((await get('/desktop/config.json')).json), 'the configuration broke too');
    });
  }

  it('reset brings back both documents', async () => {
    await s.control({ config: 'null', promotions: 'notjson' });
    assert.deepEqual((await s.control({ reset: true })).modes, DEFAULT_MODES);
    assert.ok(validConfig((await get('/desktop/config.json')).json));
    assert.equal(active((await get('/promotion/ads.json')).json.ads).length, 2);
  });
});

// ---- the served UI ----

describe('served UI', () => {
  let s;
  let uiDir;
  before(async () => {
    uiDir = path.join(tmp, 'ui');
    fs.mkdirSync(path.join(uiDir, 'assets'), { recursive: true });
    fs.writeFileSync(
      path.join(uiDir, 'index.html'),
      '<!doctype html><html><head><title>x</title><link rel="stylesheet" href="./assets/app.css">\n' +
        '<script type="module" src="./assets/app.js"></script><script src="./assets/second.js"></script></head><body></body></html>\n',
    );
    const files = {
      'assets/app.js': 'export {}\n',
      'assets/app.css': 'body{}\n',
      'assets/logo.svg': '<svg/>',
      'assets/icon.png': 'png',
      'assets/font.woff2': 'w',
    };
    for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(uiDir, name), text);
    fs.writeFileSync(path.join(tmp, 'secret.txt'), 'outside the UI');
    s = await station({ ui: uiDir, rotateSeconds: 3600 });
  });

  it('serves index.html at / with the station addresses script loaded before the first script', async () => {
    for (const p of ['/', '/index.html']) {
      const res = await fetch(s.url(p));
      assert.equal(res.status, 200);
      assert.match(res.headers.get('content-type'), /^text\/html/);
      const html = await res.text();
      const env = html.indexOf('<script src="/station-env.js"></script>');
      assert.ok(env > 0, `no env script in ${p}`);
      assert.ok(env < html.indexOf('<script type="module"'), 'env script is not first');
      assert.equal(html.split('station-env.js').length, 2, 'env script injected more than once');
    }
  });

  it('station-env.js sets the addresses to the origin the page was loaded from', async () => {
    const port = new URL(s.origin).port;
    for (const host of [`127.0.0.1:${port}`, `localhost:${port}`]) {
      const res = await rawGet(s.origin, '/station-env.js', { Host: host });
      assert.equal(res.status, 200);
      assert.match(res.headers['content-type'], /javascript/);
      const window = {};
      vm.runInNewContext(res.body, { window });
      const origin = `http://${host}`;
      assert.deepEqual({ ...window.__SUNAVELLA_STATION__ }, { website: origin, stationServer: origin, stream: origin + STREAM_PATH });
    }
  });

  const types = [
    ['/assets/app.js', /^text\/javascript/],
    ['/assets/app.css', /^text\/css/],
    ['/assets/logo.svg', /^image\/svg\+xml$/],
    ['/assets/icon.png', /^image\/png$/],
    ['/assets/font.woff2', /^font\/woff2$/],
  ];
  it('serves files with content types by extension', async () => {
    for (const [p, type] of types) {
      const res = await fetch(s.url(p));
      assert.equal(res.status, 200, p);
      assert.match(res.headers.get('content-type'), type, p);
      assert.equal(await res.text(), fs.readFileSync(path.join(uiDir, p)).toString());
    }
  });

  it('answers 404 for missing files and paths that leave the UI folder', async () => {
    for (const p of ['/assets/none.js', '/../secret.txt', '/%2e%2e/secret.txt', '/assets/%2e%2e/%2e%2e/secret.txt', '/..%2fsecret.txt']) {
      const res = await rawGet(s.origin, p);
      assert.equal(res.status, 404, p);
      assert.doesNotMatch(res.body, /outside the UI/);
    }
  });
});

// ---- misbehaviour on request ----

describe('misbehaviour modes', () => {
  let s;
  before(async () => {
    s = await station({ rotateSeconds: 3600 });
  });
  after(() => s.control({ reset: true }));

  const streamUrl = () => s.url(`${STREAM_PATH}?ts=${Date.now()}`);

  it('refuse: the connection closes with no HTTP answer', async () => {
    await s.control({ reset: true, stream: 'refuse' });
    await assert.rejects(
      openStream(streamUrl()),
      (err) => ['ECONNRESET', 'EPIPE'].includes(err.code) || /socket hang up/.test(err.message),
    );
  });

  it('503: an error status that the player can read (CORS)', async () => {
    await s.control({ reset: true, stream: '503' });
    const res = await fetch(streamUrl());
    assert.equal(res.status, 503);
    assert.equal(res.headers.get('access-control-allow-origin'), '*');
  });

  it('cut: the station closes open listeners at once, and new ones after a few KB of audio', async () => {
    await s.control({ reset: true });
    const open = await openStream(streamUrl());
    await until('audio on the open stream', () => open.bytes() > 0);
    await s.control({ stream: 'cut' });
    assert.equal((await open.ended).byStation, true);

    const late = await openStream(streamUrl());
    assert.equal(late.res.statusCode, 200);
    assert.equal((await late.ended).byStation, true);
    const bytesPerSecond = (await s.stats()).stream.bytesPerSecond;
    assert.ok(late.bytes() > 0 && late.bytes() < bytesPerSecond, `cut after ${late.bytes()} bytes`);
    assert.ok(frameChain(late.body()).frames.length > 0, 'the bytes before the cut are not audio');
    await until('no listeners left', async () => (await s.stats()).listeners === 0);
  });

  it('stall: headers, then no bytes while other listeners are served', async () => {
    await s.control({ reset: true, stream: 'stall' });
    const stalled = await openStream(streamUrl());
    assert.equal(stalled.res.statusCode, 200);
    assert.equal(stalled.res.headers['content-type'], 'audio/mpeg');
    await s.control({ stream: 'ok' });
    const normal = await openStream(streamUrl());
    await until('the burst on the normal listener', () => normal.bytes() > 0);
    const burst = normal.bytes();
    await until('paced audio after the burst', () => normal.bytes() > burst);
    assert.equal(stalled.bytes(), 0);
    assert.equal((await s.stats()).listeners, 2, 'a stalled listener is still connected');
    stalled.close();
    normal.close();
  });

  it('garbage: an audio answer of some KB that holds no MPEG frame', async () => {
    await s.control({ reset: true, stream: 'garbage' });
    const bad = await openStream(streamUrl());
    assert.equal(bad.res.statusCode, 200);
    assert.equal(bad.res.headers['content-type'], 'audio/mpeg');
    assert.equal((await bad.ended).byStation, true);
    assert.ok(bad.bytes() > 4096, `only ${bad.bytes()} bytes`);
    assert.equal(hasFrameSync(bad.body()), false);
  });

  const nowPlayingCases = [
    {
      mode: '503',
      check: async (res) => {
        assert.equal(res.status, 503);
        assert.equal(res.headers.get('access-control-allow-origin'), '*');
      },
    },
    {
      mode: 'notjson',
      check: async (res) => {
        assert.equal(res.status, 200);
        assert.equal(res.headers.get('access-control-allow-origin'), '*');
        const text = await res.text();
        assert.throws(() => JSON.parse(text), SyntaxError);
      },
    },
    {
      mode: 'wrongtypes',
      check: async (res) => {
        assert.equal(res.status, 200);
        assert.equal(res.headers.get('access-control-allow-origin'), '*');
        const doc = await res.json();
        const song = doc.now_playing.song;
        // every member the player reads is there, none of the type it expects
        const read = [
          [song.title, 'string'],
          [song.artist, 'string'],
          [song.album, 'string'],
          [song.art, 'string'],
          [doc.live.is_live, 'boolean'],
          [doc.listeners.current, 'number'],
          [doc.station.name, 'string'],
        ];
        for (const [value, expected] of read) {
          assert.ok(value !== undefined && value !== null && value !== '' && value !== 0 && value !== false, JSON.stringify(value));
          assert.ok(typeof value !== expected || Array.isArray(value), `${JSON.stringify(value)} is a ${expected}`);
        }
        assert.ok(doc.song_history && typeof doc.song_history === 'object' && !Array.isArray(doc.song_history));
        const entries = Object.values(doc.song_history);
        assert.ok(entries.length > 0);
        for (const entry of entries) {
          assert.equal(typeof entry.played_at, 'string');
          assert.ok(Array.isArray(entry.song));
        }
      },
    },
  ];
  for (const { mode, check } of nowPlayingCases) {
    it(`now-playing ${mode}`, async () => {
      await s.control({ reset: true, nowplaying: mode });
      await check(await fetch(s.url(NOW_PLAYING_PATH)));
    });
  }

  it('now-playing slow: no answer while later requests are answered', async () => {
    await s.control({ reset: true, nowplaying: 'slow' });
    const abort = new AbortController();
    let answered = false;
    const slow = fetch(s.url(NOW_PLAYING_PATH), { signal: abort.signal }).then(
      () => (answered = true),
      () => null,
    );
    await until('the slow request to reach the station', async () => (await s.stats()).requests[NOW_PLAYING_PATH] > 0);
    await s.control({ nowplaying: 'ok' });
    await getJson(s.url(NOW_PLAYING_PATH));
    assert.equal(answered, false);
    abort.abort();
    await slow;
  });

  it('reset brings back a working stream and document', async () => {
    await s.control({ stream: 'garbage', nowplaying: 'notjson' });
    const state = await s.control({ reset: true });
    assert.deepEqual(state.modes, DEFAULT_MODES);
    const stream = await openStream(streamUrl());
    await until('audio', () => stream.bytes() > 1024);
    stream.close();
    assert.ok(frameChain(stream.body()).frames.length > 0);
    assert.equal((await getJson(s.url(NOW_PLAYING_PATH))).station.name, STATION_CONFIG.productName);
  });

  it('GET /__control with a query sets modes and reports them', async () => {
    const res = await fetch(s.url('/__control?stream=503&nowplaying=notjson'));
    assert.equal(res.status, 200);
    assert.deepEqual((await res.json()).modes, { ...DEFAULT_MODES, stream: '503', nowplaying: 'notjson' });
    assert.equal((await fetch(streamUrl())).status, 503);
    await s.control({ reset: true });
  });

  const badControls = [
    ['an unknown stream mode', { stream: 'loud' }, /stream mode must be one of/],
    ['an unknown now-playing mode', { nowplaying: 'late' }, /nowplaying mode must be one of/],
    ['an unknown config mode', { config: 'broken' }, /config mode must be one of/],
    ['an unknown promotions mode', { promotions: 'empty' }, /promotions mode must be one of/],
    ['an unknown update mode', { update: 'yes' }, /update mode must be one of/],
    ['an unknown key', { volume: 3 }, /unknown control "volume"/],
    ['a list', ['stream', 'cut'], /must be a JSON object/],
  ];
  for (const [name, body, message] of badControls) {
    it(`rejects ${name} with 400 and keeps the modes`, async () => {
      await s.control({ reset: true, nowplaying: '503' });
      const res = await fetch(s.url('/__control'), { method: 'POST', body: JSON.stringify(body) });
      assert.equal(res.status, 400);
      assert.match((await res.json()).error, message);
      assert.deepEqual((await s.stats()).modes, { ...DEFAULT_MODES, nowplaying: '503' });
    });
  }

  it('rejects a body that is not JSON', async () => {
    const res = await fetch(s.url('/__control'), { method: 'POST', body: '{stream:' });
    assert.equal(res.status, 400);
  });
});

// ---- command line and lifecycle ----

describe('command line', () => {
  const runServer = (args) => spawnSync(process.execPath, [SERVER_SCRIPT, ...args], { encoding: 'utf8', timeout: 15_000 });

  it('stops cleanly on SIGTERM with a listener connected and a slow answer pending', async () => {
    const s = await startStation({ rotateSeconds: 3600 });
    const stream = await openStream(s.url(STREAM_PATH));
    await s.control({ nowplaying: 'slow' });
    const pending = fetch(s.url(NOW_PLAYING_PATH)).catch((e) => e);
    await until('the slow request to arrive', async () => (await s.stats()).requests[NOW_PLAYING_PATH] > 0);
    assert.deepEqual(await s.stop(), { code: 0, signal: null });
    await stream.ended;
    assert.ok((await pending) instanceof Error, 'the pending request was answered instead of dropped');
  });

  const cases = [
    { name: 'a missing audio file', args: () => ['--audio', path.join(tmp, 'none.mp3')], status: 1, message: /audio file not found/ },
    {
      name: 'a file that holds no MP3 audio',
      args: () => {
        fs.writeFileSync(path.join(tmp, 'text.mp3'), 'just text, no frames\n'.repeat(100));
        return ['--audio', path.join(tmp, 'text.mp3')];
      },
      status: 1,
      message: /no MPEG audio frames/,
    },
    { name: 'an unknown option', args: () => ['--loud'], status: 2, message: /unknown argument "--loud"/ },
    { name: 'a rotation period of 0', args: () => ['--rotate-seconds', '0'], status: 2, message: /--rotate-seconds needs a number/ },
    { name: 'a port that is not a number', args: () => ['--port', 'x'], status: 2, message: /--port needs a number/ },
  ];
  for (const c of cases) {
    it(`exits with status ${c.status} and a message for ${c.name}, printing no LISTENING line`, () => {
      const run = runServer(['--port', '0', '--audio', demoAudio(), ...c.args()]);
      assert.equal(run.status, c.status, run.stderr);
      assert.match(run.stderr, c.message);
      assert.equal(run.stdout, '');
    });
  }
});
