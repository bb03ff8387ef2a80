// Station addresses. The built-in values live in station.json at the top of the
// repository, shared with the host. The host hands the effective values (after
// SUNAVELLA_STATION_ORIGIN) to the page before any script runs, as
// window.__SUNAVELLA_STATION__; without a host the built-in values hold.
import builtIn from '../../station.json';

export interface StationAddresses {
  website: string;
  stationServer: string;
  stream: string;
}

declare global {
  interface Window {
    __SUNAVELLA_STATION__?: Partial<StationAddresses>;
  }
}

function pick(name: keyof StationAddresses): string {
  const given = typeof window !== 'undefined' ? window.__SUNAVELLA_STATION__?.[name] : undefined;
  return typeof given === 'string' && given !== '' ? given : builtIn[name];
}

export function stationAddresses(): StationAddresses {
  return { website: pick('website'), stationServer: pick('stationServer'), stream: pick('stream') };
}

export const STATION_NAME = builtIn.productName;
export const STATION_TAGLINE = builtIn.tagline;
export const APP_VERSION = builtIn.version;

/** Built-in stream address (a streaming provider's HTTP audio stream). */
export function builtInStreamUrl(): string {
  return pick('stream');
}

/** Built-in now-playing address: the station server's now-playing path. */
export function builtInNowPlayingUrl(): string {
  return pick('stationServer') + builtIn.nowPlayingPath;
}
