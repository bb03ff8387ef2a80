import { setMotionChoice } from './motion';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StoreApi } from 'zustand/vanilla';
import { createRadioStore, fillSyntheticSpectrum, isMiniWindow, type RadioState } from './radio';
import { configStore } from './remote-config';
import { builtInNowPlayingUrl, builtInStreamUrl } from './station';
import { setWindowCovered } from './page-shown';
import type { ElectronAPI } from './bridge';
import type { Failure, Player, PlayerEvent, RunningStream, StartId } from './player';

// The player the engine drives is made by createPlayer: here a fake one, of
// the kind the installed bridge asks for.
const players = vi.hoisted(() => ({ make: (_bridge: unknown): unknown => null }));
vi.mock('./create-player', () => ({
  createPlayer: (bridge: unknown) => players.make(bridge),
  streamBridgeOf: () => null,
}));

// ---- fixtures -------------------------------------------------------------

const STREAM_FAILED = 'Stream connection failed. Please try again.';
const PLAY_FAILED = 'Could not play stream. Check your connection.';

const NETWORK: Failure = { reason: 'network', transient: true, message: 'Connection reset' };

class FakeAnalyser {
  fftSize = 256;
  smoothingTimeConstant = 0.8;
  get frequencyBinCount() {
    return this.fftSize / 2;
  }
  getByteFrequencyData = vi.fn((data: Uint8Array) => {
    for (let i = 0; i < data.length; i++) data[i] = (i * 2) % 256;
  });
}

/** Whether the web player's audio graph can be built (Web Audio is there). */
let webAudio = false;
function useWebAudio() {
  webAudio = true;
}

/**
 * A Player that records what the engine asks of it; its events are sent by
 * the test, tagged with the current start unless told otherwise. Like the
 * real ones it tags and never filters. The host's kind carries the spectrum
 * side of the bridge; the web kind an element and, with Web Audio, a graph
 * built at its first start.
 */
class FakePlayer implements Player {
  static made: FakePlayer[] = [];
  /** Every stream address started, in order. */
  sources: string[] = [];
  /** The ids answered, in order. */
  starts: StartId[] = [];
  /** The start that has a connection; null while stopped. */
  current: StartId | null = null;
  levels: number[] = [];
  /** Fades asked for, in order: [level, seconds]. */
  fades: Array<[number, number]> = [];
  stops = 0;
  released = false;
  running = vi.fn(async (): Promise<RunningStream | null> => this.runs);
  /** What running() answers. */
  runs: RunningStream | null = null;
  /** Makes start() throw. */
  startFails: Error | null = null;
  /** Reported from within start(), before its id is answered. */
  reportsAtStart: Array<Exclude<PlayerEvent['type'], 'failed'>> = [];
  readonly element = { tagName: 'AUDIO' } as unknown as HTMLAudioElement;
  private graph: { context: AudioContext; analyser: FakeAnalyser } | null = null;
  private listeners: Array<(event: PlayerEvent) => void> = [];
  private spectrumListeners: Array<(json: string) => void> = [];
  private count = 0;

  readonly bridge = {
    hostPlayer: true,
    onStreamSpectrum: vi.fn((callback: (json: string) => void) => void this.spectrumListeners.push(callback)),
    offStreamSpectrum: vi.fn(() => void (this.spectrumListeners = [])),
    setStreamSpectrumRate: vi.fn((_rate: 'full' | 'half') => {}),
  } satisfies ElectronAPI;

  constructor(readonly kind: 'host' | 'web') {
    FakePlayer.made.push(this);
  }
  start(url: string): StartId {
    if (this.startFails) throw this.startFails;
    const id = `${this.kind}-${++this.count}`;
    this.sources.push(url);
    this.starts.push(id);
    this.current = id;
    if (this.kind === 'web' && webAudio && !this.graph) {
      this.graph = { context: { state: 'running' } as unknown as AudioContext, analyser: new FakeAnalyser() };
    }
    for (const type of this.reportsAtStart) this.emit(type);
    return id;
  }
  stop() {
    this.stops++;
    this.current = null;
  }
  setVolume(level: number) {
    this.levels.push(level);
  }
  setFade(level: number, seconds: number) {
    this.fades.push([level, seconds]);
  }
  subscribe(listener: (event: PlayerEvent) => void) {
    this.listeners.push(listener);
    return () => void (this.listeners = this.listeners.filter((l) => l !== listener));
  }
  release() {
    this.released = true;
  }
  audioContext() {
    return this.graph?.context ?? null;
  }
  analyser() {
    return (this.graph?.analyser ?? null) as AnalyserNode | null;
  }
  get fakeAnalyser() {
    return this.graph?.analyser ?? null;
  }
  /** Whether a connection is open. */
  get open() {
    return this.current !== null;
  }
  /** The level last set. */
  get volume() {
    return this.levels[this.levels.length - 1];
  }
  get subscribed() {
    return this.listeners.length;
  }
  get spectrumHeard() {
    return this.spectrumListeners.length > 0;
  }
  send(event: PlayerEvent) {
    for (const listener of [...this.listeners]) listener(event);
  }
  /** An event of start `start` (the current one by default; the last one made after a stop). */
  emit(type: Exclude<PlayerEvent['type'], 'failed'>, start: StartId = this.current ?? this.starts[this.starts.length - 1]) {
    this.send({ type, start } as PlayerEvent);
  }
  fail(failure: Failure = NETWORK, start: StartId = this.current ?? this.starts[this.starts.length - 1]) {
    this.send({ type: 'failed', start, failure });
  }
  sendSpectrum(values: number[]) {
    const json = JSON.stringify(values);
    for (const listener of [...this.spectrumListeners]) listener(json);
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

// Engines of the current test, cleaned up after it: a live one would go on
// listening for the window's cover in the next test.
let engines: StoreApi<RadioState>[] = [];

/** The kind of player a test drives. */
interface Rig {
  name: string;
  kind: 'host' | 'web';
}
const WEB: Rig = { name: "the web view's player", kind: 'web' };
const HOST: Rig = { name: "the host's player", kind: 'host' };
/** Both players, for the behaviour they share: [name, rig]. */
const RIGS: Array<[string, Rig]> = [WEB, HOST].map((rig) => [rig.name, rig]);

let nextRuns: RunningStream | null = null;

/** Puts the bridge for `rig` in place; the next player made is of its kind. */
function install(rig: Rig) {
  players.make = (bridge) => {
    const player = new FakePlayer((bridge as ElectronAPI | undefined)?.hostPlayer === true ? 'host' : 'web');
    player.runs = nextRuns;
    if (player.kind === 'host') Object.assign(window.electronAPI!, player.bridge);
    return player;
  };
  if (rig.kind === 'host') window.electronAPI = { ...window.electronAPI, hostPlayer: true };
}

function lastPlayer(): FakePlayer {
  return FakePlayer.made[FakePlayer.made.length - 1];
}

/** The stream address the engine started last. */
function lastSource(player: FakePlayer): string | undefined {
  return player.sources[player.sources.length - 1];
}

function startedWith(rig: Rig) {
  install(rig);
  const store = createRadioStore();
  engines.push(store);
  store.getState().initAudio();
  return { store, s: () => store.getState(), audio: lastPlayer() };
}

/** An engine after initAudio, with the web view's player. */
function started() {
  return startedWith(WEB);
}

function playingWith(rig: Rig) {
  const e = startedWith(rig);
  e.s().play();
  e.audio.emit('sounding');
  return e;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-12T09:30:00Z'));
  FakePlayer.made = [];
  webAudio = false;
  nextRuns = null;
  frames = [];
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
  install(WEB);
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
      isReconnecting: false,
      volume: 0.7,
      isMuted: false,
      error: null,
      nowPlaying: null,
      history: [],
      sleepTimer: { active: false, endTime: null, remainingSeconds: 0 },
      dndMode: false,
      audioElement: null,
      player: null,
      audioContext: null,
      analyser: null,
      frequencyData: null,
    });
  });

  it.each<[Rig, string, boolean]>([
    [WEB, "[Radio] Sound plays through the web view's media element", true],
    [HOST, "[Radio] Sound plays through the host's player", false],
  ])('makes one player, subscribed, polls at once and starts nothing: $name', (rig, said, hasElement) => {
    const { s, audio } = startedWith(rig);
    expect(audio.kind).toBe(rig.kind);
    expect(logs.info).toHaveBeenCalledWith(said);
    expect(s().player).toBe(audio);
    expect(s().audioElement).toBe(hasElement ? audio.element : null);
    expect(audio.subscribed).toBe(1);
    expect(audio.running).toHaveBeenCalledOnce();
    expect(fetchMock.mock.calls).toEqual([[builtInNowPlayingUrl()]]);
    expect(audio.sources).toEqual([]);
    s().initAudio();
    expect(FakePlayer.made).toHaveLength(1);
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

describe('the look follows the player through the engine', () => {
  type Step = 'play' | 'pause' | 'sounding' | 'buffering' | 'stalled' | 'ended' | 'fails';
  type Fields = Pick<RadioState, 'isLoading' | 'isPlaying' | 'isBuffering' | 'isReconnecting' | 'error'>;
  const stopped: Fields = { isLoading: false, isPlaying: false, isBuffering: false, isReconnecting: false, error: null };
  const starting: Fields = { ...stopped, isLoading: true };
  const playing: Fields = { ...stopped, isPlaying: true };
  const reconnecting: Fields = { ...stopped, isReconnecting: true };

  it.each<[string, Step[], Fields, number]>([
    ['play starts', ['play'], starting, 1],
    ['sound ends the start', ['play', 'sounding'], playing, 1],
    ['pause while starting', ['play', 'pause'], stopped, 1],
    ['pause while playing', ['play', 'sounding', 'pause'], stopped, 1],
    ['a failure while starting: the reconnecting look', ['play', 'fails'], reconnecting, 1],
    ['a failure while playing', ['play', 'sounding', 'fails'], reconnecting, 1],
    ['the end of the input', ['play', 'sounding', 'ended'], reconnecting, 1],
    ['buffering while playing', ['play', 'sounding', 'buffering'], { ...playing, isBuffering: true }, 1],
    ['sound again ends buffering', ['play', 'sounding', 'buffering', 'sounding'], playing, 1],
    // no new audio for 2 s: the reconnecting look at once, on the same connection
    ['a stall while playing', ['play', 'sounding', 'stalled'], reconnecting, 1],
    ['a stall while buffering', ['play', 'sounding', 'buffering', 'stalled'], reconnecting, 1],
    ['sound back after a stall', ['play', 'sounding', 'stalled', 'sounding'], playing, 1],
    ['a new play clears the reconnecting', ['play', 'fails', 'play'], starting, 2],
    ['a failure while buffering', ['play', 'sounding', 'buffering', 'fails'], reconnecting, 1],
  ])('%s', (_, steps, expected, startsMade) => {
    const { s, audio } = started();
    for (const step of steps) {
      if (step === 'play' || step === 'pause') s()[step]();
      else if (step === 'fails') audio.fail();
      else audio.emit(step);
    }
    expect(s()).toMatchObject(expected);
    expect(audio.sources).toHaveLength(startsMade);
  });

  it('a stall keeps the connection and starts nothing until the player gives the start up', () => {
    const { s, audio } = playingWith(HOST);
    audio.emit('stalled');
    expect(s()).toMatchObject({ isReconnecting: true, isPlaying: false });
    expect(audio.open).toBe(true);
    vi.advanceTimersByTime(8000);
    expect(audio.sources).toHaveLength(1);
    audio.fail({ reason: 'stalled', transient: true, message: 'no new audio for 10 s' });
    expect(logs.warn).toHaveBeenCalledWith('[Radio] Stream lost (stalled: no new audio for 10 s); attempt 1 in 0 ms.');
    vi.advanceTimersByTime(0);
    expect(audio.sources).toHaveLength(2);
    expect(logs.info).toHaveBeenCalledWith('[Radio] Reconnecting to stream:', builtInStreamUrl());
  });
});

describe('events of another start', () => {
  it.each<[string, (p: FakePlayer, old: StartId) => void]>([
    ['sounding', (p, old) => p.emit('sounding', old)],
    ['buffering', (p, old) => p.emit('buffering', old)],
    ['stalled', (p, old) => p.emit('stalled', old)],
    ['ended', (p, old) => p.emit('ended', old)],
    ['failed', (p, old) => p.fail(NETWORK, old)],
  ])('%s of an earlier start changes nothing while the next is under way', (_, late) => {
    const { s, audio } = startedWith(HOST);
    s().play();
    const [first] = audio.starts;
    s().play();
    late(audio, first);
    expect(s()).toMatchObject({ isLoading: true, isPlaying: false, isReconnecting: false, error: null });
    expect(audio.sources).toHaveLength(2);
    vi.advanceTimersByTime(60_000);
    expect(audio.sources).toHaveLength(2);
  });

  it('of a stream the listener stopped are not taken', () => {
    const { s, audio } = playingWith(WEB);
    s().pause();
    audio.emit('sounding');
    audio.fail();
    expect(s()).toMatchObject({ isPlaying: false, isReconnecting: false, error: null });
    vi.advanceTimersByTime(60_000);
    expect(audio.sources).toHaveLength(1);
  });

  it('a report from within start() counts for that start', () => {
    const { s, audio } = started();
    audio.reportsAtStart = ['connecting', 'sounding'];
    s().play();
    expect(s().isPlaying).toBe(true);
  });

  it('a start the player cannot make fails and is tried again', () => {
    const { s, audio } = started();
    audio.startFails = new Error('no sink');
    s().play();
    expect(s()).toMatchObject({ isReconnecting: true, isLoading: false });
    expect(logs.warn).toHaveBeenCalledWith('[Radio] Stream lost (other: no sink); attempt 1 in 0 ms.');
    audio.startFails = null;
    vi.advanceTimersByTime(0);
    expect(audio.sources).toHaveLength(1);
    audio.emit('sounding');
    expect(s().isPlaying).toBe(true);
  });
});

describe('failures that trying again cannot help', () => {
  it.each<[string, Failure, string]>([
    ['a play the platform refuses', { reason: 'refused', transient: false, message: 'NotAllowedError' }, PLAY_FAILED],
    ['audio nothing here decodes', { reason: 'no-decoder', transient: false, message: 'audio/aac' }, STREAM_FAILED],
  ])('%s stops at once with the failure text', (_, failure, text) => {
    configStore.setState({ stream: { primary: 'http://radio.test/live.mp3', fallback: '' } });
    const { s, audio } = started();
    s().play();
    audio.fail(failure);
    expect(s()).toMatchObject({ isLoading: false, isPlaying: false, isReconnecting: false, error: text });
    expect(audio.open).toBe(false);
    vi.advanceTimersByTime(60_000);
    expect(audio.sources).toHaveLength(1);
    // a wake does not bring it back either
    s().reconnectNow('network back');
    expect(audio.sources).toHaveLength(1);
    if (failure.reason === 'refused') expect(logs.error).toHaveBeenCalledWith('Play error:', 'NotAllowedError');
  });
});

describe('what the listener is told, and the fallback stream', () => {
  const notFound: Failure = { reason: 'http', status: 404, transient: true, message: 'Not Found' };
  const untrusted: Failure = { reason: 'tls', transient: false, message: 'Unacceptable TLS certificate' };

  it('a stream not found is told in words while the player keeps trying, and sound clears it', () => {
    configStore.setState({ stream: { primary: 'http://radio.test/live.mp3', fallback: '' } });
    const { s, audio } = started();
    s().play();
    audio.fail(notFound);
    expect(s()).toMatchObject({ isReconnecting: true, error: null, streamProblem: "The station's stream was not found (404)" });
    vi.advanceTimersByTime(0);
    audio.fail(notFound);
    vi.advanceTimersByTime(1500);
    expect(audio.sources.length).toBeGreaterThanOrEqual(3);
    expect(s().streamProblem).toBe("The station's stream was not found (404)");
    audio.emit('sounding');
    expect(s()).toMatchObject({ isPlaying: true, streamProblem: null });
  });

  it('a primary that will not play soon gives way to the fallback at once, and the next play starts from the primary', () => {
    configStore.setState({ stream: { primary: 'http://radio.test/live.mp3', fallback: 'http://backup.test/live.aac' } });
    const { s, audio } = started();
    s().play();
    audio.fail(untrusted);
    expect(lastSource(audio)).toMatch(/^http:\/\/backup\.test\/live\.aac\?ts=\d+$/);
    expect(s()).toMatchObject({ isReconnecting: true, streamProblem: "The stream's certificate is not trusted" });
    audio.emit('sounding');
    expect(s()).toMatchObject({ isPlaying: true, streamProblem: null });
    s().pause();
    s().play();
    expect(lastSource(audio)).toMatch(/^http:\/\/radio\.test\/live\.mp3\?ts=\d+$/);
  });

  it('a fallback that fails the same way stops with the words', () => {
    configStore.setState({ stream: { primary: 'http://radio.test/live.mp3', fallback: 'http://backup.test/live.aac' } });
    const { s, audio } = started();
    s().play();
    audio.fail(untrusted);
    audio.fail(untrusted);
    expect(s()).toMatchObject({
      isPlaying: false,
      isReconnecting: false,
      error: STREAM_FAILED,
      streamProblem: "The stream's certificate is not trusted",
    });
    expect(audio.sources).toHaveLength(2);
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

  it('each start has an address of its own, also within one millisecond', () => {
    const { s, audio } = startedWith(rig);
    s().play();
    s().play();
    audio.fail();
    vi.advanceTimersByTime(0);
    expect(new Set(audio.sources).size).toBe(3);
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

  it('before initAudio it makes the player and starts at once', () => {
    install(rig);
    const store = createRadioStore();
    engines.push(store);
    store.getState().play();
    expect(FakePlayer.made).toHaveLength(1);
    expect(lastPlayer().sources).toHaveLength(1);
    expect(store.getState().isLoading).toBe(true);
  });

  it('while playing runs no timer but the now-playing poll', () => {
    const { s, audio } = playingWith(rig);
    expect(s().isPlaying).toBe(true);
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(15_000);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    expect(audio.sources).toHaveLength(1);
  });
});

describe('togglePlay', () => {
  it('while starting plays again with a new start', () => {
    const { s, audio } = started();
    s().togglePlay();
    vi.advanceTimersByTime(5);
    s().togglePlay();
    expect(audio.sources).toHaveLength(2);
    expect(s().isLoading).toBe(true);
  });

  it.each<[string, (p: FakePlayer) => void]>([
    ['playing', () => {}],
    ['stalled', (p) => p.emit('stalled')],
    ['waiting for the next attempt', (p) => p.fail()],
  ])('while %s stops the stream', (_, then) => {
    const { s, audio } = playingWith(WEB);
    then(audio);
    const stops = audio.stops;
    s().togglePlay();
    expect(audio.stops).toBe(stops + 1);
    expect(audio.open).toBe(false);
    expect(s()).toMatchObject({ isPlaying: false, isLoading: false, isReconnecting: false });
    vi.advanceTimersByTime(60_000);
    expect(audio.sources).toHaveLength(1);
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
  it('setVolume without a player still stores and updates the fields', () => {
    const store = createRadioStore();
    store.getState().setVolume(0.25);
    expect(localStorage.getItem('sunavella_volume')).toBe('0.25');
    expect(store.getState().volume).toBe(0.25);
  });

  it('toggleMute without a player changes nothing', () => {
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
      duration: 245,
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
    duration: 0,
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
        duration: 245,
      },
    ],
    ['an empty object', {}, defaults],
    ['a duration that is not a positive number', { now_playing: { duration: -3 } }, defaults],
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
    [
      'no played_at and empty texts',
      { song: { title: '', artist: null } },
      { playedAt: '', title: 'Unknown', artist: 'Unknown', artUrl: '' },
    ],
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

describe('the title heard in the stream', () => {
  const song = (artist: string, title: string, extra: object = {}) => ({ artist, title, text: `${artist} - ${title}`, ...extra });
  // The poll ahead of the sound: B is announced while A still plays.
  const doc = {
    station: { name: 'Sunavella FM' },
    listeners: { current: 7 },
    now_playing: { song: song('Artist B', 'Song B', { album: 'Album B', art: 'https://img.test/b.jpg' }) },
    song_history: [
      { played_at: 1773300060, song: song('Artist A', 'Song A', { album: 'Album A', art: 'https://img.test/a.jpg' }) },
      { played_at: 1773300000, song: song('Artist Z', 'Song Z') },
    ],
  };
  const B = { title: 'Song B', artist: 'Artist B', album: 'Album B', artUrl: 'https://img.test/b.jpg' };
  const A = { title: 'Song A', artist: 'Artist A', album: 'Album A', artUrl: 'https://img.test/a.jpg' };

  async function playingPolled() {
    fetchMock.mockResolvedValue(reply(200, doc));
    const e = playingWith(HOST);
    await e.s().fetchNowPlaying();
    const heard = (title: string, artist?: string, start = e.audio.current!) =>
      e.audio.send(artist === undefined ? { type: 'title', start, title } : { type: 'title', start, title, artist });
    return { ...e, heard };
  }
  const shown = (st: RadioState) => ({
    track: st.nowPlaying && {
      title: st.nowPlaying.title,
      artist: st.nowPlaying.artist,
      album: st.nowPlaying.album,
      artUrl: st.nowPlaying.artUrl,
    },
    history: st.history.map((h) => h.title),
  });

  it.each<[string, Array<[string, string?]>, { track: object; history: string[] }]>([
    ['no title in the stream: the poll as it is', [], { track: B, history: ['Song A', 'Song Z'] }],
    ['the poll ahead: its previous track, not yet in the history', [['Artist A - Song A']], { track: A, history: ['Song Z'] }],
    ['the poll matching, in another case and spacing', [['artist b -  SONG B']], { track: B, history: ['Song A', 'Song Z'] }],
    ['the poll matching a title with its artist apart', [['Song B', 'Artist B']], { track: B, history: ['Song A', 'Song Z'] }],
    [
      'a title the poll does not know: made from the words alone, without a cover',
      [['Artist N - Song N - Live']],
      { track: { title: 'Song N - Live', artist: 'Artist N', album: '', artUrl: '' }, history: ['Song A', 'Song Z'] },
    ],
    [
      'a title without an artist',
      [['Station Jingle']],
      { track: { title: 'Station Jingle', artist: '', album: '', artUrl: '' }, history: ['Song A', 'Song Z'] },
    ],
    [
      'the heard title catching up with the poll',
      [['Artist A - Song A'], ['Artist B - Song B']],
      { track: B, history: ['Song A', 'Song Z'] },
    ],
  ])('%s', async (_, titles, expected) => {
    const { s, heard } = await playingPolled();
    for (const [title, artist] of titles) heard(title, artist);
    expect(shown(s())).toEqual(expected);
    // The next poll says the same: what is heard still decides.
    await s().fetchNowPlaying();
    expect(shown(s())).toEqual(expected);
    expect(s().nowPlaying).toMatchObject({ listeners: 7, stationName: 'Sunavella FM' });
  });

  it('a stream taken over shows the title it told an earlier document', async () => {
    fetchMock.mockResolvedValue(reply(200, doc));
    nextRuns = { start: 'earlier-7', url: 'http://radio.test/live?ts=1', state: 'sounding', wanted: true, title: 'Artist A - Song A' };
    const { s } = startedWith(HOST);
    await flush();
    await s().fetchNowPlaying();
    expect(shown(s())).toEqual({ track: A, history: ['Song Z'] });
  });

  it('a new start forgets the heard title, and a title of an older start is not shown', async () => {
    const { s, audio, heard } = await playingPolled();
    heard('Artist A - Song A');
    const first = audio.current!;
    s().pause();
    expect(shown(s()).track).toEqual(B);
    s().play();
    heard('Artist A - Song A', undefined, first);
    expect(shown(s()).track).toEqual(B);
    heard('Artist A - Song A');
    expect(shown(s()).track).toEqual(A);
    audio.fail();
    expect(shown(s()).track).toEqual(A); // the drop is not yet a start
    vi.advanceTimersByTime(60_000); // the next attempt is a new start
    expect(audio.starts.length).toBeGreaterThan(2);
    expect(shown(s()).track).toEqual(B);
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

/** Milliseconds until the engine makes its next start, or null when none comes within 10 minutes. */
function waitForNextStart(player: FakePlayer): number | null {
  const before = player.sources.length;
  vi.advanceTimersByTime(0);
  for (let waited = 0; waited <= 600_000; waited += 50) {
    if (player.sources.length > before) return waited;
    vi.advanceTimersByTime(50);
  }
  return null;
}

describe('bringing the stream back', () => {
  afterEach(() => {
    delete window.__SUNAVELLA_RECONNECT__;
  });

  it('tries at once, then after 1, 2, 4, 8, 15, 30, 30, … s, and stops after five minutes with the failure text', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const { s, audio } = playingWith(HOST);
    const waits: number[] = [];
    for (;;) {
      audio.fail();
      const waited = waitForNextStart(audio);
      if (waited === null) break;
      waits.push(waited);
      expect(s()).toMatchObject({ isReconnecting: true, isPlaying: false, error: null });
    }
    expect(waits.slice(0, 8)).toEqual([0, 1000, 2000, 4000, 8000, 15_000, 30_000, 30_000]);
    expect(waits.reduce((a, b) => a + b, 0)).toBe(300_000);
    expect(s()).toMatchObject({ isReconnecting: false, isPlaying: false, error: STREAM_FAILED });
    expect(audio.open).toBe(false);
    expect(logs.warn).toHaveBeenLastCalledWith('[Radio] The stream did not come back (network: Connection reset); stopping.');
  });

  it('a round lasts what the host sets for tests', () => {
    window.__SUNAVELLA_RECONNECT__ = { limitSeconds: 4 };
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const { s, audio } = playingWith(WEB);
    audio.fail();
    while (waitForNextStart(audio) !== null) audio.fail();
    expect(audio.sources).toHaveLength(5); // the first, then attempts at 0, 1, 3 and 4 s
    expect(s().error).toBe(STREAM_FAILED);
  });

  it('a stream back for 10 s ends the round: the next drop begins at once again', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const { audio } = playingWith(WEB);
    audio.fail();
    expect(waitForNextStart(audio)).toBe(0);
    audio.fail();
    expect(waitForNextStart(audio)).toBe(1000);
    audio.emit('sounding');
    vi.advanceTimersByTime(10_000);
    audio.emit('ended');
    expect(waitForNextStart(audio)).toBe(0);
  });

  it('reconnectNow leaves an attempt of less than a second alone and replaces an older one', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const { s, audio } = playingWith(WEB);
    audio.fail();
    vi.advanceTimersByTime(0); // the first attempt, at once
    expect(audio.sources).toHaveLength(2);
    vi.advanceTimersByTime(500);
    s().reconnectNow('network back');
    expect(audio.sources).toHaveLength(2);
    vi.advanceTimersByTime(600);
    s().reconnectNow('network back');
    expect(audio.sources).toHaveLength(3);
    expect(logs.info).toHaveBeenCalledWith('[Radio] Trying again at once:', 'network back');
  });

  it('a wake during a wait tries at once, and the waits begin again from the shortest', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const { s, audio } = playingWith(WEB);
    for (let i = 0; i < 4; i++) {
      audio.fail();
      waitForNextStart(audio);
    }
    audio.fail(); // the next wait is 8 s
    vi.advanceTimersByTime(2000);
    s().reconnectNow('system resumed');
    expect(audio.sources).toHaveLength(6);
    audio.fail();
    expect(waitForNextStart(audio)).toBe(1000);
  });

  it.each<[string, (p: FakePlayer, s: () => RadioState) => void]>([
    ['idle', () => {}],
    [
      'playing',
      (p, s) => {
        s().play();
        p.emit('sounding');
      },
    ],
    [
      'paused after a drop',
      (p, s) => {
        s().play();
        p.fail();
        s().pause();
      },
    ],
  ])('reconnectNow while %s does nothing', (_, situation) => {
    const { s, audio } = started();
    situation(audio, s);
    const made = audio.sources.length;
    const before = { isPlaying: s().isPlaying, isReconnecting: s().isReconnecting };
    s().reconnectNow('network back');
    vi.advanceTimersByTime(60_000);
    expect(audio.sources).toHaveLength(made);
    expect(s()).toMatchObject(before);
  });

  it('after the round ran out, a wake begins a fresh round', () => {
    window.__SUNAVELLA_RECONNECT__ = { limitSeconds: 2 };
    const { s, audio } = playingWith(WEB);
    audio.fail();
    while (waitForNextStart(audio) !== null) audio.fail();
    expect(s().error).toBe(STREAM_FAILED);
    const made = audio.sources.length;
    s().reconnectNow('network back');
    expect(audio.sources).toHaveLength(made + 1);
    expect(s()).toMatchObject({ isReconnecting: true, error: null });
    audio.emit('sounding');
    expect(s()).toMatchObject({ isPlaying: true, isReconnecting: false });
  });

  it('reconnect: a fresh round in the reconnecting look, the first attempt at once', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const { s, audio } = started();
    s().reconnect('the page was loaded again');
    expect(logs.info).toHaveBeenCalledWith('[Radio] Bringing the stream back:', 'the page was loaded again');
    expect(logs.info).toHaveBeenCalledWith('[Radio] Reconnecting to stream:', builtInStreamUrl());
    expect(audio.sources).toHaveLength(1);
    expect(s()).toMatchObject({ isReconnecting: true, isLoading: false, isPlaying: false });
    audio.fail();
    expect(waitForNextStart(audio)).toBe(1000);
  });

  it('a play during a reconnect starts afresh in the loading look', () => {
    const { s, audio } = playingWith(WEB);
    audio.fail();
    s().play();
    expect(s()).toMatchObject({ isLoading: true, isReconnecting: false });
    vi.advanceTimersByTime(60_000);
    expect(audio.sources).toHaveLength(2);
  });
});

describe('taking over what plays when the page comes', () => {
  const runs = (state: RunningStream['state'], wanted = true): RunningStream => ({
    start: 'earlier-7',
    url: 'http://radio.test/live?ts=1',
    state,
    wanted,
  });

  it.each<[RunningStream['state'], Partial<RadioState>]>([
    ['sounding', { isPlaying: true, isLoading: false, isReconnecting: false }],
    ['connecting', { isLoading: true, isPlaying: false }],
    ['buffering', { isPlaying: true, isBuffering: true }],
    ['stalled', { isReconnecting: true, isPlaying: false }],
  ])('a %s stream is taken over with no new start', async (state, look) => {
    nextRuns = runs(state);
    const { s, audio } = startedWith(HOST);
    await flush();
    expect(audio.sources).toEqual([]);
    expect(audio.stops).toBe(0);
    expect(s()).toMatchObject(look);
    expect(logs.info).toHaveBeenCalledWith('[Radio] Taking over the stream that plays:', 'http://radio.test/live?ts=1');
    // its events count from now on
    audio.emit('sounding', 'earlier-7');
    expect(s().isPlaying).toBe(true);
    audio.emit('ended', 'earlier-7');
    expect(s().isReconnecting).toBe(true);
  });

  it("with the host's player, a stream taken over brings its spectrum", async () => {
    nextRuns = runs('sounding');
    const { s, audio } = startedWith(HOST);
    await flush();
    expect(audio.spectrumHeard).toBe(true);
    audio.sendSpectrum(Array.from({ length: 128 }, () => 9));
    expect(s().getFrequencyData()![0]).toBe(9);
  });

  it('a wanted stream between attempts is brought back with a fresh round', async () => {
    nextRuns = runs('idle');
    const { s, audio } = startedWith(WEB);
    await flush();
    expect(audio.sources).toHaveLength(1);
    expect(s()).toMatchObject({ isReconnecting: true });
  });

  it.each<[string, RunningStream | null]>([
    ['nothing runs', null],
    ['a stream nobody wants', runs('idle', false)],
  ])('%s: nothing is taken, nothing starts', async (_, running) => {
    nextRuns = running;
    const { s, audio } = startedWith(HOST);
    await flush();
    expect(audio.sources).toEqual([]);
    expect(s()).toMatchObject({ isPlaying: false, isLoading: false, isReconnecting: false });
  });

  it('an answer after the listener pressed play or pause is not taken', async () => {
    nextRuns = runs('sounding');
    const { s, audio } = startedWith(HOST);
    s().play();
    await flush();
    expect(s()).toMatchObject({ isLoading: true, isPlaying: false });
    audio.emit('sounding', 'earlier-7');
    expect(s().isPlaying).toBe(false);
  });
});

describe.each(RIGS)('the sleep timer, with %s', (_, rig) => {
  it('counts down each second and pauses at the end', () => {
    const { s, audio } = playingWith(rig);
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
    const { s, audio } = playingWith(rig);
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
    const { s } = playingWith(rig);
    s().setSleepTimer(1);
    s().cancelSleepTimer();
    vi.advanceTimersByTime(120000);
    expect(s().sleepTimer).toEqual({ active: false, endTime: null, remainingSeconds: 0 });
    expect(s().isPlaying).toBe(true);
  });

  it('fades in its last 30 s: one ramp to silence 1 s before the end, the volume untouched; the next play is at full level', () => {
    const { s, audio } = startedWith(rig);
    s().setVolume(0.6);
    s().play();
    audio.emit('sounding');
    const levelsBefore = [...audio.levels];
    s().setSleepTimer(1);
    vi.advanceTimersByTime(29_000);
    expect(audio.fades).toEqual([]); // 31 s left: not yet
    vi.advanceTimersByTime(1000);
    expect(audio.fades).toEqual([[0, 29]]);
    expect(logs.info).toHaveBeenCalledWith('[Radio] Sleep timer: fading out over', 29, 's');
    vi.advanceTimersByTime(20_000);
    expect(audio.fades).toHaveLength(1); // one ramp, not steps
    expect(audio.levels).toEqual(levelsBefore);
    expect(s()).toMatchObject({ volume: 0.6, isMuted: false, isPlaying: true });
    vi.advanceTimersByTime(10_000);
    expect(s().isPlaying).toBe(false);
    expect(audio.open).toBe(false);
    expect(audio.fades).toEqual([
      [0, 29],
      [1, 0],
    ]);
    s().play();
    expect(audio.fades).toHaveLength(2);
  });

  it('a reconnect during the fade goes on from the level reached, over what is left', () => {
    const { s, audio } = playingWith(rig);
    s().setSleepTimer(1);
    vi.advanceTimersByTime(30_000);
    expect(audio.fades).toEqual([[0, 29]]);
    vi.advanceTimersByTime(15_000);
    audio.fail();
    vi.advanceTimersByTime(0);
    expect(audio.sources).toHaveLength(2);
    expect(audio.fades).toEqual([
      [0, 29],
      [0, 14],
    ]);
    audio.emit('sounding');
    vi.advanceTimersByTime(1000);
    expect(audio.fades).toHaveLength(2);
  });

  it.each([
    ['cancelled', (s: () => RadioState) => s().cancelSleepTimer()],
    ['replaced by a longer timer', (s: () => RadioState) => s().setSleepTimer(45)],
  ])('a timer %s during the fade restores the sound at once and plays on', (_, undo) => {
    const { s, audio } = playingWith(rig);
    s().setSleepTimer(1);
    vi.advanceTimersByTime(45_000);
    undo(s);
    expect(audio.fades).toEqual([
      [0, 29],
      [1, 0],
    ]);
    vi.advanceTimersByTime(30_000);
    expect(s().isPlaying).toBe(true);
    expect(audio.fades).toHaveLength(2);
  });

  it('a timer reaching its last 30 s while stopped does not fade; a play then fades from the next tick over what is left', () => {
    const { s, audio } = startedWith(rig);
    s().setSleepTimer(1);
    vi.advanceTimersByTime(40_000);
    expect(audio.fades).toEqual([]);
    s().play();
    audio.emit('sounding');
    vi.advanceTimersByTime(1000);
    expect(audio.fades).toEqual([[0, 18]]);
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

describe('cleanup', () => {
  it("releases the host's player without stopping its stream: it plays on for the next page", () => {
    const { s, audio } = playingWith(HOST);
    s().cleanup();
    expect(audio.stops).toBe(0);
    expect(audio.open).toBe(true);
    expect(audio.released).toBe(true);
    expect(audio.subscribed).toBe(0);
    expect(audio.spectrumHeard).toBe(false);
    expect(s()).toMatchObject({ player: null, audioElement: null, frequencyData: null, isPlaying: false });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("stops the web view's stream, which goes with its document", () => {
    const { s, audio } = playingWith(WEB);
    s().cleanup();
    expect(audio.open).toBe(false);
    expect(audio.released).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a drop waiting for its attempt is not tried after cleanup; a later play makes a new player', () => {
    const { s, audio } = playingWith(HOST);
    audio.fail();
    s().cleanup();
    vi.advanceTimersByTime(60_000);
    expect(audio.sources).toHaveLength(1);
    s().play();
    expect(FakePlayer.made).toHaveLength(2);
    expect(lastPlayer().sources).toHaveLength(1);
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
    audio.emit('sounding');
    const data = s().getFrequencyData();
    expect(data).toBe(array);
    expect(Array.from(data!)).toEqual(Array.from({ length: 128 }, (_, i) => (i * 2) % 256));

    const last = Array.from(data!);
    s().pause();
    const analyser = audio.fakeAnalyser!;
    analyser.getByteFrequencyData.mockClear();
    expect(Array.from(s().getFrequencyData()!)).toEqual(last);
    expect(analyser.getByteFrequencyData).not.toHaveBeenCalled();
  });

  it('without an analyser, while playing, is synthetic and within 30..224', () => {
    const { s, audio } = started();
    s().play();
    audio.emit('sounding');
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
    engine.audio.emit('sounding');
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
    engine.audio.emit('sounding');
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
    audio.emit('sounding');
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
    audio.emit('sounding');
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

describe("with the host's player", () => {
  const spectrum = (k: number) => Array.from({ length: 128 }, (_, i) => (i * k) % 256);

  function setVisibility(state: 'visible' | 'hidden') {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
    document.dispatchEvent(new Event('visibilitychange'));
  }

  afterEach(() => setWindowCovered(false));

  it('plays through the host: no media element and no Web Audio graph', () => {
    useWebAudio();
    const { s } = playingWith(HOST);
    expect(s()).toMatchObject({ audioElement: null, audioContext: null, analyser: null, isPlaying: true });
    expect(s().frequencyData).toEqual(new Uint8Array(128));
  });

  it("fills one array in place with the host's spectrum, tells nobody, and hands it out as it is", () => {
    const { store, s, audio } = startedWith(HOST);
    expect(s().frequencyData).toBeNull();
    s().play();
    const data = s().frequencyData!;
    audio.emit('sounding');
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
});

describe('in the mini-player window', () => {
  function miniEngine() {
    location.hash = '#/mini';
    const store = createRadioStore();
    const audio = { volume: 1, play: vi.fn(), pause: vi.fn() };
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
    expect(FakePlayer.made).toEqual([]);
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
