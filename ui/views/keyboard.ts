// The player's keyboard shortcuts. In the main window: Space or K plays and
// pauses, M mutes, Up/Down or +/− move the volume by 5 %, Ctrl+W hides the
// window to the tray as its close button does, Ctrl+Q quits as the tray's
// Quit does, L likes (or unlikes) what is on air. In the mini player: Space plays and pauses, Escape closes it as
// its Close button does.
//
// A key keeps its usual meaning where it has one: nothing but Ctrl+W and
// Ctrl+Q is taken from a text field, Space still presses a focused button,
// the arrows still move a focused slider or scroll a focused list, and the
// player's keys do not reach past an open modal dialog.
import type { StoreApi } from 'zustand/vanilla';
import type { RadioState } from '../core/radio';
import { callBridge } from './bridge-actions';
import { steppedVolume } from '../core/volume';
import { likedTracks, type LikedState } from '../core/liked';

export type WindowKind = 'main' | 'mini';

export type ShortcutAction =
  'togglePlay' | 'toggleMute' | 'toggleLike' | 'volumeUp' | 'volumeDown' | 'closeWindow' | 'quit' | 'closeMiniPlayer';

/** The part of a keyboard event the shortcuts read. */
export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
}

export { VOLUME_STEP, steppedVolume } from '../core/volume';

const TYPED_INPUTS = new Set([
  'text',
  'search',
  'email',
  'url',
  'tel',
  'password',
  'number',
  'date',
  'datetime-local',
  'month',
  'time',
  'week',
]);
const PRESSABLE_INPUTS = new Set(['button', 'submit', 'reset', 'checkbox', 'radio', 'image', 'file', 'color']);
const PRESSABLE_ROLES = new Set(['button', 'switch', 'checkbox', 'radio', 'link', 'menuitem', 'tab', 'option']);

/** A field that takes typed text: every plain key belongs to it. */
export function isTextField(el: Element | null): boolean {
  if (!el) return false;
  if ((el as HTMLElement).isContentEditable || el.closest('[contenteditable]:not([contenteditable="false"])')) return true;
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  return tag === 'INPUT' && TYPED_INPUTS.has(((el as HTMLInputElement).type || 'text').toLowerCase());
}

/** A control that Space presses. */
export function isPressable(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === 'BUTTON' || tag === 'SUMMARY' || (tag === 'A' && el.hasAttribute('href'))) return true;
  if (tag === 'INPUT' && PRESSABLE_INPUTS.has((el as HTMLInputElement).type.toLowerCase())) return true;
  return PRESSABLE_ROLES.has(el.getAttribute('role') ?? '');
}

/** A control or list that Up and Down move: a slider, or an element that scrolls up and down. */
export function takesArrows(el: Element | null): boolean {
  if (!el) return false;
  if (el.tagName === 'INPUT' && (el as HTMLInputElement).type === 'range') return true;
  if (el.getAttribute('role') === 'slider') return true;
  if (el === document.body || el === document.documentElement) return false;
  if (el.scrollHeight <= el.clientHeight) return false;
  const overflow = getComputedStyle(el).overflowY;
  return overflow === 'auto' || overflow === 'scroll';
}

/**
 * The letter a key stands for, lower case. Latin layouts give it as the key;
 * other layouts (Cyrillic, Greek, …) fall back on the key's place, as
 * browsers do for their own shortcuts.
 */
function letterOf(e: KeyPress): string | null {
  if (/^[a-z]$/i.test(e.key)) return e.key.toLowerCase();
  if (e.key.length === 1 && !/[\x00-\x7f]/.test(e.key) && e.code?.startsWith('Key')) return e.code.slice(3).toLowerCase();
  return null;
}

/**
 * The shortcut a key press means in a window of this kind with the focus on
 * `focused` (the document's active element), or null when the key is not
 * the player's there.
 */
export function shortcutFor(e: KeyPress, kind: WindowKind, focused: Element | null): ShortcutAction | null {
  const letter = letterOf(e);
  const space = e.key === ' ' || e.key === 'Spacebar';

  if (kind === 'mini') {
    if (e.ctrlKey || e.altKey || e.metaKey) return null;
    if (e.key === 'Escape') return 'closeMiniPlayer';
    if (space && !isPressable(focused) && !isTextField(focused)) return 'togglePlay';
    return null;
  }

  if (e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey) {
    if (letter === 'w') return 'closeWindow';
    if (letter === 'q') return 'quit';
    return null;
  }
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  if (isTextField(focused)) return null;
  // An open modal dialog keeps the keyboard to itself.
  if (focused?.closest('[aria-modal="true"]')) return null;

  if (space) return isPressable(focused) ? null : 'togglePlay';
  if (letter === 'k') return 'togglePlay';
  if (letter === 'm') return 'toggleMute';
  if (letter === 'l') return 'toggleLike';
  if (e.key === '+' || e.key === 'ArrowUp') return e.key === 'ArrowUp' && takesArrows(focused) ? null : 'volumeUp';
  if (e.key === '-' || e.key === 'ArrowDown') return e.key === 'ArrowDown' && takesArrows(focused) ? null : 'volumeDown';
  return null;
}

/** Carries out a shortcut on the engine or through the host. */
export function runShortcut(action: ShortcutAction, engine: StoreApi<RadioState>, liked: () => StoreApi<LikedState> = likedTracks): void {
  const player = engine.getState();
  switch (action) {
    case 'toggleLike':
      // Only a track the station named: nothing is on air before the first answer.
      if (player.nowPlaying) liked().getState().toggleLike(player.nowPlaying);
      break;
    case 'togglePlay':
      player.togglePlay();
      break;
    case 'toggleMute':
      player.toggleMute();
      break;
    case 'volumeUp':
    case 'volumeDown':
      player.setVolume(steppedVolume(player.volume, action === 'volumeUp' ? 1 : -1));
      break;
    case 'closeWindow':
      callBridge('closeWindow');
      break;
    case 'quit':
      callBridge('quitApp');
      break;
    case 'closeMiniPlayer':
      callBridge('closeMiniPlayer');
      break;
  }
}

// Held down, a key repeats: the volume follows, but a toggle happens once per press.
const REPEATING: ReadonlySet<ShortcutAction> = new Set(['volumeUp', 'volumeDown']);

/**
 * Listens for the shortcuts of a window of this kind on `target` (the
 * window). Keys that the page has handled already, and keys typed while an
 * input method composes, are left alone. Returns the function that stops
 * listening.
 */
export function installShortcuts(
  target: Window,
  engine: StoreApi<RadioState>,
  kind: WindowKind,
  liked: () => StoreApi<LikedState> = likedTracks,
): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.defaultPrevented || e.isComposing) return;
    const action = shortcutFor(e, kind, target.document.activeElement);
    if (!action) return;
    e.preventDefault(); // no scrolling by Space or the arrows, no typing of the letter
    if (e.repeat && !REPEATING.has(action)) return;
    runShortcut(action, engine, liked);
  };
  target.addEventListener('keydown', onKey);
  return () => target.removeEventListener('keydown', onKey);
}
