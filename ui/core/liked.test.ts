import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  LIKED_KEY,
  LIKED_LIMIT,
  copyText,
  createLikedStore,
  defaultLikedBackend,
  parseLiked,
  serializeLiked,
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
  return { backend, writes, get value() { return value; } };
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

  it('remove takes only the entry liked at that time', async () => {
    const shared = sharedStore(JSON.stringify([track(1), track(2)]));
    const liked = createLikedStore(shared.backend());
    await flush();
    liked.getState().remove({ ...track(1), likedAt: 1 }); // not that entry
    expect(liked.getState().tracks).toHaveLength(2);
    liked.getState().remove(track(1));
    expect(liked.getState().tracks).toEqual([track(2)]);
  });
});

describe('where the list is kept', () => {
  it("the host's store when the bridge offers it: read, written and watched under its one key", async () => {
    let changed: ((key: string) => void) | null = null;
    let stored: string | null = JSON.stringify([track(1)]);
    window.electronAPI = {
      getItem: vi.fn(async () => stored),
      setItem: vi.fn(async (_key: string, value: unknown) => {
        stored = value as string;
      }),
      onStoreChanged: vi.fn((cb) => void (changed = cb)),
    };
    const liked = createLikedStore(defaultLikedBackend(), () => 7);
    await flush();
    expect(liked.getState().tracks).toEqual([track(1)]);
    expect(window.electronAPI.getItem).toHaveBeenCalledWith(LIKED_KEY);

    liked.getState().like({ title: 'T2', artist: 'A2' });
    expect(window.electronAPI.setItem).toHaveBeenCalledWith(LIKED_KEY, stored);

    stored = '[]';
    changed!('sunavella_other');
    await flush();
    expect(liked.getState().tracks).toHaveLength(2); // another key: not read again
    changed!(LIKED_KEY);
    await flush();
    expect(liked.getState().tracks).toEqual([]);
  });

  it('local storage without a host', async () => {
    localStorage.setItem(LIKED_KEY, JSON.stringify([track(3)]));
    const liked = createLikedStore(defaultLikedBackend());
    await flush();
    expect(liked.getState().tracks).toEqual([track(3)]);
    liked.getState().unlike(track(3));
    expect(localStorage.getItem(LIKED_KEY)).toBe('[]');
  });
});

it('copy text is "Artist — Title"', () => {
  expect(copyText({ title: 'Metta Sutta', artist: 'Ajahn Chah' })).toBe('Ajahn Chah — Metta Sutta');
});
