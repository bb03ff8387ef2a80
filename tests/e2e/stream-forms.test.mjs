// The real player with every form in which a station publishes its stream,
// heard through a private PulseAudio null sink: M3U, PLS and XSPF playlists
// whose first entry is dead, a playlist known by its type alone, one whose
// entries nothing here plays, live HLS, and addresses that only redirect or
// refuse. Each address reaches the player in the station's remote
// configuration, as a listener's would.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createReadStream, mkdtempSync, readFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { createServer as createTcpServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { displayAndStationForFile } from '../support/app.mjs';
import { startPulse } from '../support/pulse.mjs';
import { DEFAULT_AUDIO, STREAM_PATH } from '../support/station.mjs';
import { startStreamFormsServer } from '../support/stream-forms-server.mjs';
import { startIcecast } from '../support/icecast.mjs';
import { until } from '../support/wait.mjs';
import { HEARD_RMS, playing, streamChecks } from '../support/stream-check.mjs';

let display, station;
displayAndStationForFile((shared) => ({ display, station } = shared));

describe('stream forms, heard through PulseAudio', () => {
  let pulse, forms;
  const { withStream, heard, told } = streamChecks({ display: () => display, station: () => station, pulse: () => pulse });

  before(async () => {
    pulse = await startPulse();
    forms = await startStreamFormsServer({ stream: station.url(STREAM_PATH) });
  });

  after(async () => {
    for (const stop of [() => forms?.stop(), () => pulse?.stop()]) {
      try {
        await stop();
      } catch {}
    }
  });

  const playlists = [
    { name: 'an M3U playlist', path: '/station.m3u' },
    { name: 'a PLS playlist', path: '/station.pls' },
    { name: 'an XSPF playlist', path: '/station.xspf' },
    { name: 'a PLS playlist known by its content type alone', path: '/listen' },
  ];
  for (const { name, path } of playlists) {
    test(`${name} whose first entry is dead: its second entry is heard`, { timeout: 60_000 }, async () => {
      const dead = forms.requests('/dead.mp3');
      await withStream(forms.url(path), async (app, look) => {
        await heard(look);
        assert.ok(forms.requests('/dead.mp3') > dead, 'the dead entry was tried first');
        assert.equal((await look()).failure, null);
      });
    });
  }

  test('a playlist of entries nothing here plays fails at once and never plays', { timeout: 60_000 }, async () => {
    await withStream(forms.url('/elsewhere.m3u'), async (app, look) => {
      const shown = await until(
        'the failure shown',
        async () => {
          const l = await look();
          return l.failure !== null ? l : null;
        },
        15_000,
        200,
      );
      assert.equal(shown.isPlaying && !shown.isReconnecting && !shown.isLoading, false);
      const quiet = await pulse.listen(1);
      assert.ok(quiet.rms <= HEARD_RMS, `nothing is heard (${quiet.dbfs?.toFixed(1)} dBFS)`);
      // Not tried again and again: the reason does not pass by itself.
      await sleep(3000);
      assert.ok(forms.requests('/elsewhere.m3u') <= 3, `${forms.requests('/elsewhere.m3u')} requests for the playlist`);
    });
  });

  test('HTTPS with a self-signed certificate: never played, and the listener reads why within 15 s', { timeout: 60_000 }, async () => {
    const dir = mkdtempSync(join(tmpdir(), 'sunavella-self-signed-'));
    execFileSync(
      'openssl',
      [
        'req',
        '-x509',
        '-newkey',
        'rsa:2048',
        '-nodes',
        '-days',
        '1',
        '-subj',
        '/CN=127.0.0.1',
        '-addext',
        'subjectAltName=IP:127.0.0.1',
        '-keyout',
        join(dir, 'key.pem'),
        '-out',
        join(dir, 'cert.pem'),
      ],
      { stdio: 'ignore' },
    );
    let requests = 0;
    const server = createServer({ key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')) }, (req, res) => {
      requests++;
      res.writeHead(200, { 'Content-Type': 'audio/mpeg' });
      createReadStream(DEFAULT_AUDIO).pipe(res);
    });
    server.on('tlsClientError', () => requests++);
    await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
    try {
      await withStream(`https://127.0.0.1:${server.address().port}/live.mp3`, async (app, look) => {
        await told(look, "The stream's certificate is not trusted");
        assert.match(app.output(), /\(tls: /, 'the log names the TLS reason');
        assert.ok(requests >= 1, 'the server was reached');
      });
    } finally {
      server.closeAllConnections?.();
      await new Promise((ok) => server.close(ok));
    }
  });

  // Debian's stock Icecast, one mount per codec a station may send, on the
  // air for a few seconds first (a station's mount holds a burst for each new
  // listener; one that has just started has none yet).
  for (const codec of ['mp3', 'aac', 'vorbis', 'opus', 'flac']) {
    test(`an Icecast mount in ${codec} is heard within 15 s`, { timeout: 60_000 }, async (t) => {
      const icecast = await startIcecast({ codec, mount: `/live.${codec}` });
      await sleep(5000);
      try {
        await withStream(icecast.url, async (app, look) => {
          const pressed = Date.now();
          await heard(look);
          t.diagnostic(`${codec}: heard ${Date.now() - pressed} ms after the press`);
        });
      } finally {
        await icecast.stop();
      }
    });
  }

  test('a server answering "ICY 200 OK" (an old SHOUTcast) is heard', { timeout: 60_000 }, async () => {
    const audio = readFileSync(DEFAULT_AUDIO);
    const server = createTcpServer((socket) => {
      socket.on('error', () => {});
      socket.once('data', () => {
        socket.write('ICY 200 OK\r\nicy-name: Test\r\nicy-br: 128\r\nContent-Type: audio/mpeg\r\n\r\n');
        // A burst as servers send on connecting, then the stream in real time (128 kbit/s).
        let at = 64 * 1024;
        socket.write(audio.subarray(0, at));
        const timer = setInterval(() => {
          if (socket.destroyed) return clearInterval(timer);
          if (at + 1600 > audio.length) at = 0;
          socket.write(audio.subarray(at, (at += 1600)));
        }, 100);
        socket.on('close', () => clearInterval(timer));
      });
    });
    await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
    try {
      await withStream(`http://127.0.0.1:${server.address().port}/;stream.mp3`, async (app, look) => {
        await heard(look);
      });
    } finally {
      await new Promise((ok) => server.close(ok));
    }
  });

  test('live HLS is heard, and still plays 20 s later with no loss on the way', { timeout: 90_000 }, async () => {
    const url = await forms.startHls(DEFAULT_AUDIO);
    await withStream(url, async (app, look) => {
      await heard(look);
      for (const deadline = Date.now() + 20_000; Date.now() < deadline; await sleep(500)) {
        const l = await look();
        assert.ok(playing(l), `still playing: ${JSON.stringify(l)}`);
      }
      const sound = await pulse.listen(1.5);
      assert.ok(sound.rms > HEARD_RMS, `the null sink still hears ${sound.dbfs?.toFixed(1)} dBFS`);
      assert.doesNotMatch(app.output(), /Stream lost/);
      assert.ok(forms.requests('/hls/live.m3u8') > 3, 'the live playlist is fetched again as it grows');
    });
  });

  for (const { name, path } of [
    { name: 'a redirect loop', path: '/loop' },
    { name: 'a refusal', path: '/refuse' },
  ]) {
    test(`${name} is not asked again more than a few times a second`, { timeout: 60_000 }, async (t) => {
      await withStream(forms.url(path), async (app, look) => {
        const from = Date.now();
        // A loop fails for good; a refusal (503) may pass, and is tried again.
        await until(
          'the failure or the wait to try again shown',
          async () => {
            const l = await look();
            return l.failure !== null || l.isReconnecting ? true : null;
          },
          15_000,
          200,
        );
        await sleep(Math.max(0, 10_000 - (Date.now() - from)));
        const times = forms.times(path).filter((t) => t >= from - 1000);
        assert.ok(times.length > 0, 'the address was asked');
        // At most a burst of one attempt's redirects, then the page's back-off.
        const seconds = (Date.now() - from) / 1000;
        t.diagnostic(`${times.length} requests in ${seconds.toFixed(1)} s`);
        assert.ok(times.length / seconds <= 4, `${times.length} requests in ${seconds.toFixed(1)} s`);
      });
    });
  }
});
