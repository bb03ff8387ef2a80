import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StoreApi } from 'zustand/vanilla';
import type { RadioState } from '../core/radio';
import { installShortcuts, shortcutFor, steppedVolume, type KeyPress, type ShortcutAction, type WindowKind } from './keyboard';
import { fakeEngine, nowPlayingRecord } from '../../tests/support/test-engine';

// Where the focus may be, as small pieces of page.
const PLACES: Record<string, string> = {
  page: '',
  button: '<button type="button">Settings</button>',
  switch: '<div role="switch" tabindex="0" aria-checked="true">Dark</div>',
  link: '<a href="https://example.org">site</a>',
  checkbox: '<input type="checkbox">',
  'text field': '<input type="text">',
  'search field': '<input type="search">',
  'number field': '<input type="number">',
  'untyped input': '<input>',
  textarea: '<textarea></textarea>',
  select: '<select><option>a</option></select>',
  editable: '<div contenteditable="true" tabindex="0">notes</div>',
  slider: '<input type="range" min="0" max="1" step="0.01">',
  'scrolling list': '<div class="scroller" tabindex="0" style="overflow-y: auto; height: 40px"><p>rows</p></div>',
  'list that does not scroll': '<div class="still" tabindex="0" style="overflow-y: auto; height: 40px"><p>rows</p></div>',
  'sideways strip': '<div class="sideways" tabindex="0" style="overflow-x: auto; overflow-y: hidden"><p>cards</p></div>',
  'modal dialog': '<div role="dialog" aria-modal="true" tabindex="-1"><button type="button">5 min</button></div>',
};

/** Puts a place in the page and focuses it; answers the element that holds the focus. */
function focusOn(place: string): Element | null {
  document.body.innerHTML = PLACES[place];
  const el = document.body.querySelector<HTMLElement>('button, [tabindex], a, input, textarea, select');
  if (!el) return document.body;
  // jsdom lays nothing out: a list that scrolls is one whose content is taller than its box.
  if (el.classList.contains('scroller')) {
    Object.defineProperty(el, 'scrollHeight', { value: 400 });
    Object.defineProperty(el, 'clientHeight', { value: 40 });
  }
  if (el.classList.contains('sideways')) Object.defineProperty(el, 'scrollWidth', { value: 900 });
  el.focus();
  return document.activeElement;
}

const key = (k: string, over: Partial<KeyPress> = {}): KeyPress => ({ key: k, ...over });
const ctrl = (k: string, over: Partial<KeyPress> = {}) => key(k, { ctrlKey: true, ...over });

type Row = [string, KeyPress, WindowKind, string, ShortcutAction | null];

// What each key means where, in each window.
const TABLE: Row[] = [
  // Play and pause
  ['Space on the page', key(' '), 'main', 'page', 'togglePlay'],
  ['Space on a slider', key(' '), 'main', 'slider', 'togglePlay'],
  ['Space on a button presses the button', key(' '), 'main', 'button', null],
  ['Space on a switch presses the switch', key(' '), 'main', 'switch', null],
  ['Space on a link', key(' '), 'main', 'link', null],
  ['Space on a checkbox', key(' '), 'main', 'checkbox', null],
  ['Space in a text field types a space', key(' '), 'main', 'text field', null],
  ['K on the page', key('k'), 'main', 'page', 'togglePlay'],
  ['K with Caps Lock', key('K'), 'main', 'page', 'togglePlay'],
  ['K on a button', key('k'), 'main', 'button', 'togglePlay'],
  ['K in a text field types a K', key('k'), 'main', 'text field', null],
  ['K in an untyped input', key('k'), 'main', 'untyped input', null],
  ['K in a text area', key('k'), 'main', 'textarea', null],
  ['K in editable text', key('k'), 'main', 'editable', null],
  ["K on a Cyrillic layout (the key in K's place)", key('л', { code: 'KeyK' }), 'main', 'page', 'togglePlay'],
  ['Ctrl+K is not K', ctrl('k'), 'main', 'page', null],
  ['Alt+K is not K', key('k', { altKey: true }), 'main', 'page', null],
  // Mute
  ['M on the page', key('m'), 'main', 'page', 'toggleMute'],
  ['L on the page', key('l'), 'main', 'page', 'toggleLike'],
  ['Shift+L on the page', key('L', { shiftKey: true }), 'main', 'page', 'toggleLike'],
  ['L in a search field', key('l'), 'main', 'search field', null],
  ['Ctrl+L', ctrl('l'), 'main', 'page', null],
  ['M on a button', key('m'), 'main', 'button', 'toggleMute'],
  ['M in a search field', key('m'), 'main', 'search field', null],
  ['M in a list', key('m'), 'main', 'select', null],
  // Volume
  ['Up on the page', key('ArrowUp'), 'main', 'page', 'volumeUp'],
  ['Down on the page', key('ArrowDown'), 'main', 'page', 'volumeDown'],
  ['+ on the page', key('+', { shiftKey: true }), 'main', 'page', 'volumeUp'],
  ['+ of the keypad', key('+', { code: 'NumpadAdd' }), 'main', 'page', 'volumeUp'],
  ['− on the page', key('-'), 'main', 'page', 'volumeDown'],
  ['Up on a button', key('ArrowUp'), 'main', 'button', 'volumeUp'],
  ['Up on a sideways strip', key('ArrowUp'), 'main', 'sideways strip', 'volumeUp'],
  ['Up on a slider moves the slider', key('ArrowUp'), 'main', 'slider', null],
  ['Down on a slider moves the slider', key('ArrowDown'), 'main', 'slider', null],
  ['+ on a slider', key('+'), 'main', 'slider', 'volumeUp'],
  ['Down in a list that scrolls scrolls it', key('ArrowDown'), 'main', 'scrolling list', null],
  ['Down in a list that does not scroll', key('ArrowDown'), 'main', 'list that does not scroll', 'volumeDown'],
  ['Up in a number field', key('ArrowUp'), 'main', 'number field', null],
  ['− in a text field types a dash', key('-'), 'main', 'text field', null],
  // An open modal dialog keeps the keyboard
  ['Space in the sleep-timer dialog', key(' '), 'main', 'modal dialog', null],
  ['K in the sleep-timer dialog', key('k'), 'main', 'modal dialog', null],
  ['Up in the sleep-timer dialog', key('ArrowUp'), 'main', 'modal dialog', null],
  // The window
  ['Ctrl+W', ctrl('w'), 'main', 'page', 'closeWindow'],
  ['Ctrl+W with Caps Lock', ctrl('W'), 'main', 'page', 'closeWindow'],
  ['Ctrl+W in a text field', ctrl('w'), 'main', 'text field', 'closeWindow'],
  ['Ctrl+W in the sleep-timer dialog', ctrl('w'), 'main', 'modal dialog', 'closeWindow'],
  ['Ctrl+Q', ctrl('q'), 'main', 'page', 'quit'],
  ['Ctrl+Q in a text field', ctrl('q'), 'main', 'text field', 'quit'],
  ['Ctrl+Q on a Greek layout', ctrl('ς', { code: 'KeyQ' }), 'main', 'page', 'quit'],
  ["Ctrl+A on an AZERTY layout (the key in Q's place)", ctrl('a', { code: 'KeyQ' }), 'main', 'page', null],
  ['Ctrl+Shift+Q', ctrl('Q', { shiftKey: true }), 'main', 'page', null],
  ['Ctrl+Alt+Q', ctrl('q', { altKey: true }), 'main', 'page', null],
  ['W alone', key('w'), 'main', 'page', null],
  ['Q alone', key('q'), 'main', 'page', null],
  ['Escape in the main window', key('Escape'), 'main', 'page', null],
  // The mini player
  ['Space in the mini player', key(' '), 'mini', 'page', 'togglePlay'],
  ['Space on a mini-player button presses it', key(' '), 'mini', 'button', null],
  ['Escape in the mini player', key('Escape'), 'mini', 'page', 'closeMiniPlayer'],
  ['Escape on a mini-player button', key('Escape'), 'mini', 'button', 'closeMiniPlayer'],
  ['K in the mini player', key('k'), 'mini', 'page', null],
  ['M in the mini player', key('m'), 'mini', 'page', null],
  ['L in the mini player (its heart is a button)', key('l'), 'mini', 'page', null],
  ['Up in the mini player', key('ArrowUp'), 'mini', 'page', null],
  ['Ctrl+W in the mini player', ctrl('w'), 'mini', 'page', null],
  ['Ctrl+Q in the mini player', ctrl('q'), 'mini', 'page', null],
  ['Ctrl+Space in the mini player', ctrl(' '), 'mini', 'page', null],
];

afterEach(() => {
  document.body.innerHTML = '';
  delete window.electronAPI;
});

describe('what a key means', () => {
  const rows = TABLE.map(([name, press, kind, place, action]) => ({ name, press, kind, place, action }));
  it.each(rows)('$name → $action', ({ press, kind, place, action }) => {
    expect(shortcutFor(press, kind, focusOn(place))).toBe(action);
  });
});

describe('volume steps', () => {
  it.each([
    [0.7, 1, 0.75],
    [0.7, -1, 0.65],
    [0.07, 1, 0.12],
    [0.98, 1, 1],
    [1, 1, 1],
    [0.03, -1, 0],
    [0, -1, 0],
    [0.333, 1, 0.38], // back on the hundredths the slider shows
    [0.1 + 0.2, -1, 0.25], // no binary-fraction tail
  ])('%f one step %i → %f', (volume, direction, expected) => {
    expect(steppedVolume(volume, direction as 1 | -1)).toBe(expected);
  });
});

describe('the listener on a window', () => {
  let engine: StoreApi<RadioState>;
  let bridge: { closeWindow: () => Promise<void>; quitApp: () => Promise<void>; closeMiniPlayer: () => Promise<unknown> };
  let stop: () => void;

  function listen(kind: WindowKind, over: Partial<RadioState> = {}) {
    engine = fakeEngine(over);
    stop = installShortcuts(window, engine, kind);
  }

  /** Presses a key on the focused element (or the body); answers the event. */
  function press(k: string, init: KeyboardEventInit = {}): KeyboardEvent {
    const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
    (document.activeElement ?? document.body).dispatchEvent(e);
    return e;
  }

  beforeEach(() => {
    bridge = { closeWindow: vi.fn(async () => {}), quitApp: vi.fn(async () => {}), closeMiniPlayer: vi.fn(async () => {}) };
    window.electronAPI = bridge;
  });

  afterEach(() => stop?.());

  it('carries out each main-window shortcut once, and keeps the key from the page', () => {
    listen('main', { volume: 0.7 });
    const player = engine.getState();
    const pressed = [
      press(' '),
      press('k'),
      press('m'),
      press('ArrowUp'),
      press('-'),
      press('w', { ctrlKey: true }),
      press('q', { ctrlKey: true }),
    ];
    expect(pressed.every((e) => e.defaultPrevented)).toBe(true);
    expect(player.togglePlay).toHaveBeenCalledTimes(2);
    expect(player.toggleMute).toHaveBeenCalledTimes(1);
    expect(vi.mocked(player.setVolume).mock.calls).toEqual([[0.75], [0.65]]);
    expect(bridge.closeWindow).toHaveBeenCalledTimes(1);
    expect(bridge.quitApp).toHaveBeenCalledTimes(1);
    expect(bridge.closeMiniPlayer).not.toHaveBeenCalled();
  });

  it('L likes what is on air and unlikes it on the next press; before the first answer it does nothing', async () => {
    const { createLikedStore } = await import('../core/liked');
    let stored: string | null = null;
    const liked = createLikedStore({ read: async () => stored, write: (t) => void (stored = t), watch: () => {} });
    await Promise.resolve();
    engine = fakeEngine({ nowPlaying: null });
    stop = installShortcuts(window, engine, 'main', () => liked);
    press('l');
    await Promise.resolve();
    expect(liked.getState().tracks).toEqual([]);
    engine.setState({ nowPlaying: nowPlayingRecord() });
    press('l');
    expect(liked.getState().tracks.map((t) => [t.artist, t.title])).toEqual([['Ajahn Chah', 'Metta Sutta']]);
    press('l', { repeat: true }); // held: once per press
    expect(liked.getState().tracks).toHaveLength(1);
    press('l');
    expect(liked.getState().tracks).toEqual([]);
  });

  it('steps from the kept level while muted (the engine unmutes with it)', () => {
    listen('main', { volume: 0.8, isMuted: true });
    press('ArrowDown');
    expect(engine.getState().setVolume).toHaveBeenCalledWith(0.75);
  });

  it('in the mini player: Space plays or pauses, Escape closes it', () => {
    listen('mini');
    expect(press(' ').defaultPrevented).toBe(true);
    expect(engine.getState().togglePlay).toHaveBeenCalledTimes(1);
    press('Escape');
    expect(bridge.closeMiniPlayer).toHaveBeenCalledTimes(1);
    press('w', { ctrlKey: true });
    expect(bridge.closeWindow).not.toHaveBeenCalled();
  });

  it('a held key toggles once but moves the volume on every repeat', () => {
    listen('main');
    press(' ');
    const repeats = [press(' ', { repeat: true }), press('m'), press('m', { repeat: true }), press('q', { ctrlKey: true, repeat: true })];
    // Repeats are still kept from the page (no scrolling by a held Space).
    expect(repeats.every((e) => e.defaultPrevented)).toBe(true);
    expect(engine.getState().togglePlay).toHaveBeenCalledTimes(1);
    expect(engine.getState().toggleMute).toHaveBeenCalledTimes(1);
    expect(bridge.quitApp).not.toHaveBeenCalled();
    press('ArrowUp');
    press('ArrowUp', { repeat: true });
    press('ArrowUp', { repeat: true });
    expect(engine.getState().setVolume).toHaveBeenCalledTimes(3);
  });

  it('leaves alone keys the page has handled, keys of an input method, and keys that are not its own', () => {
    listen('main');
    const handled = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
    handled.preventDefault();
    document.body.dispatchEvent(handled);
    press('k', { isComposing: true });
    const other = press('x');
    expect(other.defaultPrevented).toBe(false);
    expect(engine.getState().togglePlay).not.toHaveBeenCalled();
  });

  it("Space on a focused button is the button's own", () => {
    listen('main');
    focusOn('button');
    const e = press(' ');
    expect(e.defaultPrevented).toBe(false);
    expect(engine.getState().togglePlay).not.toHaveBeenCalled();
  });

  it('without a bridge, Ctrl+W and Ctrl+Q do nothing and throw nothing', () => {
    delete window.electronAPI;
    listen('main');
    expect(() => press('w', { ctrlKey: true })).not.toThrow();
    expect(() => press('q', { ctrlKey: true })).not.toThrow();
  });

  it('stops listening when told to', () => {
    listen('main');
    stop();
    press(' ');
    expect(engine.getState().togglePlay).not.toHaveBeenCalled();
  });
});
