import { describe, expect, it } from 'vitest';
import { choiceAfterKey } from './choice-keys';

describe('the keys of a row of choices', () => {
  it.each([
    // key, count, current, axis, moves to
    ['ArrowRight', 3, 0, 'both', 1],
    ['ArrowRight', 3, 2, 'both', 0], // wraps to the first
    ['ArrowLeft', 3, 0, 'both', 2], // wraps to the last
    ['ArrowDown', 3, 1, 'both', 2],
    ['ArrowUp', 3, 1, 'both', 0],
    ['Home', 3, 2, 'both', 0],
    ['End', 3, 0, 'horizontal', 2],
    ['ArrowRight', 2, -1, 'both', 1], // none on: as from the first
    ['ArrowUp', 2, 0, 'horizontal', null], // a tab list leaves Up and Down to the volume
    ['ArrowDown', 2, 0, 'horizontal', null],
    ['Enter', 3, 0, 'both', null],
    ['ArrowRight', 0, 0, 'both', null],
  ] as const)('%s in %i choices from %i (%s) goes to %s', (key, count, current, axis, want) => {
    expect(choiceAfterKey(key, count, current, axis)).toBe(want);
  });
});
