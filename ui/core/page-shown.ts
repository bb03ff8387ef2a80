// Whether anybody can see this window's page. Not while its window is hidden
// or minimised (the document is hidden), nor while other windows cover it
// entirely: WebKit goes on painting a covered window's animations and
// canvases, so the host tells the page (window-covered) and the page stops
// them itself, as WebKit does for a hidden document. While covered the root
// element carries the class `window-covered`, which pauses every CSS
// animation (styles.css); drawing loops ask `isPageShown` and listen with
// `onPageShownChange`.
import type { ElectronAPI } from './bridge';

/** The class on the root element while the window is covered. */
export const COVERED_CLASS = 'window-covered';

let covered = false;
const listeners = new Set<() => void>();

function documentHidden(): boolean {
  return typeof document !== 'undefined' && document.visibilityState === 'hidden';
}

/** Shown: the document is visible and its window is not covered. */
export function isPageShown(): boolean {
  return !covered && !documentHidden();
}

/** Whether the host last said the window is covered. */
export function isWindowCovered(): boolean {
  return covered;
}

/** Takes the host's word on the window: covered entirely by others, or not. */
export function setWindowCovered(value: boolean): void {
  if (value === covered) return;
  covered = value;
  if (typeof document !== 'undefined') document.documentElement.classList.toggle(COVERED_CLASS, value);
  for (const listener of [...listeners]) listener();
}

/**
 * Calls `listener` whenever the document's visibility or the window's cover
 * changes (it reads `isPageShown` itself). Returns the removal.
 */
export function onPageShownChange(listener: () => void): () => void {
  listeners.add(listener);
  if (typeof document !== 'undefined') document.addEventListener('visibilitychange', listener);
  return () => {
    listeners.delete(listener);
    if (typeof document !== 'undefined') document.removeEventListener('visibilitychange', listener);
  };
}

/** Follows the host's window-covered events, where the bridge has them. */
export function watchWindowCover(bridge: ElectronAPI | undefined): void {
  if (!bridge || typeof bridge.onWindowCovered !== 'function') return;
  bridge.onWindowCovered(setWindowCovered);
}

// Resting: the document has been hidden for a while (closed to the tray, or
// behind the mini player). A page that plays all day in the tray lets go of
// what it can fetch again when it is shown (decoded pictures above all), so
// that the web process does not keep them while nobody looks. The delay
// spares a quick hide and show (the mini player opened and closed again).

/** How long the document is hidden before the page rests. */
export const RESTING_AFTER_MS = 10_000;

let resting = false;
let restTimer: ReturnType<typeof setTimeout> | undefined;
let followingRest = false;
const restListeners = new Set<() => void>();

function setResting(value: boolean): void {
  if (value === resting) return;
  resting = value;
  for (const listener of [...restListeners]) listener();
}

function restIfHidden(): void {
  if (documentHidden()) {
    restTimer ??= setTimeout(() => {
      restTimer = undefined;
      if (documentHidden()) setResting(true);
    }, RESTING_AFTER_MS);
    return;
  }
  if (restTimer !== undefined) clearTimeout(restTimer);
  restTimer = undefined;
  setResting(false);
}

/** Whether the document has been hidden for RESTING_AFTER_MS and still is. */
export function isPageResting(): boolean {
  return resting;
}

/**
 * Calls `listener` when the page starts or stops resting (it reads
 * `isPageResting` itself). Returns the removal.
 */
export function onPageRestingChange(listener: () => void): () => void {
  if (!followingRest && typeof document !== 'undefined') {
    followingRest = true;
    document.addEventListener('visibilitychange', restIfHidden);
    restIfHidden();
  }
  restListeners.add(listener);
  return () => void restListeners.delete(listener);
}
