import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import type { ElectronAPI } from '../core/bridge';
import { parseReminders } from '../core/schedule';
import { ComingUp } from './ComingUp';

afterEach(cleanup);

/** Lets the host's answers (several promise steps) arrive. */
const settle = () => act(() => new Promise<void>((done) => setTimeout(done, 0)));

const NOW = 1_800_000_000_000;
const S = NOW / 1000;

function programme(id: number, startFromNow: number, over: Record<string, unknown> = {}) {
  const start = S + startFromNow;
  return {
    id,
    type: 'playlist',
    name: `P${id}`,
    title: `Programme ${id}`,
    description: '',
    start_timestamp: start,
    start: '',
    end_timestamp: start + 3600,
    end: '',
    is_now: startFromNow <= 0,
    ...over,
  };
}

function host(answer: unknown) {
  const store = new Map<string, string>();
  let changed: ((key: string) => void) | undefined;
  const api: ElectronAPI = {
    fetchJson: vi.fn(async () => answer),
    getItem: vi.fn(async (key: string) => store.get(key) ?? null),
    setItem: vi.fn(async (key: string, value: unknown) => {
      store.set(key, String(value));
      return null;
    }),
    onStoreChanged: (cb) => {
      changed = cb;
    },
  };
  return { api, store, changed: (key: string) => changed?.(key) };
}

async function renderList(answer: unknown) {
  const h = host(answer);
  const view = render(<ComingUp bridge={h.api} now={() => NOW} />);
  await act(async () => {});
  const rows = () => [...view.container.querySelectorAll('.coming-up-row')];
  const bell = (title: string) => view.container.querySelector(`button[aria-label="Remind me: ${title}"]`) as HTMLButtonElement;
  return { ...view, ...h, rows, bell };
}

describe('ComingUp', () => {
  it('asks the station server for ten rows and lists them, the one on air marked', async () => {
    const c = await renderList([programme(2, 600), programme(1, -1200)]);
    expect(c.api.fetchJson).toHaveBeenCalledWith(expect.stringMatching(/\/api\/station\/sunavella-fm\/schedule\?rows=10$/));
    expect(c.rows().map((r) => r.querySelector('.coming-up-title')!.textContent)).toEqual(['Programme 1', 'Programme 2']);
    expect(c.rows()[0].querySelector('.coming-up-now')!.textContent).toBe('On now');
    expect(c.rows()[1].querySelector('.coming-up-now')).toBeNull();
    expect(c.bell('Programme 2').getAttribute('aria-pressed')).toBe('false');
  });

  it('asks again every ten minutes while shown, and follows the answer', async () => {
    vi.useFakeTimers();
    try {
      const h = host([programme(1, 600)]);
      const view = render(<ComingUp bridge={h.api} now={() => NOW} />);
      await act(async () => {});
      expect(h.api.fetchJson).toHaveBeenCalledTimes(1);
      (h.api.fetchJson as ReturnType<typeof vi.fn>).mockResolvedValue(null);
      await act(async () => {
        vi.advanceTimersByTime(10 * 60 * 1000 - 1);
      });
      expect(h.api.fetchJson).toHaveBeenCalledTimes(1);
      await act(async () => {
        vi.advanceTimersByTime(1);
      });
      expect(h.api.fetchJson).toHaveBeenCalledTimes(2);
      // The failed answer hides the list.
      expect(view.container.innerHTML).toBe('');
      view.unmount();
      await act(async () => {
        vi.advanceTimersByTime(60 * 60 * 1000);
      });
      expect(h.api.fetchJson).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['a failed fetch', null],
    ['a document that is not a list', { error: 'maintenance' }],
    ['only broken entries', [null, { title: 5 }, { title: 'x' }]],
    ['an empty list', []],
    ['programmes that are all over', [programme(1, -7200)]],
  ])('hides for %s', async (_what, answer) => {
    const c = await renderList(answer);
    expect(c.container.innerHTML).toBe('');
  });

  it('keeps a title with markup as text', async () => {
    const c = await renderList([programme(1, 60, { title: '<img src=x onerror="window.hit=1">Talk' })]);
    expect(c.container.querySelector('img')).toBeNull();
    expect(c.rows()[0].querySelector('.coming-up-title')!.textContent).toBe('<img src=x onerror="window.hit=1">Talk');
  });

  it('a bell keeps the reminder in the host store; pressed again it goes', async () => {
    const c = await renderList([programme(1, 600)]);
    await act(async () => {
      fireEvent.click(c.bell('Programme 1'));
    });
    await settle();
    expect(c.bell('Programme 1').getAttribute('aria-pressed')).toBe('true');
    expect(parseReminders(c.store.get('reminders'))).toEqual([
      { key: `1@${S + 600}`, title: 'Programme 1', start: S + 600, end: S + 4200 },
    ]);
    await act(async () => {
      fireEvent.click(c.bell('Programme 1'));
    });
    await settle();
    expect(c.bell('Programme 1').getAttribute('aria-pressed')).toBe('false');
    expect(parseReminders(c.store.get('reminders'))).toEqual([]);
  });

  it('follows the store when the host announces a reminder and drops it', async () => {
    const c = await renderList([programme(1, 600)]);
    await act(async () => {
      fireEvent.click(c.bell('Programme 1'));
    });
    await settle();
    c.store.set('reminders', '[]');
    await act(async () => {
      c.changed('reminders');
    });
    await settle();
    expect(c.bell('Programme 1').getAttribute('aria-pressed')).toBe('false');
  });
});
