// Guarded access to the web view's local storage. The storage may be missing or
// refuse access (private modes, a blocked origin); settings then live in memory only.

function storage(): Storage | undefined {
  // Reading the property itself may throw (SecurityError).
  return (globalThis as { localStorage?: Storage }).localStorage ?? undefined;
}

/** The stored text under `key`, or `fallback` when it is missing, empty or unreadable. */
export function readStored(key: string, fallback: string): string {
  try {
    const value = storage()?.getItem(key);
    return value === null || value === undefined || value === '' ? fallback : value;
  } catch {
    return fallback;
  }
}

/** Stores `value` under `key`; a refusing storage is ignored. */
export function writeStored(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // kept in memory only
  }
}

/** Removes `key`; a refusing storage is ignored. */
export function removeStored(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // kept in memory only
  }
}
