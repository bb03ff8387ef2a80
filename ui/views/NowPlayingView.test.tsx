import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { HistoryEntry, RadioState } from '../core/radio';
import type { PreferencesState } from '../core/preferences';
import type { Ad, Banner, Notice, Promotions } from '../core/promotions';
import { AdCard, NOTICE_STEP_MS, NowPlayingView, PromoCarousel, marqueeText } from './NowPlayingView';
import { setMotionChoice } from '../core/motion';
import type { CarouselItem } from './carousel';
import { fakeEngine, nowPlayingRecord } from '../../tests/support/test-engine';

const makeEngine = fakeEngine;

function makePrefs(carouselMode = 'recent-with-ads') {
  return createStore(() => ({ visualizerStyle: 'bars', carouselMode })) as unknown as StoreApi<PreferencesState>;
}

const record = nowPlayingRecord;

const entry = (n: number, artUrl = `https://radio.example/covers/${n}.jpg`): HistoryEntry => ({
  playedAt: `10:${String(n).padStart(2, '0')}:00`,
  title: `Track ${n}`,
  artist: `Artist ${n}`,
  artUrl,
});

const banner = (n: number, linkUrl?: string): Banner => ({
  id: `b${n}`,
  imageUrl: `https://site.example/banner-${n}.svg`,
  title: `Banner ${n}`,
  subtitle: `Sub ${n}`,
  linkUrl,
});

const noFeed: Promotions = { activeNotices: [], activeBanners: [], activeAds: [] };

function renderView({
  engine = makeEngine(),
  mode = 'recent-with-ads',
  feed = noFeed,
}: {
  engine?: StoreApi<RadioState>;
  mode?: string;
  feed?: Partial<Promotions>;
} = {}) {
  const full = { ...noFeed, ...feed };
  const view = render(<NowPlayingView engine={engine} preferences={makePrefs(mode)} useFeed={() => full} />);
  const q = (sel: string) => view.container.querySelector(sel);
  const all = (sel: string) => [...view.container.querySelectorAll(sel)];
  const headings = () => all('.np-heading').map((h) => h.textContent);
  return { ...view, q, all, headings, engine };
}

beforeEach(() => {
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  window.electronAPI = { openExternal: vi.fn(async () => true) };
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  delete window.electronAPI;
  setMotionChoice('system');
});

describe('notices marquee', () => {
  it('takes the focus, so the keyboard can hold it too, and names itself for screen readers', () => {
    const view = renderView({ feed: { activeNotices: [{ text: 'A' }] } });
    const box = view.q('.marquee-container')!;
    expect(box.getAttribute('tabindex')).toBe('0');
    expect([box.getAttribute('role'), box.getAttribute('aria-label')]).toEqual(['marquee', 'Notices']);
  });

  describe('in the light mode', () => {
    const notices: Notice[] = ['First notice', 'Second notice', 'Third notice'].map((text) => ({ text }));
    function setUp(list = notices) {
      vi.useFakeTimers();
      act(() => setMotionChoice('reduced'));
      const view = renderView({ feed: { activeNotices: list } });
      const shown = () => view.q('.np-notice')?.textContent;
      const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
      return { view, shown, advance, box: () => view.q('.np-notice')! };
    }

    it('stands still: one notice at a time, the next after a pause, round again; no moving line', () => {
      const { view, shown, advance } = setUp();
      expect(view.q('.marquee-text')).toBeNull();
      expect(shown()).toBe('First notice');
      advance(NOTICE_STEP_MS - 1);
      expect(shown()).toBe('First notice');
      advance(1);
      expect(shown()).toBe('Second notice');
      advance(2 * NOTICE_STEP_MS);
      expect(shown()).toBe('First notice');
    });

    it('holds while the pointer is over it, and the pause starts afresh when it leaves', () => {
      const { shown, advance, box } = setUp();
      advance(NOTICE_STEP_MS - 1000);
      fireEvent.mouseEnter(box());
      advance(5 * NOTICE_STEP_MS);
      expect(shown()).toBe('First notice');
      fireEvent.mouseLeave(box());
      advance(NOTICE_STEP_MS - 1);
      expect(shown()).toBe('First notice');
      advance(1);
      expect(shown()).toBe('Second notice');
    });

    it('one notice: no timer; leaving the light mode brings the moving line back', () => {
      const { view, shown } = setUp([{ text: 'Only' }]);
      expect(shown()).toBe('Only');
      expect(vi.getTimerCount()).toBe(0);
      act(() => setMotionChoice('full'));
      expect(view.q('.np-notice')).toBeNull();
      expect(view.q('.marquee-text')!.textContent).toBe(marqueeText([{ text: 'Only' }]));
    });
  });

  it('joins the notices with bullets, then six no-break spaces and the same line again', () => {
    const notices: Notice[] = ['A', 'B', 'C'].map((text) => ({ text }));
    const once = 'A   \u2022   B   \u2022   C';
    expect(marqueeText(notices)).toBe(once + '\u00a0'.repeat(6) + once);

    const view = renderView({ feed: { activeNotices: notices } });
    const line = view.q('.marquee-container > .marquee-text')!;
    expect(line.textContent).toBe(marqueeText(notices));
    // Screen readers get the line once: the copy that closes the loop is hidden from them.
    const copy = line.querySelector('[aria-hidden="true"]')!;
    expect(copy.textContent).toBe('\u00a0'.repeat(6) + once);
    expect(line.textContent!.slice(0, -copy.textContent!.length)).toBe(once);
    expect(view.q('.np-notices svg')!.getAttribute('class')).toContain('lucide-bell');
  });

  it('is absent without notices', () => {
    expect(renderView().q('.np-notices')).toBeNull();
  });
});

describe('hero', () => {
  it('a heart and a copy button beside the title only once the station names a track; the heart follows the liked list', async () => {
    const { createLikedStore } = await import('../core/liked');
    const liked = createLikedStore({ read: async () => null, write: () => {}, watch: () => {} });
    await act(async () => {});
    const engine = makeEngine();
    const view = render(<NowPlayingView engine={engine} preferences={makePrefs('recent-with-ads')} useFeed={() => noFeed} liked={liked} />);
    expect(view.container.querySelector('.np-title-actions')).toBeNull();
    act(() => engine.setState({ nowPlaying: record() }));
    const heart = view.container.querySelector('.np-title-actions [aria-label="Like"]')!;
    expect(view.container.querySelector('.np-title-actions [aria-label="Copy"]')).not.toBeNull();
    fireEvent.click(heart);
    expect(liked.getState().tracks.map((t) => t.title)).toEqual([record().title]);
    expect(heart.getAttribute('aria-pressed')).toBe('true');
  });

  it('without a record: placeholder art, station name and tagline, the live line and the two fixed chips', () => {
    const view = renderView();
    expect(view.q('.np-title')!.textContent).toBe('Sunavella FM');
    expect(view.q('.np-artist')!.textContent).toBe('The Sound of Stillness');
    expect(view.q('.np-album')).toBeNull();
    expect(view.q('.np-art-placeholder img')!.getAttribute('src')).toBe('./assets/icon.png');
    expect(view.q('.np-live-label')!.textContent).toBe('Live Broadcast');
    expect(view.all('.np-chip').map((c) => c.textContent)).toEqual(['24/7 Streaming', 'Buddhist Regional']);
    expect(view.q('.np-playing-badge')).toBeNull();
    expect(view.q('.np-art-glow')).toBeNull();
  });

  it.each([
    { listeners: 0, chips: ['24/7 Streaming', 'Buddhist Regional'] },
    { listeners: 12, chips: ['12 listeners', '24/7 Streaming', 'Buddhist Regional'] },
  ])('$listeners listeners: chips $chips', ({ listeners, chips }) => {
    const view = renderView({ engine: makeEngine({ nowPlaying: record({ listeners }) }) });
    expect(view.all('.np-chip').map((c) => c.textContent)).toEqual(chips);
  });

  it('shows the record: cover as a lazy image titled by the track, title, artist and album line', () => {
    const view = renderView({
      engine: makeEngine({ nowPlaying: record({ album: 'Chants', artUrl: 'https://radio.example/now.jpg' }) }),
    });
    expect(view.q('.np-title')!.textContent).toBe('Metta Sutta');
    expect(view.q('.np-artist')!.textContent).toBe('Ajahn Chah');
    expect(view.q('.np-album')!.textContent).toBe('Chants');
    expect(view.q('.np-album svg')!.getAttribute('class')).toContain('lucide');
    const cover = view.q('.np-art-frame img.np-cover') as HTMLImageElement;
    expect(cover.getAttribute('alt')).toBe('Metta Sutta');
    expect(view.q('.np-art-placeholder')).toBeNull();
  });

  it.each([
    [false, 'Live Broadcast'],
    [true, 'Reconnecting\u2026'],
  ])('the live line while reconnecting is %s: "%s"', (isReconnecting, text) => {
    const view = renderView({ engine: makeEngine({ isReconnecting, nowPlaying: record() }) });
    expect(view.q('.np-live-label')!.textContent).toBe(text);
    // The player bar's live region announces it; the line itself is no second live region.
    expect(view.q('[role="status"]')).toBeNull();
  });

  it('holds a 1000 × 100 spectrum canvas', () => {
    const canvas = renderView().q('.np-spectrum canvas')!;
    expect([canvas.getAttribute('width'), canvas.getAttribute('height')]).toEqual(['1000', '100']);
  });

  it.each([
    { name: 'stopped', state: {}, text: 'Play Live', glyph: 'lucide-play', disabled: false, badge: false },
    { name: 'loading', state: { isLoading: true }, text: 'Play Live', glyph: 'lucide-play', disabled: true, badge: false },
    { name: 'playing', state: { isPlaying: true }, text: 'Pause Stream', glyph: 'lucide-pause', disabled: false, badge: true },
    // The spinner while the stream is brought back, and a press stops it.
    { name: 'reconnecting', state: { isReconnecting: true }, text: 'Pause Stream', glyph: 'lucide-loader', disabled: false, badge: false },
  ])('play button while $name: "$text"', ({ state, text, glyph, disabled, badge }) => {
    const view = renderView({ engine: makeEngine(state) });
    const button = view.q('.np-play') as HTMLButtonElement;
    expect(button.textContent).toBe(text);
    expect(button.querySelector('svg')!.getAttribute('class')).toContain(glyph);
    expect(button.disabled).toBe(disabled);
    expect(view.q('.np-playing-badge') !== null).toBe(badge);
    expect(view.q('.np-art-glow') !== null).toBe(badge);
    if (badge) {
      expect(view.all('.np-playing-badge .playing-bars > span')).toHaveLength(4);
      expect(view.q('.np-playing-label')!.textContent).toBe('Playing');
    }
    button.click(); // a real click: a disabled button ignores it
    expect(view.engine.getState().togglePlay).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });
});

describe('sections by mode', () => {
  it('recent mode, a cover, one banner and six history entries of which five have covers: six slides, the strip', () => {
    const history = [entry(1), entry(2), entry(3, ''), entry(4), entry(5), entry(6)];
    const view = renderView({
      engine: makeEngine({ nowPlaying: record({ artUrl: 'https://radio.example/now.jpg' }), history }),
      feed: { activeBanners: [banner(1, 'https://site.example/b1')] },
    });
    expect(view.headings()).toEqual(['Now, Recent & Promotions', 'Recently Played']);
    expect(view.all('.carousel-slide .carousel-title').map((t) => t.textContent)).toEqual([
      'Metta Sutta',
      'Banner 1',
      'Track 1',
      'Track 2',
      'Track 4',
      'Track 5',
    ]);
    // Only the banner links out.
    expect(view.all('.carousel-slide').map((s) => s.querySelector('.carousel-link') !== null)).toEqual([
      false,
      true,
      false,
      false,
      false,
      false,
    ]);
    expect(view.all('.carousel-dot')).toHaveLength(6);
  });

  it('ads-only mode with two banners: "Promotions", two linked slides, no strip even with history', () => {
    const view = renderView({
      mode: 'ads-only',
      engine: makeEngine({ nowPlaying: record({ artUrl: 'https://radio.example/now.jpg' }), history: [entry(1)] }),
      feed: { activeBanners: [banner(1, 'https://site.example/b1'), banner(2, 'https://site.example/b2')] },
    });
    expect(view.headings()).toEqual(['Promotions']);
    expect(view.all('.carousel-slide')).toHaveLength(2);
    expect(view.all('.carousel-link')).toHaveLength(2);
    expect(view.q('.recent-strip')).toBeNull();
  });

  it('ads-only mode without banners draws no carousel section at all', () => {
    const view = renderView({ mode: 'ads-only', engine: makeEngine({ history: [entry(1)] }) });
    expect(view.headings()).toEqual([]);
    expect(view.q('.carousel')).toBeNull();
  });

  it('the strip shows the first 8 of 12 history entries, a disc where a cover is missing', () => {
    const history = Array.from({ length: 12 }, (_, i) => entry(i + 1, i === 1 ? '' : undefined));
    const view = renderView({ engine: makeEngine({ history }) });
    const cards = view.all('.recent-card');
    expect(cards.map((c) => c.querySelector('.recent-title')!.textContent)).toEqual(history.slice(0, 8).map((e) => e.title));
    expect(cards[0].querySelector('.recent-time')!.textContent).toBe('10:01:00');
    expect(cards[0].querySelector('img')!.getAttribute('alt')).toBe('Track 1');
    expect(cards[1].querySelector('img')).toBeNull();
    expect(cards[1].querySelector('.disc-placeholder svg')!.getAttribute('class')).toContain('lucide-disc');
  });
});

describe('carousel', () => {
  const items = (n: number, extra: Partial<CarouselItem> = {}): CarouselItem[] =>
    Array.from({ length: n }, (_, i) => ({ imageUrl: `https://img.example/${i}.jpg`, title: `Slide ${i}`, subtitle: '', ...extra }));

  function renderCarousel(list: CarouselItem[]) {
    const view = render(<PromoCarousel items={list} />);
    const slides = () => [...view.container.querySelectorAll('.carousel-slide')];
    const current = () => slides().findIndex((s) => s.classList.contains('carousel-slide-current'));
    const currentDot = () =>
      [...view.container.querySelectorAll('.carousel-dot')].findIndex((d) => d.classList.contains('carousel-dot-current'));
    const click = (sel: string) => fireEvent.click(view.container.querySelector(sel)!);
    const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
    return { ...view, slides, current, currentDot, click, advance };
  }

  it('one item: no arrows, no dots, no timer', () => {
    vi.useFakeTimers();
    const c = renderCarousel(items(1));
    expect(c.container.querySelector('.carousel-arrow')).toBeNull();
    expect(c.container.querySelector('.carousel-dot')).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
    expect(c.current()).toBe(0);
  });

  it('draws nothing for an empty list', () => {
    expect(renderCarousel([]).container.innerHTML).toBe('');
  });

  it('advances every 5 s, wrapping; arrows and dots move it without restarting the timer', () => {
    vi.useFakeTimers();
    const c = renderCarousel(items(3));
    expect(c.current()).toBe(0);
    c.advance(4999);
    expect(c.current()).toBe(0);
    c.advance(1);
    expect(c.current()).toBe(1);
    expect(c.currentDot()).toBe(1);

    c.advance(2000); // 7 s
    c.click('.carousel-next');
    expect(c.current()).toBe(2);
    c.advance(3000); // 10 s: the timer's own beat, not 5 s after the click
    expect(c.current()).toBe(0);

    c.click('.carousel-prev');
    expect(c.current()).toBe(2);
    fireEvent.click(c.container.querySelectorAll('.carousel-dot')[1]);
    expect(c.current()).toBe(1);
    expect(c.slides().filter((s) => s.getAttribute('aria-hidden') !== 'true')).toHaveLength(1);
  });

  it('restarts the timer when the item count changes, keeping the index; not when only the items change', () => {
    vi.useFakeTimers();
    const c = renderCarousel(items(3));
    c.advance(5000);
    expect(c.current()).toBe(1);

    c.advance(4000); // 9 s
    c.rerender(<PromoCarousel items={items(3, { subtitle: 'new' })} />);
    c.advance(1000); // 10 s: same count, the timer kept its beat
    expect(c.current()).toBe(2);

    c.advance(4000); // 14 s
    c.rerender(<PromoCarousel items={items(4)} />);
    expect(c.current()).toBe(2);
    c.advance(1000); // 15 s: restarted at 14 s, so no advance yet
    expect(c.current()).toBe(2);
    c.advance(4000); // 19 s
    expect(c.current()).toBe(3);
  });

  it('stops while the page is hidden and starts afresh when it is shown again', () => {
    vi.useFakeTimers();
    const setShown = (shown: boolean) =>
      act(() => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (shown ? 'visible' : 'hidden') });
        document.dispatchEvent(new Event('visibilitychange'));
      });
    try {
      const c = renderCarousel(items(3));
      c.advance(3000);
      setShown(false);
      // (Not a count of the page's timers: the images' own resting timer runs while hidden.)
      c.advance(20000);
      expect(c.current()).toBe(0);
      setShown(true);
      c.advance(4999);
      expect(c.current()).toBe(0);
      c.advance(1);
      expect(c.current()).toBe(1);
    } finally {
      delete (document as { visibilityState?: unknown }).visibilityState;
    }
  });

  it('only the shown slide can be reached: the others are inert and hidden from screen readers', () => {
    const list = [1, 2, 3].map((n) => ({
      ...items(1)[0],
      title: `B${n}`,
      linkUrl: `https://site.example/${n}`,
      isPromotion: true as const,
    }));
    const c = renderCarousel(list);
    const state = () => c.slides().map((s) => [s.hasAttribute('inert'), s.getAttribute('aria-hidden'), s.getAttribute('aria-label')]);
    expect(state()).toEqual([
      [false, null, '1 of 3'],
      [true, 'true', '2 of 3'],
      [true, 'true', '3 of 3'],
    ]);
    c.click('.carousel-next');
    expect(state().map(([inert]) => inert)).toEqual([true, false, true]);
    const dots = [...c.container.querySelectorAll('.carousel-dot')];
    expect(dots.map((d) => [d.getAttribute('aria-label'), d.getAttribute('aria-current')])).toEqual([
      ['Slide 1', null],
      ['Slide 2', 'true'],
      ['Slide 3', null],
    ]);
    expect(['.carousel-prev', '.carousel-next'].map((sel) => c.container.querySelector(sel)!.getAttribute('aria-label'))).toEqual([
      'Previous slide',
      'Next slide',
    ]);
  });

  it('holds still while the pointer is over it, and starts afresh when it leaves', () => {
    vi.useFakeTimers();
    const c = renderCarousel(items(3));
    const box = c.container.querySelector('.carousel')!;
    c.advance(3000);
    fireEvent.mouseEnter(box);
    c.advance(20000);
    expect(c.current()).toBe(0);
    c.click('.carousel-next'); // the hand still moves it
    expect(c.current()).toBe(1);
    fireEvent.mouseLeave(box);
    c.advance(4999);
    expect(c.current()).toBe(1);
    c.advance(1);
    expect(c.current()).toBe(2);
  });

  it('in the light mode turns only by hand, and turns by itself again after it', () => {
    vi.useFakeTimers();
    act(() => setMotionChoice('reduced'));
    const c = renderCarousel(items(3));
    expect(vi.getTimerCount()).toBe(0);
    c.advance(20000);
    expect(c.current()).toBe(0);
    c.click('.carousel-next');
    c.click('.carousel-next');
    expect(c.current()).toBe(2);
    c.click('.carousel-dot');
    expect([c.current(), c.currentDot()]).toEqual([0, 0]);
    act(() => setMotionChoice('full'));
    c.advance(5000);
    expect(c.current()).toBe(1);
  });

  describe('held by the keyboard focus', () => {
    // Whether a focused element shows its ring is the browser's call (jsdom's guess
    // depends on earlier tests); here it is set by the test.
    function focusShows(keyboard: boolean) {
      const matches = Element.prototype.matches;
      vi.spyOn(Element.prototype, 'matches').mockImplementation(function (this: Element, selector: string) {
        return selector === ':focus-visible' ? keyboard : matches.call(this, selector);
      });
    }

    function setUp() {
      vi.useFakeTimers();
      const list = [1, 2, 3].map((n) => ({
        ...items(1)[0],
        title: `B${n}`,
        linkUrl: `https://site.example/${n}`,
        isPromotion: true as const,
      }));
      const c = renderCarousel(list);
      const outside = document.createElement('button');
      document.body.append(outside);
      const link = c.slides()[0].querySelector<HTMLButtonElement>('.carousel-link')!;
      const next = c.container.querySelector<HTMLButtonElement>('.carousel-next')!;
      const focus = (el: HTMLElement) => act(() => el.focus());
      return { c, outside, link, next, focus };
    }

    it('holds still while the keyboard focus is inside, and starts afresh when it leaves', () => {
      focusShows(true);
      const { c, outside, link, next, focus } = setUp();
      try {
        c.advance(3000);
        focus(link);
        c.advance(20000);
        expect(c.current()).toBe(0); // the focused link's slide stays
        expect(document.activeElement).toBe(link);
        focus(next);
        c.advance(20000);
        expect(c.current()).toBe(0); // moving within the carousel keeps it held
        focus(outside);
        c.advance(4999);
        expect(c.current()).toBe(0);
        c.advance(1);
        expect(c.current()).toBe(1);
      } finally {
        outside.remove();
      }
    });

    it('a focus that shows no ring (a click) holds nothing', () => {
      focusShows(false);
      const { c, outside, link, focus } = setUp();
      try {
        c.advance(3000);
        focus(link);
        c.advance(2000);
        expect(c.current()).toBe(1);
      } finally {
        outside.remove();
      }
    });
  });

  it('two clicks before a redraw move two slides', () => {
    const c = renderCarousel(items(4));
    const next = c.container.querySelector('.carousel-next')!;
    act(() => {
      next.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      next.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    });
    expect(c.current()).toBe(2);
  });

  it('brings the index into range at once when the list shrinks below it', () => {
    vi.useFakeTimers();
    const c = renderCarousel(items(5));
    c.click('.carousel-prev'); // index 4
    expect(c.current()).toBe(4);
    c.rerender(<PromoCarousel items={items(3)} />);
    expect(c.current()).toBe(2);
    expect(c.currentDot()).toBe(2);
    c.advance(5000);
    expect(c.current()).toBe(0);
    c.rerender(<PromoCarousel items={items(1)} />);
    expect(c.current()).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("the visible banner's link button opens that banner's address", () => {
    const list = [1, 2, 3].map((n) => ({
      ...items(1)[0],
      title: `B${n}`,
      linkUrl: `https://site.example/${n}`,
      isPromotion: true as const,
    }));
    const c = renderCarousel(list);
    c.click('.carousel-next');
    const visible = c.slides()[c.current()];
    fireEvent.click(visible.querySelector('.carousel-link')!);
    expect(window.electronAPI!.openExternal).toHaveBeenCalledWith('https://site.example/2');
  });
});

describe('advertisement cards', () => {
  const ad = (over: Partial<Ad> = {}): Ad => ({
    id: 'a1',
    imageUrl: 'https://site.example/ad.svg',
    title: 'Get the App',
    description: 'Live radio on your phone.',
    linkUrl: 'https://play.example/app',
    buttonLabel: 'Install',
    ...over,
  });

  it.each([
    { name: 'complete', over: {}, tile: true, description: 'Live radio on your phone.', button: 'Install' },
    {
      name: 'no button label',
      over: { buttonLabel: undefined },
      tile: true,
      description: 'Live radio on your phone.',
      button: 'Learn More',
    },
    { name: 'empty button label', over: { buttonLabel: '' }, tile: true, description: 'Live radio on your phone.', button: 'Learn More' },
    { name: 'no link', over: { linkUrl: undefined }, tile: true, description: 'Live radio on your phone.', button: null },
    { name: 'no image', over: { imageUrl: '' }, tile: false, description: 'Live radio on your phone.', button: 'Install' },
    { name: 'no description', over: { description: '' }, tile: true, description: null, button: 'Install' },
  ])('$name', ({ over, tile, description, button }) => {
    const { container } = render(<AdCard ad={ad(over)} />);
    const card = container.querySelector('.ad-card')!;
    expect(card.querySelector('.ad-title')!.textContent).toBe('Get the App');
    expect(card.querySelector('.ad-tile') !== null).toBe(tile);
    if (tile) expect(card.querySelector('.ad-tile img')!.getAttribute('alt')).toBe('Get the App');
    expect(card.querySelector('.ad-description')?.textContent ?? null).toBe(description);
    const btn = card.querySelector('.ad-button');
    expect(btn?.textContent ?? null).toBe(button);
    if (btn) {
      expect(btn.querySelector('svg')!.getAttribute('class')).toContain('lucide-external-link');
      fireEvent.click(btn);
      expect(window.electronAPI!.openExternal).toHaveBeenCalledWith('https://play.example/app');
    }
  });

  it('lists the ads in order under "From Sunavella FM"', () => {
    const view = renderView({ feed: { activeAds: [ad({ id: 'x', title: 'First' }), ad({ id: 'y', title: 'Second' })] } });
    expect(view.headings()).toEqual(['From Sunavella FM']);
    expect(view.all('.ad-title').map((t) => t.textContent)).toEqual(['First', 'Second']);
  });

  it('a click without a host opens nothing and throws nothing', () => {
    delete window.electronAPI;
    const { container } = render(<AdCard ad={ad()} />);
    expect(() => fireEvent.click(container.querySelector('.ad-button')!)).not.toThrow();
  });
});

describe('redraws', () => {
  it('follows the engine: a new record changes the hero and the carousel keeps its slide count in step', () => {
    const engine = makeEngine();
    const view = renderView({ engine, feed: { activeBanners: [banner(1)] } });
    expect(view.all('.carousel-slide')).toHaveLength(1);
    act(() => engine.setState({ nowPlaying: record({ title: 'Dhamma Talk', artUrl: 'https://radio.example/2.jpg' }) }));
    expect(view.q('.np-title')!.textContent).toBe('Dhamma Talk');
    expect(view.all('.carousel-slide .carousel-title').map((t) => t.textContent)).toEqual(['Dhamma Talk', 'Banner 1']);
  });
});
