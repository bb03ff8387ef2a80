// The demo station's programme: a short playlist played round and round, one
// track every rotation period, with the history of what played before and a
// generated cover picture for each track.

export const TRACKS = [
  {
    title: 'Morning Bell at Dawn',
    artist: 'Ven. Ananda Sila',
    album: 'Temple Mornings',
    colors: ['#F2B766', '#8B3A0E'],
    shape: 'sun',
  },
  {
    title: 'Metta for All Beings',
    artist: 'Lotus Chanting Ensemble',
    album: 'Songs of Loving-Kindness',
    colors: ['#E8A0A0', '#5B1F3A'],
    shape: 'lotus',
  },
  {
    title: 'Breath Like Still Water',
    artist: 'Mira Anuradha',
    album: 'Quiet Hours',
    colors: ['#9FD3D8', '#1C3B57'],
    shape: 'ripple',
  },
  {
    title: 'Pirith at Twilight',
    artist: 'Kandy Monastery Choir',
    album: 'Evening Blessings',
    colors: ['#C9A0DC', '#2A1745'],
    shape: 'moon',
  },
  {
    title: 'The Lamp Beneath the Bodhi Tree',
    artist: 'Soma Perera',
    album: 'Roots of Calm',
    colors: ['#D4A853', '#3B2A0C'],
    shape: 'leaf',
  },
  {
    title: 'Walking Slowly Through the Forest',
    artist: 'Hollow Reed Trio',
    album: 'Paths in the Forest',
    colors: ['#A8C99B', '#173520'],
    shape: 'hills',
  },
];

export const HISTORY_LIMIT = 25;

/**
 * The on-air timeline. The current track runs for `rotateMs`; the timeline
 * advances lazily whenever it is read, so no timer is needed. At creation the
 * station pretends it has been on air for `seedCount` tracks already, so the
 * history is not empty at first.
 */
export class Rotation {
  constructor({ tracks = TRACKS, rotateMs, now = Date.now(), seedCount = 8 }) {
    if (!(rotateMs > 0)) throw new Error('rotation period must be positive');
    this.tracks = tracks;
    this.rotateMs = rotateMs;
    this.index = 0;
    this.startedAt = now;
    this.history = [];
    const n = tracks.length;
    for (let k = 1; k <= Math.min(seedCount, HISTORY_LIMIT); k++) {
      this.history.push({ index: ((-k % n) + n) % n, playedAt: now - k * rotateMs });
    }
  }

  /** Moves the timeline forward to `now`. */
  catchUp(now = Date.now()) {
    let due = Math.floor((now - this.startedAt) / this.rotateMs);
    if (due <= 0) return;
    // After a long idle time only the last HISTORY_LIMIT + 1 changes matter.
    const skip = Math.max(0, due - (HISTORY_LIMIT + 1));
    this.index = (this.index + skip) % this.tracks.length;
    this.startedAt += skip * this.rotateMs;
    due -= skip;
    for (; due > 0; due--) this.#advance(this.startedAt + this.rotateMs);
  }

  /** Ends the current track now and starts the next one. */
  next(now = Date.now()) {
    this.catchUp(now);
    this.#advance(now);
  }

  #advance(at) {
    this.history.unshift({ index: this.index, playedAt: this.startedAt });
    this.history.length = Math.min(this.history.length, HISTORY_LIMIT);
    this.index = (this.index + 1) % this.tracks.length;
    this.startedAt = at;
  }

  /** The current entry and the history (most recent first), after catching up. */
  snapshot(now = Date.now()) {
    this.catchUp(now);
    return {
      current: { index: this.index, playedAt: this.startedAt },
      history: this.history.map((h) => ({ ...h })),
    };
  }
}

function escapeXml(text) {
  return text.replace(/[<>&"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

const SHAPES = {
  sun: `<circle cx="300" cy="330" r="120" fill="#fff" fill-opacity="0.85"/>
    <rect x="0" y="420" width="600" height="180" fill="#000" fill-opacity="0.25"/>`,
  lotus: `<g fill="#fff" fill-opacity="0.8" transform="translate(300 380)">
    <ellipse rx="45" ry="120" transform="translate(0 -70)"/>
    <ellipse rx="40" ry="110" transform="rotate(-35) translate(0 -70)"/>
    <ellipse rx="40" ry="110" transform="rotate(35) translate(0 -70)"/>
    <ellipse rx="34" ry="95" transform="rotate(-70) translate(0 -60)"/>
    <ellipse rx="34" ry="95" transform="rotate(70) translate(0 -60)"/></g>`,
  ripple: `<g fill="none" stroke="#fff" stroke-opacity="0.7" stroke-width="10">
    <circle cx="300" cy="300" r="50"/><circle cx="300" cy="300" r="120"/>
    <circle cx="300" cy="300" r="190" stroke-opacity="0.4"/></g>`,
  moon: `<circle cx="300" cy="280" r="130" fill="#fff" fill-opacity="0.85"/>
    <circle cx="350" cy="240" r="120" fill="url(#bg)"/>`,
  leaf: `<path d="M300 110 C440 200 460 380 300 500 C140 380 160 200 300 110 Z" fill="#fff" fill-opacity="0.75"/>
    <path d="M300 140 L300 560" stroke="#000" stroke-opacity="0.3" stroke-width="8"/>`,
  hills: `<path d="M0 420 Q150 300 300 400 T600 360 V600 H0 Z" fill="#000" fill-opacity="0.35"/>
    <path d="M0 480 Q200 380 400 470 T600 450 V600 H0 Z" fill="#000" fill-opacity="0.45"/>
    <circle cx="420" cy="190" r="60" fill="#fff" fill-opacity="0.7"/>`,
};

/** A square SVG cover for a track: a diagonal gradient with a simple shape. */
/** A track's cover; with `mark` (a play's number), that play's own picture. */
export function coverSvg(track, mark) {
  const [from, to] = track.colors;
  const markSvg =
    mark === undefined
      ? ''
      : `
  <text x="300" y="560" font-size="28" text-anchor="middle" fill="#fff" fill-opacity="0.6">${escapeXml(String(mark))}</text>
  <circle cx="${40 + (Number(mark) % 520)}" cy="40" r="18" fill="#fff" fill-opacity="0.5"/>`;
  return `<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="600" height="600" viewBox="0 0 600 600">
  <title>${escapeXml(track.album || track.title)}</title>
  <defs><linearGradient id="bg" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="${from}"/><stop offset="1" stop-color="${to}"/>
  </linearGradient></defs>
  <rect width="600" height="600" fill="url(#bg)"/>
  ${SHAPES[track.shape] ?? ''}${markSvg}
</svg>
`;
}
