import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBridge, installBridge, platformFromUserAgent } from './bridge';
import { connectHost, installDragRegions, type HostChannel } from './host';

interface NodeJSProcessLike {
  on(event: string, f: (...a: unknown[]) => void): void;
  off(event: string, f: (...a: unknown[]) => void): void;
}

// A stand-in for the host's channel: answers each posted message through
// `answer`, which may return a value, throw, or return a promise.
// biome-ignore lint/suspicious/noExplicitAny: the messages are read member by member, as the host does
type Answer = (message: Record<string, any>) => unknown;
let answer: Answer;
// biome-ignore lint/suspicious/noExplicitAny: as above
let received: Record<string, any>[];
const post = (text: string) => {
  const message = JSON.parse(text);
  received.push(message);
  return Promise.resolve()
    .then(() => answer(message))
    .then((value) => JSON.stringify(value ?? null));
};

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  received = [];
  answer = (m) => (m.kind === 'invoke' && m.cmd === 'get_platform' ? 'linux' : null);
  window.__sunavellaPost = post;
});

afterEach(() => {
  delete window.__sunavellaPost;
  delete window.electronAPI;
});

function bridge(userAgent = 'Mozilla/5.0 (X11; Linux x86_64)') {
  return createBridge(connectHost()!, userAgent);
}

describe('platform', () => {
  it('reads "linux" until the host answers, then the answer as it stands', async () => {
    answer = (m) => (m.cmd === 'get_platform' ? 'darwin' : null);
    const api = bridge();
    expect(api.getPlatform!()).toBe('linux');
    await flush();
    await flush();
    expect(api.getPlatform!()).toBe('darwin');
    expect(api.platform).toBe('darwin');
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'darwin'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'win32'],
    ['Something Mac and Windows', 'darwin'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'linux'],
  ])('falls back to the user agent when the host fails: %s', async (ua, expected) => {
    answer = () => {
      throw new Error('command get_platform not found');
    };
    expect(platformFromUserAgent(ua)).toBe(expected);
    const api = bridge(ua);
    await flush();
    await flush();
    expect(api.getPlatform!()).toBe(expected);
  });
});

describe('operations and their failure rules', () => {
  it('turns failures into none or false where the bridge promises it, and passes the rest on', async () => {
    const api = bridge();
    answer = () => {
      throw new Error('refused');
    };
    await expect(api.fetchJson!('http://unreachable/x')).resolves.toBeNull();
    await expect(api.setAutoStart!(true)).resolves.toBe(false);
    await expect(api.getAutoStart!()).resolves.toBe(false);
    await expect(api.openExternal!('file:///etc/passwd')).resolves.toBe(false);
    await expect(api.minimizeWindow!()).rejects.toThrow('refused');
    await expect(api.sendRadioCommand!('togglePlay')).rejects.toThrow('refused');
    await expect(api.getItem!('k')).rejects.toThrow('refused');
    const unhandled = vi.fn();
    const node = (globalThis as unknown as { process: NodeJSProcessLike }).process;
    node.on('unhandledRejection', unhandled);
    api.broadcastRadioState!('{}');
    api.broadcastFreqData!('[1,2]');
    await flush();
    await flush();
    node.off('unhandledRejection', unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });

  it('sends each operation as the host expects it', async () => {
    const api = bridge();
    answer = (m) => (m.kind === 'loginItem' && m.op === 'query' ? true : m.cmd === 'fetch_json' ? { a: [1] } : null);
    await flush();
    received = [];
    await api.setItem!('k', 'v');
    await api.maximizeWindow!();
    await expect(api.getAutoStart!()).resolves.toBe(true);
    await expect(api.fetchJson!('https://x/y.json')).resolves.toEqual({ a: [1] });
    await api.openExternal!('https://sunavellafm.com');
    await api.quitApp!();
    api.broadcastFreqData!('[1,2,3]');
    await flush();
    expect(received).toEqual([
      { kind: 'invoke', cmd: 'store_set', args: { key: 'k', value: 'v' } },
      { kind: 'window', op: 'toggleMaximize' },
      { kind: 'loginItem', op: 'query' },
      { kind: 'invoke', cmd: 'fetch_json', args: { url: 'https://x/y.json' } },
      { kind: 'openUrl', url: 'https://sunavellafm.com' },
      { kind: 'app', op: 'quit' },
      { kind: 'invoke', cmd: 'relay_freq_data', args: { json: '[1,2,3]' } },
    ]);
    expect(api.isElectron).toBe(false);
  });
});

describe('the liked tracks, kept by the host', () => {
  it('asks for one change at a time with text arguments, passes the list on, and a write that failed rejects', async () => {
    const api = bridge();
    const list = { revision: 4, tracks: [{ title: 'T', artist: 'A', artUrl: '', likedAt: 1797424200000 }] };
    answer = (m) => {
      if (m.cmd === 'liked_remove' || m.cmd === 'store_set') throw new Error('No space left on device');
      return m.cmd === 'get_platform' ? 'linux' : list;
    };
    await flush();
    received = [];
    await expect(api.getLikedTracks!()).resolves.toEqual(list);
    await expect(api.likeTrack!({ title: 'T', artist: 'A', artUrl: 'https://c/1.jpg', likedAt: 1797424200000 })).resolves.toEqual(list);
    await expect(api.unlikeTrack!({ title: 'T', artist: 'A' })).rejects.toThrow('No space left on device');
    await expect(api.setItem!('k', 'v')).rejects.toThrow('No space left on device');
    expect(received).toEqual([
      { kind: 'invoke', cmd: 'liked_get', args: {} },
      { kind: 'invoke', cmd: 'liked_add', args: { title: 'T', artist: 'A', artUrl: 'https://c/1.jpg', likedAt: '1797424200000' } },
      { kind: 'invoke', cmd: 'liked_remove', args: { title: 'T', artist: 'A' } },
      { kind: 'invoke', cmd: 'store_set', args: { key: 'k', value: 'v' } },
    ]);

    // Every window hears of each change as the JSON text of the list.
    answer = () => null;
    const heard: string[] = [];
    api.onLikedTracks!((json) => heard.push(json));
    await flush();
    expect(received[received.length - 1]).toEqual({ kind: 'listen', event: 'liked-tracks' });
    window.__sunavellaDispatch!('liked-tracks', JSON.stringify(list));
    api.offRadioListeners!(); // not a radio event: the subscription stays
    window.__sunavellaDispatch!('liked-tracks', '{"revision":5,"tracks":[]}');
    expect(heard).toEqual([JSON.stringify(list), '{"revision":5,"tracks":[]}']);
  });
});

describe('listener registry', () => {
  it('delivers events and removes every radio subscription once', async () => {
    const api = bridge();
    const states: string[] = [];
    const requests = vi.fn();
    api.onRadioState!((s) => states.push(s));
    api.onRadioState!((s) => states.push('second ' + s));
    api.onRadioRequestState!(requests);
    api.onFreqData!(() => states.push('freq'));
    const wake = vi.fn();
    api.onNetworkAvailable!(() => wake('network'));
    api.onSystemResume!(() => wake('resume'));
    await flush();
    await flush();
    window.__sunavellaDispatch!('radio-state', '{"isPlaying":true}');
    window.__sunavellaDispatch!('radio-request-state', null);
    window.__sunavellaDispatch!('network-available', null);
    window.__sunavellaDispatch!('system-resume', null);
    expect(states).toEqual(['{"isPlaying":true}', 'second {"isPlaying":true}']);
    expect(requests).toHaveBeenCalledWith();
    expect(wake.mock.calls).toEqual([['network'], ['resume']]);

    received = [];
    api.offRadioListeners!();
    await flush();
    expect(received.map((m) => `${m.kind} ${m.event}`)).toEqual([
      'unlisten radio-state',
      'unlisten radio-state',
      'unlisten radio-request-state',
      'unlisten radio-freq-data',
      'unlisten network-available',
      'unlisten system-resume',
    ]);
    window.__sunavellaDispatch!('radio-state', 'after');
    window.__sunavellaDispatch!('radio-freq-data', '[]');
    window.__sunavellaDispatch!('network-available', null);
    expect(states).toHaveLength(2);
    expect(wake).toHaveBeenCalledTimes(2);

    received = [];
    api.offRadioListeners!();
    api.offFreqData!();
    await flush();
    expect(received).toEqual([]);
  });

  it('window-covered arrives as a flag and outlives the radio removals', async () => {
    const api = bridge();
    const got: boolean[] = [];
    api.onWindowCovered!((covered) => got.push(covered));
    await flush();
    await flush();
    expect(received[received.length - 1]).toEqual({ kind: 'listen', event: 'window-covered' });
    window.__sunavellaDispatch!('window-covered', 'true');
    window.__sunavellaDispatch!('window-covered', 'false');
    api.offRadioListeners!();
    api.offFreqData!();
    window.__sunavellaDispatch!('window-covered', 'true');
    expect(got).toEqual([true, false, true]);
  });

  it('power saver: asked with get_power_saver (false when the host cannot tell), then followed as a flag past the radio removals', async () => {
    const api = bridge();
    answer = (m) => (m.cmd === 'get_power_saver' ? true : null);
    expect(await api.getPowerSaver!()).toBe(true);
    expect(received[received.length - 1]).toEqual({ kind: 'invoke', cmd: 'get_power_saver', args: {} });
    answer = () => {
      throw new Error('command get_power_saver not found');
    };
    expect(await api.getPowerSaver!()).toBe(false);
    answer = (m) => (m.cmd === 'get_power_saver' ? 'yes' : null);
    expect(await api.getPowerSaver!()).toBe(false);

    const got: boolean[] = [];
    api.onPowerSaver!((on) => got.push(on));
    await flush();
    await flush();
    expect(received[received.length - 1]).toEqual({ kind: 'listen', event: 'power-saver' });
    window.__sunavellaDispatch!('power-saver', 'true');
    api.offRadioListeners!();
    window.__sunavellaDispatch!('power-saver', 'false');
    expect(got).toEqual([true, false]);
  });

  it('a removal before the host confirms a subscription leaves it in place until the next removal', async () => {
    let confirm!: () => void;
    answer = (m) => (m.kind === 'listen' ? new Promise<null>((r) => (confirm = () => r(null))) : null);
    const api = bridge();
    const got: string[] = [];
    api.onFreqData!((p) => got.push(p));
    await flush();
    api.offFreqData!(); // not confirmed yet: nothing to remove
    confirm();
    await flush();
    await flush();
    window.__sunavellaDispatch!('radio-freq-data', '[1]');
    expect(got).toEqual(['[1]']);
    api.offFreqData!();
    window.__sunavellaDispatch!('radio-freq-data', '[2]');
    expect(got).toEqual(['[1]']);
  });
});

describe("the host's player", () => {
  afterEach(() => {
    delete window.__SUNAVELLA_PLAYER__;
  });

  it.each<[string, Window['__SUNAVELLA_PLAYER__'], boolean]>([
    ['{ host: true }', { host: true }, true],
    ['nothing', undefined, false],
    ['{ host: "true" }', { host: 'true' }, false],
    ['{ host: 1 }', { host: 1 }, false],
    ['{}', {}, false],
  ])('is offered when the host injected %s: %s', (_, flag, offered) => {
    const api = bridge();
    if (flag) window.__SUNAVELLA_PLAYER__ = flag;
    expect(api.hostPlayer).toBe(offered);
  });

  it('sends the stream commands with text arguments, in order', async () => {
    const api = bridge();
    await flush();
    received = [];
    await api.playStream!('http://radio.test/live?ts=5', 'k3x9-1');
    api.setStreamVolume!(0.25);
    api.setStreamVolume!(0);
    api.fadeStream!(0, 12.5);
    api.fadeStream!(1, 0);
    await api.streamStatus!();
    api.stopStream!();
    await flush();
    expect(received).toEqual([
      { kind: 'invoke', cmd: 'stream_play', args: { url: 'http://radio.test/live?ts=5', start: 'k3x9-1' } },
      { kind: 'invoke', cmd: 'stream_volume', args: { level: '0.25' } },
      { kind: 'invoke', cmd: 'stream_volume', args: { level: '0' } },
      { kind: 'invoke', cmd: 'stream_fade', args: { level: '0', seconds: '12.5' } },
      { kind: 'invoke', cmd: 'stream_fade', args: { level: '1', seconds: '0' } },
      { kind: 'invoke', cmd: 'stream_status', args: {} },
      { kind: 'invoke', cmd: 'stream_stop', args: {} },
    ]);
  });

  const RUNNING = '{"start":"k3x9-1","url":"http://radio.test/live?ts=5","state":"sounding","wanted":true}';
  it.each<[string, () => unknown, string | null]>([
    ['the JSON text of what plays', () => RUNNING, RUNNING],
    ['the object itself', () => JSON.parse(RUNNING), RUNNING],
    ['the text null (nothing started, or stopped)', () => 'null', null],
    ['null', () => null, null],
    ['a number', () => 7, null],
    [
      'a failure (no player here)',
      () => {
        throw new Error('the host plays no stream here');
      },
      null,
    ],
  ])('stream_status answering %s reads as the text or null', async (_, reply, expected) => {
    const api = bridge();
    answer = (m) => (m.cmd === 'stream_status' ? reply() : null);
    await expect(api.streamStatus!()).resolves.toBe(expected);
  });

  it("passes the host's refusal of stream_play on and drops the failures of the others", async () => {
    const api = bridge();
    answer = () => {
      throw new Error('the host plays no stream here');
    };
    await expect(api.playStream!('http://radio.test/live', 'a-1')).rejects.toThrow('the host plays no stream here');
    const unhandled = vi.fn();
    const node = (globalThis as unknown as { process: NodeJSProcessLike }).process;
    node.on('unhandledRejection', unhandled);
    api.stopStream!();
    api.setStreamVolume!(0.5);
    await flush();
    await flush();
    node.off('unhandledRejection', unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });

  it('delivers the reports and the spectrum as text; each removal ends its own event, the radio removal both', async () => {
    const api = bridge();
    const got: string[] = [];
    api.onStreamEvent!((p) => got.push('event ' + p));
    api.onStreamSpectrum!((p) => got.push('spectrum ' + p));
    await flush();
    await flush();
    window.__sunavellaDispatch!('stream-event', '{"start":"a-1","type":"sounding"}');
    window.__sunavellaDispatch!('stream-spectrum', '[1,2]');
    api.offStreamSpectrum!();
    window.__sunavellaDispatch!('stream-spectrum', '[3]');
    window.__sunavellaDispatch!('stream-event', '{"start":"a-1","type":"stalled"}');
    expect(got).toEqual(['event {"start":"a-1","type":"sounding"}', 'spectrum [1,2]', 'event {"start":"a-1","type":"stalled"}']);

    api.onStreamSpectrum!((p) => got.push('spectrum ' + p));
    await flush();
    await flush();
    received = [];
    api.offRadioListeners!();
    await flush();
    expect(received.map((m) => `${m.kind} ${m.event}`)).toEqual(['unlisten stream-event', 'unlisten stream-spectrum']);
    window.__sunavellaDispatch!('stream-event', '{}');
    window.__sunavellaDispatch!('stream-spectrum', '[]');
    expect(got).toHaveLength(3);
  });

  // The host analyses for as long as a page listens: a subscription removed
  // before the host confirmed it must not go on once confirmed.
  it.each([
    ['stream-spectrum', 'onStreamSpectrum', 'offStreamSpectrum'],
    ['stream-event', 'onStreamEvent', 'offStreamEvents'],
  ] as const)('a %s subscription removed before the host confirms it ends once confirmed', async (event, on, off) => {
    let confirm!: () => void;
    answer = (m) => (m.kind === 'listen' ? new Promise<null>((r) => (confirm = () => r(null))) : null);
    const api = bridge();
    const got: string[] = [];
    api[on]!((p) => got.push(p));
    await flush();
    api[off]!();
    answer = () => null;
    confirm();
    await flush();
    await flush();
    window.__sunavellaDispatch!(event, '[1]');
    expect(got).toEqual([]);
    expect(received.filter((m) => m.event === event).map((m) => m.kind)).toEqual(['listen', 'unlisten']);

    // A subscription made after the removal stands.
    api[on]!((p) => got.push(p));
    await flush();
    await flush();
    window.__sunavellaDispatch!(event, '[2]');
    expect(got).toEqual(['[2]']);
  });
});

describe('installation', () => {
  it('installs nothing where no host runs', () => {
    delete window.__sunavellaPost;
    expect(connectHost()).toBeUndefined();
    installBridge();
    expect(window.electronAPI).toBeUndefined();
  });

  it('installs electronAPI where the host runs', () => {
    installBridge();
    expect(typeof window.electronAPI?.fetchJson).toBe('function');
  });
});

describe('drag regions', () => {
  const calls: unknown[] = [];
  const host: HostChannel = {
    call: async (m) => void calls.push(m),
    listen: async () => () => {},
  };
  document.body.innerHTML = `<div class="drag-region" id="bar"><span id="caption">x</span>
    <div class="no-drag"><button id="button">b</button></div></div><div id="outside"></div>`;
  installDragRegions(host);

  it.each([
    ['a press on the region', 'bar', 0, 1, { kind: 'window', op: 'startDrag' }],
    ['a press on plain content inside it', 'caption', 0, 1, { kind: 'window', op: 'startDrag' }],
    ['a double click', 'caption', 0, 2, { kind: 'window', op: 'toggleMaximize' }],
    ['a press inside no-drag', 'button', 0, 1, undefined],
    ['a secondary-button press', 'bar', 2, 1, undefined],
    ['a press outside', 'outside', 0, 1, undefined],
  ])('%s', (_, id, button, detail, expected) => {
    calls.length = 0;
    document.getElementById(id)!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button, detail }));
    expect(calls[0]).toEqual(expected);
  });
});
