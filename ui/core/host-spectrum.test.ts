import { describe, expect, it, vi } from 'vitest';
import { fillSpectrumFrom, takeSpectrumWhileShown } from './host-spectrum';
import { setWindowCovered } from './page-shown';

describe('spectrum messages', () => {
  it.each<[string, unknown, boolean]>([
    ['a list of the right length', JSON.stringify([9, 8, 7, 6]), true],
    ['a list already parsed', [9, 8, 7, 6], true],
    ['a shorter list', '[1,2,3]', false],
    ['a longer list', '[1,2,3,4,5]', false],
    ['a list with a text in it', '[1,2,"3",4]', false],
    ['an object', '{"0":1}', false],
    ['no JSON', '[1,2,', false],
  ])('%s fills the array in place: %s', (_, payload, copied) => {
    const data = new Uint8Array([1, 1, 1, 1]);
    expect(fillSpectrumFrom(data, payload)).toBe(copied);
    expect(Array.from(data)).toEqual(copied ? [9, 8, 7, 6] : [1, 1, 1, 1]);
  });

  it('are listened for while the page is shown, and a late message of an ended subscription is dropped', () => {
    const listeners: Array<(json: string) => void> = [];
    const bridge = {
      onStreamSpectrum: vi.fn((callback: (json: string) => void) => void listeners.push(callback)),
      offStreamSpectrum: vi.fn(),
    };
    const take = vi.fn();
    setWindowCovered(true);
    const stop = takeSpectrumWhileShown(bridge, take);
    expect(bridge.onStreamSpectrum).not.toHaveBeenCalled();
    setWindowCovered(false);
    expect(bridge.onStreamSpectrum).toHaveBeenCalledTimes(1);
    listeners[0]('[1]');
    setWindowCovered(true);
    expect(bridge.offStreamSpectrum).toHaveBeenCalledTimes(1);
    listeners[0]('[2]');
    setWindowCovered(false);
    listeners[1]('[3]');
    expect(take.mock.calls).toEqual([['[1]'], ['[3]']]);
    stop();
    expect(bridge.offStreamSpectrum).toHaveBeenCalledTimes(2);
    setWindowCovered(true);
    setWindowCovered(false);
    expect(bridge.onStreamSpectrum).toHaveBeenCalledTimes(2);
  });
});
