import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/preact';
import example from '../public/ads.json';
import { activeItems, activePromotions, loadPromotions, usePromotions, type Promotions } from './promotions';

const fetchMock = vi.fn();
let logs: ReturnType<typeof vi.spyOn>[];

function response(status: number, body: string) {
  return { status, json: () => Promise.resolve().then(() => JSON.parse(body) as unknown) };
}

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

const DOC = {
  version: 1,
  notices: [
    { id: 'n1', text: 'first', active: true },
    { id: 'n2', text: 'off', active: false },
    { id: 'n3', text: 'third', active: true },
  ],
  banners: [{ id: 'b1', imageUrl: 'http://img.test/b1.svg', title: 'Banner', active: true }],
  ads: [{ id: 'a1', title: 'Ad', active: true }],
};

const last = <T,>(list: T[]): T => list[list.length - 1];

/** Renders the hook and records what each draw saw. */
function Probe({ seen }: { seen: Promotions[] }) {
  seen.push(usePromotions());
  return null;
}

beforeEach(() => {
  fetchMock.mockReset();
  vi.stubGlobal('fetch', fetchMock);
  logs = (['log', 'info', 'warn', 'error', 'debug'] as const).map((level) => vi.spyOn(console, level).mockImplementation(() => {}));
  delete window.electronAPI;
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete window.electronAPI;
});

describe('active items', () => {
  it.each<[string, unknown, boolean]>([
    ['true', true, true],
    ['a number', 1, true],
    ['a text', 'yes', true],
    ['false', false, false],
    ['null', null, false],
    ['0', 0, false],
    ['empty text', '', false],
  ])('active %s → shown: %s', (_, active, shown) => {
    const item = { id: 'x', text: 't', active };
    expect(activeItems([item])).toEqual(shown ? [item] : []);
  });

  it('drops items without active and keeps the order of the others', () => {
    const a = { id: 'a', active: true };
    const b = { id: 'b' };
    const c = { id: 'c', active: 1 };
    expect(activeItems([a, b, c])).toEqual([a, c]);
  });

  it.each<[string, unknown]>([
    ['missing', undefined],
    ['null', null],
    ['a text', 'notices'],
    ['an object', { 0: { active: true } }],
    ['a number', 3],
  ])('a member that is %s is an empty list', (_, list) => {
    expect(activeItems(list)).toEqual([]);
  });

  it('passes over entries that are not objects', () => {
    const item = { id: 'a', active: true };
    expect(activeItems([null, 1, 'active', true, item])).toEqual([item]);
  });

  it('takes the three lists of a document; one without ads has no ads', () => {
    const { ads: _, ...noAds } = DOC;
    expect(activePromotions(noAds)).toEqual({
      activeNotices: [DOC.notices[0], DOC.notices[2]],
      activeBanners: DOC.banners,
      activeAds: [],
    });
  });

  it.each([null, undefined, 42, 'doc', [DOC]])('no usable document (%s): three empty lists', (doc) => {
    expect(activePromotions(doc)).toEqual({ activeNotices: [], activeBanners: [], activeAds: [] });
  });

  it('the example document: three notices (two events), three banners, two ads, all on, links to the website or Google Play', () => {
    const { activeNotices, activeBanners, activeAds } = activePromotions(example);
    expect([activeNotices.length, activeBanners.length, activeAds.length]).toEqual([3, 3, 2]);
    expect(activeNotices.map((n) => n.type).sort()).toEqual(['event', 'event', 'info']);
    expect(new Set(activeAds.map((a) => a.id)).size).toBe(2);
    const links = [...activeBanners, ...activeAds].map((i) => i.linkUrl);
    for (const link of links) {
      expect(link).toMatch(/^(https:\/\/sunavellafm\.com\/|https:\/\/play\.google\.com\/store\/apps\/details\?id=com\.sunavellafm\.app$)/);
    }
    for (const item of [...activeBanners, ...activeAds]) expect(item.imageUrl).toMatch(/^https:\/\/sunavellafm\.com\/promotion\/images\//);
  });
});

describe('loading', () => {
  it('through the host: the website document', async () => {
    const fetchJson = vi.fn(async () => DOC);
    window.electronAPI = { fetchJson };
    expect(await loadPromotions()).toEqual(DOC);
    expect(fetchJson.mock.calls).toEqual([['https://sunavellafm.com/promotion/ads.json']]);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it.each<[string, number, string, unknown]>([
    ['200', 200, JSON.stringify(DOC), DOC],
    ['299', 299, JSON.stringify(DOC), DOC],
    ['404', 404, JSON.stringify(DOC), null],
    ['503', 503, 'Service Unavailable', null],
    ['200 with false', 200, 'false', null],
  ])('without the host, an answer %s gives %s', async (_, status, body, expected) => {
    fetchMock.mockResolvedValue(response(status, body));
    expect(await loadPromotions()).toEqual(expected);
    expect(fetchMock.mock.calls).toEqual([['/api-sunavella/promotion/ads.json', { cache: 'no-store' }]]);
  });
});

describe('usePromotions', () => {
  it('starts empty and shows the active items once the document arrives', async () => {
    const answer = deferred<unknown>();
    window.electronAPI = { fetchJson: () => answer.promise };
    const seen: Promotions[] = [];
    render(<Probe seen={seen} />);
    expect(last(seen)).toEqual({ activeNotices: [], activeBanners: [], activeAds: [] });

    answer.resolve(DOC);
    await flush();
    expect(last(seen)).toEqual(activePromotions(DOC));
  });

  it('loads afresh at every mount', async () => {
    const fetchJson = vi.fn(async () => DOC);
    window.electronAPI = { fetchJson };
    render(<Probe seen={[]} />);
    cleanup();
    render(<Probe seen={[]} />);
    await flush();
    expect(fetchJson).toHaveBeenCalledTimes(2);
  });

  it('drops an answer that arrives after the view went', async () => {
    const answers = [deferred<unknown>(), deferred<unknown>()];
    let call = 0;
    window.electronAPI = { fetchJson: () => answers[call++].promise };
    const first: Promotions[] = [];
    const { unmount } = render(<Probe seen={first} />);
    unmount();
    answers[0].resolve(DOC);
    await flush();
    expect(last(first)!.activeNotices).toEqual([]);

    // A new opening does not see the late answer; only its own.
    const second: Promotions[] = [];
    render(<Probe seen={second} />);
    await flush();
    expect(last(second)!.activeNotices).toEqual([]);
    answers[1].resolve({ notices: [{ text: 'mine', active: true }] });
    await flush();
    expect(last(second)!.activeNotices).toEqual([{ text: 'mine', active: true }]);
  });

  it.each<[string, () => void]>([
    ['the host unreachable', () => (window.electronAPI = { fetchJson: async () => null })],
    [
      'a bridge that throws',
      () =>
        (window.electronAPI = {
          fetchJson: () => {
            throw new Error('gone');
          },
        }),
    ],
    ['a network failure', () => fetchMock.mockRejectedValue(new TypeError('Failed to fetch'))],
    ['a 503', () => fetchMock.mockResolvedValue(response(503, ''))],
    ['a body that is not JSON', () => fetchMock.mockResolvedValue(response(200, '<html>'))],
  ])('%s: three empty lists and no log line', async (_, arrange) => {
    arrange();
    const seen: Promotions[] = [];
    render(<Probe seen={seen} />);
    await flush();
    expect(last(seen)).toEqual({ activeNotices: [], activeBanners: [], activeAds: [] });
    for (const log of logs) expect(log).not.toHaveBeenCalled();
  });
});
