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

/**
 * Stores `value` under `key`: false when the storage is missing or refused it
 * (full, blocked), and the value is then kept in memory only.
 */
export function writeStored(key: string, value: string): boolean {
  try {
    const store = storage();
    if (!store) return false;
    store.setItem(key, value);
    return true;
  } catch {
    return false;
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
