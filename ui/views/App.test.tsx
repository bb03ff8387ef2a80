import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/preact';
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { RadioState } from '../core/radio';
import type { PreferencesState } from '../core/preferences';
import { App } from './App';

function makeEngine() {
  return createStore<Partial<RadioState>>()(() => ({
    isPlaying: false,
    isLoading: false,
    isBuffering: false,
    volume: 0.7,
    isMuted: false,
    nowPlaying: null,
    initAudio: vi.fn(),
    cleanup: vi.fn(),
    togglePlay: vi.fn(),
    getFrequencyData: vi.fn(() => null),
  })) as unknown as StoreApi<RadioState>;
}

function makePrefs(theme: string) {
  return createStore(() => ({ theme, visualizerStyle: 'bars' })) as unknown as StoreApi<PreferencesState>;
}

const root = document.documentElement;

beforeEach(() => {
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  window.location.hash = '';
  root.className = '';
});

describe('routes', () => {
  it.each([
    { hash: '#/mini', mini: true },
    { hash: '#/mini?from=tray', mini: true },
    { hash: '', mini: false },
    { hash: '#/', mini: false },
    { hash: '#/settings', mini: false },
    { hash: '#mini', mini: false },
  ])('fragment "$hash" → mini view: $mini', ({ hash, mini }) => {
    window.location.hash = hash;
    const engine = makeEngine();
    const { container, unmount } = render(<App engine={engine} preferences={makePrefs('dark')} />);
    const { initAudio, cleanup: stop } = engine.getState();

    expect(container.querySelector('.mini-placeholder') !== null).toBe(mini);
    expect(container.querySelector('.player-bar') !== null).toBe(!mini);
    if (mini) {
      expect(initAudio).not.toHaveBeenCalled();
    } else {
      expect(initAudio).toHaveBeenCalledTimes(1);
      expect(stop).not.toHaveBeenCalled();
    }
    unmount();
    if (mini) expect(stop).not.toHaveBeenCalled();
    else expect(stop).toHaveBeenCalledTimes(1);
  });

  it('lays out title bar slot, content row and player bar inside the grain layer', () => {
    const { container } = render(<App engine={makeEngine()} preferences={makePrefs('dark')} />);
    const layout = container.querySelector('.grain-overlay')!;
    const [titleBar, row, playerBar] = [...layout.children];
    expect(titleBar.childElementCount).toBe(0);
    expect(row.querySelector('.content-area')!.classList.contains('scrollbar-hide')).toBe(true);
    expect(playerBar.classList.contains('player-bar')).toBe(true);
  });
});

describe('theme class', () => {
  it.each(['', '#/mini'])('follows the preference in the window at "%s"', (hash) => {
    window.location.hash = hash;
    root.classList.add('theme-dark', 'theme-light', 'keep-me');
    const engine = makeEngine();
    const preferences = makePrefs('light');
    render(<App engine={engine} preferences={preferences} />);
    expect([...root.classList].sort()).toEqual(['keep-me', 'theme-light']);

    act(() => preferences.setState({ theme: 'dark' }));
    expect([...root.classList].sort()).toEqual(['keep-me', 'theme-dark']);

    act(() => preferences.setState({ theme: 'light' }));
    expect([...root.classList].sort()).toEqual(['keep-me', 'theme-light']);

    // Redrawing for a theme change does not start the engine again.
    expect(engine.getState().initAudio).toHaveBeenCalledTimes(hash ? 0 : 1);
  });
});
