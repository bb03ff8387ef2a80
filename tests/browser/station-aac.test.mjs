// The demo station's AAC stream: its ADTS frame reader on files with faults in
// them, the choice of format by the file, and the stream a client gets.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { parseAdts } from '../../tools/demo-station/adts.mjs';
import { SERVER_SCRIPT, STREAM_PATH, demoAacAudio, startStation } from '../support/station.mjs';

// ---- ADTS, written and read independently of the station's reader ----

const RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350];

/**
 * One ADTS frame of AAC LC: a 7-byte header, or 9 with a CRC, then `payload`
 * bytes of a filler that holds no sync pattern.
 */
function adtsFrame({ payload = 40, crc = false, rate = 44100, channels = 2, fill = 0x21 } = {}) {
  const headerLength = crc ? 9 : 7;
  const length = headerLength + payload;
  const frame = Buffer.alloc(length, fill);
  const rateIndex = RATES.indexOf(rate);
  frame[0] = 0xff;
  frame[1] = 0xf0 | (crc ? 0 : 1); // MPEG-4, layer 0, protection absent unless there is a CRC
  frame[2] = (1 << 6) | (rateIndex << 2) | (channels >> 2); // profile 1: AAC LC
  frame[3] = ((channels & 3) << 6) | ((length >> 11) & 3);
  frame[4] = (length >> 3) & 0xff;
  frame[5] = ((length & 7) << 5) | 0x1f; // buffer fullness 0x7ff: variable rate
  frame[6] = 0xfc; // one raw data block
  if (crc) frame.writeUInt16BE(0xbeef, 7);
  return frame;
}

/** Walks whole ADTS frames from byte 0; stops at the first place that is not one. */
function adtsChain(buf) {
  const frames = [];
  let i = 0;
  while (i + 7 <= buf.length && buf[i] === 0xff && (buf[i + 1] & 0xf6) === 0xf0) {
    const length = ((buf[i + 3] & 3) << 11) | (buf[i + 4] << 3) | (buf[i + 5] >> 5);
    if (length < 7 || i + length > buf.length) break;
    frames.push({ bytes: buf.subarray(i, i + length), sampleRate: RATES[(buf[i + 2] >> 2) & 15], blocks: (buf[i + 6] & 3) + 1 });
    i += length;
  }
  return { frames, rest: buf.length - i };
}

const id3v2 = (body) => {
  const tag = Buffer.alloc(10 + body.length);
  tag.write('ID3', 0, 'latin1');
  tag[3] = 4;
  tag[9] = body.length; // under 128 bytes: the syncsafe size is its last byte
  body.copy(tag, 10);
  return tag;
};

// ---- fixtures ----

let tmp;
const stations = [];
before(() => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'station-aac-test-'));
});
after(async () => {
  await Promise.all(stations.map((s) => s.stop()));
  fs.rmSync(tmp, { recursive: true, force: true });
});

/** A one-second tone in ADTS AAC, made with ffmpeg. */
function oneSecondAac(name) {
  const file = path.join(tmp, name);
  const run = spawnSync(
    'ffmpeg',
    [
      '-nostdin',
      '-loglevel',
      'error',
      '-y',
      '-f',
      'lavfi',
      '-i',
      'sine=frequency=880:sample_rate=48000:duration=1',
      '-ac',
      '2',
      '-c:a',
      'aac',
      '-b:a',
      '96k',
      '-f',
      'adts',
      file,
    ],
    { encoding: 'utf8' },
  );
  assert.equal(run.status, 0, `ffmpeg failed: ${run.stderr}`);
  return file;
}

function openStream(url) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { headers: { 'Icy-MetaData': '1' } });
    req.on('error', reject);
    req.once('response', (res) => {
      const chunks = [];
      let size = 0;
      const waiters = [];
      res.on('data', (c) => {
        chunks.push(c);
        size += c.length;
        for (const w of waiters.splice(0)) w();
      });
      resolve({
        res,
        /** Resolves with the body once it holds at least `n` bytes. */
        async atLeast(n) {
          while (size < n) await new Promise((r) => waiters.push(r));
          return Buffer.concat(chunks);
        },
        close: () => req.destroy(),
      });
    });
  });
}

// ---- the reader ----

describe('ADTS reader', () => {
  const a = adtsFrame({ payload: 30 });
  const b = adtsFrame({ payload: 50 });
  const c = adtsFrame({ payload: 70 });
  const withCrc = adtsFrame({ payload: 45, crc: true });
  // Junk with a header in it whose length leads past the end of the data.
  const fakeHeader = adtsFrame({ payload: 3 }).subarray(0, 7);
  fakeHeader[4] = 0x20; // a length of 258
  const junk = Buffer.concat([Buffer.from('junk '), fakeHeader, Buffer.from(', not audio')]);
  const cases = [
    { name: 'a header with a CRC among headers without', parts: [[a], [withCrc], [b], [c]] },
    { name: 'junk between frames, with a sync pattern in it', parts: [[a], [b], [junk, false], [c], [a]] },
    { name: 'a last frame cut short', parts: [[a], [b], [c], [withCrc.subarray(0, 20), false]] },
    {
      name: 'a leading ID3v2 tag that holds frame headers',
      parts: [[id3v2(Buffer.concat([a, a, Buffer.from('tag text')])), false], [b], [c]],
    },
    { name: 'a frame of another sample rate spliced in', parts: [[a], [b], [adtsFrame({ payload: 50, rate: 22050 }), false], [c], [a]] },
  ];

  for (const { name, parts } of cases) {
    it(`${name}: keeps exactly the whole frames of the stream`, () => {
      const kept = parts.filter(([, keep = true]) => keep).map(([bytes]) => bytes);
      const audio = parseAdts(Buffer.concat(parts.map(([bytes]) => bytes)));
      assert.deepEqual(
        audio.frames.map((f) => f.toString('hex')),
        kept.map((f) => f.toString('hex')),
      );
      const frameSeconds = 1024 / 44100;
      const bytesPerSecond = kept.reduce((n, f) => n + f.length, 0) / (kept.length * frameSeconds);
      assert.deepEqual(
        { sampleRate: audio.sampleRate, samplesPerFrame: audio.samplesPerFrame, frameSeconds: audio.frameSeconds, bitrate: audio.bitrate },
        { sampleRate: 44100, samplesPerFrame: 1024, frameSeconds, bitrate: Math.round(bytesPerSecond * 8) },
      );
      assert.ok(Math.abs(audio.bytesPerSecond - bytesPerSecond) < 1e-6, `${audio.bytesPerSecond} bytes/s, not ${bytesPerSecond}`);
    });
  }

  it('refuses data without ADTS frames: text, MP3 frames, a lone cut-short frame', () => {
    const mp3Frame = Buffer.alloc(417, 0x21);
    mp3Frame.set([0xff, 0xfb, 0x90, 0x64]); // MPEG-1 layer III, 128 kbit/s, 44.1 kHz
    for (const bytes of [Buffer.from('no audio here\n'.repeat(50)), Buffer.concat([mp3Frame, mp3Frame, mp3Frame]), a.subarray(0, 20)]) {
      assert.throws(() => parseAdts(bytes), /no ADTS AAC frames/);
    }
  });
});

// ---- the station ----

describe('AAC stream', () => {
  it('an ADTS file, whatever its name: audio/aac at its bitrate, whole frames from the first byte across the loop seam', async () => {
    const file = oneSecondAac('tone.adts'); // chosen by content: not named .aac
    const fileFrames = adtsChain(fs.readFileSync(file)).frames;
    assert.ok(fileFrames.length > 20, 'ffmpeg wrote no ADTS frames');
    const s = await startStation({ audio: file, rotateSeconds: 3600 });
    stations.push(s);

    const stream = await openStream(s.url(STREAM_PATH));
    const fileBytes = fs.statSync(file).size;
    const body = await stream.atLeast(2 * fileBytes); // the burst alone holds the one-second file a few times
    stream.close();
    assert.equal(stream.res.statusCode, 200);
    assert.equal(stream.res.headers['content-type'], 'audio/aac');

    const { frames } = adtsChain(body);
    assert.ok(frames.length > fileFrames.length, `the stream broke after ${frames.length} whole frames`);
    // Each frame is the file's frame that follows the one before, wrapping round at the end.
    const start = fileFrames.findIndex((f) => f.bytes.equals(frames[0].bytes));
    assert.notEqual(start, -1, 'the stream does not start on a frame of the file');
    frames.forEach((f, k) =>
      assert.ok(f.bytes.equals(fileFrames[(start + k) % fileFrames.length].bytes), `frame ${k} is not the file's next frame`),
    );

    const audioBytes = fileFrames.reduce((n, f) => n + f.bytes.length, 0);
    const seconds = fileFrames.reduce((t, f) => t + (f.blocks * 1024) / f.sampleRate, 0);
    const { stream: figures } = await s.stats();
    assert.equal(figures.frames, fileFrames.length);
    assert.ok(Math.abs(figures.seconds - seconds) < 1e-9, `${figures.seconds} s of audio, not ${seconds}`);
    assert.equal(Number(stream.res.headers['icy-br']), Math.round((audioBytes * 8) / seconds / 1000));
  });

  it('the AAC demo audio: made from the demo MP3, served as audio/aac', async () => {
    const file = demoAacAudio();
    const { frames, rest } = adtsChain(fs.readFileSync(file));
    assert.equal(rest, 0, 'bytes after the last whole frame');
    assert.ok(frames.length * (1024 / 44100) > 30, 'shorter than the demo MP3');
    const s = await startStation({ audio: file, rotateSeconds: 3600 });
    stations.push(s);
    const stream = await openStream(s.url(STREAM_PATH));
    const body = await stream.atLeast(4096);
    stream.close();
    assert.equal(stream.res.headers['content-type'], 'audio/aac');
    assert.ok(adtsChain(body).frames.length > 0, 'the stream does not start on an ADTS frame');
  });

  it('a file named .aac that holds no ADTS audio: the station says so and does not start', () => {
    const file = path.join(tmp, 'text.aac');
    fs.writeFileSync(file, 'just text, no frames\n'.repeat(100));
    const run = spawnSync(process.execPath, [SERVER_SCRIPT, '--port', '0', '--audio', file], { encoding: 'utf8', timeout: 15_000 });
    assert.equal(run.status, 1, run.stderr);
    assert.match(run.stderr, /no ADTS AAC frames/);
    assert.equal(run.stdout, '');
  });
});
