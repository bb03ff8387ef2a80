import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ElectronAPI } from './bridge';
import {
  COVERED_CLASS,
  RESTING_AFTER_MS,
  isPageResting,
  isPageShown,
  isWindowCovered,
  onPageRestingChange,
  onPageShownChange,
  setWindowCovered,
  watchWindowCover,
} from './page-shown';

function setDocument(state: 'visible' | 'hidden') {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

afterEach(() => {
  setWindowCovered(false);
  delete (document as { visibilityState?: unknown }).visibilityState;
});

describe('whether the page is shown', () => {
  it.each([
    { document: 'visible', covered: false, shown: true },
    { document: 'visible', covered: true, shown: false },
    { document: 'hidden', covered: false, shown: false },
    { document: 'hidden', covered: true, shown: false },
  ] as const)('document $document, covered $covered: shown $shown', ({ document: state, covered, shown }) => {
    setDocument(state);
    setWindowCovered(covered);
    expect(isPageShown()).toBe(shown);
    expect(document.documentElement.classList.contains(COVERED_CLASS)).toBe(covered);
  });

  it('tells its listeners of each change of cover or visibility, once, until removed', () => {
    const listener = vi.fn();
    const remove = onPageShownChange(listener);
    setWindowCovered(true);
    setWindowCovered(true); // no change: nobody is told
    expect(listener).toHaveBeenCalledTimes(1);
    setDocument('hidden');
    expect(listener).toHaveBeenCalledTimes(2);
    setWindowCovered(false);
    expect(listener).toHaveBeenCalledTimes(3);
    remove();
    setWindowCovered(true);
    setDocument('visible');
    expect(listener).toHaveBeenCalledTimes(3);
  });

  it("follows the host's window-covered events, and does without them", () => {
    let deliver: ((covered: boolean) => void) | undefined;
    const bridge: ElectronAPI = { onWindowCovered: (callback) => void (deliver = callback) };
    watchWindowCover(bridge);
    deliver!(true);
    expect(isWindowCovered()).toBe(true);
    expect(isPageShown()).toBe(false);
    deliver!(false);
    expect(isPageShown()).toBe(true);
    expect(() => watchWindowCover(undefined)).not.toThrow();
    expect(() => watchWindowCover({})).not.toThrow();
  });
});

describe('resting: hidden for a while', () => {
  afterEach(() => {
    setDocument('visible');
    vi.useRealTimers();
  });

  it('rests once the document has been hidden for the delay, and wakes as soon as it shows', () => {
    vi.useFakeTimers();
    const listener = vi.fn();
    const remove = onPageRestingChange(listener);
    setDocument('hidden');
    vi.advanceTimersByTime(RESTING_AFTER_MS - 1);
    expect(isPageResting()).toBe(false);
    expect(listener).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(isPageResting()).toBe(true);
    expect(listener).toHaveBeenCalledTimes(1);

    setDocument('visible');
    expect(isPageResting()).toBe(false);
    expect(listener).toHaveBeenCalledTimes(2);
    remove();
  });

  it('a quick hide and show does not rest, nor does a second hide start the delay again', () => {
    vi.useFakeTimers();
    const listener = vi.fn();
    const remove = onPageRestingChange(listener);
    setDocument('hidden');
    vi.advanceTimersByTime(RESTING_AFTER_MS / 2);
    setDocument('visible');
    vi.advanceTimersByTime(RESTING_AFTER_MS);
    expect(isPageResting()).toBe(false);
    expect(listener).not.toHaveBeenCalled();

    setDocument('hidden');
    vi.advanceTimersByTime(RESTING_AFTER_MS / 2);
    setDocument('hidden'); // another visibilitychange while still hidden
    vi.advanceTimersByTime(RESTING_AFTER_MS / 2);
    expect(isPageResting()).toBe(true);
    expect(listener).toHaveBeenCalledTimes(1);
    remove();
  });

  it('a covered window does not rest: it is shown again without a reload', () => {
    vi.useFakeTimers();
    const remove = onPageRestingChange(() => {});
    setWindowCovered(true);
    vi.advanceTimersByTime(RESTING_AFTER_MS * 3);
    expect(isPageResting()).toBe(false);
    remove();
  });
});
