// How much the page moves. The light mode is asked for by the listener (the
// "Motion" preference: "reduced"), by the desktop (its reduced-motion setting,
// which WebKitGTK turns into the `prefers-reduced-motion` media query, while
// the preference follows it) or by the laptop (the desktop's power saver, told
// by the host). In the light mode the root element carries the class
// `motion-reduced` (styles.css stills what moves only to look alive: the live
// dots, the playing bars, the theme fade), the notices stand still, the
// carousel turns only by hand, and the spectrum is drawn, and relayed to the
// mini player, at half the frame rate. Spinners keep turning: they say that
// something is on its way.
//
// In full motion what moves only to look alive (the live dots, the playing
// bars) and the notices line step on one shared clock instead of changing on
// every frame (styles.css): each stepped animation starts on a common grid,
// so they all change on the same frames and the frames between paint nothing.
import { useEffect, useState } from 'preact/hooks';
import type { StoreApi } from 'zustand/vanilla';
import type { ElectronAPI } from './bridge';
import { MOTION_KEY, type Motion, type PreferencesState } from './preferences';
import { onPageShownChange } from './page-shown';

/** The class on the root element while the page is light. */
export const LIGHT_CLASS = 'motion-reduced';
/** The desktop's wish, as the web view passes it on. */
export const REDUCED_MOTION_QUERY = '(prefers-reduced-motion: reduce)';

/** Whether the page goes light: the listener's choice first, the desktop's setting under "system"; power saver always. */
export function lightFor(motion: Motion, desktopReduced: boolean, powerSaver: boolean): boolean {
  if (powerSaver) return true;
  if (motion === 'reduced') return true;
  if (motion === 'full') return false;
  return desktopReduced;
}

let motion: Motion = 'system';
let desktopReduced = false;
let powerSaver = false;
let light = false;
const listeners = new Set<() => void>();

/** Whether the page paints light now. */
export function isLight(): boolean {
  return light;
}

/** Whether the host last said the desktop saves power. */
export function isPowerSaver(): boolean {
  return powerSaver;
}

function update(): void {
  const now = lightFor(motion, desktopReduced, powerSaver);
  if (now === light) return;
  light = now;
  if (typeof document !== 'undefined') document.documentElement.classList.toggle(LIGHT_CLASS, now);
  for (const listener of [...listeners]) listener();
}

export function setMotionChoice(value: Motion): void {
  motion = value;
  update();
}

export function setDesktopReducedMotion(value: boolean): void {
  desktopReduced = value;
  update();
}

export function setPowerSaver(value: boolean): void {
  powerSaver = value;
  update();
}

/** Calls `listener` on each change of `isLight`. Returns the removal. */
export function onLightChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Whether the page paints light, for a view: redraws it on each change. */
export function useLight(): boolean {
  const [value, setValue] = useState(isLight);
  useEffect(() => {
    setValue(isLight());
    return onLightChange(() => setValue(isLight()));
  }, []);
  return value;
}

let halfRateTime: number | undefined;
let halfRateDraws = false;

/**
 * Whether the animation frame stamped `time` is one of the half-rate frames:
 * every other frame, the same frames for every drawing loop of the page, so
 * the frames between draw nothing at all.
 */
export function halfRateFrame(time: number): boolean {
  if (time !== halfRateTime) {
    halfRateTime = time;
    halfRateDraws = !halfRateDraws;
  }
  return halfRateDraws;
}

/**
 * The animations of the style sheets that step on the shared clock: the live
 * dots' pulse and the playing bars' four phases (their delays whole steps)
 * 10 steps a second, the notices line 20. The carousel's cross-fade, a
 * transition, steps at 20 and is put on the grid too.
 */
export const STEPPED_ANIMATIONS: ReadonlySet<string> = new Set(['pulse', 'wave-1', 'wave-2', 'wave-3', 'wave-4', 'marquee-scroll']);

/** Elements whose transitions step on the shared clock: the carousel's slides. */
export const STEPPED_TRANSITION_CLASSES: readonly string[] = ['carousel-slide'];

/**
 * The grid every stepped animation starts on, in milliseconds of the
 * document's timeline: their common step (a whole number of steps of each),
 * so that they all step on the same frames.
 */
export const STEP_GRID_MS = 100;

/** The grid time nearest to `time`. */
export function onStepGrid(time: number, grid = STEP_GRID_MS): number {
  return Math.round(time / grid) * grid;
}

interface SteppedAnimation {
  animationName?: string;
  /** Set on a transition. */
  transitionProperty?: string;
  effect?: { target?: Element | null } | null;
  playState: string;
  startTime: CSSNumberish | null;
  /** Set while a (re)start waits for its start time, which `ready` brings. */
  pending?: boolean;
  ready?: Promise<unknown>;
}

/**
 * Puts each running stepped animation among `animations` on the grid (its
 * start moves by less than half the grid). Others are left alone, and so is
 * a paused one: its start means nothing until it runs again. Returns how many
 * moved.
 */
function isStepped(animation: SteppedAnimation): boolean {
  if (animation.animationName) return STEPPED_ANIMATIONS.has(animation.animationName);
  if (!animation.transitionProperty) return false;
  const target = animation.effect?.target;
  return !!target && STEPPED_TRANSITION_CLASSES.some((name) => target.classList?.contains(name));
}

export function alignSteps(animations: Iterable<SteppedAnimation>): number {
  let moved = 0;
  for (const animation of animations) {
    if (!isStepped(animation)) continue;
    if (animation.playState !== 'running') continue;
    const start = animation.startTime;
    if (typeof start !== 'number') continue;
    const aligned = onStepGrid(start);
    if (aligned === start) continue;
    animation.startTime = aligned;
    moved++;
  }
  return moved;
}

/**
 * Keeps the page's stepped animations on the grid: each one when it starts
 * (an element that appears, a class that adds one; a carousel slide's
 * cross-fade, which the carousel's timer starts at any time), and all of them again
 * after anything that restarts them from another time: the page shown again
 * after being hidden or covered, or the pointer or the focus leaving a line
 * that held still under it. Returns the stop.
 */
export function watchSteps(win: Window = window): () => void {
  const doc = win.document;
  if (!doc || typeof doc.getAnimations !== 'function') return () => {};
  let pending = 0;
  const alignAll = () => {
    pending = 0;
    const animations = doc.getAnimations() as unknown as SteppedAnimation[];
    alignSteps(animations);
    // One that restarts in this frame has no start time yet.
    for (const animation of animations) {
      if (animation.pending && animation.ready && isStepped(animation)) {
        animation.ready.then(
          () => alignSteps([animation]),
          () => {},
        );
      }
    }
  };
  // After the style change that restarts them, which the next frame brings.
  const alignSoon = () => {
    if (!pending) pending = win.requestAnimationFrame(alignAll);
  };
  const onStart = (event: AnimationEvent) => {
    if (STEPPED_ANIMATIONS.has(event.animationName)) alignAll();
  };
  const onTransition = (event: Event) => {
    const target = event.target as Element | null;
    if (STEPPED_TRANSITION_CLASSES.some((name) => target?.classList?.contains(name))) alignAll();
  };
  doc.addEventListener('animationstart', onStart);
  doc.addEventListener('transitionrun', onTransition);
  doc.addEventListener('mouseout', alignSoon, true);
  doc.addEventListener('focusout', alignSoon, true);
  const stopShown = onPageShownChange(alignSoon);
  alignAll();
  return () => {
    doc.removeEventListener('animationstart', onStart);
    doc.removeEventListener('transitionrun', onTransition);
    doc.removeEventListener('mouseout', alignSoon, true);
    doc.removeEventListener('focusout', alignSoon, true);
    stopShown();
    if (pending) win.cancelAnimationFrame(pending);
    pending = 0;
  };
}

export interface MotionSources {
  preferences: StoreApi<PreferencesState>;
  bridge?: ElectronAPI;
  win?: Window;
}

/**
 * Follows the three sources from now on: the preference (and its stored
 * value, changed by the other window), the desktop's media query, and the
 * host's power saver. Returns the stop.
 */
export function watchMotion({ preferences, bridge, win = window }: MotionSources): () => void {
  const stops: Array<() => void> = [watchSteps(win)];
  setMotionChoice(preferences.getState().motion);
  stops.push(
    preferences.subscribe((now, before) => {
      if (now.motion !== before.motion) setMotionChoice(now.motion);
    }),
  );
  // The other window's choice reaches this one through the shared storage.
  const onStorage = (event: StorageEvent) => {
    if (event.key === MOTION_KEY || event.key === null) setMotionChoice(event.newValue ?? 'system');
  };
  win.addEventListener('storage', onStorage);
  stops.push(() => win.removeEventListener('storage', onStorage));

  const query = typeof win.matchMedia === 'function' ? win.matchMedia(REDUCED_MOTION_QUERY) : undefined;
  if (query) {
    setDesktopReducedMotion(query.matches);
    const onQuery = (event: MediaQueryListEvent) => setDesktopReducedMotion(event.matches);
    query.addEventListener('change', onQuery);
    stops.push(() => query.removeEventListener('change', onQuery));
  }

  if (bridge && typeof bridge.onPowerSaver === 'function') {
    let stopped = false;
    bridge.onPowerSaver((on) => {
      if (!stopped) setPowerSaver(on);
    });
    // Subscribed first, then asked: a change in between is not lost.
    void Promise.resolve(bridge.getPowerSaver?.())
      .then((on) => {
        if (!stopped && typeof on === 'boolean') setPowerSaver(on);
      })
      .catch(() => {});
    stops.push(() => {
      stopped = true;
    });
  }
  return () => {
    for (const stop of stops) stop();
  };
}
