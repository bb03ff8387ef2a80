import { setMotionChoice } from './motion';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StoreApi } from 'zustand/vanilla';
import { createRadioStore, fillSyntheticSpectrum, isMiniWindow, type RadioState } from './radio';
import { configStore } from './remote-config';
import { builtInNowPlayingUrl, builtInStreamUrl } from './station';
import { setWindowCovered } from './page-shown';
import { HostAudio } from './host-audio';
import { connectHost } from './host';
import { createBridge, type ElectronAPI } from './bridge';

// ---- fixtures -------------------------------------------------------------

const STREAM_FAILED = 'Stream connection failed. Please try again.';
const PLAY_FAILED = 'Could not play stream. Check your connection.';

class FakeMediaError {
  constructor(readonly code: number) {}
}

/**
 * What a test does to the player of the stream and reads from it, the same
 * for the web view's media element and the host's player.
 */
interface Player {
  /** Every stream address the engine has started, in order. */
  readonly sources: string[];
  /** Whether a connection to the stream is open. */
  readonly open: boolean;
  /** The level heard. */
  readonly volume: number;
  /** The answer to the next play requests. */
  playOutcome: () => Promise<void>;
  /** The stream reports this. */
  emit(type: 'playing' | 'waiting' | 'canplay' | 'progress' | 'ended'): void;
  /** The stream fails with this media error code. */
  fail(code: number): void;
  /** No more data: the position stands still, the player still "playing". */
  hold(): void;
  /** The server has closed the stream and all of it has been heard. */
  runOut(): void;
}

/**
 * A media element that records what the engine asks of it; events are fired
 * by the test. Once it reports "playing" its position moves with the (fake)
 * monotonic clock, as a real player's does, until it waits, pauses, loads or
 * stalls: a step of the wall clock moves no stream on.
 */
class FakeAudio extends EventTarget implements Player {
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
  /** Fetching or playing: it has a source, or has not been paused. */
  get open() {
    return this.src !== '' || !this.paused;
  }
  getAttribute(name: string) {
    return name === 'src' ? this.srcAttribute : null;
  }
  get currentTime() {
    return this.flowingSince === null ? this.position : this.position + (performance.now() - this.flowingSince) / 1000;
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
      this.flowingSince ??= performance.now();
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
  /** At the end of its stream the element pauses, then reports "ended". */
  runOut() {
    this.hold();
    this.ended = true;
    this.paused = true;
    this.emit('pause');
    this.emit('ended');
  }
}

/** How often the host reports that more of the stream has been heard. */
const HOST_PROGRESS_MS = 200;

/**
 * The host's side of its player behind a bridge: it records the commands and
 * sends the reports the test asks for, of the stream it plays. Once it
 * reports "playing" the position moves with the (fake) monotonic clock, reported by
 * "progress" every 200 ms, until it waits, stalls, fails or stops. Like the
 * host it reports nothing of a stopped stream.
 */
class FakeHostPlayer implements Player {
  /** Every stream address the host was asked to play, in order. */
  sources: string[] = [];
  /** The stream it plays; null while stopped. */
  current: string | null = null;
  /** Levels received, in order. */
  levels: number[] = [];
  /** Fades asked for, in order: [level, seconds]. */
  fades: Array<[number, number]> = [];
  playOutcome: () => Promise<void> = () => Promise.resolve();
  private reportListeners: Array<(json: string) => void> = [];
  private spectrumListeners: Array<(json: string) => void> = [];
  private position = 0;
  private reported = 0;
  private flowingSince: number | null = null;
  private ticker: ReturnType<typeof setInterval> | null = null;

  readonly bridge = {
    hostPlayer: true,
    playStream: vi.fn((url: string) => {
      this.stop();
      this.current = url;
      this.sources.push(url);
      return this.playOutcome().catch((e: unknown) => {
        if (this.current === url) this.current = null;
        throw e;
      });
    }),
    stopStream: vi.fn(() => this.stop()),
    setStreamVolume: vi.fn((level: number) => void this.levels.push(level)),
    fadeStream: vi.fn((level: number, seconds: number) => void this.fades.push([level, seconds])),
    onStreamEvent: vi.fn((callback: (json: string) => void) => void this.reportListeners.push(callback)),
    offStreamEvents: vi.fn(() => void (this.reportListeners = [])),
    onStreamSpectrum: vi.fn((callback: (json: string) => void) => void this.spectrumListeners.push(callback)),
    offStreamSpectrum: vi.fn(() => void (this.spectrumListeners = [])),
    setStreamSpectrumRate: vi.fn((_rate: 'full' | 'half') => {}),
  } satisfies ElectronAPI;

  get open() {
    return this.current !== null;
  }
  /** The level last received; the host starts at full level. */
  get volume() {
    return this.levels.length ? this.levels[this.levels.length - 1] : 1;
  }
  /** Whether a page listens for the spectrum. */
  get spectrumHeard() {
    return this.spectrumListeners.length > 0;
  }
  private get heard() {
    return this.flowingSince === null ? this.position : this.position + (performance.now() - this.flowingSince) / 1000;
  }
  /** A report as the host sends it, of any address. */
  send(report: Record<string, unknown>) {
    const json = JSON.stringify(report);
    for (const listener of [...this.reportListeners]) listener(json);
  }
  /** A report of the stream it plays; nothing while stopped. */
  report(type: string, extra: Record<string, unknown> = {}) {
    if (this.current === null) return;
    this.reported = this.heard;
    this.send({ type, src: this.current, position: this.reported, ...extra });
  }
  sendSpectrum(values: number[]) {
    const json = JSON.stringify(values);
    for (const listener of [...this.spectrumListeners]) listener(json);
  }
  emit(type: 'playing' | 'waiting' | 'canplay' | 'progress' | 'ended') {
    if (type === 'playing' && this.current !== null && this.flowingSince === null) {
      this.flowingSince = performance.now();
      this.ticker = setInterval(() => {
        if (this.heard !== this.reported) this.report('progress');
      }, HOST_PROGRESS_MS);
    }
    if (type === 'waiting' || type === 'ended') this.hold();
    this.report(type);
  }
  fail(code: number) {
    this.hold();
    this.report('error', { code, message: 'stream failed' });
  }
  /** No more data: it reports where it stands, then the position stands still. */
  hold() {
    if (this.flowingSince === null) return;
    this.position = this.heard;
    this.flowingSince = null;
    if (this.ticker !== null) clearInterval(this.ticker);
    this.ticker = null;
    if (this.position !== this.reported) this.report('progress');
  }
  runOut() {
    this.emit('ended');
  }
  private stop() {
    this.hold();
    this.current = null;
    this.position = 0;
    this.reported = 0;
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

/** A gain whose automation is recorded, as [method, value, time]. */
class FakeGain {
  connect = vi.fn();
  automation: Array<[string, number, number?]> = [];
  gain = {
    value: 1,
    cancelScheduledValues: vi.fn((time: number) => void this.automation.push(['cancel', time])),
    setValueAtTime: vi.fn((value: number, time: number) => void this.automation.push(['set', value, time])),
    linearRampToValueAtTime: vi.fn((value: number, time: number) => void this.automation.push(['ramp', value, time])),
  };
}

class FakeAudioContext {
  static created: FakeAudioContext[] = [];
  state = 'suspended';
  currentTime = 100;
  gainNode = new FakeGain();
  createGain = vi.fn(() => this.gainNode);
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

// Engines of the current test, cleaned up after it: a live one would go on
// listening for the window's cover in the next test.
let engines: StoreApi<RadioState>[] = [];

/** The player a test drives: the web view's media element, or the host's player behind a bridge. */
interface Rig<P extends Player> {
  name: string;
  /** Puts the player in place before an engine starts. */
  install(): void;
  player(store: StoreApi<RadioState>): P;
}

const WEB: Rig<FakeAudio> = {
  name: "the web view's media element",
  install() {},
  player: audioOf,
};

let hostPlayer: FakeHostPlayer;
const HOST: Rig<FakeHostPlayer> = {
  name: "the host's player",
  install() {
    hostPlayer = new FakeHostPlayer();
    window.electronAPI = hostPlayer.bridge;
  },
  player: () => hostPlayer,
};

/** Both players, for the behaviour they share: [name, rig]. */
const RIGS: Array<[string, Rig<Player>]> = [WEB, HOST].map((rig) => [rig.name, rig]);

/** The stream address the engine started last. */
function lastSource(player: Player): string | undefined {
  return player.sources[player.sources.length - 1];
}

function startedWith<P extends Player>(rig: Rig<P>) {
  rig.install();
  const store = createRadioStore();
  engines.push(store);
  store.getState().initAudio();
  return { store, s: () => store.getState(), audio: rig.player(store) };
}

/** An engine after initAudio, with the web view's media element. */
function started() {
  return startedWith(WEB);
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
});

describe.each(RIGS)('the stored volume, with %s', (_, rig) => {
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
    const { s, audio } = startedWith(rig);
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
    const { s, audio } = startedWith(rig);
    expect([audio.volume, s().volume]).toEqual([0.7, 0.7]);
  });
});

describe.each(RIGS)('player states through the events of %s', (_, rig) => {
  type Step = 'play' | 'pause' | 'playing' | 'waiting' | 'canplay' | 'mediaPause' | 'streamFails';
  type Fields = Pick<RadioState, 'isLoading' | 'isPlaying' | 'isBuffering' | 'isReconnecting' | 'error'>;
  const stopped: Fields = { isLoading: false, isPlaying: false, isBuffering: false, isReconnecting: false, error: null };
  const starting: Fields = { ...stopped, isLoading: true };
  const playing: Fields = { ...stopped, isPlaying: true };
  // A failing stream is brought back while the listener wants sound; no failure text meanwhile.
  const reconnecting: Fields = { ...stopped, isReconnecting: true };

  function run(steps: Step[]) {
    const { store, s, audio } = startedWith(rig);
    for (const step of steps) {
      if (step === 'play' || step === 'pause') s()[step]();
      else if (step === 'mediaPause') (audio as FakeAudio).emit('pause');
      else if (step === 'streamFails') audio.fail(2);
      else audio.emit(step);
    }
    return store;
  }

  // The host's player never pauses by itself.
  const rows: Array<[string, Step[], Fields]> = [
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
  ];
  it.each(rig === WEB ? rows : rows.filter(([, steps]) => !steps.includes('mediaPause')))('%s', (_, steps, expected) => {
    expect(run(steps).getState()).toMatchObject(expected);
  });

  it('a play request overtaken by a new start does not end that start', async () => {
    const { s, audio } = startedWith(rig);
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

describe('a play request the web view refuses', () => {
  it('logs and returns to Stopped', async () => {
    const { s, audio } = started();
    const refusal = new DOMException('not allowed', 'NotAllowedError');
    audio.playOutcome = () => Promise.reject(refusal);
    s().play();
    expect(s().isLoading).toBe(true);
    await flush();
    expect(logs.error).toHaveBeenCalledWith('Play error:', refusal);
    expect(s()).toMatchObject({ isLoading: false, isPlaying: false, error: PLAY_FAILED });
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

describe("play with the web view's media element", () => {
  it('builds the audio graph on the first play only and resumes a suspended context', () => {
    useWebAudio();
    const { s, audio } = started();
    s().play();
    const [ctx] = FakeAudioContext.created;
    expect(ctx.analyser).toMatchObject({ fftSize: 256, smoothingTimeConstant: 0.8 });
    expect(ctx.createMediaElementSource).toHaveBeenCalledWith(audio);
    expect(ctx.source.connect).toHaveBeenCalledWith(ctx.analyser);
    // Through the sleep timer's fade gain to the speakers.
    expect(ctx.analyser.connect).toHaveBeenCalledWith(ctx.gainNode);
    expect(ctx.gainNode.connect).toHaveBeenCalledWith(ctx.destination);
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

  it('loads the element before it plays it', () => {
    const { s, audio } = started();
    s().play();
    expect(audio.src).toBe(`${builtInStreamUrl()}?ts=${Date.now()}`);
    expect(audio.load.mock.invocationCallOrder[0]).toBeLessThan(audio.play.mock.invocationCallOrder[0]);
  });
});

describe.each(RIGS)('play, with %s', (_, rig) => {
  it('logs the address and starts it with a fresh ts query', () => {
    const { s, audio } = startedWith(rig);
    s().play();
    expect(logs.info).toHaveBeenCalledWith('[Radio] Playing stream:', builtInStreamUrl());
    expect(audio.sources).toEqual([`${builtInStreamUrl()}?ts=${Date.now()}`]);
  });

  it('appends ts even to an address that already has a query', () => {
    configStore.setState({ stream: { primary: 'http://radio.test/live.mp3?type=http' } });
    const { s, audio } = startedWith(rig);
    s().play();
    expect(lastSource(audio)).toBe(`http://radio.test/live.mp3?type=http?ts=${Date.now()}`);
  });

  it('reads the stream address at every play', () => {
    const { s, audio } = startedWith(rig);
    const addressOfNextPlay = () => {
      s().play();
      const src = lastSource(audio)!;
      return src.slice(0, src.indexOf('?ts='));
    };
    expect(addressOfNextPlay()).toBe(builtInStreamUrl());
    configStore.setState({ stream: { primary: 'http://radio.test/a.mp3' } });
    expect(addressOfNextPlay()).toBe('http://radio.test/a.mp3');
    configStore.setState({ stream: {} });
    expect(addressOfNextPlay()).toBe(builtInStreamUrl());
  });

  it('before initAudio it creates the player and starts 150 ms later', () => {
    rig.install();
    const store = createRadioStore();
    engines.push(store);
    store.getState().play();
    const audio = rig.player(store);
    expect(store.getState().audioElement).not.toBeNull();
    vi.advanceTimersByTime(149);
    expect(audio.sources).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(audio.sources).toHaveLength(1);
    expect(audio.open).toBe(true);
    expect(store.getState().isLoading).toBe(true);
  });
});

describe.each(RIGS)('togglePlay and pause, with %s', (_, rig) => {
  it('while starting plays again with a new source', () => {
    const { s, audio } = startedWith(rig);
    s().togglePlay();
    const first = lastSource(audio);
    vi.advanceTimersByTime(5);
    s().togglePlay();
    expect(lastSource(audio)).not.toBe(first);
    expect(lastSource(audio)).toBe(`${builtInStreamUrl()}?ts=${Date.now()}`);
    expect(audio.open).toBe(true);
    expect(s().isLoading).toBe(true);
  });

  it('while playing pauses, drops the connection and keeps the graph', () => {
    useWebAudio();
    const { s, audio } = startedWith(rig);
    s().togglePlay();
    audio.emit('playing');
    const graph = s().audioContext;
    s().togglePlay();
    expect(audio.open).toBe(false);
    expect(s()).toMatchObject({ isPlaying: false, isLoading: false });
    expect(s().audioContext).toBe(graph);
  });
});

describe.each(RIGS)('volume, with %s', (_, rig) => {
  it.each<[number, number, string, boolean]>([
    [0.57, 0.57, '0.57', false],
    [1.5, 1, '1', false],
    [-0.2, 0, '0', true],
    [0, 0, '0', true],
    [1, 1, '1', false],
  ])('setVolume(%s) applies %s, stores "%s", muted %s', (level, applied, stored, muted) => {
    const { s, audio } = startedWith(rig);
    s().setVolume(level);
    expect(audio.volume).toBe(applied);
    expect(localStorage.getItem('sunavella_volume')).toBe(stored);
    expect(s()).toMatchObject({ volume: applied, isMuted: muted });
  });

  it('setVolume with a refusing storage still applies the level', () => {
    const { s, audio } = startedWith(rig);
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
    const { s, audio } = startedWith(rig);
    s().setVolume(volume);
    if (!s().isMuted) s().toggleMute();
    expect(audio.volume).toBe(0);
    s().toggleMute();
    expect(audio.volume).toBe(restored);
    expect(s()).toMatchObject({ isMuted: false, volume });
    expect(localStorage.getItem('sunavella_volume')).toBe(String(volume));
  });

  it('toggleMute silences the player without touching the level or the storage', () => {
    const { s, audio } = startedWith(rig);
    s().setVolume(0.6);
    s().toggleMute();
    expect(audio.volume).toBe(0);
    expect(s()).toMatchObject({ isMuted: true, volume: 0.6 });
    expect(localStorage.getItem('sunavella_volume')).toBe('0.6');
  });
});

describe('volume without a player', () => {
  it('setVolume without an element still stores and updates the fields', () => {
    const store = createRadioStore();
    store.getState().setVolume(0.25);
    expect(localStorage.getItem('sunavella_volume')).toBe('0.25');
    expect(store.getState().volume).toBe(0.25);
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

describe.each(RIGS)('sleep timer, with %s', (_, rig) => {
  it('counts down each second and pauses at the end', () => {
    const { s, audio } = startedWith(rig);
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
    expect(audio.open).toBe(false);
  });

  it.each([
    ['ends in 90.5 s: it counts down from 90 and stops playback at its end', 90_500, 90],
    ['has ended: playback stops at once', -1000, null],
    ['ends this very moment: playback stops at once', 0, null],
  ])('a timer carried over with its end that %s', (_, offset, remaining) => {
    const { s, audio } = startedWith(rig);
    s().play();
    audio.emit('playing');
    const end = Date.now() + offset;
    s().setSleepTimerEnd(end);
    if (remaining === null) {
      expect(s().sleepTimer).toEqual({ active: false, endTime: null, remainingSeconds: 0 });
      expect(s()).toMatchObject({ isPlaying: false, isLoading: false, isReconnecting: false });
      expect(audio.open).toBe(false);
      return;
    }
    expect(s().sleepTimer).toEqual({ active: true, endTime: end, remainingSeconds: remaining });
    vi.advanceTimersByTime(89_000);
    expect(s().sleepTimer.remainingSeconds).toBe(1);
    expect(s().isPlaying).toBe(true);
    vi.advanceTimersByTime(1000);
    expect(s().sleepTimer.active).toBe(false);
    expect(s().isPlaying).toBe(false);
    expect(audio.open).toBe(false);
  });

  it('cancel stops the countdown and leaves playback alone', () => {
    const { s, audio } = startedWith(rig);
    s().play();
    audio.emit('playing');
    s().setSleepTimer(1);
    s().cancelSleepTimer();
    vi.advanceTimersByTime(120000);
    expect(s().sleepTimer).toEqual({ active: false, endTime: null, remainingSeconds: 0 });
    expect(s().isPlaying).toBe(true);
  });
});

describe('sleep timer', () => {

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

  it('a tick without an active timer changes nothing', () => {
    const store = createRadioStore();
    const before = store.getState();
    before.updateSleepTimer();
    expect(store.getState()).toBe(before);
  });
});

describe('the sleep timer fades out over its last 30 s', () => {
  it("with the host's player: one ramp to silence 1 s before the end, the volume untouched; the stop ends the stream; the next play is at full level", () => {
    const { s, audio } = startedWith(HOST);
    s().setVolume(0.6);
    s().play();
    audio.emit('playing');
    const levelsBefore = [...hostPlayer.levels];
    s().setSleepTimer(1);
    vi.advanceTimersByTime(29_000);
    expect(hostPlayer.fades).toEqual([]); // 31 s left: not yet
    vi.advanceTimersByTime(1000);
    expect(hostPlayer.fades).toEqual([[0, 29]]);
    vi.advanceTimersByTime(20_000);
    expect(hostPlayer.fades).toHaveLength(1); // one ramp, not steps
    expect(hostPlayer.levels).toEqual(levelsBefore);
    expect(s()).toMatchObject({ volume: 0.6, isMuted: false, isPlaying: true });
    vi.advanceTimersByTime(10_000);
    expect(s().isPlaying).toBe(false);
    expect(hostPlayer.open).toBe(false); // the stream ended as a pause ends it
    expect(hostPlayer.fades).toEqual([
      [0, 29],
      [1, 0],
    ]);

    s().play();
    audio.emit('playing');
    expect(hostPlayer.volume).toBe(0.6);
    expect(hostPlayer.fades).toHaveLength(2);
  });

  it.each([
    ['cancelled', (s: () => RadioState) => s().cancelSleepTimer()],
    ['replaced by a longer timer', (s: () => RadioState) => s().setSleepTimer(45)],
  ])("with the host's player, a timer %s during the fade restores the sound at once and plays on", (_, undo) => {
    const { s, audio } = startedWith(HOST);
    s().play();
    audio.emit('playing');
    s().setSleepTimer(1);
    vi.advanceTimersByTime(45_000);
    undo(s);
    expect(hostPlayer.fades).toEqual([
      [0, 29],
      [1, 0],
    ]);
    vi.advanceTimersByTime(30_000);
    expect(s().isPlaying).toBe(true);
    expect(hostPlayer.fades).toHaveLength(2);
  });

  it('a timer reaching its last 30 s while stopped does not fade; a play then fades from the next tick over what is left', () => {
    const { s, audio } = startedWith(HOST);
    s().setSleepTimer(1);
    vi.advanceTimersByTime(40_000);
    expect(hostPlayer.fades).toEqual([]);
    s().play();
    audio.emit('playing');
    vi.advanceTimersByTime(1000);
    expect(hostPlayer.fades).toEqual([[0, 18]]);
  });

  it('with Web Audio: a gain ramp after the analyser, the element volume untouched; cancel sets the gain back to 1', () => {
    useWebAudio();
    const { s, audio } = started();
    s().play();
    audio.emit('playing');
    const context = FakeAudioContext.created[0];
    const gain = context.gainNode;
    expect(context.analyser.connect).toHaveBeenCalledWith(gain);
    expect(gain.connect).toHaveBeenCalledWith(context.destination);
    s().setSleepTimer(1);
    vi.advanceTimersByTime(30_000);
    expect(gain.automation).toEqual([
      ['cancel', 100],
      ['set', 1, 100],
      ['ramp', 0, 129],
    ]);
    expect(audio.volume).toBe(0.7);
    s().cancelSleepTimer();
    expect(gain.automation.slice(3)).toEqual([
      ['cancel', 100],
      ['set', 1, 100],
    ]);
    expect(s().volume).toBe(0.7);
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

describe.each(RIGS)('a start that receives nothing, with %s', (_, rig) => {
  // A server that sends its headers and then nothing leaves the element
  // waiting for ever; a start that has received nothing for 30 s has failed,
  // and the stream is tried again with a fresh address.
  const STOPPED = { isPlaying: false, isLoading: false, isBuffering: false, isReconnecting: false };

  it.each<[string, (e: ReturnType<typeof startedWith<Player>>) => void, Partial<RadioState>, number]>([
    ['nothing arrives', () => {}, { ...STOPPED, isReconnecting: true, error: null }, 2],
    ['the stream starts playing', ({ audio }) => audio.emit('playing'), { ...STOPPED, isPlaying: true, error: null }, 1],
    ['the listener pauses', ({ s }) => s().pause(), { ...STOPPED, error: null }, 1],
  ])('%s', (_, during, expected, requests) => {
    const e = startedWith<Player>(rig);
    e.s().play();
    e.audio.emit('waiting');
    vi.advanceTimersByTime(10_000);
    during(e);
    vi.advanceTimersByTime(25_000);
    expect(e.s()).toMatchObject(expected);
    expect(e.audio.sources).toHaveLength(requests);
  });

  it('data still arriving pushes the deadline back; a newer start has its own', () => {
    const { s, audio } = startedWith(rig);
    s().play();
    for (let i = 0; i < 5; i++) {
      vi.advanceTimersByTime(20_000);
      audio.emit('progress');
    }
    expect(s().isLoading).toBe(true);
    expect(audio.sources).toHaveLength(1);
    vi.advanceTimersByTime(30_000);
    expect(s()).toMatchObject({ ...STOPPED, isReconnecting: true, error: null });
    vi.advanceTimersByTime(1); // the first attempt comes at once
    expect(audio.sources).toHaveLength(2);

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

const MINUTES_5 = 5 * 60 * 1000;

/** An engine whose stream plays. */
function playingWith<P extends Player>(rig: Rig<P>) {
  const e = startedWith(rig);
  e.s().play();
  e.audio.emit('playing');
  return e;
}

/**
 * Milliseconds until the engine starts a stream address beyond the first
 * `before` ones (0: it already has), advancing the clock 1 ms at a time for
 * the first second and 50 ms at a time after; null when none comes within
 * `maxMs`. An attempt made "at once" comes within 1 ms of fake time.
 */
function nextRequest(audio: Player, maxMs: number, before = audio.sources.length): number | null {
  let waited = 0;
  for (;;) {
    if (audio.sources.length > before) return waited;
    if (waited >= maxMs) return null;
    const step = waited < 1000 ? 1 : 50;
    vi.advanceTimersByTime(step);
    waited += step;
  }
}

describe.each(RIGS)('bringing the stream back, with %s', (_, rig) => {
  const STREAM = builtInStreamUrl();

  type Engine = ReturnType<typeof startedWith<Player>>;
  type From = 'stopped' | 'playing' | 'waiting to reconnect';
  function from(situation: From): Engine {
    if (situation === 'stopped') return startedWith(rig);
    const e = playingWith(rig);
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

  type Row = {
    event: string;
    from: From;
    act: (e: Engine) => void;
    after: Partial<RadioState>;
    request: [number, number] | null;
    wants: boolean;
    /** What only the web view's element does. */
    webOnly?: true;
  };
  // What each event does to the listener's wish for sound: the state right
  // after it, when (if at all) a new stream request follows, and whether a
  // later failure of the stream is still brought back.
  const rows: Row[] = [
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
    { event: 'the input ends', from: 'playing', act: ({ audio }) => (audio as FakeAudio).endInput(), after: { isPlaying: true }, request: [1, 251], wants: true, webOnly: true },
    { event: 'stall', from: 'playing', act: ({ audio }) => audio.hold(), after: { isPlaying: true }, request: [9750, 10_050], wants: true },
    { event: 'online', from: 'waiting to reconnect', act: ({ s }) => s().reconnectNow('network'), after: RECONNECTING, request: [0, 0], wants: true },
    { event: 'resume', from: 'waiting to reconnect', act: ({ s }) => s().reconnectNow('resume'), after: RECONNECTING, request: [0, 0], wants: true },
    { event: 'online', from: 'playing', act: ({ s }) => s().reconnectNow('network'), after: { isPlaying: true }, request: null, wants: true },
    { event: 'resume', from: 'stopped', act: ({ s }) => s().reconnectNow('resume'), after: STOPPED, request: null, wants: false },
    // Paused by the desktop's media controls: the listener's pause.
    { event: 'media controls pause', from: 'playing', act: ({ audio }) => (audio as FakeAudio).pause(), after: { isPlaying: false, isReconnecting: false }, request: null, wants: false, webOnly: true },
  ];
  it.each(rows.filter((row) => rig === WEB || !row.webOnly))('$event while $from', ({ from: situation, act, after, request, wants }) => {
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
      expect(lastSource(e.audio)).toMatch(new RegExp(`^${STREAM}\\?ts=\\d+$`));
      expect(e.audio.open).toBe(true);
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
    const { s, audio } = playingWith(rig);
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
    expect(audio.open).toBe(false);
    expect(logs.warn).toHaveBeenCalledWith(expect.stringContaining('[Radio] The stream did not come back'));
  });

  it('a round lasts what the host sets for tests', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    window.__SUNAVELLA_RECONNECT__ = { limitSeconds: 12 };
    try {
      const { s, audio } = playingWith(rig);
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

  it('a stream that runs out (the player pauses, then reports ended) shows no stopped look on the way', () => {
    const { store, s, audio } = playingWith(rig);
    const looks: string[] = [];
    store.subscribe((st) => looks.push(st.isPlaying ? 'playing' : st.isReconnecting ? 'reconnecting' : st.isLoading ? 'loading' : 'stopped'));
    audio.runOut();
    expect(s()).toMatchObject(RECONNECTING);
    expect(looks).not.toContain('stopped');
    expect(nextRequest(audio, 10)).toBe(1);
  });

  it('a refused play request and the media error of the same attempt are one failure', async () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const { s, audio } = playingWith(rig);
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

  it('an attempt that receives nothing for 30 s is one failed attempt', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const { s, audio } = playingWith(rig);
    audio.fail(2);
    expect(nextRequest(audio, 10)).toBe(1);
    expect(nextRequest(audio, 40_000)).toBe(31_000); // its 30 s, then the wait of one second
    expect(s()).toMatchObject(RECONNECTING);
  });

  it('reconnectNow leaves an attempt of less than a second alone and replaces an older one', () => {
    const { audio, s } = playingWith(rig);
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
    const { s, audio } = playingWith(rig);
    audio.fail(2);
    expect(nextRequest(audio, 10)).toBe(1);
    audio.emit('playing');
    expect(s()).toMatchObject({ isPlaying: true, isReconnecting: false, error: null });
    vi.advanceTimersByTime(playedMs);
    audio.fail(2);
    expect(s()).toMatchObject(RECONNECTING);
    expect(nextRequest(audio, 5000)).toBe(wait);
  });

  it('reconnect: a fresh round in the reconnecting look, the first attempt at once, the next after a second', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const { s, audio } = startedWith(rig);
    s().reconnect('the page was loaded again');
    expect(s()).toMatchObject(RECONNECTING);
    expect(audio.sources).toHaveLength(1);
    expect(lastSource(audio)).toMatch(new RegExp(`^${STREAM}\\?ts=\\d+$`));
    audio.fail(2);
    expect(s()).toMatchObject(RECONNECTING);
    expect(nextRequest(audio, 5000)).toBe(1000);
    audio.emit('playing');
    expect(s()).toMatchObject({ ...STOPPED, isPlaying: true });
    expect(logs.info).toHaveBeenCalledWith('[Radio] Bringing the stream back:', 'the page was loaded again');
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

describe.each(RIGS)('a suspend, the wall clock and the network, with %s', (_, rig) => {
  const STOPPED = { isPlaying: false, isLoading: false, isBuffering: false, isReconnecting: false, error: null };
  const RECONNECTING = { ...STOPPED, isReconnecting: true };
  const PLAYING = { ...STOPPED, isPlaying: true };

  /**
   * `ms` of the machine running, in steps of 50 ms: while the network is down
   * each new attempt fails as soon as it starts; once it is up the next one plays.
   */
  function run(audio: Player, ms: number, network: 'down' | 'up'): void {
    let seen = audio.sources.length;
    for (let t = 0; t < ms; t += 50) {
      vi.advanceTimersByTime(50);
      if (audio.sources.length === seen) continue;
      seen = audio.sources.length;
      if (network === 'down') audio.fail(2);
      else audio.emit('playing');
    }
  }

  /** The machine sleeps for `ms`: the wall clock jumps, the monotonic clock and the timers stand still. */
  function suspend(ms: number): void {
    vi.setSystemTime(Date.now() + ms);
  }

  it('a round under way at a suspend goes on after waking, and the network back 5 s later brings the sound back with no click', () => {
    const { s, audio } = playingWith(rig);
    audio.fail(2);
    run(audio, 20_000, 'down');
    expect(s()).toMatchObject(RECONNECTING);

    suspend(10 * 60_000);
    // The wake comes before the network: its attempt fails.
    const before = audio.sources.length;
    s().reconnectNow('the system has woken up');
    expect(audio.sources.length).toBe(before + 1);
    audio.fail(2);
    run(audio, 5000, 'down');
    expect(s()).toMatchObject(RECONNECTING);

    const attempts = audio.sources.length;
    s().reconnectNow('the network is available');
    expect(audio.sources.length).toBe(attempts + 1); // at once, not at the round's next wait
    audio.emit('playing');
    expect(s()).toMatchObject(PLAYING);
    expect(audio.open).toBe(true);
  });

  it('a wake or the network back starts a fresh round: the waits begin again from the shortest', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const { s, audio } = playingWith(rig);
    audio.fail(2);
    run(audio, 4 * 60_000, 'down'); // the waits are 30 s by now, a minute of the round left
    s().reconnectNow('the system has woken up');
    audio.fail(2);
    expect(nextRequest(audio, 5000)).toBe(1000);
    audio.fail(2);
    expect(nextRequest(audio, 5000)).toBe(2000);
    run(audio, 3 * 60_000, 'down'); // past the old round's end: the fresh one has five minutes
    expect(s()).toMatchObject(RECONNECTING);
  });

  it.each<[string, 'begins' | 'does not begin', (e: ReturnType<typeof startedWith<Player>>) => void, string]>([
    ['the network returns', 'begins', () => {}, 'the network is available'],
    ['the system wakes', 'begins', () => {}, 'the system has woken up'],
    ['the system wakes after a suspend', 'begins', () => suspend(60 * 60_000), 'the system has woken up'],
    [
      'the listener played and paused since',
      'does not begin',
      ({ s }) => {
        s().play();
        s().pause();
      },
      'the network is available',
    ],
  ])('after a round ran out, %s: a fresh round %s', (_, outcome, since, why) => {
    const freshRound = outcome === 'begins';
    const e = playingWith(rig);
    e.audio.fail(2);
    run(e.audio, MINUTES_5 + 1000, 'down');
    expect(e.s()).toMatchObject({ ...STOPPED, error: STREAM_FAILED });
    since(e);
    const before = e.audio.sources.length;
    e.s().reconnectNow(why);
    if (!freshRound) {
      expect(nextRequest(e.audio, MINUTES_5, before)).toBeNull();
      expect(e.s()).toMatchObject({ isPlaying: false, isReconnecting: false });
      return;
    }
    expect(e.s()).toMatchObject(RECONNECTING);
    expect(e.audio.sources.length).toBe(before + 1);
    e.audio.fail(2);
    expect(e.s()).toMatchObject(RECONNECTING);
    run(e.audio, 2000, 'up');
    expect(e.s()).toMatchObject(PLAYING);
  });

  it.each([
    ['forward by a minute', 60_000],
    ['forward by 10 s', 10_000],
    ['back by an hour', -60 * 60_000],
  ])('a step of the wall clock %s while the stream waits a moment is no stall, and a stall is still one', (_, step) => {
    const { s, audio } = playingWith(rig);
    vi.advanceTimersByTime(5000); // the watch has just looked
    audio.emit('waiting');
    vi.setSystemTime(Date.now() + step);
    const before = audio.sources.length;
    vi.advanceTimersByTime(1000);
    audio.emit('playing');
    vi.advanceTimersByTime(1000);
    expect(s()).toMatchObject(PLAYING);
    expect(audio.sources).toHaveLength(before);
    audio.hold();
    const waited = nextRequest(audio, 11_000);
    // 10 s from the last movement the watch saw, which may be a look (250 ms) after the hold
    expect(waited).toBeGreaterThanOrEqual(9750);
    expect(waited).toBeLessThanOrEqual(10_300);
  });

  it('a round timed across a step of the wall clock lasts its five minutes of running time', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const { s, audio } = playingWith(rig);
    const t0 = performance.now();
    audio.fail(2);
    run(audio, 60_000, 'down');
    vi.setSystemTime(Date.now() + 10 * 60_000);
    run(audio, 3 * 60_000, 'down');
    expect(s()).toMatchObject(RECONNECTING);
    run(audio, 70_000, 'down');
    expect(s()).toMatchObject({ ...STOPPED, error: STREAM_FAILED });
    expect(performance.now() - t0).toBeGreaterThanOrEqual(MINUTES_5);
  });
});

describe("bringing the stream back with the web view's media element", () => {
  const STOPPED = { isPlaying: false, isLoading: false, isBuffering: false, isReconnecting: false, error: null };
  const playingEngine = () => playingWith(WEB);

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

  it('a play request the platform refuses stops at once: no attempt can help', async () => {
    const { s, audio } = playingEngine();
    audio.playOutcome = () => Promise.reject(new DOMException('not allowed', 'NotAllowedError'));
    audio.fail(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(s()).toMatchObject({ ...STOPPED, error: PLAY_FAILED });
    expect(nextRequest(audio, MINUTES_5)).toBeNull();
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

describe("with the host's player", () => {
  const STOPPED = { isPlaying: false, isLoading: false, isBuffering: false, isReconnecting: false, error: null };
  const RECONNECTING = { ...STOPPED, isReconnecting: true };
  const spectrum = (k: number) => Array.from({ length: 128 }, (_, i) => (i * k) % 256);

  function setVisibility(state: 'visible' | 'hidden') {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
    document.dispatchEvent(new Event('visibilitychange'));
  }

  afterEach(() => setWindowCovered(false));

  it('plays through the host: no media element and no Web Audio graph, the stored level sent, nothing started before play', () => {
    useWebAudio();
    localStorage.setItem('sunavella_volume', '0.4');
    const { s, audio } = startedWith(HOST);
    expect(logs.info).toHaveBeenCalledWith("[Radio] Sound plays through the host's player");
    expect(s().audioElement).toBeInstanceOf(HostAudio);
    expect(audio.levels).toEqual([0.4]);
    expect(audio.sources).toEqual([]);
    expect(audio.bridge.onStreamEvent).toHaveBeenCalledTimes(1);

    s().play();
    audio.emit('playing');
    expect(s().isPlaying).toBe(true);
    expect(FakeAudio.created).toEqual([]);
    expect(FakeAudioContext.created).toEqual([]);
    expect(s()).toMatchObject({ audioContext: null, analyser: null });
    expect(s().frequencyData).toEqual(new Uint8Array(128));
  });

  describe('which player plays, through the bridge as installed', () => {
    // The host's channel: every message is answered with null.
    let posted: Record<string, unknown>[];
    beforeEach(() => {
      posted = [];
      window.__sunavellaPost = async (text) => {
        posted.push(JSON.parse(text));
        return 'null';
      };
    });
    afterEach(() => {
      delete window.__sunavellaPost;
      delete window.__SUNAVELLA_PLAYER__;
    });

    it.each<{ offer: string; flag: Window['__SUNAVELLA_PLAYER__']; bridge: boolean; host: boolean }>([
      { offer: 'the host offers its player', flag: { host: true }, bridge: true, host: true },
      { offer: 'no offer', flag: undefined, bridge: true, host: false },
      { offer: 'an offer that is not true', flag: { host: 'true' }, bridge: true, host: false },
      { offer: 'an empty offer', flag: {}, bridge: true, host: false },
      { offer: 'an offer but no bridge to reach the host', flag: { host: true }, bridge: false, host: false },
    ])('$offer', async ({ flag, bridge, host }) => {
      if (flag) window.__SUNAVELLA_PLAYER__ = flag;
      if (bridge) window.electronAPI = createBridge(connectHost()!, 'test');
      const store = createRadioStore();
      engines.push(store);
      store.getState().initAudio();
      store.getState().play();
      await flush();
      const element = store.getState().audioElement;
      const started = posted.filter((m) => m.cmd === 'stream_play');
      if (host) {
        expect(element).toBeInstanceOf(HostAudio);
        expect(FakeAudio.created).toEqual([]);
        expect(started).toEqual([{ kind: 'invoke', cmd: 'stream_play', args: { url: element!.src } }]);
        expect(logs.info).toHaveBeenCalledWith("[Radio] Sound plays through the host's player");
      } else {
        expect(FakeAudio.created).toEqual([element]);
        expect(started).toEqual([]);
        expect(logs.info).toHaveBeenCalledWith("[Radio] Sound plays through the web view's media element");
      }
    });
  });

  it("fills one array in place with the host's spectrum, tells nobody, and hands it out as it is", () => {
    const { store, s, audio } = startedWith(HOST);
    expect(s().frequencyData).toBeNull();
    s().play();
    const data = s().frequencyData!;
    audio.emit('playing');
    const changes = vi.fn();
    store.subscribe(changes);
    // Before the host's first spectrum: silence, not the stand-in animation.
    expect(s().getFrequencyData()).toBe(data);
    expect(Array.from(data)).toEqual(new Array(128).fill(0));

    audio.sendSpectrum(spectrum(3));
    expect(s().getFrequencyData()).toBe(data);
    expect(Array.from(data)).toEqual(spectrum(3));
    audio.sendSpectrum(spectrum(5).slice(0, 64)); // not a spectrum of this size
    expect(Array.from(data)).toEqual(spectrum(3));
    expect(changes).not.toHaveBeenCalled();

    s().pause();
    expect(Array.from(s().getFrequencyData()!)).toEqual(spectrum(3));
    s().play();
    expect(s().frequencyData).toBe(data);
  });

  it.each([
    { way: 'hidden', hide: () => setVisibility('hidden'), show: () => setVisibility('visible') },
    { way: 'covered', hide: () => setWindowCovered(true), show: () => setWindowCovered(false) },
  ])('listens for the spectrum only while the page is shown: not while $way', ({ hide, show }) => {
    const { s, audio } = playingWith(HOST);
    const data = s().frequencyData!;
    expect(audio.spectrumHeard).toBe(true);
    const firstListener = audio.bridge.onStreamSpectrum.mock.calls[0][0];

    hide();
    expect(audio.spectrumHeard).toBe(false);
    // a message the host sent before it heard of the removal
    firstListener(JSON.stringify(spectrum(7)));
    expect(Array.from(data)).toEqual(new Array(128).fill(0));
    hide();
    expect(audio.bridge.offStreamSpectrum).toHaveBeenCalledTimes(1);

    show();
    expect(audio.bridge.onStreamSpectrum).toHaveBeenCalledTimes(2);
    audio.sendSpectrum(spectrum(2));
    expect(Array.from(data)).toEqual(spectrum(2));
  });

  it('tells the host the rate the pages draw at, full or half, until cleaned up', () => {
    const { s, audio } = playingWith(HOST);
    const rates = () => audio.bridge.setStreamSpectrumRate.mock.calls.map(([rate]) => rate);
    expect(rates()).toEqual(['full']);
    setMotionChoice('reduced');
    setMotionChoice('full');
    expect(rates()).toEqual(['full', 'half', 'full']);
    s().cleanup();
    setMotionChoice('reduced');
    expect(rates()).toEqual(['full', 'half', 'full']);
    setMotionChoice('system');
  });

  it('an engine started while hidden listens from the moment its page shows', () => {
    setWindowCovered(true);
    const { s, audio } = playingWith(HOST);
    expect(audio.bridge.onStreamSpectrum).not.toHaveBeenCalled();
    setWindowCovered(false);
    audio.sendSpectrum(spectrum(1));
    expect(Array.from(s().getFrequencyData()!)).toEqual(spectrum(1));
  });

  it('relays nothing to the mini player, shown or not: the host sends it its spectrum', () => {
    const { s, audio } = playingWith(HOST);
    const send = vi.fn();
    window.electronAPI!.broadcastFreqData = send;
    audio.sendSpectrum(spectrum(1));
    s().relaySpectrum();
    expect(frames).toEqual([]);
    setVisibility('hidden');
    s().relaySpectrum();
    vi.advanceTimersByTime(1000);
    expect(send).not.toHaveBeenCalled();
  });

  describe('reports of an earlier stream', () => {
    it.each(['playing', 'waiting', 'canplay', 'progress', 'error', 'ended'])('"%s" changes nothing while the next attempt is under way', (type) => {
      const { s, audio } = playingWith(HOST);
      const first = lastSource(audio);
      audio.fail(2);
      vi.advanceTimersByTime(1); // attempt 1, made within the millisecond of the first start
      expect(new Set(audio.sources).size).toBe(2);
      const before = s();
      audio.send({ type, src: first, position: 42, code: 2, message: 'late' });
      expect(s()).toBe(before);
      expect(s().audioElement!.currentTime).toBe(0);
      // ... and the attempt's own stream still counts
      audio.emit('playing');
      expect(s()).toMatchObject({ ...STOPPED, isPlaying: true });
    });

    it('of a stream the listener stopped are not taken', () => {
      const { s, audio } = playingWith(HOST);
      const src = lastSource(audio);
      s().pause();
      vi.advanceTimersByTime(1);
      for (const type of ['playing', 'error', 'ended']) audio.send({ type, src, position: 3, code: 2 });
      vi.advanceTimersByTime(MINUTES_5);
      expect(s()).toMatchObject(STOPPED);
      expect(audio.sources).toHaveLength(1);
    });
  });

  it('a host that cannot build a player: each attempt fails and is tried again until the round ends with the failure text', async () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    window.__SUNAVELLA_RECONNECT__ = { limitSeconds: 12 };
    try {
      const { s, audio } = startedWith(HOST);
      audio.playOutcome = () => Promise.reject(new Error('no audio sink'));
      s().play();
      await flush();
      const [, refusal] = logs.error.mock.calls[0];
      expect(refusal).toBeInstanceOf(DOMException);
      expect((refusal as DOMException).name).not.toBe('NotAllowedError');
      expect(s()).toMatchObject(RECONNECTING);
      await vi.advanceTimersByTimeAsync(13_000);
      expect(audio.sources).toHaveLength(6); // the play, then attempts at 0, 1, 3, 7 and 12 s
      expect(s()).toMatchObject({ ...STOPPED, error: PLAY_FAILED });
      expect(audio.open).toBe(false);
    } finally {
      delete window.__SUNAVELLA_RECONNECT__;
    }
  });

  it.each([
    ['buffering for 5 s, then playing again, plays on', 5000, null],
    ['buffering for good is a stall after 10 s', null, [9750, 10_050] as [number, number]],
  ])('%s', (_, bufferingMs, request) => {
    const { s, audio } = playingWith(HOST);
    vi.advanceTimersByTime(3000);
    audio.emit('waiting');
    expect(s().isBuffering).toBe(true);
    if (bufferingMs !== null) setTimeout(() => audio.emit('playing'), bufferingMs);
    const waited = nextRequest(audio, 20_000);
    if (request) {
      expect(waited).toBeGreaterThanOrEqual(request[0]);
      expect(waited).toBeLessThanOrEqual(request[1]);
    } else {
      expect(waited).toBeNull();
      expect(s()).toMatchObject({ ...STOPPED, isPlaying: true });
    }
  });

  it('cleanup ends the stream and every subscription; a later play listens again', () => {
    const { s, audio } = playingWith(HOST);
    const element = s().audioElement;
    s().cleanup();
    expect(audio.open).toBe(false);
    expect(audio.bridge.offStreamEvents).toHaveBeenCalledTimes(1);
    expect(audio.spectrumHeard).toBe(false);
    expect(s()).toMatchObject({ frequencyData: null, audioElement: element });
    setWindowCovered(true);
    setWindowCovered(false);
    expect(audio.spectrumHeard).toBe(false);

    s().play();
    expect(audio.bridge.onStreamEvent).toHaveBeenCalledTimes(2);
    audio.emit('playing');
    expect(s()).toMatchObject({ ...STOPPED, isPlaying: true });
    expect(audio.spectrumHeard).toBe(true);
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
