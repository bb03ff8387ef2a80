import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/preact';
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { ElectronAPI } from '../core/bridge';
import type { PreferencesState } from '../core/preferences';
import type { RemoteConfigState } from '../core/remote-config';
import { App } from './App';
import { fakeEngine } from '../../tests/support/test-engine';

// The layouts are other views' business: here they only show which one the root chose.
const drawn = vi.hoisted(() => ({ main: [] as unknown[], mini: 0 }));
vi.mock('./MainLayout', () => ({
  MainLayout: (props: unknown) => {
    drawn.main.push(props);
    return <div class="main-layout" />;
  },
}));
vi.mock('./MiniPlayerView', () => ({
  MiniPlayerView: () => {
    drawn.mini++;
    return <div class="mini-player" />;
  },
}));

const makeEngine = (log: string[] = []) =>
  fakeEngine((set) => ({
    initAudio: vi.fn(() => log.push('initAudio')),
    cleanup: vi.fn(() => {
      log.push('cleanup');
      set({ frequencyData: null });
    }),
    togglePlay: vi.fn(() => log.push('togglePlay')),
    play: vi.fn(() => log.push('play')),
  }));

function makePrefs(theme: string) {
  return createStore(() => ({ theme, visualizerStyle: 'bars' })) as unknown as StoreApi<PreferencesState>;
}

/** A configuration whose load ends when the test says so. */
function makeConfig(log: string[] = []) {
  let finish!: () => void;
  const done = new Promise<void>((resolve) => (finish = resolve));
  const store = createStore<Partial<RemoteConfigState>>()(() => ({
    source: 'default',
    stream: { primary: 'http://builtin.test/live.mp3' },
    init: vi.fn(() => {
      log.push('config init');
      return done;
    }),
  })) as unknown as StoreApi<RemoteConfigState>;
  return { store, finish };
}

/** A bridge recording its calls; `emit` delivers an event to its subscribers. */
function makeBridge(log: string[] = []) {
  const handlers = new Map<string, Array<(payload: string) => void>>();
  const on = (event: string) => (cb: (payload: string) => void) => {
    handlers.set(event, [...(handlers.get(event) ?? []), cb]);
  };
  const bridge: ElectronAPI = {
    broadcastRadioState: vi.fn((json: string) => log.push(`snapshot ${json}`)),
    onRadioState: on('radio-state'),
    onRadioExecute: on('radio-execute'),
    onRadioRequestState: on('radio-request-state'),
    onFreqData: on('radio-freq-data'),
    requestRadioState: vi.fn(async () => log.push('requestRadioState')),
    offRadioListeners: vi.fn(() => log.push('offRadioListeners')),
    offFreqData: vi.fn(() => log.push('offFreqData')),
  };
  const emit = (event: string, payload = '') => handlers.get(event)?.forEach((cb) => cb(payload));
  return { bridge, emit, handlers };
}

const root = document.documentElement;
let info: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  drawn.main = [];
  drawn.mini = 0;
  info = vi.spyOn(console, 'info').mockImplementation(() => {});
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
    const preferences = makePrefs('dark');
    const { container } = render(
      <App engine={engine} preferences={preferences} config={makeConfig().store} bridge={makeBridge().bridge} />,
    );
    expect(container.querySelector('.mini-player') !== null).toBe(mini);
    expect(container.querySelector('.main-layout') !== null).toBe(!mini);
    if (!mini) expect(drawn.main[0]).toEqual({ engine, preferences });
  });
});

describe('main window start-up', () => {
  it('starts the configuration load first, then the engine without waiting, then the relays', () => {
    const log: string[] = [];
    const { store } = makeConfig(log);
    const { bridge, handlers } = makeBridge(log);
    render(<App engine={makeEngine(log)} preferences={makePrefs('dark')} config={store} bridge={bridge} />);
    expect(log).toEqual(['config init', 'initAudio']);
    expect([...handlers.keys()].sort()).toEqual(['radio-execute', 'radio-request-state']);
  });

  it('logs the configuration outcome when the load ends', async () => {
    const { store, finish } = makeConfig();
    render(<App engine={makeEngine()} preferences={makePrefs('dark')} config={store} bridge={makeBridge().bridge} />);
    expect(info).not.toHaveBeenCalled();
    store.setState({ source: 'remote', stream: { primary: 'http://remote.test/live.mp3' } });
    await act(async () => finish());
    expect(info.mock.calls).toEqual([['[App] Remote config — source:', 'remote', '| stream:', 'http://remote.test/live.mp3']]);
  });

  it("carries out the mini player's command, answers its state request, and cleans up at the end", () => {
    const log: string[] = [];
    const engine = makeEngine(log);
    const { bridge, emit } = makeBridge(log);
    const { unmount } = render(<App engine={engine} preferences={makePrefs('dark')} config={makeConfig().store} bridge={bridge} />);
    log.length = 0;

    emit('radio-execute', 'togglePlay');
    emit('radio-execute', 'pause');
    emit('radio-request-state');
    expect(log).toEqual(['togglePlay', expect.stringMatching(/^snapshot \{"isPlaying":false,/)]);

    log.length = 0;
    unmount();
    expect(log).toEqual(['cleanup', expect.stringMatching(/^snapshot /), 'offRadioListeners', 'offFreqData']);
  });

  it.each([
    { address: '/index.html?resume=play', plays: true, after: '/index.html' },
    { address: '/index.html?resume=play#/settings', plays: true, after: '/index.html#/settings' },
    { address: '/index.html', plays: false, after: '/index.html' },
    { address: '/index.html?resume=other', plays: false, after: '/index.html?resume=other' },
  ])('reloaded at $address after its page died: plays again $plays, once', ({ address, plays, after }) => {
    window.history.replaceState(null, '', address);
    const log: string[] = [];
    render(<App engine={makeEngine(log)} preferences={makePrefs('dark')} config={makeConfig(log).store} bridge={makeBridge().bridge} />);
    expect(log).toEqual(['config init', 'initAudio', ...(plays ? ['play'] : [])]);
    expect(window.location.pathname + window.location.search + window.location.hash).toBe(after);
    cleanup();
    log.length = 0;
    render(<App engine={makeEngine(log)} preferences={makePrefs('dark')} config={makeConfig(log).store} bridge={makeBridge().bridge} />);
    expect(log).not.toContain('play');
    window.history.replaceState(null, '', '/');
  });

  it('without a bridge the main window plays alone', () => {
    const log: string[] = [];
    const { unmount } = render(<App engine={makeEngine(log)} preferences={makePrefs('dark')} config={makeConfig(log).store} />);
    unmount();
    expect(log).toEqual(['config init', 'initAudio', 'cleanup']);
  });
});

describe('mini-player window start-up', () => {
  it('mirrors the main window and neither loads the configuration nor starts the engine', () => {
    window.location.hash = '#/mini';
    const log: string[] = [];
    const engine = makeEngine(log);
    const { bridge, emit } = makeBridge(log);
    const { unmount } = render(<App engine={engine} preferences={makePrefs('dark')} config={makeConfig(log).store} bridge={bridge} />);
    expect(log).toEqual(['requestRadioState']);

    emit('radio-state', '{"isPlaying":true,"volume":0}');
    emit('radio-freq-data', '[3,2,1]');
    expect(engine.getState()).toMatchObject({ isPlaying: true, volume: 0, isMuted: false });
    expect(Array.from(engine.getState().frequencyData!)).toEqual([3, 2, 1]);

    unmount();
    expect(log).toEqual(['requestRadioState', 'offRadioListeners', 'offFreqData']);
  });
});

describe('theme class', () => {
  it.each(['', '#/mini'])('follows the preference in the window at "%s"', (hash) => {
    window.location.hash = hash;
    root.classList.add('theme-dark', 'theme-light', 'keep-me');
    const engine = makeEngine();
    const preferences = makePrefs('light');
    render(<App engine={engine} preferences={preferences} config={makeConfig().store} bridge={makeBridge().bridge} />);
    expect([...root.classList].sort()).toEqual(['keep-me', 'theme-light']);

    act(() => preferences.setState({ theme: 'dark' }));
    expect([...root.classList].sort()).toEqual(['keep-me', 'theme-dark']);

    act(() => preferences.setState({ theme: 'light' }));
    expect([...root.classList].sort()).toEqual(['keep-me', 'theme-light']);

    // Redrawing for a theme change does not start anything again.
    expect(engine.getState().initAudio).toHaveBeenCalledTimes(hash ? 0 : 1);
    expect(drawn.main.length + drawn.mini).toBe(3);
  });
});

describe('keyboard shortcuts', () => {
  const press = (key: string) => document.body.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));

  afterEach(() => {
    delete window.electronAPI;
  });

  it.each([
    { hash: '', keys: ['k', 'Escape', ' '], plays: 2, closesMini: 0 },
    { hash: '#/mini', keys: ['k', 'Escape', ' '], plays: 1, closesMini: 1 },
  ])('in the window at "$hash" they follow that window\'s table, and stop with it', ({ hash, keys, plays, closesMini }) => {
    window.location.hash = hash;
    const closeMiniPlayer = vi.fn(async () => {});
    window.electronAPI = { closeMiniPlayer };
    const engine = makeEngine();
    const { unmount } = render(
      <App engine={engine} preferences={makePrefs('dark')} config={makeConfig().store} bridge={makeBridge().bridge} />,
    );
    keys.forEach(press);
    expect(engine.getState().togglePlay).toHaveBeenCalledTimes(plays);
    expect(closeMiniPlayer).toHaveBeenCalledTimes(closesMini);

    unmount();
    keys.forEach(press);
    expect(engine.getState().togglePlay).toHaveBeenCalledTimes(plays);
    expect(closeMiniPlayer).toHaveBeenCalledTimes(closesMini);
  });
});
