import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hostDrawsSpectra, intersect, isCovered, resetSpectrumPlaceForTests, visiblePart, watchSpectrumPlace } from './spectrum-place';
import { takeSpectrumWhileShown } from './host-spectrum';

function rectOf(el: Element, box: { x: number; y: number; width: number; height: number }) {
  vi.spyOn(el, 'getBoundingClientRect').mockReturnValue({
    ...box,
    left: box.x,
    top: box.y,
    right: box.x + box.width,
    bottom: box.y + box.height,
    toJSON: () => ({}),
  } as DOMRect);
  Object.defineProperty(el, 'clientWidth', { value: box.width, configurable: true });
  Object.defineProperty(el, 'clientHeight', { value: box.height, configurable: true });
}

beforeEach(() => resetSpectrumPlaceForTests());
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__SUNAVELLA_SPECTRA__;
  delete window.__sunavellaPost;
  document.body.innerHTML = '';
});

describe('boxes', () => {
  it.each([
    ['overlapping', { x: 0, y: 0, width: 10, height: 10 }, { x: 5, y: 5, width: 10, height: 10 }, { x: 5, y: 5, width: 5, height: 5 }],
    ['inside', { x: 0, y: 0, width: 10, height: 10 }, { x: 2, y: 3, width: 4, height: 4 }, { x: 2, y: 3, width: 4, height: 4 }],
    ['apart', { x: 0, y: 0, width: 10, height: 10 }, { x: 20, y: 0, width: 5, height: 5 }, { x: 20, y: 0, width: 0, height: 5 }],
  ])('%s', (_, a, b, expected) => {
    expect(intersect(a, b)).toEqual(expected);
  });

  it('shows only the part within the viewport and within every ancestor that clips', () => {
    document.body.innerHTML = '<div id="scroller" style="overflow: auto"><div><canvas></canvas></div></div>';
    const canvas = document.querySelector('canvas')!;
    const scroller = document.getElementById('scroller')!;
    rectOf(scroller, { x: 0, y: 50, width: 800, height: 400 });
    // Scrolled half under the scroller's top edge.
    expect(visiblePart(canvas, { x: 100, y: 30, width: 1000, height: 40 })).toEqual({ x: 100, y: 50, width: 700, height: 20 });
    // Out of sight altogether.
    expect(visiblePart(canvas, { x: 100, y: 460, width: 100, height: 40 }).height).toBe(0);
  });

  it('is covered where a point across it hits something that is not the canvas nor under it', () => {
    document.body.innerHTML = '<div id="under"><canvas></canvas></div><div id="menu"></div>';
    const canvas = document.querySelector('canvas')!;
    const under = document.getElementById('under')!;
    const menu = document.getElementById('menu')!;
    const box = { x: 0, y: 0, width: 100, height: 20 };
    document.elementFromPoint = () => canvas;
    expect(isCovered(canvas, box)).toBe(false);
    document.elementFromPoint = () => under; // the canvas lets the pointer through to its parent
    expect(isCovered(canvas, box)).toBe(false);
    document.elementFromPoint = (x) => (x > 90 ? menu : canvas); // a menu over its right end
    expect(isCovered(canvas, box)).toBe(true);
  });
});

describe('the host drawing the spectra', () => {
  it('is on only where the host said so before the page ran', () => {
    expect(hostDrawsSpectra()).toBe(false);
    window.__SUNAVELLA_SPECTRA__ = { native: true };
    expect(hostDrawsSpectra()).toBe(false); // and a channel to tell it
    window.__sunavellaPost = () => Promise.resolve('null');
    expect(hostDrawsSpectra()).toBe(true);
  });

  it('keeps the page from listening for the spectrum unless the page draws one itself', async () => {
    window.__SUNAVELLA_SPECTRA__ = { native: true };
    window.__sunavellaPost = vi.fn(() => Promise.resolve('null'));
    document.body.innerHTML = '<canvas></canvas><div id="dialog"></div>';
    const canvas = document.querySelector('canvas')!;
    rectOf(canvas, { x: 10, y: 10, width: 180, height: 36 });
    let top: Element = canvas;
    document.elementFromPoint = () => top;
    const bridge = { onStreamSpectrum: vi.fn(), offStreamSpectrum: vi.fn() };
    const watch = watchSpectrumPlace(canvas, { kind: 'canvas', style: 'bars', playing: true }, () => {});
    const stop = takeSpectrumWhileShown(bridge, () => {});
    expect(bridge.onStreamSpectrum).not.toHaveBeenCalled();
    top = document.getElementById('dialog')!;
    watch.check();
    expect(bridge.onStreamSpectrum).toHaveBeenCalledTimes(1);
    top = canvas;
    watch.check();
    expect(bridge.offStreamSpectrum).toHaveBeenCalledTimes(1);
    watch.stop();
    stop();
    const sent = (window.__sunavellaPost as ReturnType<typeof vi.fn>).mock.calls.map(
      ([text]) => JSON.parse(JSON.parse(text as string).args.json).visible,
    );
    expect(sent).toEqual([true, false, true, false]);
  });
});
