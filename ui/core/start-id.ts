// The names of the starts of the stream (StartId), made in this document.
import type { StartId } from './player';

function randomPrefix(): string {
  const digits = new Uint32Array(2);
  try {
    globalThis.crypto.getRandomValues(digits);
  } catch {
    digits[0] = Math.floor(Math.random() * 0x1_0000_0000);
    digits[1] = Math.floor(Math.random() * 0x1_0000_0000);
  }
  return digits[0].toString(36) + digits[1].toString(36);
}

// One prefix per document, so that the ids of a reloaded document never
// meet those of the one before it; the count makes them unique within it.
const documentPrefix = randomPrefix();
let startCount = 0;

/** A new start id: unique within this document and, by its random prefix, across the window's documents. */
export function nextStartId(): StartId {
  return `${documentPrefix}-${++startCount}`;
}
