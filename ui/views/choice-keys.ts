// The keyboard in a row of choices of which one is on: a radio group (Settings'
// "Motion") or a tab list (History's "Recent" and "Liked"). Tab enters the row
// at the choice that is on and leaves it with the next Tab; within it the
// arrows move to the previous or next choice (wrapping round) and choose it,
// Home and End to the first and the last. A radio group answers all four
// arrows, a horizontal tab list only Left and Right, so that Up and Down there
// stay the volume keys.
import type { JSX } from 'preact';

export type ChoiceAxis = 'both' | 'horizontal';

/** The index the key moves to in a row of `count` choices from `current`, or null when the key is not the row's. */
export function choiceAfterKey(key: string, count: number, current: number, axis: ChoiceAxis): number | null {
  if (count === 0) return null;
  const from = current >= 0 && current < count ? current : 0;
  switch (key) {
    case 'ArrowLeft':
      return (from - 1 + count) % count;
    case 'ArrowRight':
      return (from + 1) % count;
    case 'ArrowUp':
      return axis === 'both' ? (from - 1 + count) % count : null;
    case 'ArrowDown':
      return axis === 'both' ? (from + 1) % count : null;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

/**
 * The keyboard of a row of `ids` with `current` on: the key handler for the
 * row's element, and each choice's tab stop (only the one that is on, or the
 * first where none is, takes the Tab).
 */
export function choiceKeys<T>(ids: readonly T[], current: T, choose: (id: T) => void, axis: ChoiceAxis) {
  const on = ids.indexOf(current);
  const onKeyDown = (e: JSX.TargetedKeyboardEvent<HTMLElement>) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const next = choiceAfterKey(e.key, ids.length, on, axis);
    if (next === null) return;
    // Handled here: the player's own arrow keys leave it alone.
    e.preventDefault();
    const buttons = e.currentTarget.querySelectorAll<HTMLElement>('[role="radio"], [role="tab"]');
    buttons[next]?.focus();
    if (next !== on) choose(ids[next]);
  };
  const tabIndex = (i: number) => (i === Math.max(on, 0) ? 0 : -1);
  return { onKeyDown, tabIndex };
}
