import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { START_TIMEOUT_MS, STALLED_AFTER_MS, STALL_FAIL_MS, type PlayerEvent } from './player';
import { STREAM_SESSION_KEY, WebPlayer, type WebPlayerOptions } from './web-player';

// ---- fixtures -------------------------------------------------------------

const A = 'http://radio.test/live?ts=1';
const B = 'http://radio.test/live?ts=2';

/**
 * The part of a media element the player uses. Events fire only when a test
 * fires them; play() answers a promise the test settles.
 */
class FakeMedia extends EventTarget {
  preload = '';
  crossOrigin: string | null = null;
  paused = true;
  currentTime = 0;
  duration = NaN;
  volume = 1;
  error: { code: number; message: string } | null = null;
  loads = 0;
  private attribute: string | null = null;
  /** The settling of each play(), in order. */
  plays: Array<{ resolve: () => void; reject: (e: unknown) => void }> = [];

  get src(): string {
    return this.attribute ?? '';
  }
  set src(value: string) {
    this.attribute = value;
  }
  getAttribute(name: string): string | null {
    return name === 'src' ? this.attribute : null;
  }
  hasAttribute(name: string): boolean {
    return name === 'src' && this.attribute !== null;
  }
  removeAttribute(name: string): void {
    if (name === 'src') this.attribute = null;
  }
  load(): void {
    this.loads++;
    this.paused = true;
  }
  play(): Promise<void> {
    this.paused = false;
    return new Promise((resolve, reject) => void this.plays.push({ resolve, reject }));
  }
  pause(): void {
    this.paused = true;
  }

  fire(type: string): void {
    this.dispatchEvent(new Event(type));
  }
  /** Rejects the last play(). */
  refuse(name: string, message = name): void {
    this.plays[this.plays.length - 1]?.reject(new DOMException(message, name));
  }
  /** New audio heard: currentTime moves on and the element says so. */
  advance(seconds = 0.25): void {
    this.currentTime += seconds;
    this.fire('timeupdate');
  }
}

/** A Web Audio graph that records what is connected and what the fade gain is told. */
class FakeContext {
  state: AudioContextState = 'running';
  currentTime = 0;
  resumes = 0;
  closed = false;
  connections: string[] = [];
  gainCalls: string[] = [];
  analyser = {
    fftSize: 2048,
    smoothingTimeConstant: 0,
    connect: (to: { name: string }) => this.connections.push(`analyser>${to.name}`),
    name: 'analyser',
  };
  gainNode = {
    name: 'gain',
    connect: (to: { name: string }) => this.connections.push(`gain>${to.name}`),
    gain: {
      value: 1,
      cancelScheduledValues: (t: number) => this.gainCalls.push(`cancel ${t}`),
      setValueAtTime: (v: number, t: number) => this.gainCalls.push(`set ${round(v)} ${t}`),
      linearRampToValueAtTime: (v: number, t: number) => this.gainCalls.push(`ramp ${round(v)} ${t}`),
    },
  };
  destination = { name: 'destination' };
  sources = 0;
  createAnalyser() {
    return this.analyser;
  }
  createGain() {
    return this.gainNode;
  }
  createMediaElementSource() {
    this.sources++;
    return { connect: (to: { name: string }) => this.connections.push(`source>${to.name}`) };
  }
  resume() {
    this.resumes++;
    this.state = 'running';
    return Promise.resolve();
  }
  close() {
    this.closed = true;
    return Promise.resolve();
  }
}

const round = (v: number) => Math.round(v * 1000) / 1000;

function memoryStorage(): Storage {
  const map = new Map<string, string>();
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (k) => map.get(k) ?? null,
    key: (i) => [...map.keys()][i] ?? null,
    removeItem: (k) => void map.delete(k),
    setItem: (k, v) => void map.set(k, String(v)),
  };
}

function setup(options: Partial<WebPlayerOptions> = {}) {
  const media = new FakeMedia();
  const context = new FakeContext();
  const storage = memoryStorage();
  const player = new WebPlayer({
    element: media as unknown as HTMLAudioElement,
    createContext: () => context as unknown as AudioContext,
    storage: () => storage,
    now: () => Date.now(),
    ...options,
  });
  const events: PlayerEvent[] = [];
  player.subscribe((e) => events.push(e));
  return { media, context, storage, player, events };
}

/** A start that sounds: the element plays and time moves. */
function sounding() {
  const s = setup();
  const id = s.player.start(A);
  s.media.fire('playing');
  s.media.advance();
  s.events.length = 0;
  return { ...s, id };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// ---- tests ----------------------------------------------------------------

describe('the element', () => {
  it('fetches nothing before a start, and anonymously', () => {
    const { media } = setup();
    expect(media.preload).toBe('none');
    expect(media.crossOrigin).toBe('anonymous');
  });

  it('a start sets the address, loads it and plays it, and answers a new id each time', () => {
    const { media, player } = setup();
    const a = player.start(A);
    expect([media.getAttribute('src'), media.loads, media.paused]).toEqual([A, 1, false]);
    const b = player.start(B);
    expect([media.getAttribute('src'), media.loads]).toEqual([B, 2]);
    expect(a).not.toBe(b);
  });
});

describe("the element's events", () => {
  it.each<[string, (m: FakeMedia) => void, (id: string) => PlayerEvent]>([
    ['loadstart', (m) => m.fire('loadstart'), (start) => ({ type: 'connecting', start })],
    ['playing', (m) => m.fire('playing'), (start) => ({ type: 'sounding', start })],
    ['waiting', (m) => m.fire('waiting'), (start) => ({ type: 'buffering', start })],
    ['ended', (m) => m.fire('ended'), (start) => ({ type: 'ended', start })],
    [
      'a network error',
      (m) => {
        m.error = { code: 2, message: 'reset' };
        m.fire('error');
      },
      (start) => ({ type: 'failed', start, failure: { reason: 'network', transient: true, message: 'reset' } }),
    ],
    [
      'a decode error',
      (m) => {
        m.error = { code: 3, message: 'bad frames' };
        m.fire('error');
      },
      (start) => ({ type: 'failed', start, failure: { reason: 'no-decoder', transient: false, message: 'bad frames' } }),
    ],
    [
      'a source that is no audio',
      (m) => {
        m.error = { code: 4, message: 'format' };
        m.fire('error');
      },
      (start) => ({ type: 'failed', start, failure: { reason: 'not-audio', transient: false, message: 'format' } }),
    ],
    [
      'an error without its code',
      (m) => m.fire('error'),
      (start) => ({ type: 'failed', start, failure: { reason: 'other', transient: true, message: '' } }),
    ],
  ])('%s', (_, act, expected) => {
    const { media, player, events } = setup();
    const id = player.start(A);
    act(media);
    expect(events).toEqual([expected(id)]);
  });

  it.each<[string, string, { reason: string; transient: boolean }]>([
    ['the autoplay policy', 'NotAllowedError', { reason: 'refused', transient: false }],
    ['an interrupted play', 'AbortError', { reason: 'other', transient: true }],
    ['a source it cannot play', 'NotSupportedError', { reason: 'other', transient: true }],
  ])('a play() rejected by %s fails the start', async (_, name, failure) => {
    const { media, player, events } = setup();
    const id = player.start(A);
    media.refuse(name, 'no');
    await flush();
    expect(events).toEqual([{ type: 'failed', start: id, failure: { ...failure, message: 'no' } }]);
  });

  it('an error and then the rejected play() of the same failure report one failure, and close the element', async () => {
    const { media, player, events } = setup();
    player.start(A);
    media.error = { code: 4, message: 'format' };
    media.fire('error');
    media.refuse('NotSupportedError');
    await flush();
    expect(events.map((e) => e.type)).toEqual(['failed']);
    expect(media.hasAttribute('src')).toBe(false);
    media.fire('playing');
    expect(events).toHaveLength(1);
  });

  it("a replaced start's late play() rejection is tagged with its own id; the element's events with the new one", async () => {
    const { media, player, events } = setup();
    const a = player.start(A);
    const b = player.start(B);
    media.plays[0].reject(new DOMException('interrupted by a new load', 'AbortError'));
    await flush();
    media.fire('playing');
    expect(events.map((e) => [e.type, e.start])).toEqual([
      ['failed', a],
      ['sounding', b],
    ]);
  });
});

describe('stopping', () => {
  it('closes the connection and reports nothing of the start afterwards: not its clearing error, not its play()', async () => {
    const { media, player, events, storage } = setup();
    player.start(A);
    player.stop();
    expect(media.paused).toBe(true);
    expect(media.hasAttribute('src')).toBe(false);
    expect(storage.getItem(STREAM_SESSION_KEY)).toBeNull();
    media.error = { code: 4, message: 'empty src' };
    media.fire('error');
    media.fire('playing');
    media.refuse('AbortError');
    await vi.advanceTimersByTimeAsync(START_TIMEOUT_MS * 2);
    expect(events).toEqual([]);
  });

  it("an error that comes while the address is not the start's (our own clearing) is not the stream's", () => {
    const { media, player, events } = sounding();
    media.removeAttribute('src');
    media.error = { code: 4, message: 'empty src' };
    media.fire('error');
    expect(events).toEqual([]);
    void player;
  });
});

describe('stalls', () => {
  it('no new audio for 2 s is a stall, for 10 s a failure that closes the element', async () => {
    const { media, events, id } = sounding();
    await vi.advanceTimersByTimeAsync(STALLED_AFTER_MS - 1);
    expect(events).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(events).toEqual([{ type: 'stalled', start: id }]);
    await vi.advanceTimersByTimeAsync(STALL_FAIL_MS - STALLED_AFTER_MS - 1);
    expect(events).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(events[1]).toEqual({
      type: 'failed',
      start: id,
      failure: { reason: 'stalled', transient: true, message: expect.any(String) },
    });
    expect(media.hasAttribute('src')).toBe(false);
    await vi.advanceTimersByTimeAsync(STALL_FAIL_MS * 2);
    expect(events).toHaveLength(2);
  });

  it('audio that keeps coming is no stall, however long it plays', async () => {
    const { media, events } = sounding();
    for (let i = 0; i < 400; i++) {
      await vi.advanceTimersByTimeAsync(250);
      media.advance();
    }
    expect(events).toEqual([]);
  });

  it('time that stands while the element is buffering counts: waiting for 2 s shows as a stall', async () => {
    const { media, events, id } = sounding();
    media.fire('waiting');
    await vi.advanceTimersByTimeAsync(STALLED_AFTER_MS);
    expect(events).toEqual([
      { type: 'buffering', start: id },
      { type: 'stalled', start: id },
    ]);
  });

  it('audio again after a stall sounds again, and the next stall is seen afresh', async () => {
    const { media, events, id } = sounding();
    await vi.advanceTimersByTimeAsync(STALLED_AFTER_MS + 3000);
    media.advance(); // the element never said it waited
    await vi.advanceTimersByTimeAsync(STALL_FAIL_MS - 1);
    expect(events.map((e) => e.type)).toEqual(['stalled', 'sounding', 'stalled']);
    await vi.advanceTimersByTimeAsync(1);
    expect(events.map((e) => [e.type, e.start])).toEqual([
      ['stalled', id],
      ['sounding', id],
      ['stalled', id],
      ['failed', id],
    ]);
  });

  it("'playing' after a stall sounds once, not twice", async () => {
    const { media, events } = sounding();
    await vi.advanceTimersByTimeAsync(STALLED_AFTER_MS);
    media.fire('playing');
    media.advance();
    expect(events.map((e) => e.type)).toEqual(['stalled', 'sounding']);
  });

  it('a pause by something else is no stall; playing again watches again', async () => {
    const { media, events } = sounding();
    media.pause();
    media.fire('pause');
    await vi.advanceTimersByTimeAsync(STALL_FAIL_MS * 2);
    expect(events).toEqual([]);
    media.paused = false;
    media.fire('playing');
    await vi.advanceTimersByTimeAsync(STALLED_AFTER_MS);
    expect(events.map((e) => e.type)).toEqual(['sounding', 'stalled']);
  });
});

describe('a start that gets nothing', () => {
  it('fails after 30 s with a timeout, and closes the element', async () => {
    const { media, player, events } = setup();
    const id = player.start(A);
    media.fire('loadstart');
    media.fire('timeupdate'); // the load's own, at 0: no audio
    media.fire('waiting');
    await vi.advanceTimersByTimeAsync(START_TIMEOUT_MS - 1);
    expect(events.map((e) => e.type)).toEqual(['connecting', 'buffering']);
    await vi.advanceTimersByTimeAsync(1);
    expect(events[2]).toEqual({ type: 'failed', start: id, failure: { reason: 'timeout', transient: true, message: expect.any(String) } });
    expect(media.hasAttribute('src')).toBe(false);
  });

  it('is not timed out once it sounds, nor by an earlier start', async () => {
    const { media, player, events } = setup();
    player.start(A);
    await vi.advanceTimersByTimeAsync(START_TIMEOUT_MS - 1000);
    const b = player.start(B);
    await vi.advanceTimersByTimeAsync(START_TIMEOUT_MS - 1000);
    media.fire('playing');
    for (let i = 0; i < 200; i++) {
      await vi.advanceTimersByTimeAsync(250);
      media.advance();
    }
    expect(events).toEqual([{ type: 'sounding', start: b }]);
  });
});

describe('the end of the stream', () => {
  it.each<[string, (m: FakeMedia) => void]>([
    ['the element ends', (m) => m.fire('ended')],
    [
      'the live duration turns finite',
      (m) => {
        m.duration = 812.4;
        m.fire('durationchange');
      },
    ],
  ])('%s: ended once, and no stall while what was held plays out', async (_, end) => {
    const { media, events, id } = sounding();
    media.duration = Infinity;
    media.fire('durationchange');
    end(media);
    media.duration = 812.4;
    media.fire('durationchange');
    media.fire('ended');
    await vi.advanceTimersByTimeAsync(STALL_FAIL_MS * 2);
    expect(events).toEqual([{ type: 'ended', start: id }]);
  });

  it('a duration known from the first is no end', () => {
    const { media, events } = sounding();
    media.duration = NaN;
    media.fire('durationchange');
    media.duration = 30;
    media.fire('durationchange');
    expect(events).toEqual([]);
  });
});

describe('the Web Audio graph', () => {
  it('is built on the first start only: source → analyser (256, 0.8) → fade gain → destination', () => {
    const create = vi.fn(() => new FakeContext());
    const { player } = setup({ createContext: create as unknown as () => AudioContext });
    expect(player.audioContext()).toBeNull();
    player.start(A);
    player.start(B);
    expect(create).toHaveBeenCalledTimes(1);
    const context = player.audioContext() as unknown as FakeContext;
    expect(context.sources).toBe(1);
    expect(context.connections).toEqual(['source>analyser', 'analyser>gain', 'gain>destination']);
    expect(player.analyser()).toMatchObject({ fftSize: 256, smoothingTimeConstant: 0.8 });
  });

  it('a suspended context is resumed at each start', () => {
    const { player, context } = setup();
    player.start(A);
    context.state = 'suspended';
    player.start(B);
    context.state = 'suspended';
    player.start(A);
    expect(context.resumes).toBe(2);
  });

  it('without Web Audio it warns and plays on', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { player, media, events } = setup({
      createContext: () => {
        throw new TypeError('Web Audio API is not available');
      },
    });
    const id = player.start(A);
    expect(warn).toHaveBeenCalledWith('Web Audio API unavailable, using fallback animation:', expect.any(TypeError));
    expect([player.audioContext(), player.analyser()]).toEqual([null, null]);
    expect(media.paused).toBe(false);
    media.fire('playing');
    player.setFade(0, 5);
    expect(events).toEqual([{ type: 'sounding', start: id }]);
  });
});

describe('the fade', () => {
  it('ramps from the level it has reached, and a new start goes on with it', async () => {
    const { player, context } = setup();
    player.start(A);
    context.gainCalls = [];
    context.currentTime = 100;
    player.setFade(0, 10);
    expect(context.gainCalls).toEqual(['cancel 100', 'set 1 100', 'ramp 0 110']);
    await vi.advanceTimersByTimeAsync(4000);
    context.currentTime = 104;
    context.gainCalls = [];
    player.start(B);
    // The start leaves the gain alone: it is the player's, not the stream's.
    expect(context.gainCalls).toEqual([]);
    player.setFade(0.2, 2);
    expect(context.gainCalls).toEqual(['cancel 104', 'set 0.6 104', 'ramp 0.2 106']);
    context.gainCalls = [];
    context.currentTime = 105;
    await vi.advanceTimersByTimeAsync(1000);
    player.setFade(1, 0);
    expect(context.gainCalls).toEqual(['cancel 105', 'set 1 105']);
  });

  it('set before the first start is where the new graph begins, part way along its ramp', async () => {
    const { player, context } = setup();
    player.setFade(0, 10);
    await vi.advanceTimersByTimeAsync(2500);
    player.start(A);
    expect(context.gainCalls).toEqual(['cancel 0', 'set 0.75 0', 'ramp 0 7.5']);
  });

  it('at 0 seconds is set at once', () => {
    const { player, context } = setup();
    player.start(A);
    context.gainCalls = [];
    player.setFade(0.3, 0);
    expect(context.gainCalls).toEqual(['cancel 0', 'set 0.3 0']);
  });
});

describe('volume', () => {
  it.each([
    [0.35, 0.35],
    [1.7, 1],
    [-2, 0],
  ])('%s is heard as %s on the element', (level, heard) => {
    const { player, media } = setup();
    player.setVolume(level);
    expect(media.volume).toBe(heard);
  });

  it('a level that is no number leaves the volume as it is', () => {
    const { player, media } = setup();
    player.setVolume(0.5);
    player.setVolume(NaN);
    expect(media.volume).toBe(0.5);
  });
});

describe('running()', () => {
  it('answers the stream this tab wanted in an earlier document, to be started afresh; nothing once stopped', async () => {
    const { player, storage } = setup();
    await expect(player.running()).resolves.toBeNull();
    const id = player.start(A);
    const next = new WebPlayer({ element: new FakeMedia() as unknown as HTMLAudioElement, storage: () => storage });
    await expect(next.running()).resolves.toEqual({ start: id, url: A, state: 'idle', wanted: true });
    // A document that goes away keeps what was wanted for the next one.
    player.release();
    await expect(next.running()).resolves.toEqual({ start: id, url: A, state: 'idle', wanted: true });
    next.stop();
    await expect(next.running()).resolves.toBeNull();
  });

  it.each<[string, () => Storage | null]>([
    ['no storage', () => null],
    [
      'a storage that throws',
      () => {
        throw new DOMException('denied', 'SecurityError');
      },
    ],
    [
      'a storage whose every call throws',
      () =>
        ({
          getItem: () => {
            throw new Error('x');
          },
          setItem: () => {
            throw new Error('x');
          },
          removeItem: () => {
            throw new Error('x');
          },
        }) as unknown as Storage,
    ],
  ])('with %s answers null and still plays and stops', async (_, storage) => {
    const { player, media } = setup({ storage });
    player.start(A);
    expect(media.getAttribute('src')).toBe(A);
    await expect(player.running()).resolves.toBeNull();
    player.stop();
    expect(media.hasAttribute('src')).toBe(false);
  });

  it.each(['not json', '{"url":"","start":"a-1"}', '{"url":"http://r/"}', '[1]', '"http://r/"'])(
    'a stored value that is not ours (%s) is nothing',
    async (text) => {
      const { player, storage } = setup();
      storage.setItem(STREAM_SESSION_KEY, text);
      await expect(player.running()).resolves.toBeNull();
    },
  );
});

describe('release', () => {
  it('ends the stream with the element, closes the graph and reports nothing more', async () => {
    const { player, media, context, events } = sounding();
    player.release();
    expect(media.paused).toBe(true);
    expect(media.hasAttribute('src')).toBe(false);
    expect(context.closed).toBe(true);
    media.fire('playing');
    media.fire('ended');
    await vi.advanceTimersByTimeAsync(START_TIMEOUT_MS);
    expect(events).toEqual([]);
  });
});
