// AAC frame reader for the demo station: splits an ADTS file (what an AAC
// stream carries on the wire) into its frames, as mp3.mjs does for MPEG audio,
// so the station can loop and pace AAC the same way.

const SAMPLE_RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350];
const SAMPLES_PER_BLOCK = 1024;

/**
 * Decodes the ADTS header at `offset`. Returns null when the bytes there are
 * not a usable header (no sync, a layer other than 0, a reserved sampling
 * rate, a length that does not cover the header itself).
 */
export function readAdtsHeader(buf, offset) {
  if (offset + 7 > buf.length) return null;
  const b1 = buf[offset + 1];
  const b2 = buf[offset + 2];
  const b3 = buf[offset + 3];
  // 12 sync bits, then the MPEG version bit and two layer bits that are 0 in ADTS.
  if (buf[offset] !== 0xff || (b1 & 0xf6) !== 0xf0) return null;
  const rateIndex = (b2 >> 2) & 0x0f;
  if (rateIndex >= SAMPLE_RATES.length) return null;
  const crc = (b1 & 1) === 0;
  const headerLength = crc ? 9 : 7;
  const length = ((b3 & 3) << 11) | (buf[offset + 4] << 3) | (buf[offset + 5] >> 5);
  if (length <= headerLength) return null;
  const blocks = (buf[offset + 6] & 3) + 1;
  return {
    mpegVersion: b1 & 8 ? 2 : 4,
    profile: b2 >> 6, // the audio object type less one: 1 is AAC LC
    sampleRate: SAMPLE_RATES[rateIndex],
    channels: ((b2 & 1) << 2) | (b3 >> 6), // 0: given inside the frame
    crc,
    headerLength,
    length,
    samplesPerFrame: blocks * SAMPLES_PER_BLOCK,
  };
}

/** Length of an ID3v2 tag at `offset` (header, body and footer), or 0. */
function id3v2Length(buf, offset) {
  if (offset + 10 > buf.length || buf.toString('latin1', offset, offset + 3) !== 'ID3') return 0;
  const size =
    ((buf[offset + 6] & 0x7f) << 21) | ((buf[offset + 7] & 0x7f) << 14) | ((buf[offset + 8] & 0x7f) << 7) | (buf[offset + 9] & 0x7f);
  const footer = buf[offset + 5] & 0x10 ? 10 : 0;
  return 10 + size + footer;
}

function sameStream(a, b) {
  return (
    a.mpegVersion === b.mpegVersion &&
    a.profile === b.profile &&
    a.sampleRate === b.sampleRate &&
    a.channels === b.channels &&
    a.samplesPerFrame === b.samplesPerFrame
  );
}

/** True when the file starts (after any ID3v2 tag) with two ADTS frames in a row. */
export function looksLikeAdts(buf) {
  const pos = id3v2Length(buf, 0);
  const first = readAdtsHeader(buf, pos);
  if (!first) return false;
  const end = pos + first.length;
  const next = readAdtsHeader(buf, end);
  return end === buf.length || (next !== null && sameStream(first, next));
}

/**
 * Splits an ADTS file into its frames. A frame counts only where it chains:
 * it starts where the frame before it ended, or the next header follows
 * exactly at its end (or the data ends). That skips junk between frames and
 * stray sync patterns in it, and drops a last frame cut short. Throws when
 * there is no audio.
 *
 * Returns { frames: Buffer[], bitrate, sampleRate, samplesPerFrame, frameSeconds,
 * bytesPerSecond }; ADTS names no bitrate, so it is the frames' average.
 */
export function parseAdts(buf) {
  let pos = id3v2Length(buf, 0);
  const frames = [];
  let first = null;
  let lastEnd = -1;
  while (pos + 7 <= buf.length) {
    const header = readAdtsHeader(buf, pos);
    const end = header ? pos + header.length : 0;
    const next = header && end + 7 <= buf.length ? readAdtsHeader(buf, end) : null;
    const chains =
      header && end <= buf.length && (pos === lastEnd || end === buf.length || buf.length - end < 7 || (next && sameStream(header, next)));
    if (!chains || (first && !sameStream(first, header))) {
      pos += 1;
      continue;
    }
    first ??= header;
    frames.push(buf.subarray(pos, end));
    pos = lastEnd = end;
  }
  if (!first) throw new Error('no ADTS AAC frames found');
  const frameSeconds = first.samplesPerFrame / first.sampleRate;
  const totalBytes = frames.reduce((n, f) => n + f.length, 0);
  const bytesPerSecond = totalBytes / (frames.length * frameSeconds);
  return {
    frames,
    bitrate: Math.round(bytesPerSecond * 8),
    sampleRate: first.sampleRate,
    samplesPerFrame: first.samplesPerFrame,
    frameSeconds,
    bytesPerSecond,
  };
}
