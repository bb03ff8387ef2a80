import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { LazyImage, useRestingSrc } from './LazyImage';
import { RESTING_AFTER_MS } from '../core/page-shown';

// A stand-in IntersectionObserver whose crossings the test decides.
class FakeObserver {
  static all: FakeObserver[] = [];
  targets: Element[] = [];
  disconnected = false;
  constructor(
    private readonly callback: IntersectionObserverCallback,
    readonly options: IntersectionObserverInit = {},
  ) {
    FakeObserver.all.push(this);
  }
  observe(el: Element) {
    this.targets.push(el);
  }
  unobserve() {}
  disconnect() {
    this.disconnected = true;
  }
  takeRecords() {
    return [];
  }
  cross(isIntersecting = true) {
    const entries = this.targets.map((target) => ({ target, isIntersecting }) as IntersectionObserverEntry);
    act(() => this.callback(entries, this as unknown as IntersectionObserver));
  }
}

const live = () => FakeObserver.all.filter((o) => !o.disconnected);

beforeEach(() => {
  FakeObserver.all = [];
  vi.stubGlobal('IntersectionObserver', FakeObserver);
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function renderImage(src: string) {
  const view = render(<LazyImage src={src} alt="Cover" class="cover" style={{ objectFit: 'cover' }} />);
  const img = view.container.querySelector('img')!;
  return { ...view, img };
}

describe('LazyImage', () => {
  it('has no address until it comes within 100 px of the viewport, then loads once and drops its observer', () => {
    const { img } = renderImage('https://img.example/a.jpg');
    expect(img.hasAttribute('src')).toBe(false);
    expect(img.style.opacity).toBe('0');
    expect(img.style.transition).toBe('opacity 0.4s ease');
    expect(img.getAttribute('alt')).toBe('Cover');
    expect(img.style.objectFit).toBe('cover');

    const [observer] = live();
    expect(observer.options.rootMargin).toBe('100px');
    expect(observer.targets).toEqual([img]);

    observer.cross(false);
    expect(img.hasAttribute('src')).toBe(false);

    observer.cross(true);
    expect(img.getAttribute('src')).toBe('https://img.example/a.jpg');
    expect(observer.disconnected).toBe(true);
  });

  it.each(['load', 'error'] as const)('becomes fully opaque after %s', (event) => {
    const { img } = renderImage('https://img.example/a.jpg');
    live()[0].cross();
    expect(img.style.opacity).toBe('0');
    fireEvent[event](img);
    expect(img.style.opacity).toBe('1');
  });

  it('a new address keeps the old picture shown until it too comes into view, without fading again', () => {
    const { img, rerender } = renderImage('https://img.example/a.jpg');
    const first = live()[0];
    first.cross();
    fireEvent.load(img);

    rerender(<LazyImage src="https://img.example/b.jpg" alt="Cover" />);
    expect(first.disconnected).toBe(true);
    const [second] = live();
    expect(second).not.toBe(first);
    expect(img.getAttribute('src')).toBe('https://img.example/a.jpg');
    expect(img.style.opacity).toBe('1');

    second.cross();
    expect(img.getAttribute('src')).toBe('https://img.example/b.jpg');
    expect(img.style.opacity).toBe('1');
  });

  it('disconnects its observer when it goes', () => {
    const { unmount } = renderImage('https://img.example/a.jpg');
    const [observer] = live();
    unmount();
    expect(observer.disconnected).toBe(true);
  });

  it('lets go of its picture when it goes, so that the web view need not wait for the collector', () => {
    const { img, unmount } = renderImage('https://img.example/a.jpg');
    live()[0].cross();
    expect(img.getAttribute('src')).toBe('https://img.example/a.jpg');
    unmount();
    expect(img.hasAttribute('src')).toBe(false);
  });

  it('loads at once where the web view has no IntersectionObserver', () => {
    vi.stubGlobal('IntersectionObserver', undefined);
    const { img } = renderImage('https://img.example/a.jpg');
    expect(img.getAttribute('src')).toBe('https://img.example/a.jpg');
  });

  describe('while the page rests (hidden for a while)', () => {
    function setDocument(state: 'visible' | 'hidden') {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
      act(() => void document.dispatchEvent(new Event('visibilitychange')));
    }
    const rest = () => {
      setDocument('hidden');
      act(() => void vi.advanceTimersByTime(RESTING_AFTER_MS));
    };

    beforeEach(() => vi.useFakeTimers());
    afterEach(() => {
      setDocument('visible');
      delete (document as { visibilityState?: unknown }).visibilityState;
      vi.useRealTimers();
    });

    it('drops its picture and takes it back when shown, still opaque, without a new observer', () => {
      const { img } = renderImage('https://img.example/a.jpg');
      live()[0].cross();
      fireEvent.load(img);
      rest();
      expect(img.hasAttribute('src')).toBe(false);
      expect(img.style.opacity).toBe('1');

      setDocument('visible');
      expect(img.getAttribute('src')).toBe('https://img.example/a.jpg');
      expect(img.style.opacity).toBe('1');
      expect(live()).toEqual([]);
    });

    it('a cover that changes while resting is not fetched until the page is shown, then the new one is', () => {
      const { img, rerender } = renderImage('https://img.example/a.jpg');
      live()[0].cross();
      fireEvent.load(img);
      rest();
      rerender(<LazyImage src="https://img.example/b.jpg" alt="Cover" />);
      live()[0].cross();
      expect(img.hasAttribute('src')).toBe(false);

      setDocument('visible');
      expect(img.getAttribute('src')).toBe('https://img.example/b.jpg');
    });

    it('one never in view stays without an address through a rest and a show', () => {
      const { img } = renderImage('https://img.example/a.jpg');
      rest();
      setDocument('visible');
      expect(img.hasAttribute('src')).toBe(false);
      live()[0].cross();
      expect(img.getAttribute('src')).toBe('https://img.example/a.jpg');
    });

    it('a plain image through useRestingSrc has no address while resting, and its own when shown', () => {
      function Plain({ src }: { src: string }) {
        return <img alt="" src={useRestingSrc(src)} />;
      }
      const view = render(<Plain src="https://img.example/a.jpg" />);
      const img = view.container.querySelector('img')!;
      expect(img.getAttribute('src')).toBe('https://img.example/a.jpg');
      // Preact leaves an empty address, which fetches nothing.
      const address = () => img.getAttribute('src') ?? '';
      rest();
      expect(address()).toBe('');
      view.rerender(<Plain src="https://img.example/b.jpg" />);
      expect(address()).toBe('');
      setDocument('visible');
      expect(img.getAttribute('src')).toBe('https://img.example/b.jpg');
    });

    it('a quick hide and show keeps the picture', () => {
      const { img } = renderImage('https://img.example/a.jpg');
      live()[0].cross();
      setDocument('hidden');
      act(() => void vi.advanceTimersByTime(RESTING_AFTER_MS - 1));
      expect(img.getAttribute('src')).toBe('https://img.example/a.jpg');
      setDocument('visible');
      act(() => void vi.advanceTimersByTime(RESTING_AFTER_MS));
      expect(img.getAttribute('src')).toBe('https://img.example/a.jpg');
    });
  });
});
