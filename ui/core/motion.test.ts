import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ElectronAPI } from './bridge';
import { createPreferencesStore } from './preferences';
import {
  LIGHT_CLASS,
  REDUCED_MOTION_QUERY,
  halfRateFrame,
  isLight,
  lightFor,
  onLightChange,
  setDesktopReducedMotion,
  setMotionChoice,
  setPowerSaver,
  watchMotion,
} from './motion';

describe('when the page goes light', () => {
  it.each([
    // the listener's choice decides; under "system" the desktop does
    { motion: 'system', desktop: false, saver: false, light: false },
    { motion: 'system', desktop: true, saver: false, light: true },
    { motion: 'full', desktop: true, saver: false, light: false },
    { motion: 'reduced', desktop: false, saver: false, light: true },
    { motion: 'anything else', desktop: true, saver: false, light: true },
    { motion: 'anything else', desktop: false, saver: false, light: false },
    // the power saver asks for it whatever was chosen
    { motion: 'full', desktop: false, saver: true, light: true },
    { motion: 'system', desktop: false, saver: true, light: true },
  ])('motion $motion, desktop reduced $desktop, power saver $saver: light $light', ({ motion, desktop, saver, light }) => {
    expect(lightFor(motion, desktop, saver)).toBe(light);
  });
});

/** A media query list whose answer the test sets. */
function fakeQuery(initial: boolean) {
  const listeners = new Set<(e: MediaQueryListEvent) => void>();
  const list = {
    media: REDUCED_MOTION_QUERY,
    matches: initial,
    addEventListener: (_: string, l: (e: MediaQueryListEvent) => void) => listeners.add(l),
    removeEventListener: (_: string, l: (e: MediaQueryListEvent) => void) => listeners.delete(l),
  };
  return {
    list,
    listeners,
    change(matches: boolean) {
      list.matches = matches;
      for (const l of [...listeners]) l({ matches } as MediaQueryListEvent);
    },
  };
}

/** A bridge with the power-saver pair; the test sends the events. */
function powerBridge(initial: Promise<boolean>) {
  let send: ((on: boolean) => void) | undefined;
  const bridge: ElectronAPI = {
    getPowerSaver: vi.fn(() => initial),
    onPowerSaver: vi.fn((callback) => {
      send = callback;
    }),
  };
  return { bridge, send: (on: boolean) => send!(on) };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const rootLight = () => document.documentElement.classList.contains(LIGHT_CLASS);

describe('watching the three sources', () => {
  let stop: (() => void) | undefined;
  let query: ReturnType<typeof fakeQuery>;
  // The window: its storage events and its media query.
  let win: Window;

  beforeEach(() => {
    localStorage.clear();
    query = fakeQuery(false);
    win = Object.assign(new EventTarget(), {
      matchMedia: (text: string) => {
        expect(text).toBe(REDUCED_MOTION_QUERY);
        return query.list as unknown as MediaQueryList;
      },
    }) as unknown as Window;
  });

  afterEach(() => {
    stop?.();
    stop = undefined;
    vi.restoreAllMocks();
    setMotionChoice('system');
    setDesktopReducedMotion(false);
    setPowerSaver(false);
  });

  it('follows the desktop live under "system", and no longer once stopped', () => {
    const preferences = createPreferencesStore();
    stop = watchMotion({ preferences, win });
    expect(isLight()).toBe(false);
    query.change(true);
    expect(isLight()).toBe(true);
    expect(rootLight()).toBe(true);
    query.change(false);
    expect(rootLight()).toBe(false);
    stop();
    stop = undefined;
    expect(query.listeners.size).toBe(0);
  });

  it('a desktop that asks at start is light from the start', () => {
    query = fakeQuery(true);
    stop = watchMotion({ preferences: createPreferencesStore(), win });
    expect(isLight()).toBe(true);
  });

  it('the listener\'s choice overrides the desktop, both ways, and tells the listeners once per change', () => {
    const preferences = createPreferencesStore();
    stop = watchMotion({ preferences, win });
    const changes = vi.fn();
    const remove = onLightChange(changes);
    preferences.getState().setMotion('reduced');
    expect(isLight()).toBe(true);
    query.change(false); // the desktop has no say now
    expect(isLight()).toBe(true);
    query.change(true);
    preferences.getState().setMotion('full');
    expect(isLight()).toBe(false);
    preferences.getState().setMotion('system');
    expect(isLight()).toBe(true); // the desktop asks
    expect(changes).toHaveBeenCalledTimes(3);
    remove();
  });

  it('a choice made in the other window arrives through the storage', () => {
    stop = watchMotion({ preferences: createPreferencesStore(), win });
    win.dispatchEvent(new StorageEvent('storage', { key: 'sunavella_motion', newValue: 'reduced' }));
    expect(isLight()).toBe(true);
    win.dispatchEvent(new StorageEvent('storage', { key: 'sunavella_theme', newValue: 'light' }));
    expect(isLight()).toBe(true);
    win.dispatchEvent(new StorageEvent('storage', { key: null, newValue: null })); // cleared
    expect(isLight()).toBe(false);
  });

  it('the power saver: asked at start, then followed, whatever the choice', async () => {
    const preferences = createPreferencesStore();
    preferences.getState().setMotion('full');
    const { bridge, send } = powerBridge(Promise.resolve(true));
    stop = watchMotion({ preferences, bridge, win });
    expect(bridge.onPowerSaver).toHaveBeenCalledTimes(1);
    await flush();
    expect(isLight()).toBe(true);
    send(false);
    expect(isLight()).toBe(false);
    send(true);
    expect(rootLight()).toBe(true);
  });

  it('an answer that fails, or comes after the stop, changes nothing', async () => {
    const failing = powerBridge(Promise.reject(new Error('command get_power_saver not found')));
    stop = watchMotion({ preferences: createPreferencesStore(), bridge: failing.bridge, win });
    await flush();
    expect(isLight()).toBe(false);
    stop();

    let answer!: (on: boolean) => void;
    const late = powerBridge(new Promise((r) => (answer = r)));
    stop = watchMotion({ preferences: createPreferencesStore(), bridge: late.bridge, win });
    stop();
    stop = undefined;
    answer(true);
    await flush();
    late.send(true);
    expect(isLight()).toBe(false);
  });
});

describe('half rate', () => {
  it('draws every other frame, the same frames for every loop', () => {
    const frames = [100, 116.7, 133.3, 150, 166.7, 183.3];
    const a: boolean[] = [];
    const b: boolean[] = [];
    for (const t of frames) {
      a.push(halfRateFrame(t)); // one canvas's loop
      b.push(halfRateFrame(t)); // another's, in the same frame
    }
    expect(b).toEqual(a);
    expect(a.filter(Boolean)).toHaveLength(3);
    for (let i = 1; i < a.length; i++) expect(a[i]).toBe(!a[i - 1]);
  });
});
