// JSON documents of the demo station: the station server's now-playing
// document, the website's documents (remote configuration, promotions, update
// check) and their faulty variants for tests. Every station address in them is
// on the demo origin, so a player pointed at the demo station never leaves the
// machine; outside pages (social networks, the app store) keep their addresses.

import fs from 'node:fs';

import { TRACKS } from './playlist.mjs';

const REPO = new URL('../../', import.meta.url);
const readJson = (relative) => JSON.parse(fs.readFileSync(new URL(relative, REPO), 'utf8'));
const STATION = readJson('station.json');
// The UI ships the website's documents as examples; the demo station serves
// them with the station's addresses moved onto its own origin.
const EXAMPLE_CONFIG = readJson('ui/public/config.json');
const EXAMPLE_PROMOTIONS = readJson('ui/public/ads.json');

export const STATION_SHORTCODE = 'sunavella-fm';

export function coverPath(index) {
  return `/covers/${index + 1}.svg`;
}

// With `playedAt`, the cover's address names the play too: every play has a
// picture of its own, as on a station whose tracks all have their own art.
function songOf(index, origin, playedAt) {
  const t = TRACKS[index];
  return {
    id: `demo-${index + 1}`,
    text: `${t.artist} - ${t.title}`,
    artist: t.artist,
    title: t.title,
    album: t.album,
    genre: 'Spiritual',
    art: origin + coverPath(index) + (playedAt === undefined ? '' : `?play=${playedAt}`),
  };
}

const seconds = (ms) => Math.floor(ms / 1000);

/**
 * The now-playing document, shaped like the station server's answer.
 * `timeline` is a Rotation snapshot; `listeners` the current listener count.
 */
export function nowPlayingDocument({ origin, streamPath, timeline, listeners, rotateMs, uniqueCovers = false, now = Date.now() }) {
  const play = (entry) => (uniqueCovers ? entry.playedAt : undefined);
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
      song: songOf(current.index, origin, play(current)),
    },
    song_history: history.map((h) => ({
      sh_id: h.playedAt,
      played_at: seconds(h.playedAt),
      duration,
      playlist: 'Daily Rotation',
      streamer: '',
      is_request: false,
      song: songOf(h.index, origin, play(h)),
    })),
    is_online: true,
  };
}

/**
 * The now-playing document of a broken station server: the same members, each
 * one the player reads holding a value of the wrong type (texts as numbers,
 * lists or objects, the live flag and the listener count as texts, the history
 * as an object keyed by position instead of a list).
 */
export function nowPlayingWrongTypes(doc) {
  const history = doc.song_history.map((h) => ({ ...h, played_at: String(h.played_at), song: [h.song.title] }));
  return {
    ...doc,
    station: { ...doc.station, name: 1 },
    listeners: { ...doc.listeners, current: String(doc.listeners.current) },
    live: { ...doc.live, is_live: 'no' },
    now_playing: {
      ...doc.now_playing,
      song: {
        ...doc.now_playing.song,
        title: 404,
        artist: [doc.now_playing.song.artist],
        album: { name: doc.now_playing.song.album },
        art: true,
      },
    },
    song_history: Object.fromEntries(history.map((h, i) => [String(i), h])),
  };
}

/**
 * Deep copy of a JSON value with every address on the station website or the
 * station server moved onto `origin`, path kept.
 */
export function onOrigin(value, origin) {
  if (typeof value === 'string') {
    for (const from of [STATION.website, STATION.stationServer]) {
      if (value.startsWith(from) && (value.length === from.length || '/?#'.includes(value[from.length]))) {
        return origin + value.slice(from.length);
      }
    }
    return value;
  }
  if (Array.isArray(value)) return value.map((v) => onOrigin(v, origin));
  if (value !== null && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, onOrigin(v, origin)]));
  }
  return value;
}

/** The player's remote configuration, with the stream and now-playing addresses on the demo station. */
export function desktopConfig({ origin, streamPath, nowPlayingPath }) {
  const config = onOrigin(EXAMPLE_CONFIG, origin);
  const stream = origin + streamPath;
  config.stream = { primary: stream, fallback: `${stream}?type=http` };
  config.api = { ...config.api, nowPlaying: origin + nowPlayingPath };
  return config;
}

/** The promotions document: notices, banners and ads, their pictures served by the demo station. */
export function promotionsDocument({ origin }) {
  return onOrigin(EXAMPLE_PROMOTIONS, origin);
}

/** Picture names (under PROMOTION_IMAGES_PATH) that the promotions document uses. */
export function promotionImageNames() {
  const doc = EXAMPLE_PROMOTIONS;
  return [...doc.banners, ...doc.ads]
    .map((item) => item.imageUrl && new URL(item.imageUrl).pathname)
    .filter((p) => p?.startsWith(PROMOTION_IMAGES_PATH))
    .map((p) => p.slice(PROMOTION_IMAGES_PATH.length));
}

export const PROMOTION_IMAGES_PATH = '/promotion/images/';

/** The item (banner or ad) of the promotions document whose picture is `name`, with its kind. */
export function promotionItemForImage(name) {
  for (const [kind, list] of [
    ['banner', EXAMPLE_PROMOTIONS.banners],
    ['ad', EXAMPLE_PROMOTIONS.ads],
  ]) {
    const item = list.find((i) => i.imageUrl && new URL(i.imageUrl).pathname === PROMOTION_IMAGES_PATH + name);
    if (item) return { kind, item };
  }
  return null;
}

export const LATEST_VERSION = '1.1.0';
export const UPDATE_FEATURES = [
  'A quieter spectrum while the player is paused',
  'Sleep timer presets remembered between sessions',
  'Faster start when the station is slow to answer',
];

/**
 * The update-check answer for the version and device the player sent.
 * `available` says whether a newer version is published.
 */
export function updateAnswer({ origin, currentVersion, device, available }) {
  if (!available) {
    return {
      status: 'success',
      data: { update_available: false, current_version: currentVersion, latest_version: currentVersion },
    };
  }
  return {
    status: 'success',
    data: {
      update_available: true,
      current_version: currentVersion,
      latest_version: LATEST_VERSION,
      changelog: { features: [...UPDATE_FEATURES] },
      download_url: `${origin}/download/desktop?version=${LATEST_VERSION}&device=${encodeURIComponent(device)}`,
    },
  };
}

/**
 * Ways the website's documents can be broken, for fault tests. Each is either
 * a status with a text body, a body that is not JSON, or a JSON value that the
 * player must not accept. "ok" serves the normal document.
 */
const NOT_JSON = {
  status: 200,
  type: 'text/html; charset=utf-8',
  text: '<!doctype html><title>Maintenance</title><p>The website is being updated.</p>\n',
};
const UNAVAILABLE = { status: 503, type: 'text/plain; charset=utf-8', text: 'Service Unavailable\n' };

export const CONFIG_FAULTS = {
  503: UNAVAILABLE,
  notjson: NOT_JSON,
  // every section of a type the validity test refuses
  wrongtypes: { json: { version: 1, updatedAt: 0, stream: '', api: 0, embeds: null, social: false, contact: [], app: 'app' } },
  // the contact section is missing
  incomplete: { json: (doc) => Object.fromEntries(Object.entries(doc).filter(([k]) => k !== 'contact')) },
  list: { json: (doc) => [doc] },
  null: { json: null },
};

export const PROMOTION_FAULTS = {
  503: UNAVAILABLE,
  notjson: NOT_JSON,
  // lists that are not lists
  wrongtypes: { json: (doc) => ({ version: '1', notices: doc.notices[0].text, banners: { ...doc.banners[0] }, ads: 2 }) },
  // one item of each list left on; the others switched off in every way
  mixed: {
    json: (doc) => {
      const off = [{ active: false }, { active: null }, { active: 0 }, { active: '' }, {}];
      const switchedOff = (list) =>
        list.slice(1).map((item, i) => {
          const { active: _, ...rest } = item;
          return { ...rest, ...off[i % off.length] };
        });
      return {
        ...doc,
        notices: [null, doc.notices[0], ...switchedOff(doc.notices), { id: 'n-off', text: 'switched off', type: 'info' }],
        banners: [doc.banners[0], ...switchedOff(doc.banners), { ...doc.banners[0], id: 'b-off', active: 0 }],
        ads: [...switchedOff(doc.ads), doc.ads[0]],
      };
    },
  },
  list: { json: (doc) => [doc] },
  null: { json: null },
};

export const CONFIG_MODES = ['ok', ...Object.keys(CONFIG_FAULTS)];
export const PROMOTION_MODES = ['ok', ...Object.keys(PROMOTION_FAULTS)];
export const UPDATE_MODES = ['none', 'available'];

/**
 * Documents of the station website, by path, with the control that can break
 * them. Each is served at its path and again under /api-sunavella/ (where the
 * UI asks for them when it runs without the desktop host).
 */
export const WEBSITE_DOCUMENTS = {
  '/desktop/config.json': { build: desktopConfig, mode: 'config', faults: CONFIG_FAULTS },
  '/promotion/ads.json': { build: promotionsDocument, mode: 'promotions', faults: PROMOTION_FAULTS },
};

export const WEBSITE_PREFIX = '/api-sunavella';
