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
import { useEffect, useState } from 'preact/hooks';
import type { StoreApi } from 'zustand/vanilla';
import type { ElectronAPI } from './bridge';
import { MOTION_KEY, type Motion, type PreferencesState } from './preferences';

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
  const stops: Array<() => void> = [];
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
