import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { LazyImage } from './LazyImage';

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

  it('loads at once where the web view has no IntersectionObserver', () => {
    vi.stubGlobal('IntersectionObserver', undefined);
    const { img } = renderImage('https://img.example/a.jpg');
    expect(img.getAttribute('src')).toBe('https://img.example/a.jpg');
  });
});
