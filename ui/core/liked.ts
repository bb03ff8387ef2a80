// The listener's liked tracks: kept in the host's key-value store under one key
// as a JSON list (oldest first, at most LIKED_LIMIT entries), so they survive
// restarts, and shared by both windows. The host is the list's one writer:
// a window asks it to add or remove one track, and the host tells every
// window the list it now keeps, which is what each window shows. A change
// the host could not store (a full disk) fails to the window that asked, and
// the list stays as it was. Where no host runs (a plain browser) the list
// lives in local storage.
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
  // Each change resolves with whether it was kept: false when the keeper
  // could not store it (a full disk), and then the list is as it was.
  /** Likes the track; a track already liked keeps its one entry. */
  like(track: TrackRef): Promise<boolean>;
  /** Removes every entry of the track. */
  unlike(track: TrackRef): Promise<boolean>;
  toggleLike(track: TrackRef): Promise<boolean>;
  /** Removes the entry's track (a row's remove button). */
  remove(entry: LikedTrack): Promise<boolean>;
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
  try {
    return readLiked(JSON.parse(text));
  } catch {
    return [];
  }
}

/** The entries of a parsed list that read as liked tracks, in order; nothing when it is not a list. */
export function readLiked(value: unknown): LikedTrack[] {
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

/**
 * What the keeper of the list tells: the whole list as of one revision.
 * Revisions count the keeper's changes; a window shows the list of the
 * highest revision it was told of, whichever arrived first.
 */
export interface LikedList {
  revision: number;
  tracks: LikedTrack[];
}

/**
 * The one writer of the list (the host, where it runs): each window asks it
 * for one change at a time, so that no window writes its whole list over a
 * like the other has just made. A change answers the list it left, and
 * rejects when it could not be kept (a full disk); then nothing changed.
 */
export interface LikedKeeper {
  read(): Promise<LikedList>;
  add(track: LikedTrack): Promise<LikedList>;
  remove(track: { title: string; artist: string }): Promise<LikedList>;
  /** Every change, this window's own included. */
  watch(changed: (list: LikedList) => void): void;
}

/**
 * A list kept whole under one key (local storage where no host runs): read
 * it, write it (false when the storage refused it), and hear that another
 * window wrote it.
 */
export interface LikedBackend {
  read(): Promise<string | null>;
  write(text: string): boolean | void;
  watch(changed: () => void): void;
}

function listOf(value: unknown): LikedList | null {
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (typeof value !== 'object' || value === null) return null;
  const { revision, tracks } = value as Record<string, unknown>;
  if (typeof revision !== 'number' || !Number.isFinite(revision)) return null;
  return { revision, tracks: readLiked(tracks) };
}

export type HostLikedBridge = Required<Pick<ElectronAPI, 'getLikedTracks' | 'likeTrack' | 'unlikeTrack' | 'onLikedTracks'>>;

/** The host as the keeper, through the bridge. */
export function hostLikedKeeper(bridge: HostLikedBridge): LikedKeeper {
  const answered = (answer: unknown): LikedList => {
    const list = listOf(answer);
    if (!list) throw new Error('the host answered no liked list');
    return list;
  };
  return {
    read: () => bridge.getLikedTracks().then(answered),
    add: (track) => bridge.likeTrack(track).then(answered),
    remove: (track) => bridge.unlikeTrack(track).then(answered),
    watch: (changed) =>
      bridge.onLikedTracks((payload) => {
        const list = listOf(payload);
        if (list) changed(list);
      }),
  };
}

/** A keeper over a list kept whole: each change reads the list as it is stored now, then writes it. */
export function wholeListKeeper(backend: LikedBackend): LikedKeeper {
  let revision = 0;
  const read = async (): Promise<LikedList> => {
    const tracks = parseLiked(await backend.read());
    return { revision: ++revision, tracks };
  };
  // One change after the other: each reads what the one before it wrote.
  let last: Promise<unknown> = Promise.resolve();
  const change = (edit: (tracks: LikedTrack[]) => LikedTrack[]): Promise<LikedList> => {
    const next = last.then(async () => {
      const tracks = edit(parseLiked(await backend.read())).slice(-LIKED_LIMIT);
      if (backend.write(serializeLiked(tracks)) === false) throw new Error('the list could not be stored');
      return { revision: ++revision, tracks };
    });
    last = next.catch(() => {});
    return next;
  };
  return {
    read,
    add: (track) => change((tracks) => (tracks.some((t) => sameTrack(t, track)) ? tracks : [...tracks, track])),
    remove: (track) => change((tracks) => tracks.filter((t) => !sameTrack(t, track))),
    watch: (changed) => backend.watch(() => void read().then(changed, () => {})),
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

/** The host where the bridge offers its liked list, else local storage. */
export function defaultLikedBackend(): LikedKeeper {
  const bridge = getBridge();
  if (bridge?.getLikedTracks && bridge.likeTrack && bridge.unlikeTrack && bridge.onLikedTracks)
    return hostLikedKeeper(bridge as HostLikedBridge);
  return wholeListKeeper(localBackend());
}

function isKeeper(backend: LikedKeeper | LikedBackend): backend is LikedKeeper {
  return typeof (backend as LikedKeeper).add === 'function';
}

const refOf = (track: TrackRef) => ({
  title: wellFormed(String(track.title ?? '')),
  artist: wellFormed(String(track.artist ?? '')),
});

export function createLikedStore(backend: LikedKeeper | LikedBackend, now: () => number = Date.now): StoreApi<LikedState> {
  // The host's list changes one track at a time through the keeper; a list
  // kept whole (local storage) is changed here and written at once.
  const keeper = isKeeper(backend) ? backend : null;
  const reader = keeper ?? wholeListKeeper(backend as LikedBackend);
  let shown = -Infinity; // the revision on screen
  const store = createStore<LikedState>()((set, get) => {
    // The window shows what was kept, never a change that was refused.
    const change = (ask: (keeper: LikedKeeper) => Promise<LikedList>, edit: (tracks: LikedTrack[]) => LikedTrack[]) => {
      if (keeper)
        return ask(keeper).then(
          (list) => {
            show(list);
            return true;
          },
          () => false,
        );
      // A change before the stored list has been read waits for it, so it
      // does not write over entries it has not seen.
      return whenLoaded(() => {
        const tracks = edit(get().tracks).slice(-LIKED_LIMIT);
        if ((backend as LikedBackend).write(serializeLiked(tracks)) === false) return Promise.resolve(false);
        set({ tracks });
        return Promise.resolve(true);
      });
    };
    const whenLoaded = (run: () => Promise<boolean>) => (get().loaded ? run() : get().reload().then(run));
    return {
      tracks: [],
      loaded: false,
      isLiked: (track) => !!track && get().tracks.some((t) => sameTrack(t, refOf(track))),
      like(track) {
        const entry = { ...refOf(track), artUrl: wellFormed(String(track.artUrl ?? '')), likedAt: now() };
        return change(
          (k) => k.add(entry),
          (tracks) => (tracks.some((t) => sameTrack(t, entry)) ? tracks : [...tracks, entry]),
        );
      },
      unlike(track) {
        const ref = refOf(track);
        return change(
          (k) => k.remove(ref),
          (tracks) => tracks.filter((t) => !sameTrack(t, ref)),
        );
      },
      // A toggle waits for the stored list, so that it knows what it toggles.
      toggleLike: (track) => whenLoaded(() => (get().isLiked(track) ? get().unlike(track) : get().like(track))),
      remove: (entry) => get().unlike(entry),
      async reload() {
        try {
          show(await reader.read());
        } catch {
          // nothing to show but what is shown; the next change tells all
        }
        if (!get().loaded) set({ loaded: true });
      },
    };
  });
  function show(list: LikedList) {
    if (list.revision <= shown) return;
    shown = list.revision;
    store.setState({ tracks: list.tracks, loaded: true });
  }
  reader.watch(show);
  void store.getState().reload();
  return store;
}

let shared: StoreApi<LikedState> | null = null;

/** The window's liked tracks, created on first use. */
export function likedTracks(): StoreApi<LikedState> {
  if (!shared) shared = createLikedStore(defaultLikedBackend());
  return shared;
}
