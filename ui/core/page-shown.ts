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
