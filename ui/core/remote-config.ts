// Remote configuration: the station's published settings. For now the store holds
// only the fields the radio engine reads; each empty or missing field makes the
// engine fall back to its built-in value. Sections may be replaced whole by a
// loaded document, so every field inside a section may be absent.
import { createStore } from 'zustand/vanilla';

export interface StreamConfig {
  /** Address of the live audio stream. */
  primary?: string;
}

export interface ApiConfig {
  /** Address of the station server's now-playing document. */
  nowPlaying?: string;
}

export interface AppConfig {
  /** Now-playing poll period in milliseconds. */
  nowPlayingInterval?: number;
}

export interface RemoteConfigState {
  stream: StreamConfig;
  api: ApiConfig;
  app: AppConfig;
}

export function createConfigStore() {
  return createStore<RemoteConfigState>()(() => ({
    stream: { primary: '' },
    api: { nowPlaying: '' },
    app: { nowPlayingInterval: 0 },
  }));
}

export const configStore = createConfigStore();
