// The listener's liked tracks: kept in the host's key-value store under one key
// as a JSON list (oldest first, at most LIKED_LIMIT entries), so they survive
// restarts, and shared by both windows: the host tells every page when the key
// changes. Where no host runs (a plain browser) the list lives in local storage.
//
// The stored list is read defensively: an entry that is not an object with a
// text title and artist and a finite like time is skipped, and a value that is
// not a JSON list counts as empty. Texts are kept as they came, except that a
// lone surrogate (which no file or store can hold) becomes U+FFFD.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { getBridge, type ElectronAPI } from './bridge';
import { readStored, writeStored } from './local-storage';

export const LIKED_KEY = 'sunavella_liked_tracks';
/** The most entries kept: a like beyond it lets the oldest go. */
export const LIKED_LIMIT = 1000;

export interface LikedTrack {
  title: string;
  artist: string;
  artUrl: string;
  /** When the listener liked it, in epoch milliseconds. */
  likedAt: number;
}

/** What a like is given: a now-playing record or a history entry. */
export interface TrackRef {
  title: string;
  artist: string;
  artUrl?: string;
}

export interface LikedState {
  /** Oldest first, as stored. */
  tracks: LikedTrack[];
  /** Whether the stored list has been read once. */
  loaded: boolean;
  isLiked(track: TrackRef | null | undefined): boolean;
  /** Likes the track; a track already liked keeps its one entry. */
  like(track: TrackRef): void;
  /** Removes every entry of the track. */
  unlike(track: TrackRef): void;
  toggleLike(track: TrackRef): void;
  /** Removes the one entry liked at `likedAt` with this title and artist. */
  remove(entry: LikedTrack): void;
  /** Reads the stored list again (another window changed it). */
  reload(): Promise<void>;
}

/** The text with each lone surrogate replaced by U+FFFD. */
export function wellFormed(text: string): string {
  return text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
}

function sameTrack(a: { title: string; artist: string }, b: { title: string; artist: string }): boolean {
  return a.title === b.title && a.artist === b.artist;
}

/** The entries of a stored value that read as liked tracks, in stored order. */
export function parseLiked(text: string | null | undefined): LikedTrack[] {
  if (typeof text !== 'string' || text === '') return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const tracks: LikedTrack[] = [];
  for (const item of value) {
    if (typeof item !== 'object' || item === null || Array.isArray(item)) continue;
    const { title, artist, artUrl, likedAt } = item as Record<string, unknown>;
    if (typeof title !== 'string' || typeof artist !== 'string') continue;
    if (typeof likedAt !== 'number' || !Number.isFinite(likedAt)) continue;
    const track = {
      title: wellFormed(title),
      artist: wellFormed(artist),
      artUrl: typeof artUrl === 'string' ? wellFormed(artUrl) : '',
      likedAt,
    };
    // One entry per track: a second like from another window at the same time is dropped.
    if (tracks.some((t) => sameTrack(t, track))) continue;
    tracks.push(track);
  }
  return tracks.slice(-LIKED_LIMIT);
}

/** The stored text of a list, keeping its newest LIKED_LIMIT entries. */
export function serializeLiked(tracks: LikedTrack[]): string {
  return JSON.stringify(tracks.slice(-LIKED_LIMIT));
}

/** "Artist — Title", what Copy puts on the clipboard. */
export function copyText(track: { title: string; artist: string }): string {
  return `${track.artist} — ${track.title}`;
}

/** Where the list is kept and how changes from elsewhere arrive. */
export interface LikedBackend {
  read(): Promise<string | null>;
  write(text: string): void;
  /** Calls back when another writer (the other window) changed the key. */
  watch(changed: () => void): void;
}

type HostStoreBridge = Required<Pick<ElectronAPI, 'getItem' | 'setItem' | 'onStoreChanged'>>;

function hostBackend(bridge: HostStoreBridge): LikedBackend {
  return {
    read: () => bridge.getItem(LIKED_KEY).then((v) => (typeof v === 'string' ? v : null), () => null),
    write: (text) => {
      bridge.setItem(LIKED_KEY, text).catch(() => {});
    },
    watch: (changed) =>
      bridge.onStoreChanged((key) => {
        if (key === LIKED_KEY) changed();
      }),
  };
}

function localBackend(): LikedBackend {
  return {
    read: async () => readStored(LIKED_KEY, ''),
    write: (text) => writeStored(LIKED_KEY, text),
    watch: (changed) => {
      if (typeof window === 'undefined') return;
      window.addEventListener('storage', (e) => {
        if (e.key === LIKED_KEY) changed();
      });
    },
  };
}

/** The host's store where the bridge offers it, else local storage. */
export function defaultLikedBackend(): LikedBackend {
  const bridge = getBridge();
  if (bridge?.getItem && bridge.setItem && bridge.onStoreChanged) return hostBackend(bridge as HostStoreBridge);
  return localBackend();
}

export function createLikedStore(backend: LikedBackend, now: () => number = Date.now): StoreApi<LikedState> {
  const store = createStore<LikedState>()((set, get) => {
    const commit = (tracks: LikedTrack[]) => {
      const kept = tracks.slice(-LIKED_LIMIT);
      set({ tracks: kept });
      backend.write(serializeLiked(kept));
    };
    // A change before the stored list has been read waits for it, so it does
    // not write over entries it has not seen.
    const whenLoaded = (change: () => void) => {
      if (get().loaded) change();
      else void get().reload().then(change);
    };
    return {
      tracks: [],
      loaded: false,
      isLiked: (track) =>
        !!track &&
        get().tracks.some((t) => sameTrack(t, { title: wellFormed(String(track.title ?? '')), artist: wellFormed(String(track.artist ?? '')) })),
      like(track) {
        whenLoaded(() => {
          if (get().isLiked(track)) return;
          commit([
            ...get().tracks,
            {
              title: wellFormed(String(track.title ?? '')),
              artist: wellFormed(String(track.artist ?? '')),
              artUrl: wellFormed(String(track.artUrl ?? '')),
              likedAt: now(),
            },
          ]);
        });
      },
      unlike(track) {
        whenLoaded(() => {
          const t = { title: wellFormed(String(track.title ?? '')), artist: wellFormed(String(track.artist ?? '')) };
          if (!get().isLiked(t)) return;
          commit(get().tracks.filter((e) => !sameTrack(e, t)));
        });
      },
      toggleLike(track) {
        whenLoaded(() => {
          if (get().isLiked(track)) get().unlike(track);
          else get().like(track);
        });
      },
      remove(entry) {
        whenLoaded(() => {
          const kept = get().tracks.filter((e) => !(e.likedAt === entry.likedAt && sameTrack(e, entry)));
          if (kept.length !== get().tracks.length) commit(kept);
        });
      },
      async reload() {
        const text = await backend.read();
        set({ tracks: parseLiked(text), loaded: true });
      },
    };
  });
  backend.watch(() => void store.getState().reload());
  void store.getState().reload();
  return store;
}

let shared: StoreApi<LikedState> | null = null;

/** The window's liked tracks, created on first use. */
export function likedTracks(): StoreApi<LikedState> {
  if (!shared) shared = createLikedStore(defaultLikedBackend());
  return shared;
}
