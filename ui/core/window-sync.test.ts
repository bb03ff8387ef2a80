import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { ElectronAPI } from './bridge';
import { createPreferencesStore } from './preferences';
import { setWindowCovered } from './page-shown';
import { createRadioStore, type NowPlaying, type RadioState } from './radio';
import { applySnapshot, applySpectrum, executeCommand, snapshotOf, startMainSync, startMiniSync } from './window-sync';

// ---- fixtures -------------------------------------------------------------

const NOW: NowPlaying = {
  title: 'Metta for All Beings',
  artist: 'Lotus Chanting Ensemble',
  album: 'Songs of Loving-Kindness',
  artUrl: 'http://radio.test/covers/2.svg',
  isLive: false,
  listeners: 12,
  stationName: 'Sunavella FM',
  duration: 0,
};

const INITIAL = {
  isPlaying: false,
  isLoading: false,
  isBuffering: false,
  isReconnecting: false,
  volume: 0.7,
  isMuted: false,
  nowPlaying: null,
};

/** What a snapshot carries for the host after the player's members. */
const FOR_HOST = { error: null, dndMode: false, trackNotifications: true, keepAwake: true, startInTray: false, sleepTimerEnd: null };

/**
 * The host's relays between windows: every bridge's commands reach the
 * subscribers of every window, as the host emits each event to all windows.
 * Each bridge records its calls in `log`.
 */
class FakeHost {
  private listeners: Array<{ window: string; event: string; callback: (payload?: string) => void }> = [];
  log: string[] = [];

  emit(event: string, payload?: string) {
    for (const l of [...this.listeners]) if (l.event === event) l.callback(payload);
  }

  /** A window's bridge; `hostPlayer` where the host offers its own player. */
  bridge(
    window: string,
    omit: Array<keyof ElectronAPI> = [],
    { hostPlayer = false } = {},
  ): ElectronAPI & { calls: Record<string, ReturnType<typeof vi.fn>> } {
    const on = (event: string) => (callback: (payload?: string) => void) => {
      this.log.push(`${window} on ${event}`);
      this.listeners.push({ window, event, callback });
    };
    const off = (events: string[]) => () => {
      this.log.push(`${window} off ${events.join(' ')}`);
      this.listeners = this.listeners.filter((l) => l.window !== window || !events.includes(l.event));
    };
    const ops: Record<string, (...args: never[]) => unknown> = {
      broadcastRadioState: (json: string) => this.emit('radio-state', json),
      broadcastFreqData: (json: string) => this.emit('radio-freq-data', json),
      sendRadioCommand: async (cmd: string) => this.emit('radio-execute', cmd),
      requestRadioState: async () => this.emit('radio-request-state'),
      onRadioState: on('radio-state'),
      onRadioExecute: on('radio-execute'),
      onRadioRequestState: on('radio-request-state'),
      onFreqData: on('radio-freq-data'),
      onNetworkAvailable: on('network-available'),
      onSystemResume: on('system-resume'),
      offRadioListeners: off([
        'radio-state',
        'radio-execute',
        'radio-request-state',
        'radio-freq-data',
        'network-available',
        'system-resume',
      ]),
      offFreqData: off(['radio-freq-data']),
      onStreamSpectrum: on('stream-spectrum'),
      offStreamSpectrum: off(['stream-spectrum']),
    };
    const calls: Record<string, ReturnType<typeof vi.fn>> = {};
    for (const [name, op] of Object.entries(ops)) {
      if (!omit.includes(name as keyof ElectronAPI)) calls[name] = vi.fn(op);
    }
    return { ...(calls as unknown as ElectronAPI), hostPlayer, calls };
  }
}

/** A main-window engine whose operations are recorded; cleanup changes state, as the real one does. */
function fakeEngine(log: string[] = []) {
  return createStore<RadioState>()(
    (set) =>
      ({
        ...INITIAL,
        history: [],
        sleepTimer: { active: false, endTime: null, remainingSeconds: 0 },
        frequencyData: null,
        initAudio: vi.fn(() => {
          log.push('initAudio');
          set({ volume: 0.4 });
        }),
        cleanup: vi.fn(() => {
          log.push('cleanup');
          set({ frequencyData: null });
        }),
        togglePlay: vi.fn(() => set({ isLoading: true })),
        play: vi.fn(() => set({ isLoading: true })),
        pause: vi.fn(() => set({ isPlaying: false, isLoading: false, isReconnecting: false })),
        setVolume: vi.fn((level: number) => set({ volume: level })),
        reconnectNow: vi.fn(),
        relaySpectrum: vi.fn(),
      }) as unknown as RadioState,
  );
}

function sentSnapshots(bridge: { calls: Record<string, ReturnType<typeof vi.fn>> }): unknown[] {
  return bridge.calls.broadcastRadioState.mock.calls.map((c) => JSON.parse(c[0] as string));
}

function notifications(store: StoreApi<RadioState>): () => number {
  let count = 0;
  store.subscribe(() => count++);
  return () => count;
}

let host: FakeHost;
beforeEach(() => {
  host = new FakeHost();
});

afterEach(() => {
  setWindowCovered(false);
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// ---- snapshot --------------------------------------------------------------

describe('player state snapshot', () => {
  it("is the JSON text of the seven player members in order, with the eight now-playing members, then the host's six", () => {
    const state = {
      ...INITIAL,
      isPlaying: true,
      error: 'x',
      dndMode: true,
      history: [{}],
      nowPlaying: { ...NOW, extra: 1 },
      sleepTimer: { active: true, endTime: 1_700_001_800_000, remainingSeconds: 1800 },
    } as unknown as RadioState;
    expect(snapshotOf(state, { trackNotifications: false, keepAwake: false, startInTray: true })).toBe(
      '{"isPlaying":true,"isLoading":false,"isBuffering":false,"isReconnecting":false,"volume":0.7,"isMuted":false,' +
        '"nowPlaying":{"title":"Metta for All Beings","artist":"Lotus Chanting Ensemble","album":"Songs of Loving-Kindness",' +
        '"artUrl":"http://radio.test/covers/2.svg","isLive":false,"listeners":12,"stationName":"Sunavella FM","duration":0},' +
        '"error":"x","dndMode":true,"trackNotifications":false,"keepAwake":false,"startInTray":true,"sleepTimerEnd":1700001800000}',
    );
    expect(JSON.parse(snapshotOf(INITIAL as RadioState))).toMatchObject({ nowPlaying: null, ...FOR_HOST });
    const cancelled = { ...state, sleepTimer: { active: false, endTime: 1_700_001_800_000, remainingSeconds: 0 } };
    expect(JSON.parse(snapshotOf(cancelled))).toMatchObject({ sleepTimerEnd: null });
  });

  it('carries well-formed text only: half a surrogate pair becomes U+FFFD, a whole pair stays', () => {
    const state = {
      ...INITIAL,
      error: 'lost \udc00',
      nowPlaying: {
        ...NOW,
        title: 'Om Mani \ud83d', // an emoji cut in half
        artist: '\ude00 Ensemble',
        album: '\ud83d\ud83d\ude00', // a lone high half before a whole pair
        artUrl: 'http://radio.test/\ud800.svg',
        stationName: 'Sunavella FM \ud83d\ude4f',
      },
    } as unknown as RadioState;
    const text = snapshotOf(state);
    // JSON.stringify writes a lone surrogate as an escape, which strict readers (the host's) refuse: none is left.
    expect(text).not.toMatch(/\\ud[89a-f][0-9a-f]{2}/i);
    expect(JSON.parse(text)).toMatchObject({
      error: 'lost \uFFFD',
      nowPlaying: {
        title: 'Om Mani \uFFFD',
        artist: '\uFFFD Ensemble',
        album: '\uFFFD\u{1F600}',
        artUrl: 'http://radio.test/\uFFFD.svg',
        stationName: 'Sunavella FM \u{1F64F}',
      },
    });
  });
});

// ---- main window -------------------------------------------------------------

describe('main window', () => {
  it('starts the engine first; its first change sends nothing, every later change one snapshot', () => {
    const log: string[] = [];
    const engine = fakeEngine(log);
    const bridge = host.bridge('main');
    startMainSync(engine, bridge);
    expect(log[0]).toBe('initAudio');
    expect(bridge.calls.broadcastRadioState).not.toHaveBeenCalled();

    engine.setState({ nowPlaying: NOW });
    engine.setState({ history: [] }); // a field the snapshot leaves out, unchanged value
    expect(sentSnapshots(bridge)).toEqual([
      { ...INITIAL, ...FOR_HOST, volume: 0.4, nowPlaying: NOW },
      { ...INITIAL, ...FOR_HOST, volume: 0.4, nowPlaying: NOW },
    ]);
  });

  it('answers a state request at once, whatever changed', () => {
    const engine = fakeEngine();
    const bridge = host.bridge('main');
    startMainSync(engine, bridge);
    host.emit('radio-request-state');
    expect(sentSnapshots(bridge)).toEqual([{ ...INITIAL, ...FOR_HOST, volume: 0.4 }]);
    // the request means a mini player listens: the spectrum must flow to it
    expect(engine.getState().relaySpectrum).toHaveBeenCalledTimes(1);
  });

  // The commands: the mini player's button, and the desktop's media controls
  // through the host. Play and pause leave a player alone that already does
  // what they ask: a second start would drop the stream.
  const STOPPED = {};
  const PLAYING = { isPlaying: true };
  const STARTING = { isLoading: true };
  const RECONNECTING = { isReconnecting: true };
  it.each<[unknown, Partial<RadioState>, Record<string, unknown[][]>]>([
    ['togglePlay', STOPPED, { togglePlay: [[]] }],
    ['togglePlay', PLAYING, { togglePlay: [[]] }],
    ['play', STOPPED, { play: [[]] }],
    ['play', PLAYING, {}],
    ['play', STARTING, {}],
    ['play', RECONNECTING, {}],
    ['pause', PLAYING, { pause: [[]] }],
    ['pause', STARTING, { pause: [[]] }],
    ['pause', RECONNECTING, { pause: [[]] }],
    ['pause', STOPPED, {}],
    ['stop', PLAYING, { pause: [[]] }],
    ['stop', STOPPED, {}],
    ['setVolume:0.25', STOPPED, { setVolume: [[0.25]] }],
    ['setVolume:1', PLAYING, { setVolume: [[1]] }],
    ['setVolume:', STOPPED, {}],
    ['setVolume: ', STOPPED, {}],
    ['setVolume:loud', STOPPED, {}],
    ['setVolume:NaN', STOPPED, {}],
    ['setVolume:Infinity', STOPPED, {}],
    ['TogglePlay', STOPPED, {}],
    [' togglePlay', STOPPED, {}],
    ['"togglePlay"', STOPPED, {}],
    ['Play', STOPPED, {}],
    ['stepVolume:1', STOPPED, { setVolume: [[0.45]] }],
    ['stepVolume:-3', STOPPED, { setVolume: [[0.25]] }],
    ['stepVolume:100', STOPPED, { setVolume: [[1]] }],
    ['stepVolume:0', STOPPED, {}],
    ['stepVolume:0.5', STOPPED, {}],
    ['stepVolume:up', STOPPED, {}],
    ['stepVolume:', STOPPED, {}],
    ['', STOPPED, {}],
    [undefined, STOPPED, {}],
  ])('command %j on %j calls %j', (cmd, state, calls) => {
    const engine = fakeEngine();
    startMainSync(engine, host.bridge('main'));
    engine.setState(state);
    host.emit('radio-execute', cmd as string);
    const s = engine.getState();
    const made = Object.fromEntries(
      (['togglePlay', 'play', 'pause', 'setVolume'] as const)
        .map((op) => [op, (s[op] as unknown as ReturnType<typeof vi.fn>).mock.calls])
        .filter(([, c]) => (c as unknown[]).length > 0),
    );
    expect(made).toEqual(calls);
  });

  it('carries the commands out on the real engine: volume and its stored level, pause from the player', () => {
    vi.stubGlobal(
      'Audio',
      class extends EventTarget {
        volume = 1;
        pause() {}
        load() {}
        play() {
          return Promise.resolve();
        }
        getAttribute() {
          return null;
        }
      },
    );
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => ({ status: 503 })),
    );
    const engine = createRadioStore();
    engine.getState().initAudio();
    executeCommand(engine, 'setVolume:0.35');
    expect(engine.getState()).toMatchObject({ volume: 0.35, isMuted: false });
    expect(engine.getState().audioElement!.volume).toBe(0.35);
    expect(localStorage.getItem('sunavella_volume')).toBe('0.35');
    executeCommand(engine, 'setVolume:0');
    expect(engine.getState()).toMatchObject({ volume: 0, isMuted: true });
    engine.setState({ isPlaying: true });
    executeCommand(engine, 'stop');
    expect(engine.getState()).toMatchObject({ isPlaying: false, isLoading: false });
    engine.getState().cleanup();
    localStorage.removeItem('sunavella_volume');
  });

  it('sends a snapshot when a desktop switch changes (notifications, awake, tray), and only then among the preferences', () => {
    const engine = fakeEngine();
    const bridge = host.bridge('main');
    const preferences = createPreferencesStore();
    const stop = startMainSync(engine, bridge, preferences);
    preferences.getState().setActiveTab('settings');
    preferences.getState().setTrackNotifications(false);
    preferences.getState().setTrackNotifications(false); // no change
    preferences.getState().setKeepAwake(false);
    preferences.getState().setStartInTray(true);
    preferences.getState().setStartInTray(true); // no change
    engine.setState({ dndMode: true });
    const desktop = { trackNotifications: false, keepAwake: false, startInTray: true };
    expect(sentSnapshots(bridge)).toEqual([
      { ...INITIAL, ...FOR_HOST, volume: 0.4, trackNotifications: false },
      { ...INITIAL, ...FOR_HOST, volume: 0.4, trackNotifications: false, keepAwake: false },
      { ...INITIAL, ...FOR_HOST, volume: 0.4, ...desktop },
      { ...INITIAL, ...FOR_HOST, volume: 0.4, ...desktop, dndMode: true },
    ]);
    stop();
    preferences.getState().setTrackNotifications(true);
    expect(sentSnapshots(bridge)).toHaveLength(5); // the cleanup's last one, nothing after
    localStorage.clear();
  });

  it('two quick commands toggle twice', () => {
    const engine = fakeEngine();
    startMainSync(engine, host.bridge('main'));
    host.emit('radio-execute', 'togglePlay');
    host.emit('radio-execute', 'togglePlay');
    expect(engine.getState().togglePlay).toHaveBeenCalledTimes(2);
  });

  it('swallows a failing broadcast and sends again at the next change', () => {
    const engine = fakeEngine();
    const bridge = host.bridge('main');
    bridge.calls.broadcastRadioState.mockImplementationOnce(() => {
      throw new Error('host gone');
    });
    startMainSync(engine, bridge);
    expect(() => engine.setState({ isPlaying: true })).not.toThrow();
    engine.setState({ isPlaying: false });
    expect(bridge.calls.broadcastRadioState).toHaveBeenCalledTimes(2);
  });

  it('at the end: cleanup (still sending one snapshot), then no more snapshots, then the subscriptions go', () => {
    const log = host.log;
    const engine = fakeEngine(log);
    const bridge = host.bridge('main');
    bridge.calls.broadcastRadioState.mockImplementation(() => log.push('snapshot'));
    const stop = startMainSync(engine, bridge);
    log.length = 0;

    stop();
    expect(log).toEqual([
      'cleanup',
      'snapshot',
      'main off radio-state radio-execute radio-request-state radio-freq-data network-available system-resume',
      'main off radio-freq-data',
    ]);
    engine.setState({ isPlaying: true });
    host.emit('radio-request-state');
    expect(log).toHaveLength(4);
  });

  it('a command whose subscription outlived the end is not carried out', () => {
    const engine = fakeEngine();
    const bridge = host.bridge('main', ['offRadioListeners', 'offFreqData']);
    const stop = startMainSync(engine, bridge);
    stop();
    host.emit('radio-execute', 'togglePlay');
    host.emit('network-available');
    expect(engine.getState().togglePlay).not.toHaveBeenCalled();
    expect(engine.getState().reconnectNow).not.toHaveBeenCalled();
  });

  it.each([
    ['network-available', 'the network is available'],
    ['system-resume', 'the system has woken up'],
  ])('%s asks the engine to try again at once', (event, why) => {
    const engine = fakeEngine();
    startMainSync(engine, host.bridge('main'));
    host.emit(event);
    expect(engine.getState().reconnectNow).toHaveBeenCalledExactlyOnceWith(why);
    expect(engine.getState().togglePlay).not.toHaveBeenCalled();
  });

  it.each<[string, ElectronAPI | undefined]>([
    ['no bridge', undefined],
    ['an empty bridge', {}],
  ])('works alone with %s', (_, bridge) => {
    const engine = fakeEngine();
    const stop = startMainSync(engine, bridge);
    expect(engine.getState().initAudio).toHaveBeenCalledTimes(1);
    expect(() => engine.setState({ isPlaying: true })).not.toThrow();
    stop();
    expect(engine.getState().cleanup).toHaveBeenCalledTimes(1);
  });

  it('sends one snapshot per second while a sleep timer runs, though no snapshot member changes', async () => {
    vi.useFakeTimers();
    vi.stubGlobal(
      'Audio',
      class extends EventTarget {
        volume = 1;
        pause() {}
      },
    );
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => ({ status: 503 })),
    );
    const engine = createRadioStore();
    const bridge = host.bridge('main');
    const stop = startMainSync(engine, bridge);
    await vi.advanceTimersByTimeAsync(0);
    bridge.calls.broadcastRadioState.mockClear();

    engine.getState().setSleepTimer(1);
    await vi.advanceTimersByTimeAsync(5000);
    const sent = sentSnapshots(bridge);
    expect(sent).toHaveLength(6); // the start, then five ticks
    expect(new Set(sent.map((s) => JSON.stringify(s))).size).toBe(1);
    expect(engine.getState().sleepTimer.remainingSeconds).toBe(55);
    stop();
  });
});

// ---- mini-player window ----------------------------------------------------------

describe('mini-player window: snapshots', () => {
  function mirror() {
    const engine = createRadioStore();
    startMiniSync(engine, host.bridge('mini'));
    return engine;
  }

  it.each<[string, object, object]>([
    ['only isPlaying', { isPlaying: true }, { ...INITIAL, isPlaying: true }],
    ['volume 0', { isPlaying: true, volume: 0 }, { ...INITIAL, isPlaying: true, volume: 0 }],
    [
      'all null',
      { isPlaying: null, isLoading: null, isBuffering: null, isReconnecting: null, volume: null, isMuted: null, nowPlaying: null },
      INITIAL,
    ],
    [
      'everything set',
      { isPlaying: false, isLoading: true, isBuffering: true, volume: 0.3, isMuted: true, nowPlaying: NOW },
      { isPlaying: false, isLoading: true, isBuffering: true, isReconnecting: false, volume: 0.3, isMuted: true, nowPlaying: NOW },
    ],
    [
      'reconnecting',
      { isReconnecting: true, volume: 0.3, nowPlaying: NOW },
      { ...INITIAL, isReconnecting: true, volume: 0.3, nowPlaying: NOW },
    ],
    ['an empty object', {}, INITIAL],
  ])('%s', (_, snapshot, expected) => {
    const engine = mirror();
    // A full earlier snapshot, so that defaults visibly replace it.
    host.emit(
      'radio-state',
      JSON.stringify({
        isPlaying: true,
        isLoading: true,
        isBuffering: true,
        isReconnecting: true,
        volume: 0.9,
        isMuted: true,
        nowPlaying: NOW,
      }),
    );
    const count = notifications(engine);
    host.emit('radio-state', JSON.stringify(snapshot));
    expect(count()).toBe(1);
    expect(engine.getState()).toMatchObject(expected);
  });

  it.each(['{"isPlaying":', '', 'null', '42', '"text"', '[true]', 'undefined'])('ignores the payload %j', (payload) => {
    const engine = mirror();
    host.emit('radio-state', JSON.stringify({ isPlaying: true, volume: 0.2 }));
    const before = engine.getState();
    const count = notifications(engine);
    applySnapshot(engine, payload);
    expect(count()).toBe(0);
    expect(engine.getState()).toBe(before);
  });
});

describe('mini-player window: spectrum', () => {
  const values = (n: number, k: number) => Array.from({ length: n }, (_, i) => (i * k) % 256);

  it('refills the array in place while the length matches, and notifies', () => {
    const engine = createRadioStore();
    startMiniSync(engine, host.bridge('mini'));
    host.emit('radio-freq-data', JSON.stringify(values(128, 1)));
    const array = engine.getState().frequencyData!;
    expect(Array.from(array)).toEqual(values(128, 1));

    const count = notifications(engine);
    host.emit('radio-freq-data', JSON.stringify(values(128, 3)));
    expect(engine.getState().frequencyData).toBe(array);
    expect(Array.from(array)).toEqual(values(128, 3));
    expect(count()).toBe(1);
  });

  it('replaces the array when 64 values follow 128', () => {
    const engine = createRadioStore();
    applySpectrum(engine, JSON.stringify(values(128, 1)));
    const old = engine.getState().frequencyData!;
    applySpectrum(engine, JSON.stringify(values(64, 2)));
    const array = engine.getState().frequencyData!;
    expect(array).not.toBe(old);
    expect(array).toBeInstanceOf(Uint8Array);
    expect(Array.from(array)).toEqual(values(64, 2));
    expect(Array.from(old)).toEqual(values(128, 1));
  });

  it.each(['[1,2,', '{"0":1}', 'null', '7', ''])('ignores the payload %j', (payload) => {
    const engine = createRadioStore();
    applySpectrum(engine, '[1,2,3]');
    const array = engine.getState().frequencyData!;
    const count = notifications(engine);
    applySpectrum(engine, payload);
    expect(count()).toBe(0);
    expect(engine.getState().frequencyData).toBe(array);
    expect(Array.from(array)).toEqual([1, 2, 3]);
  });
});

describe("mini-player window: the host's spectrum", () => {
  const values = (n: number, k: number) => Array.from({ length: n }, (_, i) => (i * k) % 256);

  function mirror(options = { hostPlayer: true }) {
    const engine = createRadioStore();
    const bridge = host.bridge('mini', [], options);
    const stop = startMiniSync(engine, bridge);
    return { engine, bridge, stop };
  }

  it('takes it as it takes the relayed one: refilled in place, one change each', () => {
    const { engine } = mirror();
    host.emit('stream-spectrum', JSON.stringify(values(128, 1)));
    const array = engine.getState().frequencyData!;
    expect(Array.from(array)).toEqual(values(128, 1));
    const count = notifications(engine);
    host.emit('stream-spectrum', JSON.stringify(values(128, 3)));
    expect(engine.getState().frequencyData).toBe(array);
    expect(Array.from(array)).toEqual(values(128, 3));
    expect(count()).toBe(1);
    host.emit('stream-spectrum', '[1,2,');
    expect(count()).toBe(1);
  });

  it('listens only while the page is shown', () => {
    const { engine } = mirror();
    const listening = () => host.log.filter((l) => l.endsWith('stream-spectrum'));
    expect(listening()).toEqual(['mini on stream-spectrum']);
    setWindowCovered(true);
    host.emit('stream-spectrum', JSON.stringify(values(4, 1)));
    expect(engine.getState().frequencyData).toBeNull();
    setWindowCovered(false);
    expect(listening()).toEqual(['mini on stream-spectrum', 'mini off stream-spectrum', 'mini on stream-spectrum']);
    host.emit('stream-spectrum', JSON.stringify(values(4, 2)));
    expect(Array.from(engine.getState().frequencyData!)).toEqual(values(4, 2));
  });

  it('a page opened while covered listens from the moment it shows', () => {
    setWindowCovered(true);
    const { engine } = mirror();
    expect(host.log).not.toContain('mini on stream-spectrum');
    setWindowCovered(false);
    host.emit('stream-spectrum', '[5,6]');
    expect(Array.from(engine.getState().frequencyData!)).toEqual([5, 6]);
  });

  it('asks the main window for no state while the strip waits: the host, not the main window, sends it', () => {
    vi.useFakeTimers();
    const { bridge } = mirror();
    host.emit('radio-state', '{"isPlaying":true}');
    vi.advanceTimersByTime(5000);
    expect(bridge.calls.requestRadioState).toHaveBeenCalledTimes(1);
  });

  it('without the offer listens for none', () => {
    mirror({ hostPlayer: false });
    expect(host.log).not.toContain('mini on stream-spectrum');
  });

  it('at the end stops listening, and a later change of the cover starts nothing', () => {
    const { engine, stop } = mirror();
    stop();
    expect(host.log).toContain('mini off stream-spectrum');
    setWindowCovered(true);
    setWindowCovered(false);
    expect(host.log.filter((l) => l === 'mini on stream-spectrum')).toHaveLength(1);
    host.emit('stream-spectrum', '[1,2]');
    expect(engine.getState().frequencyData).toBeNull();
  });
});

describe('mini-player window: start and end', () => {
  it('asks for the state once and does not start the engine', () => {
    const engine = fakeEngine();
    const bridge = host.bridge('mini');
    startMiniSync(engine, bridge);
    expect(bridge.calls.requestRadioState).toHaveBeenCalledTimes(1);
    expect(engine.getState().initAudio).not.toHaveBeenCalled();
    // Only the main window's engine brings a stream back.
    expect(bridge.calls.onNetworkAvailable).not.toHaveBeenCalled();
    expect(bridge.calls.onSystemResume).not.toHaveBeenCalled();
  });

  it('asks again while it plays and no spectrum has come for a second, and only then', () => {
    vi.useFakeTimers();
    const engine = createRadioStore();
    const bridge = host.bridge('mini');
    const stop = startMiniSync(engine, bridge);
    const asked = () => bridge.calls.requestRadioState.mock.calls.length;

    vi.advanceTimersByTime(5000); // stopped: a still strip is right
    expect(asked()).toBe(1);

    host.emit('radio-state', '{"isPlaying":true}');
    for (let i = 0; i < 30; i++) {
      host.emit('radio-freq-data', '[1,2]');
      vi.advanceTimersByTime(100);
    }
    expect(asked()).toBe(1); // the spectrum flows

    vi.advanceTimersByTime(2500); // playing, and the spectrum has stopped
    expect(asked()).toBe(2);
    stop();
    vi.advanceTimersByTime(5000);
    expect(asked()).toBe(2);
    vi.useRealTimers();
  });

  it('a failing state request is dropped', async () => {
    const bridge = host.bridge('mini');
    bridge.calls.requestRadioState.mockRejectedValue(new Error('no main window'));
    expect(() => startMiniSync(createRadioStore(), bridge)).not.toThrow();
    await Promise.resolve();
  });

  it('at the end removes its subscriptions and applies nothing more', () => {
    const engine = createRadioStore();
    const bridge = host.bridge('mini');
    const stop = startMiniSync(engine, bridge);
    stop();
    expect(host.log.slice(-2)).toEqual([
      'mini off radio-state radio-execute radio-request-state radio-freq-data network-available system-resume',
      'mini off radio-freq-data',
    ]);
    host.emit('radio-state', '{"isPlaying":true}');
    host.emit('radio-freq-data', '[1,2]');
    expect(engine.getState()).toMatchObject({ isPlaying: false, frequencyData: null });
  });

  it('with a bridge whose removals do nothing, late payloads are still not applied', () => {
    const engine = createRadioStore();
    const stop = startMiniSync(engine, host.bridge('mini', ['offRadioListeners', 'offFreqData']));
    stop();
    host.emit('radio-state', '{"isPlaying":true}');
    host.emit('radio-freq-data', '[1,2]');
    expect(engine.getState()).toMatchObject({ isPlaying: false, frequencyData: null });
  });

  it('works alone without a bridge', () => {
    const engine = createRadioStore();
    const stop = startMiniSync(engine, undefined);
    expect(engine.getState()).toMatchObject(INITIAL);
    expect(stop).not.toThrow();
  });
});

// ---- both windows ----------------------------------------------------------------

describe('both windows through the host', () => {
  it('a mini player opened while the main window plays shows the playing state at once', () => {
    const main = fakeEngine();
    startMainSync(main, host.bridge('main'));
    // Changes before the mini player exists go nowhere.
    main.setState({ isPlaying: true, nowPlaying: NOW });

    const mini = createRadioStore();
    startMiniSync(mini, host.bridge('mini'));
    expect(mini.getState()).toMatchObject({ isPlaying: true, volume: 0.4, nowPlaying: NOW });

    host.emit('radio-execute', 'togglePlay'); // what the mini engine's togglePlay sends
    expect(main.getState().togglePlay).toHaveBeenCalledTimes(1);
    expect(mini.getState().isLoading).toBe(true);
  });

  it("the mini player shows the main window's reconnecting, and its press stops it for good", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const elements: StubAudio[] = [];
    class StubAudio extends EventTarget {
      volume = 1;
      paused = true;
      ended = false;
      currentTime = 0;
      duration = NaN;
      error: { code: number } | null = null;
      /** Every stream address set, in order. */
      sources: string[] = [];
      private source: string | null = null;
      constructor() {
        super();
        elements.push(this);
      }
      get src() {
        return this.source ?? '';
      }
      set src(value: string) {
        this.source = value;
        if (value !== '') this.sources.push(value);
      }
      getAttribute(name: string) {
        return name === 'src' ? this.source : null;
      }
      hasAttribute(name: string) {
        return name === 'src' && this.source !== null;
      }
      removeAttribute(name: string) {
        if (name === 'src') this.source = null;
      }
      load() {
        this.error = null;
      }
      play() {
        this.paused = false;
        return Promise.resolve();
      }
      pause() {
        this.paused = true;
      }
    }
    vi.stubGlobal('Audio', StubAudio);
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => ({ status: 503 })),
    );
    const main = createRadioStore();
    startMainSync(main, host.bridge('main'));
    const mini = createRadioStore();
    startMiniSync(mini, host.bridge('mini'));

    main.getState().play();
    const [audio] = elements;
    audio.dispatchEvent(new Event('playing'));
    expect(mini.getState()).toMatchObject({ isPlaying: true, isReconnecting: false });

    audio.error = { code: 2 };
    audio.dispatchEvent(new Event('error'));
    expect(mini.getState()).toMatchObject({ isPlaying: false, isLoading: false, isReconnecting: true });
    await vi.advanceTimersByTimeAsync(1);
    expect(audio.sources).toHaveLength(2); // the attempt made at once

    host.emit('radio-execute', 'togglePlay'); // the mini player's press
    expect(mini.getState()).toMatchObject({ isPlaying: false, isLoading: false, isReconnecting: false });
    expect(audio.src).toBe('');
    await vi.advanceTimersByTimeAsync(5 * 60 * 1000);
    expect(audio.sources).toHaveLength(2);
  });
});
