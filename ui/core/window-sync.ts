// Ties the two windows' radio engines together through the host's relays. The
// main window's engine plays and is the source of truth: it sends a player
// state snapshot on every change and carries out the commands relayed to it:
// "togglePlay" from the mini player, and what the desktop's media controls ask
// of the host (MPRIS). The mini-player window's engine is a mirror of those
// snapshots and of the spectrum: the one the main window's engine relays frame
// by frame, or, where the host plays the stream itself, the host's own.
// The host reads the snapshots too: they also say what the track notifications
// need (Do Not Disturb, the Settings switch, a failure).
//
// Every bridge call is skipped when the bridge or the operation is missing, so
// each window then works alone.
import type { StoreApi } from 'zustand/vanilla';
import type { ElectronAPI } from './bridge';
import { prefs as windowPreferences, type PreferencesState } from './preferences';
import { takeSpectrumWhileShown } from './host-spectrum';
import { steppedVolume } from './volume';
import type { NowPlaying, RadioState } from './radio';

/** The mini player's play button: what the main window's play control does. */
export const TOGGLE_PLAY = 'togglePlay';
/** The desktop's media controls, through the host: start unless already playing or starting. */
export const PLAY = 'play';
/** Stop the stream if it plays, starts or is being brought back; the same for "stop". */
export const PAUSE = 'pause';
export const STOP = 'stop';
/** Followed by a level from 0 to 1: "setVolume:0.5". */
export const SET_VOLUME = 'setVolume:';
/** Followed by a whole number of volume steps, up positive: "stepVolume:-2" (the tray's scroll wheel). */
export const STEP_VOLUME = 'stepVolume:';

const DEFAULT_VOLUME = 0.7;

/** What the host reads from the snapshot besides the player. */
export interface SnapshotExtras {
  trackNotifications: boolean;
  keepAwake: boolean;
  startInTray: boolean;
}

const DEFAULT_EXTRAS: SnapshotExtras = { trackNotifications: true, keepAwake: true, startInTray: false };

// Half of a surrogate pair without the other half: a title cut in the middle
// of an emoji.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/**
 * The text as well-formed Unicode: each lone surrogate becomes U+FFFD.
 * JSON.stringify writes a lone surrogate as an escape ("\ud83d") that strict
 * JSON readers refuse, and the host's would drop the whole snapshot for it.
 * Anything but a string passes as it is.
 */
export function wellFormed<T>(value: T): T {
  return (typeof value === 'string' ? value.replace(LONE_SURROGATE, '\uFFFD') : value) as T;
}

/**
 * The player state snapshot: JSON text of the fields the mini player mirrors,
 * with whether the stream is being brought back, so that it shows that too;
 * then, for the host, the failure text, Do Not Disturb, the desktop switches
 * (track notifications, keeping the computer awake, starting in the tray)
 * and when the sleep timer ends, in epoch milliseconds, or null (the mini
 * player reads none of them). Its text is well formed,
 * whatever the station sent.
 */
export function snapshotOf(state: RadioState, extras: SnapshotExtras = DEFAULT_EXTRAS): string {
  const np = state.nowPlaying;
  const timer = state.sleepTimer;
  return JSON.stringify({
    isPlaying: state.isPlaying,
    isLoading: state.isLoading,
    isBuffering: state.isBuffering,
    isReconnecting: state.isReconnecting,
    volume: state.volume,
    isMuted: state.isMuted,
    nowPlaying: np
      ? {
          title: wellFormed(np.title),
          artist: wellFormed(np.artist),
          album: wellFormed(np.album),
          artUrl: wellFormed(np.artUrl),
          isLive: np.isLive,
          listeners: np.listeners,
          stationName: wellFormed(np.stationName),
          duration: np.duration,
        }
      : null,
    error: wellFormed(state.error ?? null),
    dndMode: state.dndMode ?? false,
    trackNotifications: extras.trackNotifications,
    keepAwake: extras.keepAwake,
    startInTray: extras.startInTray,
    sleepTimerEnd: timer?.active && typeof timer.endTime === 'number' ? timer.endTime : null,
  });
}

function wantsSound(state: RadioState): boolean {
  return state.isPlaying || state.isLoading || state.isReconnecting;
}

/**
 * Carries out a command relayed to the main window, as its play control and
 * volume slider would; anything else is ignored. "play" on a player that
 * plays, starts or reconnects does nothing (a second start would drop the
 * stream), and "pause"/"stop" on a stopped one neither.
 */
export function executeCommand(engine: StoreApi<RadioState>, cmd: unknown): void {
  if (typeof cmd !== 'string') return;
  const state = engine.getState();
  if (cmd === TOGGLE_PLAY) {
    state.togglePlay();
  } else if (cmd === PLAY) {
    if (!wantsSound(state)) state.play();
  } else if (cmd === PAUSE || cmd === STOP) {
    if (wantsSound(state)) state.pause();
  } else if (cmd.startsWith(SET_VOLUME)) {
    const text = cmd.slice(SET_VOLUME.length);
    const level = Number(text);
    if (text.trim() !== '' && Number.isFinite(level)) state.setVolume(level);
  } else if (cmd.startsWith(STEP_VOLUME)) {
    const steps = Number(cmd.slice(STEP_VOLUME.length));
    if (Number.isInteger(steps) && steps !== 0) {
      let volume = state.volume;
      for (let i = 0; i < Math.min(Math.abs(steps), 20); i++) volume = steppedVolume(volume, steps > 0 ? 1 : -1);
      state.setVolume(volume);
    }
  }
}

function parse(payload: unknown): unknown {
  try {
    return typeof payload === 'string' ? JSON.parse(payload) : undefined;
  } catch {
    return undefined;
  }
}

/**
 * Writes a snapshot into the mirror in one change. Missing or null members take
 * the engine's initial values; false and 0 stand. A payload that is not the JSON
 * text of an object is ignored.
 */
export function applySnapshot(engine: StoreApi<RadioState>, payload: unknown): void {
  const snap = parse(payload);
  if (snap === null || typeof snap !== 'object' || Array.isArray(snap)) return;
  const s = snap as Record<string, unknown>;
  engine.setState({
    isPlaying: (s.isPlaying ?? false) as boolean,
    isLoading: (s.isLoading ?? false) as boolean,
    isBuffering: (s.isBuffering ?? false) as boolean,
    isReconnecting: (s.isReconnecting ?? false) as boolean,
    volume: (s.volume ?? DEFAULT_VOLUME) as number,
    isMuted: (s.isMuted ?? false) as boolean,
    nowPlaying: (s.nowPlaying ?? null) as NowPlaying | null,
  });
}

/**
 * Writes a spectrum message into the mirror. The array is refilled in place
 * while the length matches (the message allocates nothing beyond its parsing)
 * and replaced when it does not. A payload that is not a JSON list is ignored.
 */
export function applySpectrum(engine: StoreApi<RadioState>, payload: unknown): void {
  const values = parse(payload);
  if (!Array.isArray(values)) return;
  const current = engine.getState().frequencyData;
  if (current && current.length === values.length) {
    current.set(values as number[]);
    engine.setState({ frequencyData: current });
  } else {
    engine.setState({ frequencyData: Uint8Array.from(values as number[]) });
  }
}

function has<K extends keyof ElectronAPI>(bridge: ElectronAPI | undefined, op: K): bridge is ElectronAPI & Required<Pick<ElectronAPI, K>> {
  return !!bridge && typeof bridge[op] === 'function';
}

function removeListeners(bridge: ElectronAPI | undefined): void {
  if (has(bridge, 'offRadioListeners')) bridge.offRadioListeners();
  if (has(bridge, 'offFreqData')) bridge.offFreqData();
}

/**
 * The main window's role: starts the engine, broadcasts a snapshot on every
 * change of the engine, of the track notifications switch and on request, and
 * carries out the relayed commands. Returns the teardown, which cleans the
 * engine up (its change still sends one last snapshot), stops broadcasting and
 * ends the subscriptions.
 */
export function startMainSync(
  engine: StoreApi<RadioState>,
  bridge: ElectronAPI | undefined,
  preferences: StoreApi<PreferencesState> = windowPreferences,
): () => void {
  let active = true;
  engine.getState().initAudio();

  const broadcast = (): void => {
    if (!has(bridge, 'broadcastRadioState')) return;
    try {
      const { trackNotifications, keepAwake, startInTray } = preferences.getState();
      bridge.broadcastRadioState(snapshotOf(engine.getState(), { trackNotifications, keepAwake, startInTray }));
    } catch {
      // the next change sends a new snapshot
    }
  };
  const unsubscribe = engine.subscribe(broadcast);
  const unsubscribePreferences = preferences.subscribe((now, before) => {
    if (
      now.trackNotifications !== before.trackNotifications ||
      now.keepAwake !== before.keepAwake ||
      now.startInTray !== before.startInTray
    )
      broadcast();
  });

  // A subscription may be confirmed after the teardown, and then outlive it.
  if (has(bridge, 'onRadioExecute')) {
    bridge.onRadioExecute((cmd) => {
      if (active) executeCommand(engine, cmd);
    });
  }
  // The network back or the system awake: a stream being brought back, or
  // given up on while the listener wanted it, gets a fresh round at once.
  if (has(bridge, 'onNetworkAvailable')) {
    bridge.onNetworkAvailable(() => {
      if (active) engine.getState().reconnectNow('the network is available');
    });
  }
  if (has(bridge, 'onSystemResume')) {
    bridge.onSystemResume(() => {
      if (active) engine.getState().reconnectNow('the system has woken up');
    });
  }
  if (has(bridge, 'onRadioRequestState')) {
    bridge.onRadioRequestState(() => {
      if (!active) return;
      // A mini player has opened and shows this window's spectrum.
      engine.getState().relaySpectrum?.();
      broadcast();
    });
  }

  return () => {
    engine.getState().cleanup();
    active = false;
    unsubscribe();
    unsubscribePreferences();
    removeListeners(bridge);
  };
}

/** How long a playing mirror waits for a spectrum message before asking again. */
const SPECTRUM_STARVED_MS = 1000;

/**
 * The mini-player window's role: mirrors the main window's snapshots and
 * spectrum into the engine and asks for a snapshot at once. The engine is not
 * started here. Returns the teardown, which ends the subscriptions.
 */
export function startMiniSync(engine: StoreApi<RadioState>, bridge: ElectronAPI | undefined): () => void {
  let active = true;
  let lastSpectrumAt = Date.now();
  // Where the host plays the stream, it sends its spectrum to this window itself.
  // It listens only while this page is shown.
  const stopHostSpectrum =
    bridge?.hostPlayer === true && has(bridge, 'onStreamSpectrum')
      ? takeSpectrumWhileShown(bridge, (payload) => {
          if (active) applySpectrum(engine, payload);
        })
      : null;
  if (has(bridge, 'onRadioState')) {
    bridge.onRadioState((payload) => {
      if (active) applySnapshot(engine, payload);
    });
  }
  if (has(bridge, 'onFreqData')) {
    bridge.onFreqData((payload) => {
      if (!active) return;
      lastSpectrumAt = Date.now();
      applySpectrum(engine, payload);
    });
  }
  const requestState = (): void => {
    if (!has(bridge, 'requestRadioState')) return;
    try {
      void Promise.resolve(bridge.requestRadioState()).catch(() => {});
    } catch {
      // no main window to answer: the initial values stay until a snapshot comes
    }
  };
  requestState();
  // The main window relays its spectrum only once it knows a mini player
  // listens, and stops when the host answers that nobody does. Should it stop
  // while this window is open (it asked before this page listened, a page
  // reloaded), the strip would stand still: while the mirror plays and no
  // spectrum has come for a while, ask again. Not where the host sends it.
  const watchdog = stopHostSpectrum
    ? null
    : setInterval(() => {
        if (active && engine.getState().isPlaying && Date.now() - lastSpectrumAt > SPECTRUM_STARVED_MS) {
          lastSpectrumAt = Date.now();
          requestState();
        }
      }, SPECTRUM_STARVED_MS);
  return () => {
    active = false;
    if (watchdog !== null) clearInterval(watchdog);
    stopHostSpectrum?.();
    removeListeners(bridge);
  };
}
