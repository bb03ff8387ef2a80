import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StoreApi } from 'zustand/vanilla';
import { createRadioStore, fillSyntheticSpectrum, isMiniWindow, type RadioState } from './radio';
import { configStore } from './remote-config';
import { builtInNowPlayingUrl, builtInStreamUrl } from './station';
import { setWindowCovered } from './page-shown';

// ---- fixtures -------------------------------------------------------------

const STREAM_FAILED = 'Stream connection failed. Please try again.';
const PLAY_FAILED = 'Could not play stream. Check your connection.';

class FakeMediaError {
  constructor(readonly code: number) {}
}

/**
 * A media element that records what the engine asks of it; events are fired
 * by the test. Once it reports "playing" its position moves with the (fake)
 * clock until it waits, pauses, loads or stalls.
 */
class FakeAudio extends EventTarget {
  static created: FakeAudio[] = [];
  preload = '';
  crossOrigin: string | null = null;
  error: FakeMediaError | null = null;
  paused = true;
  ended = false;
  /** Infinite while a live stream's connection is open. */
  duration = NaN;
  /** Idle while it has what it needs in hand (1), loading while it waits for more (2). */
  networkState = 1;
  readyState = 4;
  playOutcome: () => Promise<void> = () => Promise.resolve();
  private level = 1;
  private srcAttribute: string | null = null;
  private position = 0;
  private flowingSince: number | null = null;

  constructor() {
    super();
    FakeAudio.created.push(this);
  }
  get volume() {
    return this.level;
  }
  set volume(v: number) {
    // Like the real element: a level outside 0..1 throws.
    if (!(v >= 0 && v <= 1)) throw new RangeError(`volume ${v} outside 0..1`);
    this.level = v;
  }
  /** Every stream address the engine has set, in order. */
  sources: string[] = [];
  get src() {
    return this.srcAttribute ?? '';
  }
  set src(v: string) {
    this.srcAttribute = v;
    if (v !== '') this.sources.push(v);
  }
  getAttribute(name: string) {
    return name === 'src' ? this.srcAttribute : null;
  }
  get currentTime() {
    return this.flowingSince === null ? this.position : this.position + (Date.now() - this.flowingSince) / 1000;
  }
  load = vi.fn(() => {
    this.error = null; // a new load resets the element's error
    this.ended = false;
    this.duration = NaN;
    this.hold();
    this.position = 0;
  });
  play = vi.fn(() => {
    this.paused = false;
    return this.playOutcome();
  });
  pause = vi.fn(() => {
    this.hold();
    this.paused = true;
    this.emit('pause');
  });
  emit(type: string) {
    if (type === 'playing') {
      this.flowingSince ??= Date.now();
      if (Number.isNaN(this.duration)) this.duration = Infinity;
    }
    if (type === 'waiting') this.hold();
    this.dispatchEvent(new Event(type));
  }
  fail(code: number) {
    this.hold();
    this.error = new FakeMediaError(code);
    this.emit('error');
  }
  /** No more data: the position stands still, the element still "playing". */
  hold() {
    this.position = this.currentTime;
    this.flowingSince = null;
  }
  /** The connection has closed: the stream gets a duration while the element plays what it holds. */
  endInput() {
    this.duration = this.currentTime + 4;
  }
}

class FakeAnalyser {
  fftSize = 2048;
  smoothingTimeConstant = 0;
  connect = vi.fn();
  get frequencyBinCount() {
    return this.fftSize / 2;
  }
  getByteFrequencyData = vi.fn((data: Uint8Array) => {
    for (let i = 0; i < data.length; i++) data[i] = (i * 2) % 256;
  });
}

class FakeAudioContext {
  static created: FakeAudioContext[] = [];
  state = 'suspended';
  destination = { node: 'destination' };
  analyser = new FakeAnalyser();
  source = { connect: vi.fn() };
  createAnalyser = vi.fn(() => this.analyser);
  createMediaElementSource = vi.fn((_el: unknown) => this.source);
  resume = vi.fn(() => {
    this.state = 'running';
    return Promise.resolve();
  });
  close = vi.fn(() => Promise.resolve());
  constructor() {
    FakeAudioContext.created.push(this);
  }
}

interface FakeResponse {
  status: number;
  json(): Promise<unknown>;
}

function reply(status: number, body: unknown): FakeResponse {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  return { status, json: () => Promise.resolve().then(() => JSON.parse(text)) };
}

const fetchMock = vi.fn<(url: string) => Promise<FakeResponse>>();
let frames: FrameRequestCallback[] = [];
// Visibility listeners of every engine a test started, removed after it, so
// that a visibility change in one test does not wake the engines of others.
let visibilityListeners: EventListenerOrEventListenerObject[] = [];
let logs: { info: ReturnType<typeof vi.spyOn>; warn: ReturnType<typeof vi.spyOn>; error: ReturnType<typeof vi.spyOn> };

function runFrame() {
  const next = frames.shift();
  if (!next) throw new Error('no animation frame requested');
  next(performance.now());
}

async function flush() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

function audioOf(store: StoreApi<RadioState>): FakeAudio {
  return store.getState().audioElement as unknown as FakeAudio;
}

/** An engine after initAudio, with its element. */
// Engines of the current test, cleaned up after it: a live one would go on
// listening for the window's cover in the next test.
let engines: StoreApi<RadioState>[] = [];

function started() {
  const store = createRadioStore();
  engines.push(store);
  store.getState().initAudio();
  return { store, s: () => store.getState(), audio: audioOf(store) };
}

function useWebAudio(name: 'AudioContext' | 'webkitAudioContext' = 'AudioContext') {
  vi.stubGlobal(name, FakeAudioContext);
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-12T09:30:00Z'));
  FakeAudio.created = [];
  FakeAudioContext.created = [];
  frames = [];
  vi.stubGlobal('Audio', FakeAudio);
  vi.stubGlobal('AudioContext', undefined);
  vi.stubGlobal('webkitAudioContext', undefined);
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
  fetchMock.mockReset().mockResolvedValue(reply(503, ''));
  vi.stubGlobal('fetch', fetchMock);
  logs = {
    info: vi.spyOn(console, 'info').mockImplementation(() => {}),
    warn: vi.spyOn(console, 'warn').mockImplementation(() => {}),
    error: vi.spyOn(console, 'error').mockImplementation(() => {}),
  };
  localStorage.clear();
  const addListener = document.addEventListener.bind(document);
  vi.spyOn(document, 'addEventListener').mockImplementation((type, listener, options) => {
    if (type === 'visibilitychange' && listener) visibilityListeners.push(listener);
    addListener(type, listener, options);
  });
  configStore.setState(configStore.getInitialState(), true);
  location.hash = '';
  delete window.electronAPI;
});

afterEach(() => {
  for (const engine of engines) engine.getState().cleanup();
  engines = [];
  for (const listener of visibilityListeners) document.removeEventListener('visibilitychange', listener);
  visibilityListeners = [];
  delete (document as { visibilityState?: unknown }).visibilityState;
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  location.hash = '';
  delete window.electronAPI;
});

// ---- tests ----------------------------------------------------------------

describe('initial state and initAudio', () => {
  it('starts stopped with the documented values', () => {
    expect(createRadioStore().getState()).toMatchObject({
      isPlaying: false,
      isLoading: false,
      isBuffering: false,
      volume: 0.7,
      isMuted: false,
      error: null,
      nowPlaying: null,
      history: [],
      sleepTimer: { active: false, endTime: null, remainingSeconds: 0 },
      dndMode: false,
      audioElement: null,
      audioContext: null,
      analyser: null,
      frequencyData: null,
    });
  });

  it('creates one streaming element and polls at once, but plays nothing', () => {
    const { s, audio } = started();
    expect(audio).toMatchObject({ preload: 'none', crossOrigin: 'anonymous' });
    expect(fetchMock.mock.calls).toEqual([[builtInNowPlayingUrl()]]);
    expect(audio.play).not.toHaveBeenCalled();
    s().initAudio();
    expect(FakeAudio.created).toHaveLength(1);
    expect(s().audioElement).toBe(audio);
  });

  it.each<[string, string | null, number]>([
    ['no stored level', null, 0.7],
    ['an empty text', '', 0.7],
    ['a text that is no number', 'abc', 0.7],
    ['"0", silent but not muted', '0', 0],
    ['"0.57"', '0.57', 0.57],
    ['a number with trailing text', '0.3 loud', 0.3],
    ['a level above 1', '1.5', 1],
    ['a level below 0', '-1', 0],
    ['"Infinity"', 'Infinity', 1],
  ])('restores the volume from %s', (_, stored, level) => {
    if (stored !== null) localStorage.setItem('sunavella_volume', stored);
    const { s, audio } = started();
    expect(audio.volume).toBe(level);
    expect(s().volume).toBe(level);
    expect(s().isMuted).toBe(false);
  });

  it('restores 0.7 when the storage refuses access', () => {
    localStorage.setItem('sunavella_volume', '0.2');
    vi.stubGlobal('localStorage', {
      getItem() {
        throw new DOMException('denied', 'SecurityError');
      },
    });
    const { s, audio } = started();
    expect([audio.volume, s().volume]).toEqual([0.7, 0.7]);
  });
});

describe('player states through media events', () => {
  type Step = 'play' | 'pause' | 'playing' | 'waiting' | 'canplay' | 'mediaPause' | 'streamFails';
  type Fields = Pick<RadioState, 'isLoading' | 'isPlaying' | 'isBuffering' | 'isReconnecting' | 'error'>;
  const stopped: Fields = { isLoading: false, isPlaying: false, isBuffering: false, isReconnecting: false, error: null };
  const starting: Fields = { ...stopped, isLoading: true };
  const playing: Fields = { ...stopped, isPlaying: true };
  // A failing stream is brought back while the listener wants sound; no failure text meanwhile.
  const reconnecting: Fields = { ...stopped, isReconnecting: true };

  function run(steps: Step[]) {
    const { store, s, audio } = started();
    for (const step of steps) {
      if (step === 'play' || step === 'pause') s()[step]();
      else if (step === 'mediaPause') audio.emit('pause');
      else if (step === 'streamFails') audio.fail(2);
      else audio.emit(step);
    }
    return store;
  }

  it.each<[string, Step[], Fields]>([
    ['play starts', ['play'], starting],
    ['playing ends the start', ['play', 'playing'], playing],
    ['pause while starting', ['play', 'pause'], stopped],
    ['pause while playing', ['play', 'playing', 'pause'], stopped],
    ['a stream failure while starting', ['play', 'streamFails'], reconnecting],
    ['a stream failure while playing', ['play', 'playing', 'streamFails'], reconnecting],
    ['the element pausing by itself', ['play', 'playing', 'mediaPause'], stopped],
    ['waiting while starting', ['play', 'waiting'], { ...starting, isBuffering: true }],
    ['waiting while playing', ['play', 'playing', 'waiting'], { ...playing, isBuffering: true }],
    ['canplay ends buffering', ['play', 'playing', 'waiting', 'canplay'], playing],
    ['playing ends buffering', ['play', 'waiting', 'playing'], playing],
    ['a new play clears the last failure', ['play', 'streamFails', 'play'], starting],
    // A failed stream is not buffering: what shows is the reconnecting.
    ['a failure while buffering', ['play', 'playing', 'waiting', 'streamFails'], reconnecting],
    ['pause while buffering', ['play', 'playing', 'waiting', 'pause'], stopped],
  ])('%s', (_, steps, expected) => {
    expect(run(steps).getState()).toMatchObject(expected);
  });

  it('a refused play request logs and returns to Stopped', async () => {
    const { s, audio } = started();
    const refusal = new DOMException('not allowed', 'NotAllowedError');
    audio.playOutcome = () => Promise.reject(refusal);
    s().play();
    expect(s().isLoading).toBe(true);
    await flush();
    expect(logs.error).toHaveBeenCalledWith('Play error:', refusal);
    expect(s()).toMatchObject({ isLoading: false, isPlaying: false, error: PLAY_FAILED });
  });

  it('a play request overtaken by a new start does not end that start', async () => {
    const { s, audio } = started();
    let abortFirst!: (e: unknown) => void;
    audio.playOutcome = () => new Promise((_, reject) => (abortFirst = reject));
    s().play();
    const rejectFirst = abortFirst;
    s().play();
    rejectFirst(new DOMException('interrupted by a new load', 'AbortError'));
    await flush();
    expect(s()).toMatchObject({ isLoading: true, error: null });
  });
});

describe('pausing does not fail the next start', () => {
  it('ignores the errors that clearing the source causes, early or late', () => {
    const { s, audio } = started();
    s().play();
    audio.emit('playing');
    s().pause();
    expect(audio.src).toBe('');

    // The cleared source reports its failure while stopped ...
    audio.fail(4);
    expect(s()).toMatchObject({ isPlaying: false, isLoading: false, error: null });

    // ... or only after the next start has set a new source and reloaded.
    s().play();
    audio.emit('error');
    expect(s()).toMatchObject({ isLoading: true, error: null });

    // A real failure of the new source still counts.
    audio.fail(2);
    expect(s()).toMatchObject({ isLoading: false, isPlaying: false, isReconnecting: true, error: null });
  });
});

describe('play', () => {
  it('builds the audio graph on the first play only and resumes a suspended context', () => {
    useWebAudio();
    const { s, audio } = started();
    s().play();
    const [ctx] = FakeAudioContext.created;
    expect(ctx.analyser).toMatchObject({ fftSize: 256, smoothingTimeConstant: 0.8 });
    expect(ctx.createMediaElementSource).toHaveBeenCalledWith(audio);
    expect(ctx.source.connect).toHaveBeenCalledWith(ctx.analyser);
    expect(ctx.analyser.connect).toHaveBeenCalledWith(ctx.destination);
    expect(ctx.resume).toHaveBeenCalled();
    expect(s().audioContext).toBe(ctx);
    expect(s().analyser).toBe(ctx.analyser);
    expect(s().frequencyData).toEqual(new Uint8Array(128));

    const data = s().frequencyData;
    s().pause();
    s().play();
    expect(FakeAudioContext.created).toHaveLength(1);
    expect(s().frequencyData).toBe(data);
  });

  it('uses the prefixed constructor where only that exists', () => {
    useWebAudio('webkitAudioContext');
    const { s } = started();
    s().play();
    expect(s().audioContext).toBe(FakeAudioContext.created[0]);
  });

  it('a refused resume does not stop the start', async () => {
    useWebAudio();
    const { s, audio } = started();
    s().play();
    s().pause();
    const ctx = FakeAudioContext.created[0];
    ctx.state = 'suspended';
    ctx.resume.mockReturnValue(Promise.reject(new Error('no')));
    s().play();
    await flush();
    expect(audio.play).toHaveBeenCalledTimes(2);
    expect(s().isLoading).toBe(true);
  });

  it('without Web Audio it warns, plays on, and tries again at the next play', () => {
    const { s, audio } = started();
    s().play();
    expect(logs.warn).toHaveBeenCalledWith('Web Audio API unavailable, using fallback animation:', expect.any(Error));
    expect(s()).toMatchObject({ audioContext: null, analyser: null, isLoading: true });
    expect(s().frequencyData).toEqual(new Uint8Array(128));
    expect(audio.play).toHaveBeenCalled();

    useWebAudio();
    s().pause();
    s().play();
    expect(s().audioContext).toBe(FakeAudioContext.created[0]);
  });

  it('logs the address and loads it with a fresh ts query, then plays', () => {
    const { s, audio } = started();
    s().play();
    expect(logs.info).toHaveBeenCalledWith('[Radio] Playing stream:', builtInStreamUrl());
    expect(audio.src).toBe(`${builtInStreamUrl()}?ts=${Date.now()}`);
    expect(audio.load.mock.invocationCallOrder[0]).toBeLessThan(audio.play.mock.invocationCallOrder[0]);
  });

  it('appends ts even to an address that already has a query', () => {
    configStore.setState({ stream: { primary: 'http://radio.test/live.mp3?type=http' } });
    const { s, audio } = started();
    s().play();
    expect(audio.src).toBe(`http://radio.test/live.mp3?type=http?ts=${Date.now()}`);
  });

  it('reads the stream address at every play', () => {
    const { s, audio } = started();
    const addressOfNextPlay = () => {
      s().play();
      return audio.src.slice(0, audio.src.indexOf('?ts='));
    };
    expect(addressOfNextPlay()).toBe(builtInStreamUrl());
    configStore.setState({ stream: { primary: 'http://radio.test/a.mp3' } });
    expect(addressOfNextPlay()).toBe('http://radio.test/a.mp3');
    configStore.setState({ stream: {} });
    expect(addressOfNextPlay()).toBe(builtInStreamUrl());
  });

  it('before initAudio it creates the element and starts 150 ms later', () => {
    const store = createRadioStore();
    store.getState().play();
    const audio = audioOf(store);
    expect(audio).toBeInstanceOf(FakeAudio);
    vi.advanceTimersByTime(149);
    expect(audio.play).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(audio.play).toHaveBeenCalled();
    expect(store.getState().isLoading).toBe(true);
  });
});

describe('togglePlay and pause', () => {
  it('while starting plays again with a new source', () => {
    const { s, audio } = started();
    s().togglePlay();
    const first = audio.src;
    vi.advanceTimersByTime(5);
    s().togglePlay();
    expect(audio.src).not.toBe(first);
    expect(audio.src).toBe(`${builtInStreamUrl()}?ts=${Date.now()}`);
    expect(s().isLoading).toBe(true);
  });

  it('while playing pauses, drops the connection and keeps the graph', () => {
    useWebAudio();
    const { s, audio } = started();
    s().togglePlay();
    audio.emit('playing');
    const graph = s().audioContext;
    s().togglePlay();
    expect(audio.pause).toHaveBeenCalled();
    expect(audio.src).toBe('');
    expect(s()).toMatchObject({ isPlaying: false, isLoading: false });
    expect(s().audioContext).toBe(graph);
  });
});

describe('volume', () => {
  it.each<[number, number, string, boolean]>([
    [0.57, 0.57, '0.57', false],
    [1.5, 1, '1', false],
    [-0.2, 0, '0', true],
    [0, 0, '0', true],
    [1, 1, '1', false],
  ])('setVolume(%s) applies %s, stores "%s", muted %s', (level, applied, stored, muted) => {
    const { s, audio } = started();
    s().setVolume(level);
    expect(audio.volume).toBe(applied);
    expect(localStorage.getItem('sunavella_volume')).toBe(stored);
    expect(s()).toMatchObject({ volume: applied, isMuted: muted });
  });

  it('setVolume without an element still stores and updates the fields', () => {
    const store = createRadioStore();
    store.getState().setVolume(0.25);
    expect(localStorage.getItem('sunavella_volume')).toBe('0.25');
    expect(store.getState().volume).toBe(0.25);
  });

  it('setVolume with a refusing storage still applies the level', () => {
    const { s, audio } = started();
    vi.stubGlobal('localStorage', {
      setItem() {
        throw new DOMException('full', 'QuotaExceededError');
      },
    });
    s().setVolume(0.3);
    expect([audio.volume, s().volume]).toEqual([0.3, 0.3]);
  });

  it.each<[string, number, number]>([
    ['volume 0 unmutes to 0.7', 0, 0.7],
    ['volume 0.4 unmutes to 0.4', 0.4, 0.4],
  ])('toggleMute while muted with %s', (_, volume, restored) => {
    const { s, audio } = started();
    s().setVolume(volume);
    if (!s().isMuted) s().toggleMute();
    expect(audio.volume).toBe(0);
    s().toggleMute();
    expect(audio.volume).toBe(restored);
    expect(s()).toMatchObject({ isMuted: false, volume });
    expect(localStorage.getItem('sunavella_volume')).toBe(String(volume));
  });

  it('toggleMute silences the element without touching the level or the storage', () => {
    const { s, audio } = started();
    s().setVolume(0.6);
    s().toggleMute();
    expect(audio.volume).toBe(0);
    expect(s()).toMatchObject({ isMuted: true, volume: 0.6 });
    expect(localStorage.getItem('sunavella_volume')).toBe('0.6');
  });

  it('toggleMute without an element changes nothing', () => {
    const store = createRadioStore();
    const before = store.getState();
    before.toggleMute();
    expect(store.getState()).toBe(before);
  });
});

describe('now playing', () => {
  const fullDoc = {
    station: { name: 'Sunavella FM Live', shortcode: 'ignored' },
    listeners: { current: 42, unique: 9 },
    live: { is_live: true, streamer_name: 'x' },
    now_playing: {
      elapsed: 10,
      song: { title: 'Metta Sutta', artist: 'Ven. A', album: 'Chants', art: 'https://img.test/a.jpg' },
    },
    song_history: [],
  };
  const defaults = {
    title: 'Sunavella FM',
    artist: 'Live Broadcast',
    album: '',
    artUrl: '',
    isLive: false,
    listeners: 0,
    stationName: 'Sunavella FM',
  };

  async function fetched(doc: unknown) {
    fetchMock.mockResolvedValue(reply(200, doc));
    const store = createRadioStore();
    await store.getState().fetchNowPlaying();
    return store.getState();
  }

  it.each<[string, unknown, object]>([
    [
      'a full document',
      fullDoc,
      {
        title: 'Metta Sutta',
        artist: 'Ven. A',
        album: 'Chants',
        artUrl: 'https://img.test/a.jpg',
        isLive: true,
        listeners: 42,
        stationName: 'Sunavella FM Live',
      },
    ],
    ['an empty object', {}, defaults],
    ['an empty title and no listeners', { now_playing: { song: { title: '', artist: 'B' } } }, { ...defaults, artist: 'B' }],
    [
      'null, false, 0 and empty members',
      {
        now_playing: { song: { title: null, artist: false, album: 0, art: '' } },
        live: { is_live: null },
        listeners: { current: 0 },
        station: { name: '' },
      },
      defaults,
    ],
    ['a song member that is null', { now_playing: { song: null } }, defaults],
  ])('maps %s', async (_, doc, expected) => {
    expect((await fetched(doc)).nowPlaying).toEqual(expected);
  });

  it('keeps the first 20 history entries in the order received', async () => {
    const entries = Array.from({ length: 25 }, (_, i) => ({ played_at: 1773300000 + i * 60, song: { title: `T${i}` } }));
    const { history } = await fetched({ song_history: entries });
    expect(history.map((h) => h.title)).toEqual(entries.slice(0, 20).map((e) => e.song.title));
  });

  it.each<[string, object, object]>([
    [
      'a complete entry',
      { played_at: 1773307357, song: { title: 'A', artist: 'B', art: 'https://img.test/b.jpg' } },
      {
        playedAt: new Date(1773307357 * 1000).toLocaleTimeString(),
        title: 'A',
        artist: 'B',
        artUrl: 'https://img.test/b.jpg',
      },
    ],
    ['played_at 0 and no song', { played_at: 0 }, { playedAt: '', title: 'Unknown', artist: 'Unknown', artUrl: '' }],
    ['no played_at and empty texts', { song: { title: '', artist: null } }, { playedAt: '', title: 'Unknown', artist: 'Unknown', artUrl: '' }],
  ])('turns %s into a history entry', async (_, entry, expected) => {
    const { history } = await fetched({ song_history: [entry] });
    expect(history).toEqual([expected]);
  });

  it('shows played_at as local time of day with seconds', async () => {
    const { history } = await fetched({ song_history: [{ played_at: 1773307357 }] });
    expect(history[0].playedAt).toMatch(/\d:\d\d:37/);
  });

  it('sets the record and the history in one change', async () => {
    fetchMock.mockResolvedValue(reply(200, { ...fullDoc, song_history: [{ played_at: 1, song: { title: 'X' } }] }));
    const store = createRadioStore();
    const seen: RadioState[] = [];
    store.subscribe((st) => seen.push(st));
    await store.getState().fetchNowPlaying();
    expect(seen).toHaveLength(1);
    expect(seen[0].nowPlaying?.title).toBe('Metta Sutta');
    expect(seen[0].history[0].title).toBe('X');
  });

  it('a non-2xx answer changes nothing and logs nothing', async () => {
    const store = createRadioStore();
    const before = store.getState();
    fetchMock.mockResolvedValue(reply(503, fullDoc));
    await store.getState().fetchNowPlaying();
    expect(store.getState()).toBe(before);
    expect(logs.warn).not.toHaveBeenCalled();
    expect(logs.error).not.toHaveBeenCalled();
  });

  it.each<[string, () => Promise<FakeResponse>]>([
    ['a body that is not JSON', async () => reply(200, '<html>busy</html>')],
    ['a song_history that is not a list', async () => reply(200, { ...fullDoc, song_history: { 0: {} } })],
    ['a document that is null', async () => reply(200, 'null')],
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch'))],
  ])('%s keeps the previous answer and warns', async (_, answer) => {
    fetchMock.mockResolvedValueOnce(reply(200, fullDoc));
    const store = createRadioStore();
    await store.getState().fetchNowPlaying();
    const before = store.getState();
    fetchMock.mockImplementationOnce(answer);
    await store.getState().fetchNowPlaying();
    expect(store.getState()).toBe(before);
    expect(logs.warn).toHaveBeenCalledWith('Now playing fetch failed:', expect.anything());
  });
});

describe('now-playing poll', () => {
  it.each<[string, object, number]>([
    ['no period configured', {}, 15000],
    ['period 0', { nowPlayingInterval: 0 }, 15000],
    ['a configured period', { nowPlayingInterval: 5000 }, 5000],
  ])('with %s polls every %s ms', (_, app, period) => {
    configStore.setState({ app });
    started();
    fetchMock.mockClear();
    vi.advanceTimersByTime(period - 1);
    expect(fetchMock).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fetchMock).toHaveBeenCalled();
  });

  it('reads the address at each poll but the period only at the start', () => {
    started();
    configStore.setState({ api: { nowPlaying: 'http://radio.test/np' }, app: { nowPlayingInterval: 30000 } });
    vi.advanceTimersByTime(15000);
    expect(fetchMock.mock.calls).toEqual([[builtInNowPlayingUrl()], ['http://radio.test/np']]);
  });
});

describe('sleep timer', () => {
  it('counts down each second and pauses at the end', () => {
    const { s, audio } = started();
    s().play();
    audio.emit('playing');
    s().setSleepTimer(1);
    expect(s().sleepTimer).toEqual({ active: true, endTime: Date.now() + 60000, remainingSeconds: 60 });
    vi.advanceTimersByTime(1000);
    expect(s().sleepTimer.remainingSeconds).toBe(59);
    vi.advanceTimersByTime(58000);
    expect(s().sleepTimer.remainingSeconds).toBe(1);
    expect(s().isPlaying).toBe(true);
    vi.advanceTimersByTime(1000);
    expect(s().sleepTimer).toEqual({ active: false, endTime: null, remainingSeconds: 0 });
    expect(s().isPlaying).toBe(false);
    expect(audio.src).toBe('');
  });

  it('a second timer replaces the first, with a single tick', () => {
    const { store, s } = started();
    s().setSleepTimer(30);
    vi.advanceTimersByTime(500);
    s().setSleepTimer(2);
    const changes = vi.fn();
    store.subscribe(changes);
    vi.advanceTimersByTime(1000);
    expect(changes).toHaveBeenCalledOnce();
    expect(s().sleepTimer.remainingSeconds).toBe(119);
  });

  it('cancel stops the countdown and leaves playback alone', () => {
    const { s, audio } = started();
    s().play();
    audio.emit('playing');
    s().setSleepTimer(1);
    s().cancelSleepTimer();
    vi.advanceTimersByTime(120000);
    expect(s().sleepTimer).toEqual({ active: false, endTime: null, remainingSeconds: 0 });
    expect(s().isPlaying).toBe(true);
  });

  it('a tick without an active timer changes nothing', () => {
    const store = createRadioStore();
    const before = store.getState();
    before.updateSleepTimer();
    expect(store.getState()).toBe(before);
  });
});

describe('do not disturb', () => {
  it('toggleDnd flips the flag and nothing else', () => {
    const store = createRadioStore();
    const before = store.getState();
    before.toggleDnd();
    expect(store.getState()).toEqual({ ...before, dndMode: true });
    store.getState().toggleDnd();
    expect(store.getState().dndMode).toBe(false);
  });
});

describe('spectrum', () => {
  it('is none before the first play', () => {
    expect(started().s().getFrequencyData()).toBeNull();
  });

  it('reads the analyser while playing and keeps the last values after pause', () => {
    useWebAudio();
    const { s, audio } = started();
    s().play();
    const array = s().frequencyData;
    expect(s().getFrequencyData()).toEqual(new Uint8Array(128)); // not playing yet
    audio.emit('playing');
    const data = s().getFrequencyData();
    expect(data).toBe(array);
    expect(Array.from(data!)).toEqual(Array.from({ length: 128 }, (_, i) => (i * 2) % 256));

    const last = Array.from(data!);
    s().pause();
    const analyser = FakeAudioContext.created[0].analyser;
    analyser.getByteFrequencyData.mockClear();
    expect(Array.from(s().getFrequencyData()!)).toEqual(last);
    expect(analyser.getByteFrequencyData).not.toHaveBeenCalled();
  });

  it('without an analyser, while playing, is synthetic and within 30..224', () => {
    const { s, audio } = started();
    s().play();
    audio.emit('playing');
    const data = s().getFrequencyData()!;
    expect(data).toHaveLength(128);
    expect(data).toBe(s().frequencyData);
    expect(Math.min(...data)).toBeGreaterThanOrEqual(30);
    expect(Math.max(...data)).toBeLessThanOrEqual(224);
  });

  it('the synthetic spectrum stays within 30..224 and the middle runs higher than the edges', () => {
    const data = new Uint8Array(128);
    let low = 255;
    let high = 0;
    let edges = 0;
    let middle = 0;
    for (let k = 0; k < 2000; k++) {
      fillSyntheticSpectrum(data, 1773307357 + k * 0.137);
      low = Math.min(low, ...data);
      high = Math.max(high, ...data);
      for (let i = 0; i < 8; i++) edges += data[i] + data[127 - i];
      for (let i = 56; i < 72; i++) middle += data[i];
    }
    expect(low).toBeGreaterThanOrEqual(30);
    expect(high).toBeLessThanOrEqual(224);
    expect(middle).toBeGreaterThan(edges * 1.1);
  });

  it.each([0, 12.5, 1773307357.123])('the synthetic spectrum at t = %s follows the formula', (t) => {
    const data = new Uint8Array(64);
    fillSyntheticSpectrum(data, t);
    const expected = Array.from({ length: 64 }, (_, n) => {
      const r = n / 64;
      const level =
        (Math.sin(2 * t + 6 * r) * 0.4 +
          Math.sin(3 * t + 4 * r) * 0.3 +
          Math.sin(1.5 * t + 8 * r) * 0.2 +
          Math.sin((17 * n + 100 * t) % 360) * 0.15) *
          0.5 +
        0.5;
      return Math.floor((level * 180 + 40) * (1 - Math.abs(r - 0.5) * 0.3));
    });
    expect(Array.from(data)).toEqual(expected);
  });
});

describe('spectrum relay to the mini player', () => {
  function withBridge(broadcastFreqData: (json: string) => Promise<boolean> | void) {
    window.electronAPI = { broadcastFreqData };
  }

  /** A playing engine with a 128-value spectrum; nobody has asked for it yet. */
  function playing(send: (json: string) => Promise<boolean> | void) {
    useWebAudio();
    withBridge(send);
    const engine = started();
    engine.s().play();
    engine.audio.emit('playing');
    return engine;
  }

  it('relays nothing and asks for no frames until a mini player asks, then its JSON text each frame', () => {
    const send = vi.fn();
    const { s } = playing(send);
    expect(frames).toHaveLength(0);
    vi.advanceTimersByTime(1000);
    expect(send).not.toHaveBeenCalled();

    s().relaySpectrum();
    expect(frames).toHaveLength(1);
    runFrame();
    const text = send.mock.lastCall![0] as string;
    expect(text).toBe(JSON.stringify(Array.from({ length: 128 }, (_, i) => (i * 2) % 256)));
    expect(text).toMatch(/^\[0,2,4,/);
    expect(frames).toHaveLength(1);
  });

  it('sends nothing while there is no spectrum yet', () => {
    const send = vi.fn();
    withBridge(send);
    const { s } = started();
    s().relaySpectrum();
    runFrame();
    expect(send).not.toHaveBeenCalled();
    expect(frames).toHaveLength(1);
  });

  it('stops once the host answers that nobody listens, until a mini player asks again', async () => {
    const send = vi.fn(() => Promise.resolve(false));
    const { s } = playing(send);
    s().relaySpectrum();
    runFrame();
    await flush();
    // the frame asked for before the answer ends itself
    while (frames.length) runFrame();
    vi.advanceTimersByTime(1000);
    expect(send).toHaveBeenCalledTimes(1);

    send.mockImplementation(() => Promise.resolve(true));
    s().relaySpectrum();
    runFrame();
    await flush();
    runFrame();
    expect(send).toHaveBeenCalledTimes(3);
    expect(frames).toHaveLength(1);
  });

  it('an answer to a relay sent before the latest ask does not stop it', async () => {
    let answer!: (heard: boolean) => void;
    const send = vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve)));
    const { s } = playing(send);
    s().relaySpectrum();
    runFrame(); // sent before the mini player listened
    s().relaySpectrum(); // the mini player, now listening, asks
    answer(false);
    await flush();
    runFrame();
    expect(send).toHaveBeenCalledTimes(2);
    expect(frames).toHaveLength(1);
  });

  it.each([
    { answer: 'true', send: () => Promise.resolve(true) },
    { answer: 'nothing', send: () => undefined },
    { answer: 'a failure', send: () => Promise.reject(new Error('host gone')) },
    {
      answer: 'a throw',
      send: () => {
        throw new Error('host gone');
      },
    },
  ])('goes on relaying on $answer', async ({ send }) => {
    const spy = vi.fn(send);
    const { s } = playing(spy);
    s().relaySpectrum();
    for (let i = 0; i < 3; i++) {
      expect(() => runFrame()).not.toThrow();
      await flush();
    }
    expect(spy).toHaveBeenCalledTimes(3);
    expect(frames).toHaveLength(1);
  });

  it('keeps running without a bridge, and after cleanup sends nothing', () => {
    const send = vi.fn();
    const { s } = playing(send);
    s().relaySpectrum();
    delete window.electronAPI;
    expect(() => runFrame()).not.toThrow();
    expect(frames).toHaveLength(1);
    withBridge(send);
    s().cleanup();
    runFrame();
    expect(send).not.toHaveBeenCalled();
  });
});

describe('spectrum relay while the page is not shown', () => {
  // A hidden view gets no animation frames at all, and a covered one asks
  // for none: the relay must keep feeding the mini player from a timer.
  let send: ReturnType<typeof vi.fn<(json: string) => void>>;

  function setVisibility(state: 'visible' | 'hidden') {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
    document.dispatchEvent(new Event('visibilitychange'));
  }

  afterEach(() => setWindowCovered(false));

  /** A playing engine relaying a 128-value spectrum to a mini player; its first frame has run. */
  function relaying() {
    useWebAudio();
    send = vi.fn();
    window.electronAPI = { broadcastFreqData: send };
    const engine = started();
    engine.s().play();
    engine.audio.emit('playing');
    engine.s().relaySpectrum();
    runFrame();
    send.mockClear();
    return engine;
  }

  it.each([
    { way: 'hidden', hide: () => setVisibility('hidden'), show: () => setVisibility('visible') },
    { way: 'covered', hide: () => setWindowCovered(true), show: () => setWindowCovered(false) },
  ])('switches from animation frames to a 60 Hz page timer while $way and back, never both', ({ hide, show }) => {
    relaying();
    hide();
    // The frame already asked for (if it still comes) neither relays nor asks again.
    runFrame();
    expect(send).not.toHaveBeenCalled();
    expect(frames).toHaveLength(0);
    vi.advanceTimersByTime(1000);
    // about one relay per display frame (the timer may round its period)
    expect(send.mock.calls.length).toBeGreaterThanOrEqual(59);
    expect(send.mock.calls.length).toBeLessThanOrEqual(63);
    expect(send.mock.lastCall![0]).toMatch(/^\[0,2,4,/);

    show();
    send.mockClear();
    vi.advanceTimersByTime(1000);
    expect(send).not.toHaveBeenCalled();
    expect(frames).toHaveLength(1);
    runFrame();
    expect(send).toHaveBeenCalledTimes(1);
    expect(frames).toHaveLength(1);
  });

  it('relays nothing while hidden without a mini player, and from the timer at once when one asks', () => {
    useWebAudio();
    send = vi.fn();
    window.electronAPI = { broadcastFreqData: send };
    const { s, audio } = started();
    s().play();
    audio.emit('playing');
    setVisibility('hidden');
    vi.advanceTimersByTime(1000);
    expect(send).not.toHaveBeenCalled();

    s().relaySpectrum();
    vi.advanceTimersByTime(100);
    expect(send.mock.calls.length).toBeGreaterThanOrEqual(5);
    expect(frames).toHaveLength(0);
  });

  it('quick hide and show keep a single frame chain', () => {
    relaying();
    for (const state of ['hidden', 'visible', 'hidden', 'visible'] as const) setVisibility(state);
    const queued = frames.length;
    expect(queued).toBeGreaterThan(1);
    for (let i = 0; i < queued; i++) runFrame();
    // every stale callback ended itself; the live one relayed once and asked again
    expect(send).toHaveBeenCalledTimes(1);
    expect(frames).toHaveLength(1);
    vi.advanceTimersByTime(1000);
    expect(send).toHaveBeenCalledTimes(1);
  });

  it('an engine started while hidden relays from the timer once a mini player asks', () => {
    setVisibility('hidden');
    send = vi.fn();
    window.electronAPI = { broadcastFreqData: send };
    useWebAudio();
    const { s, audio } = started();
    expect(frames).toHaveLength(0);
    s().relaySpectrum();
    s().play();
    audio.emit('playing');
    vi.advanceTimersByTime(100);
    expect(send.mock.calls.length).toBeGreaterThanOrEqual(5);
    expect(frames).toHaveLength(0);
  });

  it('cleanup stops the timer and the frames, and later visibility changes start nothing', () => {
    const { s } = relaying();
    setVisibility('hidden');
    s().cleanup();
    vi.advanceTimersByTime(1000);
    setVisibility('visible');
    const queued = frames.length; // asked for before the cleanup
    for (let i = 0; i < queued; i++) runFrame();
    expect(frames).toHaveLength(0);
    setVisibility('hidden');
    vi.advanceTimersByTime(1000);
    expect(send).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('a start that receives nothing', () => {
  // A server that sends its headers and then nothing leaves the element
  // waiting for ever; a start that has received nothing for 30 s has failed,
  // and the stream is tried again with a fresh address.
  const STOPPED = { isPlaying: false, isLoading: false, isBuffering: false, isReconnecting: false };

  it.each<[string, (e: ReturnType<typeof started>) => void, Partial<RadioState>, number]>([
    ['nothing arrives', () => {}, { ...STOPPED, isReconnecting: true, error: null }, 2],
    ['the stream starts playing', ({ audio }) => audio.emit('playing'), { ...STOPPED, isPlaying: true, error: null }, 1],
    ['the listener pauses', ({ s }) => s().pause(), { ...STOPPED, error: null }, 1],
  ])('%s', (_, during, expected, requests) => {
    const e = started();
    e.s().play();
    e.audio.emit('waiting');
    vi.advanceTimersByTime(10_000);
    during(e);
    vi.advanceTimersByTime(25_000);
    expect(e.s()).toMatchObject(expected);
    expect(e.audio.load).toHaveBeenCalledTimes(requests);
  });

  it('data still arriving pushes the deadline back; a newer start has its own', () => {
    const { s, audio } = started();
    s().play();
    for (let i = 0; i < 5; i++) {
      vi.advanceTimersByTime(20_000);
      audio.emit('progress');
    }
    expect(s().isLoading).toBe(true);
    expect(audio.load).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(30_000);
    expect(s()).toMatchObject({ ...STOPPED, isReconnecting: true, error: null });
    vi.advanceTimersByTime(1); // the first attempt comes at once
    expect(audio.load).toHaveBeenCalledTimes(2);

    s().play();
    vi.advanceTimersByTime(20_000);
    s().pause();
    s().play(); // the first start's deadline must not end this one early
    vi.advanceTimersByTime(20_000);
    expect(s().isLoading).toBe(true);
    vi.advanceTimersByTime(10_000);
    expect(s().isLoading).toBe(false);
  });
});

describe('bringing the stream back', () => {
  const STREAM = builtInStreamUrl();
  const MINUTES_5 = 5 * 60 * 1000;

  /** An engine whose stream plays. */
  function playingEngine() {
    const e = started();
    e.s().play();
    e.audio.emit('playing');
    return e;
  }

  /**
   * Milliseconds until the engine sets a stream address beyond the first
   * `before` ones (0: it already has), advancing the clock 1 ms at a time for
   * the first second and 50 ms at a time after; null when none comes within
   * `maxMs`. An attempt made "at once" comes within 1 ms of fake time.
   */
  function nextRequest(audio: FakeAudio, maxMs: number, before = audio.sources.length): number | null {
    let waited = 0;
    for (;;) {
      if (audio.sources.length > before) return waited;
      if (waited >= maxMs) return null;
      const step = waited < 1000 ? 1 : 50;
      vi.advanceTimersByTime(step);
      waited += step;
    }
  }

  type Engine = ReturnType<typeof started>;
  type From = 'stopped' | 'playing' | 'waiting to reconnect';
  function from(situation: From): Engine {
    if (situation === 'stopped') return started();
    const e = playingEngine();
    if (situation === 'waiting to reconnect') {
      e.audio.fail(2); // the drop: the first attempt comes at once ...
      vi.advanceTimersByTime(1);
      e.audio.fail(2); // ... and fails: the next one waits a second
      vi.advanceTimersByTime(100);
    }
    return e;
  }

  const STOPPED = { isPlaying: false, isLoading: false, isBuffering: false, isReconnecting: false, error: null };
  const RECONNECTING = { ...STOPPED, isReconnecting: true };

  // What each event does to the listener's wish for sound: the state right
  // after it, when (if at all) a new stream request follows, and whether a
  // later failure of the stream is still brought back.
  it.each<{ event: string; from: From; act: (e: Engine) => void; after: Partial<RadioState>; request: [number, number] | null; wants: boolean }>([
    { event: 'play', from: 'stopped', act: ({ s }) => s().play(), after: { ...STOPPED, isLoading: true }, request: [0, 0], wants: true },
    { event: 'pause', from: 'playing', act: ({ s }) => s().pause(), after: STOPPED, request: null, wants: false },
    { event: 'pause', from: 'waiting to reconnect', act: ({ s }) => s().togglePlay(), after: STOPPED, request: null, wants: false },
    {
      event: 'sleep stop',
      from: 'playing',
      act: ({ s }) => {
        s().setSleepTimer(1);
        vi.advanceTimersByTime(60_000);
      },
      after: STOPPED,
      request: null,
      wants: false,
    },
    { event: 'quit', from: 'waiting to reconnect', act: ({ s }) => s().cleanup(), after: STOPPED, request: null, wants: false },
    { event: 'error', from: 'playing', act: ({ audio }) => audio.fail(2), after: RECONNECTING, request: [0, 1], wants: true },
    { event: 'ended', from: 'playing', act: ({ audio }) => audio.emit('ended'), after: RECONNECTING, request: [0, 1], wants: true },
    // The element knows where the stream ends as soon as the connection closes, while it still plays what it holds.
    { event: 'the input ends', from: 'playing', act: ({ audio }) => audio.endInput(), after: { isPlaying: true }, request: [1, 251], wants: true },
    { event: 'stall', from: 'playing', act: ({ audio }) => audio.hold(), after: { isPlaying: true }, request: [9750, 10_050], wants: true },
    { event: 'online', from: 'waiting to reconnect', act: ({ s }) => s().reconnectNow('network'), after: RECONNECTING, request: [0, 0], wants: true },
    { event: 'resume', from: 'waiting to reconnect', act: ({ s }) => s().reconnectNow('resume'), after: RECONNECTING, request: [0, 0], wants: true },
    { event: 'online', from: 'playing', act: ({ s }) => s().reconnectNow('network'), after: { isPlaying: true }, request: null, wants: true },
    { event: 'resume', from: 'stopped', act: ({ s }) => s().reconnectNow('resume'), after: STOPPED, request: null, wants: false },
    // Paused by the desktop's media controls: the listener's pause.
    { event: 'media controls pause', from: 'playing', act: ({ audio }) => audio.pause(), after: { isPlaying: false, isReconnecting: false }, request: null, wants: false },
  ])('$event while $from', ({ from: situation, act, after, request, wants }) => {
    const e = from(situation);
    const before = e.audio.sources.length;
    act(e);
    expect(e.s()).toMatchObject(after);
    // (in "waiting to reconnect" the next attempt of the back-off is due 900 ms from here)
    const waited = nextRequest(e.audio, request ? request[1] : 850, before);
    if (request) {
      expect(waited).not.toBeNull();
      expect(waited).toBeGreaterThanOrEqual(request[0]);
      expect(waited).toBeLessThanOrEqual(request[1]);
      expect(e.audio.src).toMatch(new RegExp(`^${STREAM}\\?ts=\\d+$`));
    } else {
      expect(waited).toBeNull();
    }

    // Does a failure of the stream now bring it back?
    e.audio.fail(2);
    const again = nextRequest(e.audio, MINUTES_5);
    if (wants) {
      expect(e.s().isReconnecting).toBe(true);
      expect(again).not.toBeNull();
      expect(again).toBeLessThanOrEqual(2400); // the round's next wait: at most 2 s + 20 %
    } else {
      expect(e.s()).toMatchObject({ isReconnecting: false, isPlaying: false });
      expect(again).toBeNull();
    }
  });

  it('tries at once, then after 1, 2, 4, 8, 15, 30, 30, … s with fresh addresses, and stops after five minutes', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5); // no jitter: the schedule as it stands
    const { s, audio } = playingEngine();
    const t0 = Date.now();
    audio.fail(2);
    const times: number[] = [];
    const states: Partial<RadioState>[] = [];
    let seen = audio.sources.length;
    while (Date.now() - t0 < 2 * MINUTES_5) {
      vi.advanceTimersToNextTimer();
      if (audio.sources.length > seen) {
        seen = audio.sources.length;
        times.push(Date.now() - t0);
        const { isPlaying, isLoading, isReconnecting, error } = s();
        states.push({ isPlaying, isLoading, isReconnecting, error });
        audio.fail(2); // each attempt fails as soon as it starts
      }
    }
    expect(times).toEqual([
      0, 1000, 3000, 7000, 15_000, 30_000, 60_000, 90_000, 120_000, 150_000, 180_000, 210_000, 240_000, 270_000, 300_000,
    ]);
    expect(new Set(audio.sources.slice(1)).size).toBe(times.length);
    expect(new Set(states.map((x) => JSON.stringify(x)))).toEqual(
      new Set([JSON.stringify({ isPlaying: false, isLoading: false, isReconnecting: true, error: null })]),
    );
    expect(s()).toMatchObject({ ...STOPPED, error: STREAM_FAILED });
    expect(audio.src).toBe('');
    expect(logs.warn).toHaveBeenCalledWith(expect.stringContaining('[Radio] The stream did not come back'));
  });

  it('a round lasts what the host sets for tests', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    window.__SUNAVELLA_RECONNECT__ = { limitSeconds: 12 };
    try {
      const { s, audio } = playingEngine();
      const t0 = Date.now();
      audio.fail(2);
      const times: number[] = [];
      let seen = audio.sources.length;
      while (Date.now() - t0 < 60_000) {
        vi.advanceTimersToNextTimer();
        if (audio.sources.length > seen) {
          seen = audio.sources.length;
          times.push(Date.now() - t0);
          audio.fail(2);
        }
      }
      // The last attempt is made when the time is up, never later.
      expect(times).toEqual([0, 1000, 3000, 7000, 12_000]);
      expect(s()).toMatchObject({ ...STOPPED, error: STREAM_FAILED });
    } finally {
      delete window.__SUNAVELLA_RECONNECT__;
    }
  });

  it('a stream that runs out (the element pauses, then reports ended) shows no stopped look on the way', () => {
    const { store, s, audio } = playingEngine();
    const looks: string[] = [];
    store.subscribe((st) => looks.push(st.isPlaying ? 'playing' : st.isReconnecting ? 'reconnecting' : st.isLoading ? 'loading' : 'stopped'));
    audio.hold();
    audio.ended = true;
    audio.paused = true;
    audio.emit('pause');
    audio.emit('ended');
    expect(s()).toMatchObject(RECONNECTING);
    expect(looks).not.toContain('stopped');
    expect(nextRequest(audio, 10)).toBe(1);
  });

  it.each([
    // The server stops sending: the element plays on from what it holds and
    // waits for more; the 10 s count from its last data, not from the end of its buffer.
    ['no data arrives while it plays what it holds', 0, [9750, 10_050] as [number, number]],
    // A slow connection: the element waits with little in hand, but data keeps coming.
    ['data still trickles in', 350, null],
  ])('fetching with little in hand: %s', (_, progressEveryMs, request) => {
    const { audio } = playingEngine();
    vi.advanceTimersByTime(5000);
    audio.networkState = 2;
    audio.readyState = 3;
    audio.emit('progress');
    const trickle = progressEveryMs ? setInterval(() => audio.emit('progress'), progressEveryMs) : null;
    setTimeout(() => audio.hold(), 4000); // the buffer runs dry after 4 s
    const waited = nextRequest(audio, 30_000);
    if (trickle) clearInterval(trickle);
    if (request) {
      expect(waited).toBeGreaterThanOrEqual(request[0]);
      expect(waited).toBeLessThanOrEqual(request[1]);
    } else {
      expect(waited).toBeNull();
    }
  });

  it('an element that fetches with plenty in hand and no progress events plays on', () => {
    const { s, audio } = playingEngine();
    audio.networkState = 2;
    audio.readyState = 4;
    expect(nextRequest(audio, 30_000)).toBeNull();
    expect(s().isPlaying).toBe(true);
  });

  it('a stream whose server gives its length is not taken for a closed connection', () => {
    const { s, audio } = started();
    s().play();
    audio.duration = 3600;
    audio.emit('playing');
    expect(nextRequest(audio, 20_000)).toBeNull();
    expect(s()).toMatchObject({ isPlaying: true, isReconnecting: false });
    audio.endInput(); // its length changes: still not an end of a live stream
    expect(nextRequest(audio, 1000)).toBeNull();
  });

  it('a refused play request and the media error of the same attempt are one failure', async () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const { s, audio } = playingEngine();
    audio.playOutcome = () => Promise.reject(new DOMException('The operation is not supported.', 'NotSupportedError'));
    audio.fail(2);
    await vi.advanceTimersByTimeAsync(1); // attempt 1: refused and failed
    audio.fail(4);
    await flush();
    expect(s()).toMatchObject(RECONNECTING);
    const wait = nextRequest(audio, 5000);
    expect(wait).toBeGreaterThanOrEqual(990); // attempt 2 after one second, not three
    expect(wait).toBeLessThanOrEqual(1000);
  });

  it('a play request the platform refuses stops at once: no attempt can help', async () => {
    const { s, audio } = playingEngine();
    audio.playOutcome = () => Promise.reject(new DOMException('not allowed', 'NotAllowedError'));
    audio.fail(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(s()).toMatchObject({ ...STOPPED, error: PLAY_FAILED });
    expect(nextRequest(audio, MINUTES_5)).toBeNull();
  });

  it('an attempt that receives nothing for 30 s is one failed attempt', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const { s, audio } = playingEngine();
    audio.fail(2);
    expect(nextRequest(audio, 10)).toBe(1);
    expect(nextRequest(audio, 40_000)).toBe(31_000); // its 30 s, then the wait of one second
    expect(s()).toMatchObject(RECONNECTING);
  });

  it('reconnectNow leaves an attempt of less than a second alone and replaces an older one', () => {
    const { audio, s } = playingEngine();
    audio.fail(2);
    vi.advanceTimersByTime(1); // attempt 1 is under way
    const count = audio.sources.length;
    vi.advanceTimersByTime(500);
    s().reconnectNow('network');
    expect(audio.sources).toHaveLength(count);
    vi.advanceTimersByTime(600);
    s().reconnectNow('network');
    expect(audio.sources).toHaveLength(count + 1);
    expect(logs.info).toHaveBeenCalledWith('[Radio] Trying again at once:', 'network');
  });

  it.each([
    ['a stream back for 10 s: a new drop is tried at once', 10_000, 1],
    ['a stream back for 3 s: the round goes on, the next attempt waits', 3000, 1000],
  ])('%s', (_, playedMs, wait) => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const { s, audio } = playingEngine();
    audio.fail(2);
    expect(nextRequest(audio, 10)).toBe(1);
    audio.emit('playing');
    expect(s()).toMatchObject({ isPlaying: true, isReconnecting: false, error: null });
    vi.advanceTimersByTime(playedMs);
    audio.fail(2);
    expect(s()).toMatchObject(RECONNECTING);
    expect(nextRequest(audio, 5000)).toBe(wait);
  });

  it('a play during a reconnect starts afresh: the loading look, and a new round after a drop', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const e = from('waiting to reconnect');
    e.s().play();
    expect(e.s()).toMatchObject({ ...STOPPED, isLoading: true });
    e.audio.fail(2);
    expect(nextRequest(e.audio, 10)).toBe(1);
  });
});

describe('cleanup', () => {
  it('stops the timers, the stream and the graph but keeps the element and the player fields', () => {
    useWebAudio();
    const { s, audio } = started();
    s().setVolume(0.4);
    s().play();
    audio.emit('playing');
    s().setSleepTimer(5);
    const ctx = FakeAudioContext.created[0];
    ctx.close.mockReturnValue(Promise.reject(new Error('already closed')));
    const timerBefore = s().sleepTimer;

    s().cleanup();
    expect(ctx.close).toHaveBeenCalled();
    expect(audio.pause).toHaveBeenCalled();
    expect(audio.src).toBe('');
    expect(s()).toMatchObject({ audioContext: null, analyser: null, frequencyData: null, volume: 0.4 });
    expect(s().audioElement).toBe(audio);
    expect(s().sleepTimer).toBe(timerBefore);

    fetchMock.mockClear();
    vi.advanceTimersByTime(600000);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(s().sleepTimer).toBe(timerBefore);
  });
});

describe('in the mini-player window', () => {
  function miniEngine() {
    location.hash = '#/mini';
    const store = createRadioStore();
    const audio = new FakeAudio();
    const data = new Uint8Array([5, 6, 7]);
    // the player fields as the main window's broadcasts leave them
    store.setState({
      audioElement: audio as unknown as HTMLAudioElement,
      isPlaying: true,
      volume: 0.5,
      isMuted: false,
      frequencyData: data,
    });
    return { store, audio, data };
  }

  it('recognises the route', () => {
    location.hash = '#/mini';
    expect(isMiniWindow()).toBe(true);
    location.hash = '#/';
    expect(isMiniWindow()).toBe(false);
  });

  it.each<[string, (s: RadioState) => void]>([
    ['initAudio', (s) => s.initAudio()],
    ['play', (s) => s.play()],
    ['pause', (s) => s.pause()],
    ['setVolume', (s) => s.setVolume(0.1)],
    ['toggleMute', (s) => s.toggleMute()],
    ['cleanup', (s) => s.cleanup()],
  ])('%s changes nothing', (_, op) => {
    const { store, audio } = miniEngine();
    const before = store.getState();
    op(before);
    vi.advanceTimersByTime(1000);
    expect(store.getState()).toBe(before);
    expect(audio.volume).toBe(1);
    expect(audio.play).not.toHaveBeenCalled();
    expect(audio.pause).not.toHaveBeenCalled();
    expect(FakeAudio.created).toEqual([audio]);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(frames).toEqual([]);
    expect(localStorage.getItem('sunavella_volume')).toBeNull();
  });

  it('togglePlay relays the command to the main window', () => {
    const sendRadioCommand = vi.fn(() => Promise.resolve());
    window.electronAPI = { sendRadioCommand };
    const { store } = miniEngine();
    const before = store.getState();
    before.togglePlay();
    expect(sendRadioCommand.mock.calls).toEqual([['togglePlay']]);
    expect(store.getState()).toBe(before);
  });

  it.each<[string, () => void]>([
    ['no bridge', () => {}],
    ['a bridge without the operation', () => (window.electronAPI = {})],
    ['a bridge whose relay fails', () => (window.electronAPI = { sendRadioCommand: () => Promise.reject(new Error('x')) })],
  ])('togglePlay with %s does nothing and throws nothing', async (_, install) => {
    install();
    const { store } = miniEngine();
    const before = store.getState();
    expect(() => before.togglePlay()).not.toThrow();
    await flush();
    expect(store.getState()).toBe(before);
  });

  it('getFrequencyData returns the relayed spectrum as it is', () => {
    const { store, data } = miniEngine();
    expect(store.getState().getFrequencyData()).toBe(data);
    expect(Array.from(data)).toEqual([5, 6, 7]);
  });
});
