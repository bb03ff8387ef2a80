import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import type { HistoryEntry } from '../core/radio';
import { HistoryView } from './HistoryView';
import { ScheduleView } from './ScheduleView';
import { fakeEngine } from './test-engine';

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
    expect(rows.map((r) => r.querySelector('.history-position')!.textContent)).toEqual(
      Array.from({ length: 20 }, (_, i) => String(i + 1)),
    );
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
