import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { ElectronAPI } from '../core/bridge';
import type { PreferencesState } from '../core/preferences';
import { TitleBar } from './TitleBar';

function makePrefs(theme: string) {
  return createStore(() => ({ theme })) as unknown as StoreApi<PreferencesState>;
}

function installBridge(platform: string, over: Partial<ElectronAPI> = {}) {
  let current = platform;
  const bridge = {
    getPlatform: vi.fn(() => current),
    minimizeWindow: vi.fn(async () => {}),
    maximizeWindow: vi.fn(async () => {}),
    closeWindow: vi.fn(async () => {}),
    ...over,
  };
  window.electronAPI = bridge;
  return { bridge, setPlatform: (p: string) => (current = p) };
}

function renderBar(theme = 'dark') {
  const preferences = makePrefs(theme);
  const view = render(<TitleBar preferences={preferences} />);
  const bar = view.container.querySelector('header')!;
  return { ...view, bar, preferences };
}

afterEach(() => {
  cleanup();
  delete window.electronAPI;
  vi.useRealTimers();
});

describe('layout by platform', () => {
  it('darwin: three circles at the left (close, minimise, maximise) and the caption centred on the bar', () => {
    const { bridge } = installBridge('darwin');
    const { bar } = renderBar();
    const [left, centre] = [...bar.children];

    const circles = [...left.querySelectorAll('button')];
    expect(left.classList.contains('no-drag')).toBe(true);
    expect(circles.map((c) => c.className)).toEqual([
      'title-light title-light-close',
      'title-light title-light-minimize',
      'title-light title-light-maximize',
    ]);
    // Empty circles: their names are for screen readers only.
    expect(circles.map((c) => c.getAttribute('aria-label'))).toEqual(['Close', 'Minimize', 'Maximize']);
    expect(centre.classList.contains('title-centre')).toBe(true);
    expect(centre.textContent).toBe('Sunavella FM - darwin');
    expect(bar.querySelector('.title-buttons')).toBeNull();

    const calls = [bridge.closeWindow, bridge.minimizeWindow, bridge.maximizeWindow];
    circles.forEach((circle, i) => {
      fireEvent.click(circle);
      calls.forEach((op, j) => expect(op).toHaveBeenCalledTimes(j <= i ? 1 : 0));
    });
  });

  it.each(['win32', 'linux', 'freebsd'])('%s: icon and caption at the left, three window buttons at the right', (platform) => {
    const { bridge } = installBridge(platform);
    const { bar } = renderBar();
    const [left, right] = [...bar.children];

    expect(bar.childElementCount).toBe(2);
    expect(left.textContent).toBe(`Sunavella FM - ${platform}`);
    expect(left.querySelector('img')!.getAttribute('src')).toBe('./assets/icon.png');
    expect(left.querySelector('img')!.classList.contains('no-drag')).toBe(true);
    expect(bar.querySelector('.title-lights')).toBeNull();

    const buttons = [...right.querySelectorAll('button')];
    expect(right.classList.contains('no-drag')).toBe(true);
    expect(buttons.map((b) => b.title)).toEqual(['Minimize', 'Maximize', 'Close']);
    expect(buttons.map((b) => b.getAttribute('aria-label'))).toEqual(['Minimize', 'Maximize', 'Close']);
    expect(left.querySelector('img')!.getAttribute('alt')).toBe(''); // the caption beside it says it
    expect(buttons.map((b) => b.querySelector('svg')!.getAttribute('class'))).toEqual([
      expect.stringContaining('lucide-minus'),
      expect.stringContaining('lucide-copy'),
      expect.stringContaining('lucide-x'),
    ]);
    expect(buttons.map((b) => b.querySelector('svg')!.getAttribute('width'))).toEqual(['14', '11', '14']);

    const calls = [bridge.minimizeWindow, bridge.maximizeWindow, bridge.closeWindow];
    buttons.forEach((button, i) => {
      fireEvent.click(button);
      calls.forEach((op, j) => expect(op).toHaveBeenCalledTimes(j <= i ? 1 : 0));
    });
  });

  it('without a bridge shows the linux layout and its buttons do nothing', () => {
    const { bar } = renderBar();
    expect(bar.textContent).toBe('Sunavella FM - linux');
    for (const button of bar.querySelectorAll('button')) expect(() => fireEvent.click(button)).not.toThrow();
  });

  it('a window operation the host refuses is dropped', async () => {
    const refused = vi.fn(() => Promise.reject(new Error('no window')));
    installBridge('linux', {
      closeWindow: refused,
      minimizeWindow: () => {
        throw new Error('gone');
      },
    });
    const { bar } = renderBar();
    const [minimize, , close] = [...bar.querySelectorAll('button')];
    fireEvent.click(close);
    expect(() => fireEvent.click(minimize)).not.toThrow();
    await Promise.resolve();
    expect(refused).toHaveBeenCalledTimes(1);
    expect(bar.textContent).toBe('Sunavella FM - linux');
  });

  it('is the window-drag region', () => {
    installBridge('linux');
    expect(renderBar().bar.classList.contains('drag-region')).toBe(true);
  });

  it('takes the platform the bridge learns after the bar was first drawn', () => {
    vi.useFakeTimers();
    const { setPlatform } = installBridge('linux');
    const { bar } = renderBar();
    expect(bar.querySelector('.title-lights')).toBeNull();
    setPlatform('darwin');
    act(() => {
      vi.advanceTimersByTime(1000);
    });
    expect(bar.querySelector('.title-lights')).not.toBeNull();
    expect(bar.textContent).toBe('Sunavella FM - darwin');
  });
});

describe('background', () => {
  it.each([
    { theme: 'dark', background: 'rgba(10, 6, 16, 0.8)' },
    { theme: 'light', background: 'rgba(245, 240, 235, 0.9)' },
    { theme: 'sepia', background: 'rgba(245, 240, 235, 0.9)' },
  ])('theme $theme: $background', ({ theme, background }) => {
    expect(renderBar(theme).bar.style.background).toBe(background);
  });

  it('follows a theme switch at once', () => {
    const { bar, preferences } = renderBar('dark');
    act(() => preferences.setState({ theme: 'light' }));
    expect(bar.style.background).toBe('rgba(245, 240, 235, 0.9)');
    act(() => preferences.setState({ theme: 'dark' }));
    expect(bar.style.background).toBe('rgba(10, 6, 16, 0.8)');
  });
});
