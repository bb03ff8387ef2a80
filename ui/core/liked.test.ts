import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  LIKED_KEY,
  LIKED_LIMIT,
  copyText,
  createLikedStore,
  defaultLikedBackend,
  parseLiked,
  serializeLiked,
  hostLikedKeeper,
  type HostLikedBridge,
  type LikedBackend,
  type LikedTrack,
} from './liked';

/** One stored value shared by the stores made on it, like the host's store seen by two windows. */
function sharedStore(initial: string | null = null) {
  let value = initial;
  const watchers: Array<() => void> = [];
  const writes: string[] = [];
  const backend = (): LikedBackend => {
    let mine: (() => void) | null = null;
    return {
      read: async () => value,
      write: (text) => {
        value = text;
        writes.push(text);
        // The host tells every page, the writer's too.
        for (const w of watchers) w();
      },
      watch: (changed) => {
        mine = changed;
        watchers.push(mine);
      },
    };
  };
  return {
    backend,
    writes,
    get value() {
      return value;
    },
  };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

const track = (n: number, likedAt = 1000 + n): LikedTrack => ({ title: `T${n}`, artist: `A${n}`, artUrl: '', likedAt });

afterEach(() => {
  delete window.electronAPI;
  localStorage.clear();
});

describe('parseLiked: the stored value read defensively', () => {
  it.each([
    ['nothing stored', null, []],
    ['empty text', '', []],
    ['not JSON', '[{"title":', []],
    ['JSON but not a list', '{"title":"T","artist":"A","likedAt":1}', []],
    ['a list of texts', '["T — A"]', []],
  ])('%s: no entries', (_, text, expected) => {
    expect(parseLiked(text as string | null)).toEqual(expected);
  });

  it('skips entries that do not read as a liked track and keeps the rest in order', () => {
    const text = JSON.stringify([
      track(1),
      null,
      [track(2)],
      { title: 'no artist', likedAt: 5 },
      { title: 'T3', artist: 'A3', likedAt: '7' },
      { title: 'T4', artist: 'A4', likedAt: null },
      { title: 'T5', artist: 'A5', likedAt: 9, artUrl: 42 },
      track(6),
    ]);
    expect(parseLiked(text)).toEqual([track(1), { title: 'T5', artist: 'A5', artUrl: '', likedAt: 9 }, track(6)]);
  });

  it('keeps hostile text as text; only a lone surrogate becomes U+FFFD', () => {
    const long = 'x'.repeat(10_000);
    const entries = [
      { title: '<img src=x onerror=alert(1)>', artist: 'a\u0000b\u0007\n', artUrl: '', likedAt: 1 },
      { title: long, artist: '', artUrl: '', likedAt: 2 },
      { title: 'half \uD83D', artist: '\uDE00 low', artUrl: '', likedAt: 3 },
      { title: 'whole 😀', artist: 'ok', artUrl: '', likedAt: 4 },
    ];
    const parsed = parseLiked(JSON.stringify(entries));
    expect(parsed.map((t) => [t.title, t.artist])).toEqual([
      ['<img src=x onerror=alert(1)>', 'a\u0000b\u0007\n'],
      [long, ''],
      ['half \uFFFD', '\uFFFD low'],
      ['whole 😀', 'ok'],
    ]);
  });

  it('one entry per track (two windows liking at once), and the newest LIKED_LIMIT', () => {
    expect(parseLiked(JSON.stringify([track(1, 5), track(1, 6), track(2)]))).toEqual([track(1, 5), track(2)]);
    const many = Array.from({ length: LIKED_LIMIT + 5 }, (_, i) => track(i));
    const kept = parseLiked(JSON.stringify(many));
    expect(kept).toHaveLength(LIKED_LIMIT);
    expect(kept[0]).toEqual(track(5));
    expect(JSON.parse(serializeLiked(many))).toHaveLength(LIKED_LIMIT);
  });
});

describe('the liked tracks of a window', () => {
  it('like keeps one entry per track, unlike removes it, the list is stored at each change', async () => {
    const shared = sharedStore();
    let now = 100;
    const liked = createLikedStore(shared.backend(), () => now++);
    await flush();
    const np = { title: 'Metta Sutta', artist: 'Ajahn Chah', artUrl: 'https://c/1.jpg', listeners: 3 };
    liked.getState().like(np);
    liked.getState().like(np);
    expect(liked.getState().tracks).toEqual([{ title: 'Metta Sutta', artist: 'Ajahn Chah', artUrl: 'https://c/1.jpg', likedAt: 100 }]);
    expect(liked.getState().isLiked({ title: 'Metta Sutta', artist: 'Ajahn Chah' })).toBe(true);
    expect(liked.getState().isLiked({ title: 'Metta Sutta', artist: 'Other' })).toBe(false);
    expect(JSON.parse(shared.value!)).toEqual(liked.getState().tracks);

    liked.getState().toggleLike(np);
    expect(liked.getState().tracks).toEqual([]);
    expect(shared.value).toBe('[]');
  });

  it('a like beyond the limit lets the oldest go', async () => {
    const full = Array.from({ length: LIKED_LIMIT }, (_, i) => track(i));
    const shared = sharedStore(JSON.stringify(full));
    const liked = createLikedStore(shared.backend(), () => 99_999);
    await flush();
    liked.getState().like({ title: 'new', artist: 'one' });
    const tracks = liked.getState().tracks;
    expect(tracks).toHaveLength(LIKED_LIMIT);
    expect(tracks[0]).toEqual(track(1));
    expect(tracks[LIKED_LIMIT - 1]).toMatchObject({ title: 'new', likedAt: 99_999 });
  });

  it('a like before the stored list has been read waits for it instead of writing over it', async () => {
    const shared = sharedStore(JSON.stringify([track(1)]));
    const liked = createLikedStore(shared.backend(), () => 500);
    liked.getState().like({ title: 'T2', artist: 'A2' });
    await flush();
    expect(liked.getState().tracks.map((t) => t.title)).toEqual(['T1', 'T2']);
    expect(parseLiked(shared.value).map((t) => t.title)).toEqual(['T1', 'T2']);
  });

  it('the other window sees a like and a removal at once', async () => {
    const shared = sharedStore();
    const main = createLikedStore(shared.backend(), () => 1);
    const mini = createLikedStore(shared.backend(), () => 2);
    await flush();
    mini.getState().like({ title: 'T', artist: 'A' });
    await flush();
    expect(main.getState().isLiked({ title: 'T', artist: 'A' })).toBe(true);
    main.getState().remove(main.getState().tracks[0]);
    await flush();
    expect(mini.getState().tracks).toEqual([]);
  });

  it("a row's remove takes that track and no other", async () => {
    const shared = sharedStore(JSON.stringify([track(1), track(2)]));
    const liked = createLikedStore(shared.backend());
    await flush();
    expect(await liked.getState().remove(track(1))).toBe(true);
    expect(liked.getState().tracks).toEqual([track(2)]);
    expect(parseLiked(shared.value)).toEqual([track(2)]);
  });

  it('a list the storage refuses is not shown as kept', async () => {
    const shared = sharedStore(JSON.stringify([track(1)]));
    const refusing = { ...shared.backend(), write: () => false };
    const liked = createLikedStore(refusing);
    await flush();
    expect(await liked.getState().like({ title: 'T2', artist: 'A2' })).toBe(false);
    expect(await liked.getState().unlike(track(1))).toBe(false);
    expect(liked.getState().tracks).toEqual([track(1)]);
  });
});

/**
 * The host as the pages meet it: the one writer of the list, which answers
 * each change with the list it keeps and tells every window of it. Events
 * wait until `deliver` (a page busy elsewhere), and `failing` makes every
 * write fail as a full disk does.
 */
function fakeHost(initial: LikedTrack[] = []) {
  let list = initial;
  let revision = 0;
  const listeners: Array<(json: string) => void> = [];
  const queued: Array<() => void> = [];
  const host = {
    failing: false,
    get list() {
      return list;
    },
    deliver() {
      for (const send of queued.splice(0)) send();
    },
    bridge(): HostLikedBridge {
      const changed = async (next: LikedTrack[]) => {
        if (host.failing) throw new Error('No space left on device');
        list = next;
        const message = { revision: ++revision, tracks: list };
        const text = JSON.stringify(message);
        for (const listener of listeners) queued.push(() => listener(text));
        return message;
      };
      return {
        getLikedTracks: async () => ({ revision, tracks: list }),
        likeTrack: (t) => changed(list.some((e) => e.title === t.title && e.artist === t.artist) ? list : [...list, t]),
        unlikeTrack: (t) => changed(list.filter((e) => !(e.title === t.title && e.artist === t.artist))),
        onLikedTracks: (callback) => void listeners.push(callback),
      };
    },
  };
  return host;
}

describe('the host keeps the list; each window shows what it relays', () => {
  it('likes made in both windows at nearly the same moment are both kept and both windows show them', async () => {
    const host = fakeHost([track(1)]);
    const main = createLikedStore(hostLikedKeeper(host.bridge()), () => 10);
    const mini = createLikedStore(hostLikedKeeper(host.bridge()), () => 11);
    await flush();
    expect(mini.getState().tracks).toEqual([track(1)]);

    // Neither window has heard of the other's like when it makes its own.
    const [a, b] = await Promise.all([
      main.getState().toggleLike({ title: 'From main', artist: 'S' }),
      mini.getState().toggleLike({ title: 'From mini', artist: 'S' }),
    ]);
    expect([a, b]).toEqual([true, true]);
    const both = ['T1', 'From main', 'From mini'];
    expect(host.list.map((t) => t.title)).toEqual(both);
    // The mini window's own answer is newer than main's: it shows both at once.
    expect(mini.getState().tracks.map((t) => t.title)).toEqual(both);
    // The events arrive late, the older one last: the newest list stays.
    host.deliver();
    await flush();
    expect(main.getState().tracks.map((t) => t.title)).toEqual(both);
    expect(mini.getState().tracks.map((t) => t.title)).toEqual(both);

    // A removal in one window reaches the other.
    await mini.getState().remove(mini.getState().tracks[0]);
    host.deliver();
    expect(main.getState().tracks.map((t) => t.title)).toEqual(['From main', 'From mini']);
  });

  it('a change the host could not store resolves false and the heart stays as the host keeps it', async () => {
    const host = fakeHost([track(1)]);
    const liked = createLikedStore(hostLikedKeeper(host.bridge()), () => 10);
    await flush();
    host.failing = true;
    expect(await liked.getState().toggleLike({ title: 'New', artist: 'S' })).toBe(false);
    expect(liked.getState().isLiked({ title: 'New', artist: 'S' })).toBe(false);
    expect(await liked.getState().toggleLike(track(1))).toBe(false);
    expect(liked.getState().tracks).toEqual([track(1)]);
    host.failing = false;
    expect(await liked.getState().toggleLike({ title: 'New', artist: 'S' })).toBe(true);
    expect(liked.getState().isLiked({ title: 'New', artist: 'S' })).toBe(true);
  });

  it('relayed lists that do not read are ignored; entries that do not read are skipped', async () => {
    let relay: (json: string) => void = () => {};
    const liked = createLikedStore(
      hostLikedKeeper({
        getLikedTracks: async () => ({ revision: 3, tracks: [track(1)] }),
        likeTrack: async () => null,
        unlikeTrack: async () => ({ revision: 'x' }),
        onLikedTracks: (cb) => void (relay = cb),
      }),
    );
    await flush();
    for (const text of ['not json', '{"tracks":[]}', 'null', JSON.stringify({ revision: 2, tracks: [] })]) relay(text);
    expect(liked.getState().tracks).toEqual([track(1)]); // revision 2 is older than what is shown
    relay(JSON.stringify({ revision: 4, tracks: [track(2), 'junk', { title: 'no time', artist: 'x' }] }));
    expect(liked.getState().tracks).toEqual([track(2)]);
    // An answer that is no list counts as a failure.
    expect(await liked.getState().like({ title: 'T', artist: 'A' })).toBe(false);
    expect(await liked.getState().unlike(track(2))).toBe(false);
  });
});

describe('where the list is kept', () => {
  it('the host where the bridge offers its liked list, through liked_get, liked_add and liked_remove', async () => {
    const host = fakeHost([track(1)]);
    const bridge = host.bridge();
    window.electronAPI = {
      ...bridge,
      likeTrack: vi.fn(bridge.likeTrack),
      unlikeTrack: vi.fn(bridge.unlikeTrack),
      setItem: vi.fn(async () => true),
    };
    const liked = createLikedStore(defaultLikedBackend(), () => 7);
    await flush();
    expect(liked.getState().tracks).toEqual([track(1)]);
    await liked.getState().like({ title: 'T2', artist: 'A2', artUrl: 'https://c/2.jpg' });
    expect(window.electronAPI.likeTrack).toHaveBeenCalledWith({ title: 'T2', artist: 'A2', artUrl: 'https://c/2.jpg', likedAt: 7 });
    await liked.getState().unlike(track(1));
    expect(window.electronAPI.unlikeTrack).toHaveBeenCalledWith({ title: 'T1', artist: 'A1' });
    expect(window.electronAPI.setItem).not.toHaveBeenCalled(); // never the whole list
    expect(liked.getState().tracks.map((t) => t.title)).toEqual(['T2']);
  });

  it('local storage without a host; a full storage keeps nothing', async () => {
    localStorage.setItem(LIKED_KEY, JSON.stringify([track(3)]));
    const liked = createLikedStore(defaultLikedBackend());
    await flush();
    expect(liked.getState().tracks).toEqual([track(3)]);
    expect(await liked.getState().unlike(track(3))).toBe(true);
    expect(localStorage.getItem(LIKED_KEY)).toBe('[]');

    const full = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    try {
      expect(await liked.getState().like(track(4))).toBe(false);
      expect(liked.getState().tracks).toEqual([]);
    } finally {
      full.mockRestore();
    }
  });
});

it('copy text is "Artist — Title"', () => {
  expect(copyText({ title: 'Metta Sutta', artist: 'Ajahn Chah' })).toBe('Ajahn Chah — Metta Sutta');
});
