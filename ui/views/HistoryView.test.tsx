import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import type { HistoryEntry } from '../core/radio';
import { HistoryView } from './HistoryView';
import { ScheduleView } from './ScheduleView';
import { fakeEngine } from '../../tests/support/test-engine';
import { createLikedStore, hostLikedKeeper, type LikedTrack } from '../core/liked';
import { likedWhen } from './HistoryView';
import { CopyButton, LikeButton, SAVE_FAILED_MS, SAVE_FAILED_TEXT } from './LikeButton';

const makeEngine = (history: HistoryEntry[] = []) => fakeEngine({ history });

const entry = (n: number, over: Partial<HistoryEntry> = {}): HistoryEntry => ({
  playedAt: `09:${String(n).padStart(2, '0')}:00`,
  title: `Track ${n}`,
  artist: `Artist ${n}`,
  artUrl: `https://radio.example/covers/${n}.jpg`,
  ...over,
});

beforeEach(() => {
  window.electronAPI = { openExternal: vi.fn(async () => true) };
});

afterEach(() => {
  cleanup();
  delete window.electronAPI;
});

describe('HistoryView', () => {
  it('asks for now playing once on entry and again on "Refresh"', () => {
    const engine = makeEngine();
    const { getByText } = render(<HistoryView engine={engine} />);
    expect(engine.getState().fetchNowPlaying).toHaveBeenCalledTimes(1);
    fireEvent.click(getByText('Refresh'));
    expect(engine.getState().fetchNowPlaying).toHaveBeenCalledTimes(2);
  });

  it('switches between the embedded history page and the list as history fills and empties', () => {
    const engine = makeEngine();
    const { container } = render(<HistoryView engine={engine} />);
    const frame = () => container.querySelector('iframe');
    expect(frame()!.getAttribute('src')).toBe('https://radio.sunavellafm.com/public/sunavella-fm/history');
    expect(frame()!.getAttribute('title')).toBe('Play History');
    expect(frame()!.getAttribute('loading')).toBe('lazy');
    expect(container.querySelector('.history-list')).toBeNull();

    act(() => engine.setState({ history: [entry(1)] }));
    expect(frame()).toBeNull();
    expect(container.querySelectorAll('.history-row')).toHaveLength(1);

    act(() => engine.setState({ history: [] }));
    expect(frame()).not.toBeNull();
  });

  it('20 rows numbered 1 to 20 in the engine order, covers named by their title and loaded at once, a disc and an empty time where missing', () => {
    const history = Array.from({ length: 20 }, (_, i) => entry(i + 1, i === 2 ? { artUrl: '', playedAt: '' } : {}));
    const { container } = render(<HistoryView engine={makeEngine(history)} />);
    const rows = [...container.querySelectorAll('.history-row')];
    expect(rows.map((r) => r.querySelector('.history-position')!.textContent)).toEqual(Array.from({ length: 20 }, (_, i) => String(i + 1)));
    expect(rows.map((r) => r.querySelector('.history-title')!.textContent)).toEqual(history.map((e) => e.title));
    const img = rows[0].querySelector('img')!;
    expect([img.getAttribute('src'), img.getAttribute('alt'), img.getAttribute('loading')]).toEqual([
      history[0].artUrl,
      history[0].title,
      'eager',
    ]);
    expect(rows[0].querySelector('.history-time')!.textContent).toBe('09:01:00');
    expect(rows[2].querySelector('img')).toBeNull();
    expect(rows[2].querySelector('.disc-placeholder svg')!.getAttribute('class')).toContain('lucide-disc');
    expect(rows[2].querySelector('.history-time')!.textContent).toBe('');
    expect(container.querySelector('.history-list')!.classList.contains('scrollbar-hide')).toBe(true);
  });
});

/** A liked list kept in memory, as the host's store would keep it. */
async function likedOf(tracks: LikedTrack[] = []) {
  let stored: string | null = JSON.stringify(tracks);
  const liked = createLikedStore({ read: async () => stored, write: (t) => void (stored = t), watch: () => {} }, () => 9_000_000);
  await act(async () => {});
  return { liked, stored: () => stored };
}

const likedTrack = (n: number, over: Partial<LikedTrack> = {}): LikedTrack => ({
  title: `Liked ${n}`,
  artist: `Artist ${n}`,
  artUrl: '',
  likedAt: Date.UTC(2026, 11, n, 9, 0),
  ...over,
});

/** Clicks and waits for the host's answer. */
async function clickAndWait(element: Element) {
  await act(async () => {
    fireEvent.click(element);
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

/** A host that cannot store anything (a full disk) until `failing` is false again. */
function hostThatCannotStore(tracks: LikedTrack[] = []) {
  const state = { failing: true, revision: 0, tracks };
  const changed = async (next: LikedTrack[]) => {
    if (state.failing) throw new Error('No space left on device');
    state.tracks = next;
    return { revision: ++state.revision, tracks: next };
  };
  const liked = createLikedStore(
    hostLikedKeeper({
      getLikedTracks: async () => ({ revision: state.revision, tracks: state.tracks }),
      likeTrack: (t) => changed([...state.tracks, t]),
      unlikeTrack: (t) => changed(state.tracks.filter((e) => e.title !== t.title || e.artist !== t.artist)),
      onLikedTracks: () => {},
    }),
    () => 9_000_000,
  );
  return { state, liked };
}

describe('a like that cannot be kept', () => {
  afterEach(() => vi.useRealTimers());

  it('the heart stays as it was and says beside itself that it could not save, for a while', async () => {
    const { state, liked } = hostThatCannotStore();
    await act(async () => {});
    vi.useFakeTimers();
    const { container } = render(<LikeButton track={{ title: 'Metta Sutta', artist: 'Ajahn Chah' }} liked={liked} />);
    const heart = container.querySelector('.like-button')!;
    await clickAndWait(heart);
    expect(heart.getAttribute('aria-pressed')).toBe('false');
    expect(heart.getAttribute('aria-label')).toBe('Like');
    const notice = container.querySelector('[role="alert"]');
    expect(notice?.textContent).toBe("Couldn't save \u2014 the disk may be full");
    expect(notice?.previousElementSibling).toBe(heart); // beside the heart that was pressed
    await act(async () => {
      vi.advanceTimersByTime(SAVE_FAILED_MS);
    });
    expect(container.querySelector('[role="alert"]')).toBeNull();

    // Room again: the like is kept, the heart turns, and no notice shows.
    state.failing = false;
    await clickAndWait(heart);
    expect(heart.getAttribute('aria-pressed')).toBe('true');
    expect(container.querySelector('[role="alert"]')).toBeNull();
  });

  it('a removal from the "Liked" list that cannot be kept leaves the row and says why', async () => {
    const { liked } = hostThatCannotStore([likedTrack(1)]);
    await act(async () => {});
    const { container, getByRole } = render(<HistoryView engine={makeEngine([])} liked={liked} initialList="liked" />);
    await clickAndWait(getByRole('button', { name: 'Remove Artist 1 — Liked 1' }));
    expect(container.querySelectorAll('.liked-row')).toHaveLength(1);
    expect(container.querySelector('.liked-status')?.textContent).toBe(SAVE_FAILED_TEXT);
  });
});

describe('HistoryView: "Recent" and "Liked"', () => {
  it('a heart on each recent row likes that track, announced as pressed', async () => {
    const { liked } = await likedOf();
    const { container } = render(<HistoryView engine={makeEngine([entry(1), entry(2)])} liked={liked} />);
    const hearts = [...container.querySelectorAll('.history-row .like-button')];
    expect(hearts.map((h) => [h.getAttribute('aria-label'), h.getAttribute('aria-pressed')])).toEqual([
      ['Like', 'false'],
      ['Like', 'false'],
    ]);
    fireEvent.click(hearts[1]);
    expect(liked.getState().tracks.map((t) => t.title)).toEqual(['Track 2']);
    expect(hearts[1].getAttribute('aria-label')).toBe('Liked');
    expect(hearts[1].getAttribute('aria-pressed')).toBe('true');
    expect(hearts[0].getAttribute('aria-pressed')).toBe('false');
  });

  it('"Liked" lists the liked tracks newest first with the time liked, a copy and a remove button', async () => {
    const { liked, stored } = await likedOf([likedTrack(1, { artUrl: 'https://c/1.jpg' }), likedTrack(3), likedTrack(2)]);
    const { container, getByRole } = render(<HistoryView engine={makeEngine([entry(1)])} liked={liked} />);
    fireEvent.click(getByRole('tab', { name: 'Liked' }));
    expect(getByRole('tab', { name: 'Liked' }).getAttribute('aria-selected')).toBe('true');
    const rows = () => [...container.querySelectorAll('.liked-row')];
    expect(rows().map((r) => r.querySelector('.history-title')!.textContent)).toEqual(['Liked 2', 'Liked 3', 'Liked 1']);
    expect(rows()[0].querySelector('.liked-when')!.textContent).toBe(likedWhen(likedTrack(2).likedAt));
    expect(rows()[2].querySelector('img')!.getAttribute('src')).toBe('https://c/1.jpg');
    expect(rows()[0].querySelector('.disc-placeholder')).not.toBeNull();

    fireEvent.click(rows()[1].querySelector('[aria-label="Remove Artist 3 — Liked 3"]')!);
    expect(rows().map((r) => r.querySelector('.history-title')!.textContent)).toEqual(['Liked 2', 'Liked 1']);
    expect(JSON.parse(stored()!).map((t: LikedTrack) => t.title)).toEqual(['Liked 1', 'Liked 2']);
  });

  it('the two lists are one tab stop: Left and Right switch them, Up and Down stay the volume keys', async () => {
    const { liked } = await likedOf([likedTrack(1)]);
    const { container, getByRole } = render(<HistoryView engine={makeEngine([entry(1)])} liked={liked} />);
    const tab = (name: string) => getByRole('tab', { name }) as HTMLButtonElement;
    expect([tab('Recent').tabIndex, tab('Liked').tabIndex]).toEqual([0, -1]);
    tab('Recent').focus();
    expect(fireEvent.keyDown(tab('Recent'), { key: 'ArrowRight' })).toBe(false);
    expect(tab('Liked').getAttribute('aria-selected')).toBe('true');
    expect(document.activeElement).toBe(tab('Liked'));
    expect([tab('Recent').tabIndex, tab('Liked').tabIndex]).toEqual([-1, 0]);
    expect(container.querySelectorAll('.liked-row')).toHaveLength(1);
    expect(fireEvent.keyDown(tab('Liked'), { key: 'ArrowDown' })).toBe(true);
    expect(tab('Liked').getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(tab('Liked'), { key: 'Home' });
    expect(tab('Recent').getAttribute('aria-selected')).toBe('true');
    expect(container.querySelectorAll('.history-row:not(.liked-row)')).toHaveLength(1);
  });

  it("a cover is the host's cached copy where it has one, else the station's address", async () => {
    const copy = 'data:image/png;base64,iVBORw0KGgo=';
    window.electronAPI = { cachedCover: vi.fn(async (url: string) => (url === 'https://c/1.jpg' ? copy : null)) };
    const { liked } = await likedOf([likedTrack(1, { artUrl: 'https://c/1.jpg' }), likedTrack(2, { artUrl: 'https://c/2.jpg' })]);
    const { container } = render(<HistoryView engine={makeEngine()} liked={liked} initialList="liked" />);
    await act(async () => {});
    expect([...container.querySelectorAll('.liked-row img')].map((i) => i.getAttribute('src'))).toEqual(['https://c/2.jpg', copy]);
  });

  it('with nothing liked the list says so in one line, and there is nothing to export', async () => {
    window.electronAPI = { exportLikedTracks: vi.fn(async () => null) };
    const { liked } = await likedOf();
    const { container, getByRole, queryByText } = render(<HistoryView engine={makeEngine()} liked={liked} initialList="liked" />);
    expect(getByRole('tab', { name: 'Liked' }).getAttribute('aria-selected')).toBe('true');
    expect(container.querySelector('.liked-empty')!.textContent).toMatch(/^Nothing liked yet/);
    expect(container.querySelector('iframe')).toBeNull();
    expect(queryByText('Export')).toBeNull();
  });

  it('"Export" asks the host and says where the file went; a cancel says nothing, a failure says so', async () => {
    const exportLikedTracks = vi.fn<() => Promise<string | null>>();
    window.electronAPI = { exportLikedTracks };
    const { liked } = await likedOf([likedTrack(1)]);
    const { container, getByText } = render(<HistoryView engine={makeEngine()} liked={liked} initialList="liked" />);
    const status = () => container.querySelector('[role="status"]')?.textContent ?? '';
    for (const [answer, shown] of [
      [Promise.resolve('/home/me/liked.csv'), 'Saved to /home/me/liked.csv'],
      [Promise.resolve(null), ''],
      [Promise.reject(new Error('Permission denied')), 'Could not save the file'],
    ] as const) {
      exportLikedTracks.mockReturnValueOnce(answer as Promise<string | null>);
      await act(async () => {
        fireEvent.click(getByText('Export'));
      });
      expect(status()).toBe(shown);
    }
    expect(exportLikedTracks).toHaveBeenCalledTimes(3);
  });

  it('hostile titles stay text: markup is not parsed, a 10,000-character title is cut in its tooltip', async () => {
    const long = 'x'.repeat(10_000);
    const { liked } = await likedOf([likedTrack(1, { title: '<b id="bold">bold</b>' }), likedTrack(2, { title: long, artist: '' })]);
    const { container } = render(<HistoryView engine={makeEngine()} liked={liked} initialList="liked" />);
    expect(container.querySelector('#bold')).toBeNull();
    const titles = [...container.querySelectorAll('.liked-row .history-title')];
    expect(titles[1].textContent).toBe('<b id="bold">bold</b>');
    expect(titles[0].textContent).toBe(long);
    expect(titles[0].getAttribute('title')).toBe('x'.repeat(200) + '…');
  });
});

describe('LikeButton and CopyButton', () => {
  it('the heart follows changes made elsewhere (the other window), and a new track on air', async () => {
    const { liked } = await likedOf();
    const { getByRole, rerender } = render(<LikeButton track={{ title: 'A', artist: 'B' }} liked={liked} />);
    act(() => liked.setState({ tracks: [likedTrack(1, { title: 'A', artist: 'B' })] }));
    expect(getByRole('button').getAttribute('aria-pressed')).toBe('true');
    rerender(<LikeButton track={{ title: 'C', artist: 'B' }} liked={liked} />);
    expect(getByRole('button').getAttribute('aria-pressed')).toBe('false');
  });

  it('copy puts "Artist — Title" on the clipboard and shows it was copied', async () => {
    const copy = vi.fn(async () => true);
    const { getByRole } = render(<CopyButton track={{ title: 'Metta Sutta', artist: 'Ajahn Chah' }} copy={copy} />);
    await act(async () => {
      fireEvent.click(getByRole('button', { name: 'Copy' }));
    });
    expect(copy).toHaveBeenCalledWith('Ajahn Chah — Metta Sutta');
    expect(getByRole('button').getAttribute('aria-label')).toBe('Copied');
  });
});

describe('ScheduleView', () => {
  it('embeds the schedule page and opens the website schedule, fragment appended directly', () => {
    const { container, getByText } = render(<ScheduleView />);
    expect(container.querySelector('.tab-title')!.textContent).toBe('Program Schedule');
    expect(container.querySelector('.tab-subtitle')!.textContent).toBe('Dhamma talks, pirith chanting, meditation & more');
    const frame = container.querySelector('iframe')!;
    expect(frame.getAttribute('src')).toBe('https://radio.sunavellafm.com/public/sunavella-fm/schedule/embed');
    expect(frame.getAttribute('title')).toBe('Program Schedule');
    fireEvent.click(getByText('Open in Browser'));
    expect(window.electronAPI!.openExternal).toHaveBeenCalledWith('https://sunavellafm.com#schedule');
  });

  it('a refused or missing host changes nothing on screen', async () => {
    window.electronAPI = { openExternal: vi.fn(async () => false) };
    const { container, getByText } = render(<ScheduleView />);
    const before = container.innerHTML;
    await act(async () => {
      fireEvent.click(getByText('Open in Browser'));
    });
    delete window.electronAPI;
    fireEvent.click(getByText('Open in Browser'));
    expect(container.innerHTML).toBe(before);
  });
});
