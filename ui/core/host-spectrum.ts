// The spectrum of the sound the host's player plays (stream-spectrum): how
// the page takes it, and only while it is shown.
import type { ElectronAPI } from './bridge';
import { parseJson } from './host-player';
import { isPageShown, onPageShownChange } from './page-shown';
import { hostDrawsSpectra, onPageDrawsChange, pageDrawsSpectra } from './spectrum-place';

/**
 * Copies a stream-spectrum payload (JSON text of a list of numbers) into
 * `data` in place. A payload that is not a list of `data.length` numbers
 * leaves `data` as it was. Answers whether it copied.
 */
export function fillSpectrumFrom(data: Uint8Array, payload: unknown): boolean {
  const values = parseJson(payload);
  if (!Array.isArray(values) || values.length !== data.length) return false;
  for (const v of values) if (typeof v !== 'number') return false;
  data.set(values as number[]);
  return true;
}

/**
 * Whether the page wants the host's spectrum now: while it is shown, and
 * where the host draws the spectra itself only while the page draws one of
 * them itself (one that something of the page covers).
 */
export function pageWantsHostSpectrum(): boolean {
  return isPageShown() && (!hostDrawsSpectra() || pageDrawsSpectra());
}

/**
 * Hands each of the host's spectrum messages (stream-spectrum) to `take`
 * while the page wants them (pageWantsHostSpectrum), and listens for none
 * otherwise: the host analyses for the pages only while some page listens.
 * Returns the end.
 */
export function takeSpectrumWhileShown(bridge: ElectronAPI, take: (payload: string) => void): () => void {
  let listening = 0; // the current subscription's number; 0 while none
  let count = 0;
  const unlisten = (): void => {
    listening = 0;
    bridge.offStreamSpectrum?.();
  };
  const follow = (): void => {
    if (pageWantsHostSpectrum() === (listening !== 0)) return;
    if (listening !== 0) {
      unlisten();
      return;
    }
    const mine = (listening = ++count);
    bridge.onStreamSpectrum?.((payload) => {
      if (mine === listening) take(payload);
    });
  };
  follow();
  const stopWatching = onPageShownChange(follow);
  const stopDrawn = onPageDrawsChange(follow);
  return () => {
    stopWatching();
    stopDrawn();
    if (listening !== 0) unlisten();
  };
}
