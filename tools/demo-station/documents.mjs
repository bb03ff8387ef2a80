// JSON documents of the demo station: the station server's now-playing
// document and the website's documents. Every address in them is on the demo
// origin, so a player pointed at the demo station never leaves the machine.

import { TRACKS } from './playlist.mjs';

export const STATION_SHORTCODE = 'sunavella-fm';

export function coverPath(index) {
  return `/covers/${index + 1}.svg`;
}

function songOf(index, origin) {
  const t = TRACKS[index];
  return {
    id: `demo-${index + 1}`,
    text: `${t.artist} - ${t.title}`,
    artist: t.artist,
    title: t.title,
    album: t.album,
    genre: 'Spiritual',
    art: origin + coverPath(index),
  };
}

const seconds = (ms) => Math.floor(ms / 1000);

/**
 * The now-playing document, shaped like the station server's answer.
 * `timeline` is a Rotation snapshot; `listeners` the current listener count.
 */
export function nowPlayingDocument({ origin, streamPath, timeline, listeners, rotateMs, now = Date.now() }) {
  const { current, history } = timeline;
  const duration = seconds(rotateMs);
  const elapsed = Math.min(duration, seconds(now - current.playedAt));
  return {
    station: {
      id: 1,
      name: 'Sunavella FM',
      shortcode: STATION_SHORTCODE,
      description: 'Online Buddhist radio, around the clock.',
      listen_url: origin + streamPath,
      is_public: true,
    },
    listeners: { total: listeners, unique: listeners, current: listeners },
    live: { is_live: false, streamer_name: '', broadcast_start: null },
    now_playing: {
      sh_id: current.playedAt,
      played_at: seconds(current.playedAt),
      duration,
      elapsed,
      remaining: duration - elapsed,
      playlist: 'Daily Rotation',
      streamer: '',
      is_request: false,
      song: songOf(current.index, origin),
    },
    song_history: history.map((h) => ({
      sh_id: h.playedAt,
      played_at: seconds(h.playedAt),
      duration,
      playlist: 'Daily Rotation',
      streamer: '',
      is_request: false,
      song: songOf(h.index, origin),
    })),
    is_online: true,
  };
}

/** The player's remote configuration, pointing every address at the demo origin. */
function desktopConfig({ origin, streamPath, nowPlayingPath }) {
  const stream = origin + streamPath;
  return {
    version: '1.0.0',
    updatedAt: '2026-03-12T00:00:00Z',
    stream: { primary: stream, fallback: `${stream}?type=http` },
    api: {
      nowPlaying: origin + nowPlayingPath,
      history: `${origin}/api/station/${STATION_SHORTCODE}/history`,
    },
    embeds: {
      schedule: `${origin}/public/${STATION_SHORTCODE}/schedule/embed`,
      history: `${origin}/public/${STATION_SHORTCODE}/history`,
    },
    social: {
      website: origin,
      facebook: `${origin}/social/facebook`,
      instagram: `${origin}/social/instagram`,
      googlePlay: `${origin}/social/google-play`,
      hosting: `${origin}/social/hosting`,
    },
    contact: {
      phone: '+94 11 000 0000',
      phone2: '+94 77 000 0000',
      email: 'listen@sunavella.example',
      address: 'Demo Station, Loopback Lane',
    },
    app: {
      name: 'Sunavella FM',
      tagline: 'The Sound of Stillness',
      nowPlayingInterval: 15000,
      promotionsUrl: `${origin}/promotion/ads.json`,
    },
  };
}

/**
 * Documents of the station website, by path. Each is served at its path and
 * again under /api-sunavella/ (where the UI asks for them when it runs without
 * the desktop host). Add a document here and it is served in both places.
 */
export const WEBSITE_DOCUMENTS = {
  '/desktop/config.json': desktopConfig,
};

export const WEBSITE_PREFIX = '/api-sunavella';
