import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readStored, removeStored, writeStored } from './local-storage';

const original = Object.getOwnPropertyDescriptor(globalThis, 'localStorage');

function replaceStorage(descriptor: PropertyDescriptor): void {
  Object.defineProperty(globalThis, 'localStorage', { configurable: true, ...descriptor });
}

const refusing = (): Storage =>
  ({
    getItem: vi.fn(() => {
      throw new DOMException('denied', 'SecurityError');
    }),
    setItem: vi.fn(() => {
      throw new DOMException('full', 'QuotaExceededError');
    }),
    removeItem: vi.fn(() => {
      throw new DOMException('denied', 'SecurityError');
    }),
  }) as unknown as Storage;

beforeEach(() => localStorage.clear());
afterEach(() => {
  if (original) Object.defineProperty(globalThis, 'localStorage', original);
});

describe('readStored', () => {
  it.each([
    ['a stored text', (s: Storage) => s.setItem('k', 'light'), 'light'],
    ['a stored "0"', (s: Storage) => s.setItem('k', '0'), '0'],
    ['a missing key', () => {}, 'fallback'],
    ['an empty value', (s: Storage) => s.setItem('k', ''), 'fallback'],
  ])('%s', (_, prepare, expected) => {
    prepare(localStorage);
    expect(readStored('k', 'fallback')).toBe(expected);
  });

  it.each([
    ['missing storage', { value: undefined }],
    ['a storage whose reads throw', { value: refusing() }],
    [
      'a storage that cannot even be reached',
      {
        get() {
          throw new DOMException('denied', 'SecurityError');
        },
      },
    ],
  ])('gives the default with %s', (_, descriptor) => {
    replaceStorage(descriptor);
    expect(readStored('k', 'fallback')).toBe('fallback');
  });
});

describe('writeStored and removeStored', () => {
  it('write then remove round-trips through the storage', () => {
    expect(writeStored('k', 'ads-only')).toBe(true);
    expect(localStorage.getItem('k')).toBe('ads-only');
    removeStored('k');
    expect(localStorage.getItem('k')).toBeNull();
  });

  it.each([
    ['missing storage', { value: undefined }],
    ['a refusing storage', { value: refusing() }],
    [
      'an unreachable storage',
      {
        get() {
          throw new DOMException('denied', 'SecurityError');
        },
      },
    ],
  ])('ignore %s, and a write says it was not kept', (_, descriptor) => {
    replaceStorage(descriptor);
    expect(writeStored('k', 'v')).toBe(false);
    expect(() => removeStored('k')).not.toThrow();
  });
});
