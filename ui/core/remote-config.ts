// Remote configuration: the station's published settings for the player. The
// store starts with built-in values for every field and, once per start of the
// main window, loads the station website's document; a valid document replaces
// the sections whole, in one change, so a reader never sees a mixture.
//
// Only the stream address, the now-playing address and the poll period are used
// from here (by the radio engine, at each use). Views show the station's links
// and contact details from `builtInConfig()`, which a remote document never
// changes. A loaded section is taken as it stands, so every field inside a
// section may be missing.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { getBridge, type ElectronAPI } from './bridge';
import { builtInNowPlayingUrl, builtInStreamUrl, stationAddresses } from './station';

export interface StreamConfig {
  /** Address of the live audio stream. */
  primary: string;
  fallback: string;
}

export interface ApiConfig {
  /** Address of the station server's now-playing document. */
  nowPlaying: string;
  history: string;
}

export interface EmbedsConfig {
  /** The station server's embeddable schedule page. */
  schedule: string;
  /** The station server's public play-history page. */
  history: string;
}

export interface SocialConfig {
  website: string;
  facebook: string;
  instagram: string;
  googlePlay: string;
  hosting: string;
}

export interface ContactConfig {
  phone: string;
  phone2: string;
  email: string;
  address: string;
}

export interface AppConfig {
  name: string;
  tagline: string;
  /** Now-playing poll period in milliseconds. */
  nowPlayingInterval: number;
  promotionsUrl: string;
}

/** The six sections with every field filled: the built-in values. */
export interface ConfigSections {
  stream: StreamConfig;
  api: ApiConfig;
  embeds: EmbedsConfig;
  social: SocialConfig;
  contact: ContactConfig;
  app: AppConfig;
}

export const SECTION_NAMES = ['stream', 'api', 'embeds', 'social', 'contact', 'app'] as const;

export type ConfigSource = 'default' | 'remote';

export interface RemoteConfigState {
  stream: Partial<StreamConfig>;
  api: Partial<ApiConfig>;
  embeds: Partial<EmbedsConfig>;
  social: Partial<SocialConfig>;
  contact: Partial<ContactConfig>;
  app: Partial<AppConfig>;
  /** Brought by a loaded document; the built-in values have none. */
  version?: unknown;
  updatedAt?: unknown;
  /** True once `init` has finished, whatever its outcome. */
  loaded: boolean;
  /** "remote" once a valid document was applied, else "default". */
  source: ConfigSource;
  /** Loads the document once; never fails. Later calls share the first load. */
  init(): Promise<void>;
  /** Any further top-level member of a loaded document. */
  [member: string]: unknown;
}

const STATION_SHORTCODE = 'sunavella-fm';
export const CONFIG_PATH = '/desktop/config.json';
/** Where the document is asked for, relative to the page, when no host relays the request. */
export const CONFIG_RELATIVE_URL = '/api-sunavella/desktop/config.json';

const withoutTrailingSlash = (address: string) => address.replace(/\/+$/, '');

/**
 * The built-in values of every section. Station addresses follow the effective
 * station origin (see station.ts), so a demo station can stand in for them.
 */
export function builtInConfig(): ConfigSections {
  const { website: site, stationServer } = stationAddresses();
  const website = withoutTrailingSlash(site);
  const server = withoutTrailingSlash(stationServer);
  const stream = builtInStreamUrl();
  return {
    stream: { primary: stream, fallback: `${stream}?type=http` },
    api: {
      nowPlaying: builtInNowPlayingUrl(),
      history: `${server}/api/station/${STATION_SHORTCODE}/history`,
    },
    embeds: {
      schedule: `${server}/public/${STATION_SHORTCODE}/schedule/embed`,
      history: `${server}/public/${STATION_SHORTCODE}/history`,
    },
    social: {
      website,
      facebook: 'https://www.facebook.com/sunavellafm',
      instagram: 'https://www.instagram.com/sunavellafm',
      googlePlay: 'https://play.google.com/store/apps/details?id=com.sunavellafm.app',
      hosting: 'https://hosting.streamprovider.example/?ref=sunavellafm',
    },
    contact: {
      phone: '+94 11 234 5678',
      phone2: '+94 77 123 4567',
      email: 'info@sunavellafm.com',
      address: 'Sunavella FM, 42 Temple Road, Kandy, Sri Lanka',
    },
    app: {
      name: 'Sunavella FM',
      tagline: 'The Sound of Stillness',
      nowPlayingInterval: 15000,
      promotionsUrl: `${website}/promotion/ads.json`,
    },
  };
}

/** The document's address on the station website (asked for through the host). */
export function remoteConfigUrl(): string {
  return withoutTrailingSlash(stationAddresses().website) + CONFIG_PATH;
}

/**
 * A valid document is a JSON object whose six sections are each present and
 * neither null, false, 0 nor empty text. What the sections hold is not checked.
 */
export function isValidConfig(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const doc = value as Record<string, unknown>;
  return SECTION_NAMES.every((name) => Boolean(doc[name]));
}

/** Asks for the document; null when there is nothing to test. Network and parse failures throw. */
async function fetchCandidate(bridge: ElectronAPI | undefined): Promise<unknown> {
  if (bridge && typeof bridge.fetchJson === 'function') return bridge.fetchJson(remoteConfigUrl());
  if (typeof fetch !== 'function') return null;
  const response = await fetch(CONFIG_RELATIVE_URL);
  if (response.status < 200 || response.status > 299) return null;
  return response.json();
}

// Members the store keeps for itself whatever a document holds; "__proto__"
// would reach the state object's prototype when the change is merged.
const RESERVED = new Set(['loaded', 'source', 'init', '__proto__']);

export function createConfigStore(): StoreApi<RemoteConfigState> {
  return createStore<RemoteConfigState>()((set) => {
    let loading: Promise<void> | null = null;

    async function load(): Promise<void> {
      try {
        const candidate = await fetchCandidate(getBridge());
        if (isValidConfig(candidate)) {
          const members: Record<string, unknown> = {};
          for (const [name, value] of Object.entries(candidate)) {
            if (!RESERVED.has(name)) members[name] = value;
          }
          set({ ...members, loaded: true, source: 'remote' });
          console.info('[RemoteConfig] Loaded from remote:', candidate.version, candidate.updatedAt);
          return;
        }
        console.warn('[RemoteConfig] Remote payload invalid — using hardcoded defaults');
      } catch (e) {
        console.warn('[RemoteConfig] Fetch failed — using hardcoded defaults:', e);
      }
      set({ ...builtInConfig(), loaded: true, source: 'default' });
    }

    return {
      ...builtInConfig(),
      loaded: false,
      source: 'default',
      init() {
        loading ??= load();
        return loading;
      },
    };
  });
}

/** The window's configuration. */
export const configStore = createConfigStore();
