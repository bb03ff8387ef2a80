import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ElectronAPI } from './bridge';
import { HostAudio, fillSpectrumFrom, parseStreamReport, streamBridgeOf, takeSpectrumWhileShown, type StreamBridge } from './host-audio';
import { setWindowCovered } from './page-shown';

// ---- fixtures -------------------------------------------------------------

const A = 'http://radio.test/live?ts=1';
const B = 'http://radio.test/live?ts=2';

/**
 * The host's side behind the bridge: records the commands in order and sends
 * the reports a test gives it. `answer` settles the next stream_play.
 */
class FakeHost {
  commands: string[] = [];
  answer: () => Promise<void> = () => Promise.resolve();
  private listeners: Array<(json: string) => void> = [];
  readonly bridge = {
    hostPlayer: true,
    playStream: vi.fn((url: string): Promise<void> => {
      this.commands.push(`play ${url}`);
      return this.answer();
    }),
    stopStream: vi.fn(() => void this.commands.push('stop')),
    setStreamVolume: vi.fn((level: number) => void this.commands.push(`volume ${level}`)),
    onStreamEvent: vi.fn((callback: (json: string) => void) => void this.listeners.push(callback)),
    offStreamEvents: vi.fn(() => void (this.listeners = [])),
  } satisfies StreamBridge & ElectronAPI;

  /** A report as the host sends it: the JSON text of the fields. */
  report(type: string, src: string, fields: Record<string, unknown> = {}) {
    const json = JSON.stringify({ type, src, position: 0, ...fields });
    for (const listener of [...this.listeners]) listener(json);
  }
}

const EVENTS = ['playing', 'pause', 'waiting', 'canplay', 'progress', 'error', 'ended'];

/** An element over a fake host, with every event it fires recorded in order. */
function element() {
  const host = new FakeHost();
  const audio = new HostAudio(host.bridge);
  const fired: string[] = [];
  for (const type of EVENTS) audio.addEventListener(type, () => fired.push(type));
  return { host, audio, fired };
}

/** An element playing `src`: started, accepted, and reported playing. */
async function playing(src = A) {
  const e = element();
  e.audio.src = src;
  e.audio.load();
  await e.audio.play();
  e.host.report('playing', src, { position: 0.5 });
  e.host.commands.length = 0;
  e.fired.length = 0;
  return e;
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  setWindowCovered(false);
});

// ---- tests ----------------------------------------------------------------

describe('play', () => {
  it('asks the host for the src, then the level, and resolves once the host took the start', async () => {
    const { host, audio } = element();
    audio.volume = 0.3;
    host.commands.length = 0;
    let accept!: () => void;
    host.answer = () => new Promise<void>((resolve) => (accept = resolve));
    audio.src = A;
    audio.load();
    const started = vi.fn();
    void audio.play().then(started);
    expect(host.commands).toEqual([`play ${A}`, 'volume 0.3']);
    expect(audio.paused).toBe(false);
    await Promise.resolve();
    expect(started).not.toHaveBeenCalled();
    accept();
    await vi.waitFor(() => expect(started).toHaveBeenCalled());
    // A second play of the same stream asks nothing more.
    await audio.play();
    expect(host.commands).toEqual([`play ${A}`, 'volume 0.3']);
  });

  it("rejects, not as a refusal of the platform, when the host cannot play, and stands paused", async () => {
    const { host, audio, fired } = element();
    host.answer = () => Promise.reject(new Error('no audio sink'));
    audio.src = A;
    const outcome = await audio.play().then(
      () => null,
      (e: unknown) => e,
    );
    expect(outcome).toBeInstanceOf(DOMException);
    expect((outcome as DOMException).name).toBe('NotSupportedError');
    expect((outcome as DOMException).message).toContain('no audio sink');
    expect(audio.paused).toBe(true);
    // Nothing runs on the host: a pause has nothing to stop, a report of the address is not taken.
    host.commands.length = 0;
    audio.pause();
    host.report('playing', A);
    vi.runAllTimers();
    expect(host.commands).toEqual([]);
    expect(fired).toEqual([]);
  });

  it("a late refusal of an earlier start leaves the current one alone", async () => {
    const { host, audio } = element();
    let refuseFirst!: (e: unknown) => void;
    host.answer = () => new Promise<void>((_, reject) => (refuseFirst = reject));
    audio.src = A;
    const first = audio.play().catch((e: unknown) => e);
    host.answer = () => Promise.resolve();
    audio.src = B;
    await audio.play();
    refuseFirst(new Error('gone'));
    expect(await first).toBeInstanceOf(DOMException);
    expect(audio.paused).toBe(false);
    host.report('playing', B);
    expect(audio.readyState).toBe(4);
  });

  it('after the end of the stream starts it afresh', async () => {
    const { host, audio, fired } = await playing();
    host.report('ended', A, { position: 30 });
    await audio.play();
    expect(host.commands).toEqual(['stop', `play ${A}`, 'volume 1']);
    expect(audio).toMatchObject({ ended: false, paused: false, currentTime: 0, duration: Infinity });
    host.report('playing', A);
    expect(fired).toEqual(['pause', 'ended', 'playing']);
  });

  it('without a src rejects and asks the host nothing', async () => {
    const { host, audio } = element();
    await expect(audio.play()).rejects.toMatchObject({ name: 'NotSupportedError' });
    expect(host.bridge.playStream).not.toHaveBeenCalled();
  });
});

describe('reports of the stream', () => {
  it.each<{ type: string; fields: Record<string, unknown>; fired: string[]; after: Record<string, unknown> }>([
    { type: 'playing', fields: { position: 2.5 }, fired: ['playing'], after: { currentTime: 2.5, readyState: 4, paused: false } },
    { type: 'waiting', fields: { position: 3 }, fired: ['waiting'], after: { currentTime: 3, readyState: 2, paused: false } },
    { type: 'canplay', fields: { position: 3 }, fired: ['canplay'], after: { readyState: 4 } },
    { type: 'progress', fields: { position: 7.25 }, fired: ['progress'], after: { currentTime: 7.25, networkState: 2, duration: Infinity } },
    {
      type: 'error',
      fields: { position: 4, code: 3, message: 'decoder failed' },
      fired: ['error'],
      after: { error: { code: 3, message: 'decoder failed' }, paused: false, networkState: 1 },
    },
    { type: 'error', fields: { code: 4 }, fired: ['error'], after: { error: { code: 4, message: '' }, networkState: 3 } },
    { type: 'error', fields: { code: 'x' }, fired: ['error'], after: { error: { code: 2, message: '' } } },
    // As the element does at the end of its media: paused first, then "ended".
    { type: 'ended', fields: { position: 60 }, fired: ['pause', 'ended'], after: { ended: true, paused: true, duration: 60, currentTime: 60 } },
    { type: 'pause', fields: {}, fired: [], after: { paused: false } },
    { type: 'seeked', fields: {}, fired: [], after: { paused: false } },
  ])('"$type" $fields', async ({ type, fields, fired: expected, after }) => {
    const { host, audio, fired } = await playing();
    host.report(type, A, fields);
    expect(fired).toEqual(expected);
    expect(audio).toMatchObject(after);
  });

  // Nothing of a stream that is not the current one counts: not of another
  // address, not before play, not after the stream was stopped.
  it.each<[string, (e: Awaited<ReturnType<typeof playing>>) => void, string]>([
    ['of another address', () => {}, B],
    ['after pause()', ({ audio }) => audio.pause(), A],
    ["after src = ''", ({ audio }) => (audio.src = ''), A],
    ['after a new src is set, before it plays', ({ audio }) => (audio.src = B), B],
    ['after release()', ({ audio }) => audio.release(), A],
  ])('are not taken %s', async (_, act, src) => {
    const e = await playing();
    act(e);
    vi.runAllTimers();
    e.fired.length = 0;
    const before = { currentTime: e.audio.currentTime, error: e.audio.error, ended: e.audio.ended };
    for (const type of ['playing', 'progress', 'error', 'ended']) e.host.report(type, src, { position: 99, code: 2 });
    expect(e.fired).toEqual([]);
    expect({ currentTime: e.audio.currentTime, error: e.audio.error, ended: e.audio.ended }).toEqual(before);
  });

  it.each(['', 'not json', 'null', '42', '{"type":"playing"}', `{"src":"${A}"}`, `{"type":7,"src":"${A}"}`])(
    'ignores the payload %j',
    async (payload) => {
      const { audio, fired, host } = await playing();
      for (const listener of host.bridge.onStreamEvent.mock.calls.map(([listener]) => listener)) listener(payload);
      expect(fired).toEqual([]);
      expect(audio.currentTime).toBe(0.5);
    },
  );

  it('keeps the last position when a report has none that makes sense', async () => {
    const { audio, host } = await playing();
    host.report('progress', A, { position: 4 });
    host.report('progress', A, { position: -1 });
    host.report('progress', A, { position: 'late' });
    expect(audio.currentTime).toBe(4);
  });
});

describe('stopping', () => {
  it.each<[string, (a: HostAudio) => void]>([
    ['pause()', (a) => a.pause()],
    ["src = ''", (a) => (a.src = '')],
    ['a new src', (a) => (a.src = B)],
    ['load()', (a) => a.load()],
  ])('%s stops the host stream once, and fires "pause" as a task', async (_, act) => {
    const { host, audio, fired } = await playing();
    act(audio);
    expect(host.commands).toEqual(['stop']);
    expect(audio.paused).toBe(true);
    expect(fired).toEqual([]); // not while the caller still runs
    vi.runAllTimers();
    expect(fired).toEqual(['pause']);
    act(audio);
    audio.pause();
    vi.runAllTimers();
    expect(host.commands).toEqual(['stop']);
    expect(fired).toEqual(['pause']);
  });

  it('a new src forgets the old stream: position, failure, end', async () => {
    const { audio, host } = await playing();
    host.report('progress', A, { position: 12 });
    host.report('error', A, { code: 2 });
    audio.src = B;
    expect(audio).toMatchObject({ currentTime: 0, error: null, ended: false, readyState: 0, duration: Infinity });
    expect(audio.getAttribute('src')).toBe(B);
  });

  it("a stream that has ended is still stopped on the host when the engine lets it go", async () => {
    const { audio, host, fired } = await playing();
    host.report('ended', A, { position: 30 });
    audio.src = '';
    vi.runAllTimers();
    expect(host.commands).toEqual(['stop']);
    expect(fired).toEqual(['pause', 'ended']); // no second "pause": it had stopped already
  });

  it('release() ends the subscription; the next play subscribes afresh and only the new one counts', async () => {
    const { audio, host, fired } = await playing();
    const oldListener = host.bridge.onStreamEvent.mock.calls[0][0];
    audio.release();
    expect(host.bridge.offStreamEvents).toHaveBeenCalledTimes(1);
    audio.src = B;
    await audio.play();
    expect(host.bridge.onStreamEvent).toHaveBeenCalledTimes(2);
    vi.runAllTimers();
    fired.length = 0;
    // a subscription the host confirmed after its removal still delivers: not taken twice
    oldListener(JSON.stringify({ type: 'playing', src: B, position: 1 }));
    host.report('playing', B, { position: 1 });
    expect(fired).toEqual(['playing']);
  });
});

describe('the element surface', () => {
  it('reads as an element without a stream before any src', () => {
    const { audio } = element();
    expect(audio).toMatchObject({ src: '', paused: true, ended: false, error: null, currentTime: 0, networkState: 0, readyState: 0 });
    expect(audio.duration).toBeNaN();
    expect(audio.getAttribute('src')).toBeNull();
    expect(audio.getAttribute('preload')).toBeNull();
    audio.preload = 'none';
    audio.crossOrigin = 'anonymous';
    audio.currentTime = 10;
    expect(audio.currentTime).toBe(0);
  });

  it.each([0, 0.57, 1])('volume %s is kept and sent to the host', (level) => {
    const { audio, host } = element();
    audio.volume = level;
    expect(audio.volume).toBe(level);
    expect(host.commands).toEqual([`volume ${level}`]);
  });

  it.each([-0.1, 1.01, NaN])('volume %s throws and sends nothing, as the element does', (level) => {
    const { audio, host } = element();
    audio.volume = 0.5;
    expect(() => (audio.volume = level)).toThrow(DOMException);
    expect(audio.volume).toBe(0.5);
    expect(host.commands).toEqual(['volume 0.5']);
  });
});

describe('the bridge for the host player', () => {
  const full = {
    hostPlayer: true,
    playStream: async () => {},
    stopStream: () => {},
    setStreamVolume: () => {},
    onStreamEvent: () => {},
  };
  it.each<[string, ElectronAPI | undefined, boolean]>([
    ['a bridge that offers it', full, true],
    ['no bridge', undefined, false],
    ['no offer', { ...full, hostPlayer: false }, false],
    ['an offer without stream_play', { ...full, playStream: undefined }, false],
    ['an offer without the reports', { ...full, onStreamEvent: undefined }, false],
  ])('%s: %s', (_, bridge, usable) => {
    expect(streamBridgeOf(bridge) !== null).toBe(usable);
  });
});

describe('spectrum messages', () => {
  it.each<[string, unknown, boolean]>([
    ['a list of the right length', JSON.stringify([9, 8, 7, 6]), true],
    ['a list already parsed', [9, 8, 7, 6], true],
    ['a shorter list', '[1,2,3]', false],
    ['a longer list', '[1,2,3,4,5]', false],
    ['a list with a text in it', '[1,2,"3",4]', false],
    ['an object', '{"0":1}', false],
    ['no JSON', '[1,2,', false],
  ])('%s fills the array in place: %s', (_, payload, copied) => {
    const data = new Uint8Array([1, 1, 1, 1]);
    expect(fillSpectrumFrom(data, payload)).toBe(copied);
    expect(Array.from(data)).toEqual(copied ? [9, 8, 7, 6] : [1, 1, 1, 1]);
  });

  it('are listened for while the page is shown, and a late message of an ended subscription is dropped', () => {
    const listeners: Array<(json: string) => void> = [];
    const bridge = {
      onStreamSpectrum: vi.fn((callback: (json: string) => void) => void listeners.push(callback)),
      offStreamSpectrum: vi.fn(),
    };
    const take = vi.fn();
    setWindowCovered(true);
    const stop = takeSpectrumWhileShown(bridge, take);
    expect(bridge.onStreamSpectrum).not.toHaveBeenCalled();
    setWindowCovered(false);
    expect(bridge.onStreamSpectrum).toHaveBeenCalledTimes(1);
    listeners[0]('[1]');
    setWindowCovered(true);
    expect(bridge.offStreamSpectrum).toHaveBeenCalledTimes(1);
    listeners[0]('[2]');
    setWindowCovered(false);
    listeners[1]('[3]');
    expect(take.mock.calls).toEqual([['[1]'], ['[3]']]);
    stop();
    expect(bridge.offStreamSpectrum).toHaveBeenCalledTimes(2);
    setWindowCovered(true);
    setWindowCovered(false);
    expect(bridge.onStreamSpectrum).toHaveBeenCalledTimes(2);
  });
});

describe('report parsing', () => {
  it('takes the fields of a report and leaves out what is not of their kind', () => {
    expect(parseStreamReport('{"type":"error","src":"a","position":1.5,"code":2,"message":"refused"}')).toEqual({
      type: 'error',
      src: 'a',
      position: 1.5,
      code: 2,
      message: 'refused',
    });
    expect(parseStreamReport({ type: 'progress', src: 'a', position: '3', code: 2.5 })).toEqual({
      type: 'progress',
      src: 'a',
      position: NaN,
      code: undefined,
      message: undefined,
    });
  });
});
