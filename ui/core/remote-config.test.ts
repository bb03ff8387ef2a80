import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import example from '../public/config.json';
import { builtInConfig, configStore, createConfigStore, isValidConfig, SECTION_NAMES, type ConfigSections } from './remote-config';
import { createRadioStore } from './radio';

const INVALID = 'Remote payload invalid — using hardcoded defaults';
const FETCH_FAILED = 'Fetch failed — using hardcoded defaults:';

/** A complete, valid document with every section changed from the built-in values. */
function remoteDoc(): Record<string, unknown> {
  return {
    version: '2.0.0',
    updatedAt: '2026-04-01T00:00:00Z',
    stream: { primary: 'http://remote.test/live.mp3' },
    api: { nowPlaying: 'http://remote.test/np' },
    embeds: { schedule: 'http://remote.test/schedule' },
    social: { website: 'http://remote.test' },
    contact: { email: 'remote@remote.test' },
    app: { nowPlayingInterval: 30000 },
  };
}

function without(name: string): Record<string, unknown> {
  const doc = remoteDoc();
  delete doc[name];
  return doc;
}

function withSection(name: string, value: unknown): Record<string, unknown> {
  return { ...remoteDoc(), [name]: value };
}

function response(status: number, body: string) {
  return { status, json: () => Promise.resolve().then(() => JSON.parse(body) as unknown) };
}

const fetchMock = vi.fn();
let info: ReturnType<typeof vi.spyOn>;
let warn: ReturnType<typeof vi.spyOn>;

/** The log lines of the configuration, as [level, ...arguments]. */
function configLogs() {
  const tagged = (level: string, calls: unknown[][]) =>
    calls.filter((c) => String(c[0]).startsWith('[RemoteConfig]')).map((c) => [level, String(c[0]).slice(15), ...c.slice(1)]);
  return [...tagged('info', info.mock.calls), ...tagged('warn', warn.mock.calls)];
}

function sections(state: object): ConfigSections {
  return Object.fromEntries(SECTION_NAMES.map((n) => [n, (state as Record<string, unknown>)[n]])) as unknown as ConfigSections;
}

beforeEach(() => {
  fetchMock.mockReset();
  vi.stubGlobal('fetch', fetchMock);
  info = vi.spyOn(console, 'info').mockImplementation(() => {});
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  delete window.electronAPI;
  delete window.__SUNAVELLA_STATION__;
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete window.electronAPI;
  delete window.__SUNAVELLA_STATION__;
});

describe('built-in values', () => {
  it('fill every field of every section, and start as not loaded from "default"', () => {
    const state = createConfigStore().getState();
    expect(state).toMatchObject({ loaded: false, source: 'default' });
    expect(state.version).toBeUndefined();
    expect(state.updatedAt).toBeUndefined();
    for (const name of SECTION_NAMES) {
      for (const [field, value] of Object.entries(state[name])) {
        expect(value, `${name}.${field}`).toBeTruthy();
      }
    }
    expect(state.app).toMatchObject({ name: 'Sunavella FM', tagline: 'The Sound of Stillness', nowPlayingInterval: 15000 });
    expect(state.social.website).toBe('https://sunavellafm.com');
    expect(state.app.promotionsUrl).toBe('https://sunavellafm.com/promotion/ads.json');
    expect(state.stream.fallback).toBe(`${state.stream.primary}?type=http`);
  });

  it('match the example document except for its stream on the station server', () => {
    const { stream, ...rest } = builtInConfig();
    const { version, updatedAt, stream: exampleStream, ...exampleRest } = example;
    expect(exampleRest).toEqual(rest);
    expect({ version, updatedAt }).toEqual({ version: '1.0.0', updatedAt: '2026-03-12T00:00:00Z' });
    expect(exampleStream).toEqual({
      primary: 'https://radio.sunavellafm.com/listen/sunavella-fm/radio.mp3',
      fallback: 'https://radio.sunavellafm.com/listen/sunavella-fm/radio.mp3?type=http',
    });
    expect(stream.primary).not.toBe(exampleStream.primary);
  });

  it('follow the effective station addresses, paths kept', () => {
    window.__SUNAVELLA_STATION__ = {
      website: 'http://127.0.0.1:9000',
      stationServer: 'http://127.0.0.1:9000',
      stream: 'http://127.0.0.1:9000/sunavella-fm/live.mp3',
    };
    const { stream, api, embeds, social, app } = createConfigStore().getState();
    expect({ stream, api, embeds, website: social.website, promotions: app.promotionsUrl }).toEqual({
      stream: { primary: 'http://127.0.0.1:9000/sunavella-fm/live.mp3', fallback: 'http://127.0.0.1:9000/sunavella-fm/live.mp3?type=http' },
      api: {
        nowPlaying: 'http://127.0.0.1:9000/api/nowplaying/sunavella-fm',
        history: 'http://127.0.0.1:9000/api/station/sunavella-fm/history',
      },
      embeds: {
        schedule: 'http://127.0.0.1:9000/public/sunavella-fm/schedule/embed',
        history: 'http://127.0.0.1:9000/public/sunavella-fm/history',
      },
      website: 'http://127.0.0.1:9000',
      promotions: 'http://127.0.0.1:9000/promotion/ads.json',
    });
  });
});

describe('validity test', () => {
  it.each<[string, unknown, boolean]>([
    ['a complete document', remoteDoc(), true],
    ['empty sections', Object.fromEntries(SECTION_NAMES.map((n) => [n, {}])), true],
    ['a section of another type, not checked', withSection('stream', 'text'), true],
    ['without contact', without('contact'), false],
    ...SECTION_NAMES.map((n): [string, unknown, boolean] => [`without ${n}`, without(n), false]),
    ['a null section', withSection('api', null), false],
    ['a false section', withSection('embeds', false), false],
    ['a section 0', withSection('social', 0), false],
    ['an empty-text section', withSection('app', ''), false],
    ['a list', [remoteDoc()], false],
    ['null', null, false],
    ['a number', 42, false],
    ['a text', 'config', false],
  ])('%s → %s', (_, doc, valid) => {
    expect(isValidConfig(doc)).toBe(valid);
  });
});

describe('init through the host', () => {
  function withBridge(answer: () => Promise<unknown>) {
    const fetchJson = vi.fn(answer);
    window.electronAPI = { fetchJson };
    return fetchJson;
  }

  it('asks the website and applies a valid document whole, in one change', async () => {
    const fetchJson = withBridge(async () => ({ ...remoteDoc(), extra: { kept: true } }));
    const store = createConfigStore();
    const changes: object[] = [];
    store.subscribe((s) => changes.push(s));

    await store.getState().init();
    expect(fetchJson.mock.calls).toEqual([['https://sunavellafm.com/desktop/config.json']]);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(changes).toHaveLength(1);
    const state = store.getState();
    // Replaced, not merged: the fields the document leaves out are gone.
    expect(sections(state)).toEqual(sections(remoteDoc()));
    expect(state.stream.fallback).toBeUndefined();
    expect(state).toMatchObject({
      loaded: true,
      source: 'remote',
      version: '2.0.0',
      updatedAt: '2026-04-01T00:00:00Z',
      extra: { kept: true },
    });
    expect(configLogs()).toEqual([['info', 'Loaded from remote:', '2.0.0', '2026-04-01T00:00:00Z']]);
  });

  it('keeps its status fields and its operation over members of those names', async () => {
    const text = JSON.stringify(remoteDoc()).slice(0, -1) + ',"loaded":"no","source":"elsewhere","init":1,"__proto__":{"polluted":true}}';
    withBridge(async () => JSON.parse(text));
    const store = createConfigStore();
    await store.getState().init();
    const state = store.getState();
    expect(state).toMatchObject({ loaded: true, source: 'remote' });
    expect(typeof state.init).toBe('function');
    expect((state as { polluted?: unknown }).polluted).toBeUndefined();
    expect(Object.getPrototypeOf(state)).toBe(Object.prototype);
  });

  it('logs a document without version and updatedAt with undefined values', async () => {
    const doc = remoteDoc();
    delete doc.version;
    delete doc.updatedAt;
    withBridge(async () => doc);
    const store = createConfigStore();
    await store.getState().init();
    expect(store.getState().source).toBe('remote');
    expect(configLogs()).toEqual([['info', 'Loaded from remote:', undefined, undefined]]);
  });

  it.each<[string, unknown]>([
    ['no answer (network down, HTTP error, not JSON)', null],
    ['a document without contact', without('contact')],
    ['a list', [remoteDoc()]],
    ['the value null', null],
    ['a document with a null section', withSection('stream', null)],
  ])('%s: built-in values, loaded, and the invalid-payload warning', async (_, answer) => {
    withBridge(async () => answer);
    const store = createConfigStore();
    store.setState({ stream: { primary: 'http://stale.test/' } });
    const changes: object[] = [];
    store.subscribe((s) => changes.push(s));

    await store.getState().init();
    expect(changes).toHaveLength(1);
    expect(sections(store.getState())).toEqual(builtInConfig());
    expect(store.getState()).toMatchObject({ loaded: true, source: 'default' });
    expect(configLogs()).toEqual([['warn', INVALID]]);
  });

  it('a bridge that throws counts as a failed fetch', async () => {
    const failure = new Error('bridge broken');
    withBridge(() => {
      throw failure;
    });
    const store = createConfigStore();
    await store.getState().init();
    expect(store.getState()).toMatchObject({ loaded: true, source: 'default' });
    expect(configLogs()).toEqual([['warn', FETCH_FAILED, failure]]);
  });

  it('loads once however often init is called', async () => {
    const fetchJson = withBridge(async () => remoteDoc());
    const store = createConfigStore();
    await Promise.all([store.getState().init(), store.getState().init()]);
    await store.getState().init();
    expect(fetchJson).toHaveBeenCalledTimes(1);
    expect(configLogs()).toHaveLength(1);
  });
});

describe('init without the host', () => {
  const loadedLine = ['info', 'Loaded from remote:', '2.0.0', '2026-04-01T00:00:00Z'];
  const failedLine = ['warn', FETCH_FAILED, expect.any(Error)];
  it.each<[string, () => unknown, string, unknown[]]>([
    ['a valid document with 200', () => Promise.resolve(response(200, JSON.stringify(remoteDoc()))), 'remote', loadedLine],
    ['a valid document with 204', () => Promise.resolve(response(204, JSON.stringify(remoteDoc()))), 'remote', loadedLine],
    ['a valid document with 503', () => Promise.resolve(response(503, JSON.stringify(remoteDoc()))), 'default', ['warn', INVALID]],
    ['a 302 answer', () => Promise.resolve(response(302, JSON.stringify(remoteDoc()))), 'default', ['warn', INVALID]],
    ['an invalid document', () => Promise.resolve(response(200, JSON.stringify(without('app')))), 'default', ['warn', INVALID]],
    ['a body that is not JSON', () => Promise.resolve(response(200, '<html>')), 'default', failedLine],
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch')), 'default', failedLine],
  ])('%s → source %s', async (_, answer, source, line) => {
    fetchMock.mockImplementation(answer);
    const store = createConfigStore();
    await store.getState().init();
    // the page's own origin, default options
    expect(fetchMock.mock.calls).toEqual([['/api-sunavella/desktop/config.json']]);
    expect(store.getState()).toMatchObject({ loaded: true, source });
    expect(configLogs()).toEqual([line]);
    if (source === 'default') expect(sections(store.getState())).toEqual(builtInConfig());
  });

  it('a bridge without fetchJson is no bridge', async () => {
    window.electronAPI = { openExternal: vi.fn() };
    fetchMock.mockResolvedValue(response(200, JSON.stringify(remoteDoc())));
    const store = createConfigStore();
    await store.getState().init();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(store.getState().source).toBe('remote');
  });

  it('without any fetch facility: built-in values and the invalid-payload warning', async () => {
    vi.stubGlobal('fetch', undefined);
    const store = createConfigStore();
    await store.getState().init();
    expect(store.getState()).toMatchObject({ loaded: true, source: 'default' });
    expect(configLogs()).toEqual([['warn', INVALID]]);
  });
});

describe('with the radio engine', () => {
  it('a document arriving after the engine started changes the addresses but not the poll period', async () => {
    vi.useFakeTimers();
    vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
    configStore.setState(configStore.getInitialState(), true);
    const np = vi.fn(() => Promise.resolve(response(503, '')));
    fetchMock.mockImplementation(np);
    let answer!: (doc: unknown) => void;
    window.electronAPI = { fetchJson: () => new Promise((resolve) => (answer = resolve)) };

    const loading = configStore.getState().init();
    const engine = createRadioStore();
    engine.getState().initAudio();
    answer(remoteDoc());
    await loading;
    expect(configStore.getState().source).toBe('remote');

    vi.advanceTimersByTime(15000);
    engine.getState().cleanup();
    expect(np.mock.calls.map((c) => (c as unknown[])[0])).toEqual([
      'https://radio.sunavellafm.com/api/nowplaying/sunavella-fm',
      'http://remote.test/np',
    ]);
  });
});
