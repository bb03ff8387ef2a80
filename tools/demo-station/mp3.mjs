// MPEG audio frame reader for the demo station. The station loops a file frame
// by frame and paces it by the frames' play time, so it needs the list of audio
// frames with any ID3 tags and the Xing/Info/VBRI tag frame left out.

const BITRATES_KBPS = {
  // [version group][layer] -> table indexed by the header's bitrate index
  v1: {
    1: [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    2: [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    3: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
  },
  v2: {
    1: [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    3: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
  },
};

const SAMPLE_RATES = {
  3: [44100, 48000, 32000], // MPEG-1
  2: [22050, 24000, 16000], // MPEG-2
  0: [11025, 12000, 8000], // MPEG-2.5
};

/**
 * Decodes the 4-byte header at `offset`. Returns null when the bytes there are
 * not a usable frame header (no sync, reserved fields, free-format bitrate).
 */
export function readFrameHeader(buf, offset) {
  if (offset + 4 > buf.length) return null;
  const b1 = buf[offset + 1];
  const b2 = buf[offset + 2];
  const b3 = buf[offset + 3];
  if (buf[offset] !== 0xff || (b1 & 0xe0) !== 0xe0) return null;
  const versionBits = (b1 >> 3) & 3; // 0 = 2.5, 1 = reserved, 2 = 2, 3 = 1
  const layerBits = (b1 >> 1) & 3; // 1 = III, 2 = II, 3 = I
  const bitrateIndex = b2 >> 4;
  const rateIndex = (b2 >> 2) & 3;
  if (versionBits === 1 || layerBits === 0 || bitrateIndex === 0 || bitrateIndex === 15 || rateIndex === 3) {
    return null;
  }
  const layer = 4 - layerBits;
  const kbps = BITRATES_KBPS[versionBits === 3 ? 'v1' : 'v2'][layer][bitrateIndex];
  const sampleRate = SAMPLE_RATES[versionBits][rateIndex];
  const padding = (b2 >> 1) & 1;
  const mono = b3 >> 6 === 3;
  let samplesPerFrame;
  let length;
  if (layer === 1) {
    samplesPerFrame = 384;
    length = (Math.floor((12 * kbps * 1000) / sampleRate) + padding) * 4;
  } else {
    samplesPerFrame = layer === 3 && versionBits !== 3 ? 576 : 1152;
    length = Math.floor(((samplesPerFrame / 8) * kbps * 1000) / sampleRate) + padding;
  }
  return {
    version: versionBits === 3 ? 1 : versionBits === 2 ? 2 : 2.5,
    layer,
    bitrate: kbps * 1000,
    sampleRate,
    samplesPerFrame,
    length,
    mono,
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

/** True when the frame carries an encoder's Xing/Info or VBRI tag instead of audio. */
function isTagFrame(buf, offset, header) {
  const sideInfo = header.version === 1 ? (header.mono ? 17 : 32) : header.mono ? 9 : 17;
  const at = (pos, len) => buf.toString('latin1', offset + pos, offset + pos + len);
  const xing = at(4 + sideInfo, 4);
  return xing === 'Xing' || xing === 'Info' || at(36, 4) === 'VBRI';
}

function sameStream(a, b) {
  return a.version === b.version && a.layer === b.layer && a.sampleRate === b.sampleRate;
}

/**
 * Splits an MP3 file into its audio frames. A frame counts only where it
 * chains: the next header follows exactly at its end (or the data ends), which
 * skips stray sync patterns inside tags or junk. Throws when there is no audio.
 *
 * Returns { frames: Buffer[], bitrate, sampleRate, samplesPerFrame, frameSeconds,
 * bytesPerSecond }, the stream figures taken from the first audio frame.
 */
export function parseMp3(buf) {
  let pos = id3v2Length(buf, 0);
  const frames = [];
  let first = null;
  while (pos + 4 <= buf.length) {
    const header = readFrameHeader(buf, pos);
    const end = header ? pos + header.length : 0;
    const next = header && end + 4 <= buf.length ? readFrameHeader(buf, end) : null;
    const chains =
      header &&
      end <= buf.length &&
      (end === buf.length || buf.length - end < 4 || (next && sameStream(header, next)) || buf.toString('latin1', end, end + 3) === 'TAG');
    if (!chains || (first && !sameStream(first, header))) {
      pos += 1;
      continue;
    }
    if (frames.length === 0 && !first && isTagFrame(buf, pos, header)) {
      pos = end;
      continue;
    }
    first ??= header;
    frames.push(buf.subarray(pos, end));
    pos = end;
  }
  if (!first) throw new Error('no MPEG audio frames found');
  const frameSeconds = first.samplesPerFrame / first.sampleRate;
  const totalBytes = frames.reduce((n, f) => n + f.length, 0);
  return {
    frames,
    bitrate: first.bitrate,
    sampleRate: first.sampleRate,
    samplesPerFrame: first.samplesPerFrame,
    frameSeconds,
    bytesPerSecond: totalBytes / (frames.length * frameSeconds),
  };
}
