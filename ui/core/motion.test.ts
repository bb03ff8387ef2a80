/// <reference types="node" />
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import type { ElectronAPI } from './bridge';
import { createPreferencesStore } from './preferences';
import {
  LIGHT_CLASS,
  REDUCED_MOTION_QUERY,
  STEPPED_ANIMATIONS,
  STEP_GRID_MS,
  alignSteps,
  halfRateFrame,
  isLight,
  lightFor,
  onLightChange,
  setDesktopReducedMotion,
  setMotionChoice,
  setPowerSaver,
  watchMotion,
  watchSteps,
} from './motion';
import { setWindowCovered } from './page-shown';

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

  it("the listener's choice overrides the desktop, both ways, and tells the listeners once per change", () => {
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

// ------------------------------------------------------------------ the shared step clock

/** The stepped animations the style sheets declare: name, duration, steps and delay, in ms. */
function declaredSteps() {
  const css = ['../views/styles.css', '../views/tabs.css'].map((f) => readFileSync(new URL(f, import.meta.url), 'utf8')).join('\n');
  const found: Array<{ name: string; period: number; delay: number }> = [];
  const re = /([\w-]+) ([\d.]+)(m?s) steps\((\d+)\)(?: ([\d.]+)(m?s))?/g;
  for (let m = re.exec(css); m; m = re.exec(css)) {
    const ms = (v: string, unit: string) => Number(v) * (unit === 's' ? 1000 : 1);
    found.push({ name: m[1], period: ms(m[2], m[3]) / Number(m[4]), delay: m[5] ? ms(m[5], m[6]) : 0 });
  }
  return found;
}

describe('the shared step clock', () => {
  it('every stepped animation of the style sheets steps on the grid, and is kept on it', () => {
    const steps = declaredSteps();
    // the pulse, the four bars and the notices line at least
    expect(new Set(steps.map((s) => s.name))).toEqual(new Set(STEPPED_ANIMATIONS));
    for (const { name, period, delay } of steps) {
      // A whole number of steps in the grid, and a delay of whole steps: from
      // starts on the grid, steps of every rate fall on common instants.
      const perGrid = STEP_GRID_MS / period;
      expect(Math.abs(perGrid - Math.round(perGrid)), `${name}: ${period} ms a step`).toBeLessThan(1e-9);
      expect(Math.abs(delay / period - Math.round(delay / period)), `${name}: delay ${delay} ms`).toBeLessThan(1e-9);
      // no faster than 30 and no slower than 10 steps a second
      expect(period, name).toBeGreaterThanOrEqual(1000 / 30 - 1e-9);
      expect(period, name).toBeLessThanOrEqual(1000 / 10);
    }
  });

  // Which frames of a 60 Hz display see some stepped value change, for
  // animations started at different grid times.
  const framesChanged = (names?: ReadonlySet<string>) => {
    const animations = declaredSteps()
      .filter(({ name }) => !names || names.has(name))
      .map(({ period, delay }, i) => ({ period, delay, start: i * STEP_GRID_MS }));
    const stepAt = (a: (typeof animations)[number], t: number) => Math.floor((t - a.start - a.delay) / a.period);
    let changed = 0;
    for (let frame = 1; frame <= 60; frame++) {
      const t = 10_005 + frame * (1000 / 60); // the display's frames fall anywhere between grid times
      const before = t - 1000 / 60;
      if (animations.some((a) => stepAt(a, t) !== stepAt(a, before))) changed++;
    }
    return changed;
  };

  it.each([
    // the notices, the dots and the bars together: the notices line's 20 steps
    { what: 'Now Playing (the notices line, the dots and the bars)', names: undefined, frames: 20 },
    // the dots and the bars alone, 10 steps a second each, together
    {
      what: 'the other tabs and the mini player (the dots and the bars)',
      names: new Set(['pulse', 'wave-1', 'wave-2', 'wave-3', 'wave-4']),
      frames: 10,
    },
  ])(
    'from starts on the grid, a second of 60 frames changes on $frames of them on $what, not 60 nor the sum of every part',
    ({ names, frames }) => {
      expect(framesChanged(names)).toBe(frames);
    },
  );

  it.each([
    { what: 'a pulse started off the grid', name: 'pulse', state: 'running', start: 1234.5, after: 1200 },
    { what: 'a bar phase past the middle of a step', name: 'wave-3', state: 'running', start: 1256, after: 1300 },
    { what: 'the notices line already on it', name: 'marquee-scroll', state: 'running', start: 900, after: 900 },
    { what: 'an animation that does not step', name: 'spin', state: 'running', start: 1234.5, after: 1234.5 },
    { what: 'a paused line (held under the pointer)', name: 'marquee-scroll', state: 'paused', start: 1234.5, after: 1234.5 },
    { what: 'one not started yet', name: 'wave-1', state: 'running', start: null, after: null },
    { what: "a carousel slide's cross-fade", transition: 'carousel-slide', state: 'running', start: 7013.4, after: 7000 },
    { what: 'a transition elsewhere (a button)', transition: 'sidebar-item', state: 'running', start: 7013.4, after: 7013.4 },
  ])('$what: start $start → $after', ({ name, transition, state, start, after }) => {
    const target = transition ? Object.assign(document.createElement('div'), { className: transition }) : null;
    const animation = transition
      ? { transitionProperty: 'opacity', effect: { target }, playState: state, startTime: start as number | null }
      : { animationName: name, playState: state, startTime: start as number | null };
    const moved = alignSteps([animation]);
    expect(animation.startTime).toBe(after);
    expect(moved).toBe(after === start ? 0 : 1);
  });

  describe('watching the page', () => {
    let animations: Array<{ animationName: string; playState: string; startTime: number | null }>;
    let frames: Array<() => void>;
    let win: Window;
    let stop: () => void;

    beforeEach(() => {
      animations = [{ animationName: 'pulse', playState: 'running', startTime: 10 }];
      frames = [];
      const doc = Object.assign(new EventTarget(), { getAnimations: () => animations });
      win = {
        document: doc,
        requestAnimationFrame: (f: () => void) => frames.push(f),
        cancelAnimationFrame: () => {},
      } as unknown as Window;
      stop = watchSteps(win);
    });

    afterEach(() => {
      stop();
      setWindowCovered(false);
    });

    const fire = (type: string, init: Record<string, unknown> = {}) => win.document.dispatchEvent(Object.assign(new Event(type), init));

    it('aligns what runs at once, and each stepped animation as it starts', () => {
      expect(animations[0].startTime).toBe(0);
      animations.push({ animationName: 'wave-2', playState: 'running', startTime: 4460 });
      fire('animationstart', { animationName: 'wave-2' });
      expect(animations[1].startTime).toBe(4500);
      // a slide's cross-fade, when the carousel turns
      const slide = document.createElement('div');
      slide.className = 'carousel-slide';
      const fade = { transitionProperty: 'opacity', effect: { target: slide }, playState: 'running', startTime: 9041 };
      animations.push(fade as unknown as (typeof animations)[number]);
      const run = new Event('transitionrun');
      Object.defineProperty(run, 'target', { value: slide });
      win.document.dispatchEvent(run);
      expect(fade.startTime).toBe(9000);
    });

    it('aligns everything again on the frame after the page is shown again, or a hold ends', () => {
      for (const [what, event] of [
        ['uncovered', () => setWindowCovered(true)],
        ['pointer leaves', () => fire('mouseout')],
        ['focus leaves', () => fire('focusout')],
      ] as const) {
        animations[0].startTime = 777;
        event();
        expect(animations[0].startTime, what).toBe(777); // the restart comes with the next frame
        expect(frames.length, what).toBe(1);
        frames.shift()!();
        expect(animations[0].startTime, what).toBe(800);
      }
    });

    it('one that restarts without a start time yet is aligned once it has one', async () => {
      let started!: () => void;
      const restarting = {
        animationName: 'marquee-scroll',
        playState: 'running',
        startTime: null as number | null,
        pending: true,
        ready: new Promise<void>((ok) => (started = ok)),
      };
      animations.push(restarting);
      fire('mouseout');
      frames.shift()!();
      expect(restarting.startTime).toBe(null);
      restarting.startTime = 5432;
      restarting.pending = false;
      started();
      await restarting.ready;
      await Promise.resolve();
      expect(restarting.startTime).toBe(5400);
    });

    it('asks for one frame however many events come before it, and none once stopped', () => {
      fire('mouseout');
      fire('focusout');
      fire('mouseout');
      expect(frames).toHaveLength(1);
      frames.shift()!();
      stop();
      animations[0].startTime = 777;
      fire('mouseout');
      fire('animationstart', { animationName: 'pulse' });
      expect(frames).toHaveLength(0);
      expect(animations[0].startTime).toBe(777);
    });
  });
});
