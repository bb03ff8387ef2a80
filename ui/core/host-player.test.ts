import { describe, expect, it, vi } from 'vitest';
import type { ElectronAPI } from './bridge';
import { createPlayer, streamBridgeOf } from './create-player';
import { HostPlayer, parseRunningStream, parseStreamEvent, type StreamBridge } from './host-player';
import type { PlayerEvent } from './player';
import { WebPlayer } from './web-player';

/**
 * The host's side behind the bridge: records the commands in order, sends the
 * events a test gives it, answers stream_status with `status`, and settles
 * each stream_play with `answer`.
 */
class FakeHost {
  commands: string[] = [];
  answer: () => Promise<void> = () => Promise.resolve();
  status: () => Promise<string | null> = () => Promise.resolve(null);
  listeners: Array<(json: string) => void> = [];
  readonly bridge = {
    hostPlayer: true,
    playStream: vi.fn((url: string, start: string): Promise<void> => {
      this.commands.push(`play ${url} ${start}`);
      return this.answer();
    }),
    stopStream: vi.fn(() => void this.commands.push('stop')),
    setStreamVolume: vi.fn((level: number) => void this.commands.push(`volume ${level}`)),
    fadeStream: vi.fn((level: number, seconds: number) => void this.commands.push(`fade ${level} ${seconds}`)),
    streamStatus: vi.fn(() => this.status()),
    onStreamEvent: vi.fn((callback: (json: string) => void) => void this.listeners.push(callback)),
    offStreamEvents: vi.fn(() => void (this.listeners = [])),
  } satisfies StreamBridge & ElectronAPI;

  send(payload: unknown): void {
    const text = typeof payload === 'string' ? payload : JSON.stringify(payload);
    for (const listener of [...this.listeners]) listener(text);
  }
}

function player() {
  const host = new FakeHost();
  const p = new HostPlayer(host.bridge);
  const events: PlayerEvent[] = [];
  p.subscribe((e) => events.push(e));
  return { host, p, events };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('stream-event payloads', () => {
  it.each<[string, unknown, PlayerEvent]>([
    ['connecting', { start: 'a-1', type: 'connecting' }, { type: 'connecting', start: 'a-1' }],
    ['sounding', { start: 'a-1', type: 'sounding' }, { type: 'sounding', start: 'a-1' }],
    ['buffering with its fill', { start: 'a-1', type: 'buffering', percent: 40 }, { type: 'buffering', start: 'a-1', percent: 40 }],
    ['buffering without one', { start: 'a-1', type: 'buffering' }, { type: 'buffering', start: 'a-1' }],
    ['buffering with a fill out of range', { start: 'a-1', type: 'buffering', percent: 140 }, { type: 'buffering', start: 'a-1' }],
    ['buffering with a fill as text', { start: 'a-1', type: 'buffering', percent: '40' }, { type: 'buffering', start: 'a-1' }],
    ['stalled', { start: 'a-1', type: 'stalled' }, { type: 'stalled', start: 'a-1' }],
    ['ended, with fields of an older host', { start: 'a-1', type: 'ended', src: 'x', position: 3 }, { type: 'ended', start: 'a-1' }],
    [
      'an HTTP failure',
      { start: 'a-1', type: 'failed', reason: 'http', status: 503, transient: true, message: 'Service Unavailable' },
      { type: 'failed', start: 'a-1', failure: { reason: 'http', status: 503, transient: true, message: 'Service Unavailable' } },
    ],
    [
      'a status on a failure that is not HTTP',
      { start: 'a-1', type: 'failed', reason: 'tls', status: 503, transient: false, message: 'untrusted' },
      { type: 'failed', start: 'a-1', failure: { reason: 'tls', transient: false, message: 'untrusted' } },
    ],
    [
      'a status that is no HTTP status',
      { start: 'a-1', type: 'failed', reason: 'http', status: 42.5, transient: false, message: '' },
      { type: 'failed', start: 'a-1', failure: { reason: 'http', transient: false, message: '' } },
    ],
    [
      'a reason of a newer host',
      { start: 'a-1', type: 'failed', reason: 'quantum', transient: false, message: 'm' },
      { type: 'failed', start: 'a-1', failure: { reason: 'other', transient: false, message: 'm' } },
    ],
    [
      'a failure without its transient flag or message',
      { start: 'a-1', type: 'failed', reason: 'no-decoder' },
      { type: 'failed', start: 'a-1', failure: { reason: 'no-decoder', transient: false, message: '' } },
    ],
    [
      'a network failure without its transient flag',
      { start: 'a-1', type: 'failed', reason: 'network', transient: 'yes' },
      { type: 'failed', start: 'a-1', failure: { reason: 'network', transient: true, message: '' } },
    ],
    ['an ICY title', { start: 'a-1', type: 'title', title: 'Artist A - Song' }, { type: 'title', start: 'a-1', title: 'Artist A - Song' }],
    [
      'a title with its artist apart',
      { start: 'a-1', type: 'title', title: 'Song', artist: 'Artist A' },
      { type: 'title', start: 'a-1', title: 'Song', artist: 'Artist A' },
    ],
    [
      'a title with an empty artist',
      { start: 'a-1', type: 'title', title: 'Song', artist: '' },
      { type: 'title', start: 'a-1', title: 'Song' },
    ],
  ])('%s', (_, payload, expected) => {
    expect(parseStreamEvent(JSON.stringify(payload))).toEqual(expected);
    expect(parseStreamEvent(payload)).toEqual(expected);
  });

  it.each<[string, unknown]>([
    ['empty text', ''],
    ['no JSON', '{"start":'],
    ['null', 'null'],
    ['a number', '42'],
    ['a list', '[{"start":"a-1","type":"sounding"}]'],
    ['no start', '{"type":"sounding"}'],
    ['an empty start', '{"start":"","type":"sounding"}'],
    ['a start that is a number', '{"start":7,"type":"sounding"}'],
    ['a start longer than the host takes', JSON.stringify({ start: 'x'.repeat(65), type: 'sounding' })],
    ['no type', '{"start":"a-1"}'],
    ['a type of an older host', '{"start":"a-1","type":"playing","src":"http://x/"}'],
    ['a type of no kind', '{"start":"a-1","type":["sounding"]}'],
    ['a title without its words', '{"start":"a-1","type":"title"}'],
    ['a title of blanks', '{"start":"a-1","type":"title","title":"  "}'],
    ['a title that is no text', '{"start":"a-1","type":"title","title":42}'],
    ['a title whose artist is no text', '{"start":"a-1","type":"title","title":"Song","artist":["A"]}'],
  ])('%s is no event', (_, payload) => {
    expect(parseStreamEvent(payload)).toBeNull();
  });
});

describe('stream_status answers', () => {
  const running = { start: 'a-1', url: 'http://radio.test/live?ts=1', state: 'sounding', wanted: true };
  it.each<[string, unknown, boolean]>([
    ['what sounds', running, true],
    ['a wanted stream between attempts', { ...running, state: 'idle' }, true],
    ['each state the host names', { ...running, state: 'buffering' }, true],
    ['null', null, false],
    ['a state this page does not know', { ...running, state: 'playing' }, false],
    ['no url', { ...running, url: '' }, false],
    ['wanted as text', { ...running, wanted: 'true' }, false],
    ['no start', { ...running, start: undefined }, false],
    ['a list', [running], false],
    ['with the title heard and its artist', { ...running, title: 'Song', artist: 'Artist A' }, true],
  ])('%s', (_, value, taken) => {
    const parsed = parseRunningStream(JSON.stringify(value));
    expect(parsed).toEqual(taken ? value : null);
  });

  it.each<[string, object]>([
    ['a title that is no text', { title: 7, artist: 'A' }],
    ['a blank title', { title: ' ', artist: 'A' }],
  ])('%s is left out, and the rest is taken', (_, title) => {
    expect(parseRunningStream(JSON.stringify({ ...running, ...title }))).toEqual(running);
  });

  it('running() answers the parsed status, and null when the call fails or the text is garbage', async () => {
    const { host, p } = player();
    host.status = () => Promise.resolve('{"start":"a-1","url":"http://r/","state":"connecting","wanted":true}');
    await expect(p.running()).resolves.toEqual({ start: 'a-1', url: 'http://r/', state: 'connecting', wanted: true });
    host.status = () => Promise.resolve('{"start":"a-1"');
    await expect(p.running()).resolves.toBeNull();
    host.status = () => Promise.reject(new Error('gone'));
    await expect(p.running()).resolves.toBeNull();
    host.status = () => {
      throw new Error('no bridge');
    };
    await expect(p.running()).resolves.toBeNull();
  });
});

describe('starting', () => {
  it('sends stream_play with a new start id and then the level, and answers that id', async () => {
    const { host, p } = player();
    p.setVolume(0.4);
    host.commands = [];
    const a = p.start('http://radio.test/live?ts=1');
    const b = p.start('http://radio.test/live?ts=2');
    expect(host.commands).toEqual([
      `play http://radio.test/live?ts=1 ${a}`,
      'volume 0.4',
      `play http://radio.test/live?ts=2 ${b}`,
      'volume 0.4',
    ]);
    expect(a).not.toBe(b);
    expect(a.length).toBeLessThanOrEqual(64);
    expect(a).toMatch(/^[\x21-\x7e]+$/);
  });

  it('makes start ids unique across the players of this document', () => {
    const ids = new Set<string>();
    const players = [new HostPlayer(new FakeHost().bridge), new HostPlayer(new FakeHost().bridge)];
    for (let i = 0; i < 50; i++) for (const p of players) ids.add(p.start('http://r/'));
    expect(ids.size).toBe(100);
  });

  it('makes start ids that a new document of the window does not make again', async () => {
    const first = await import('./start-id');
    const mine = [first.nextStartId(), first.nextStartId()];
    vi.resetModules();
    const next = await import('./start-id');
    const theirs = [next.nextStartId(), next.nextStartId()];
    expect(new Set([...mine, ...theirs]).size).toBe(4);
  });

  it.each<[string, unknown, string]>([
    ['no player at all', new Error('the host plays no stream here'), 'refused'],
    ['an address it does not play', new Error('only http and https addresses play'), 'unsupported'],
    ['a refusal that is no Error', 'broken', 'refused'],
  ])('a refused stream_play (%s) fails that start, for good', async (_, refusal, reason) => {
    const { host, p, events } = player();
    host.answer = () => Promise.reject(refusal);
    const a = p.start('ftp://radio.test/live');
    await flush();
    expect(events).toEqual([
      {
        type: 'failed',
        start: a,
        failure: { reason, transient: false, message: refusal instanceof Error ? refusal.message : String(refusal) },
      },
    ]);
  });

  it('a stream_play that throws at once also fails its start, later, as an event', async () => {
    const { host, p, events } = player();
    host.bridge.playStream.mockImplementationOnce(() => {
      throw new Error('the host plays no stream here');
    });
    const a = p.start('http://r/');
    expect(events).toEqual([]);
    await flush();
    expect(events.map((e) => [e.type, e.start])).toEqual([['failed', a]]);
  });
});

describe('events', () => {
  it('reach every subscriber tagged as the host tagged them, also those of older starts; garbage is dropped', () => {
    const { host, p, events } = player();
    const a = p.start('http://r/1');
    const b = p.start('http://r/2');
    const other: PlayerEvent[] = [];
    const end = p.subscribe((e) => other.push(e));
    host.send({ start: a, type: 'sounding' });
    host.send('garbage');
    host.send({ start: b, type: 'stalled' });
    end();
    host.send({ start: b, type: 'sounding' });
    expect(events).toEqual([
      { type: 'sounding', start: a },
      { type: 'stalled', start: b },
      { type: 'sounding', start: b },
    ]);
    expect(other).toEqual(events.slice(0, 2));
  });

  it('subscribes to stream-event once, on construction', () => {
    const { host, p } = player();
    p.start('http://r/');
    p.subscribe(() => {});
    expect(host.bridge.onStreamEvent).toHaveBeenCalledTimes(1);
  });

  it('a listener that throws does not keep the event from the others', () => {
    const { host, p, events } = player();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const rude = new HostPlayer(host.bridge);
    rude.subscribe(() => {
      throw new Error('bad listener');
    });
    const seen: string[] = [];
    rude.subscribe((e) => seen.push(e.type));
    host.send({ start: 'a-1', type: 'ended' });
    expect(seen).toEqual(['ended']);
    expect(events.map((e) => e.type)).toEqual(['ended']);
    error.mockRestore();
    void p;
  });
});

describe('release', () => {
  it("stops listening but leaves the host's stream playing", async () => {
    const { host, p, events } = player();
    const a = p.start('http://r/');
    host.commands = [];
    host.answer = () => Promise.reject(new Error('late'));
    p.release();
    expect(host.bridge.offStreamEvents).toHaveBeenCalledTimes(1);
    expect(host.bridge.stopStream).not.toHaveBeenCalled();
    expect(host.commands).toEqual([]);
    host.send({ start: a, type: 'sounding' });
    expect(events).toEqual([]);
  });

  it('a refusal that arrives after the release is not reported', async () => {
    const { host, p, events } = player();
    let refuse!: (e: Error) => void;
    host.answer = () => new Promise((_, reject) => (refuse = reject));
    p.start('http://r/');
    p.release();
    refuse(new Error('the host plays no stream here'));
    await flush();
    expect(events).toEqual([]);
  });
});

describe('commands', () => {
  it.each<[string, (p: HostPlayer) => void, string[]]>([
    ['stop', (p) => p.stop(), ['stop']],
    ['a volume', (p) => p.setVolume(0.3), ['volume 0.3']],
    ['a volume over 1, clamped', (p) => p.setVolume(1.5), ['volume 1']],
    ['a volume that is no number, dropped', (p) => p.setVolume(NaN), []],
    ['a fade over seconds', (p) => p.setFade(0, 30), ['fade 0 30']],
    ['a fade at once', (p) => p.setFade(1, 0), ['fade 1 0']],
    ['a fade with no sensible time, at once', (p) => p.setFade(0.5, -3), ['fade 0.5 0']],
    ['a fade below 0, clamped', (p) => p.setFade(-1, 2), ['fade 0 2']],
  ])('%s', (_, act, commands) => {
    const { host, p } = player();
    act(p);
    expect(host.commands).toEqual(commands);
  });
});

describe('which player', () => {
  const full = new FakeHost().bridge;
  it.each<[string, ElectronAPI | undefined, 'host' | 'web']>([
    ['a bridge that offers it with every operation', full, 'host'],
    ['no bridge', undefined, 'web'],
    ['no offer', { ...full, hostPlayer: false }, 'web'],
    ['an offer without stream_play', { ...full, playStream: undefined }, 'web'],
    ['an offer without stream_status', { ...full, streamStatus: undefined }, 'web'],
    ['an offer without the events', { ...full, onStreamEvent: undefined }, 'web'],
    ['an offer without the fade', { ...full, fadeStream: undefined }, 'web'],
  ])('%s: %s', (_, bridge, kind) => {
    expect(streamBridgeOf(bridge) !== null).toBe(kind === 'host');
    const p = createPlayer(bridge);
    expect(p.kind).toBe(kind);
    expect(p).toBeInstanceOf(kind === 'host' ? HostPlayer : WebPlayer);
    p.release();
  });
});
