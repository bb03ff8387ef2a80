// What the main window takes up again when the host has loaded it anew after
// its page died (src/app/recovery.cpp). The address says what the listener had:
// "resume=play" while the player played or was starting, "resume=reconnect"
// while a dropped stream was being brought back, and "sleep=<end>" (epoch
// milliseconds) while a sleep timer ran.
//
// Where the host plays the stream, it has let the stream play on while the
// page was away. The page does not take over that stream: it starts its own,
// as after a play, which replaces the host's at once. Taking it over would
// need the host to hand the page the running stream's address and state,
// and it would spare only the new connection's first second.
import type { StoreApi } from 'zustand/vanilla';
import type { ElectronAPI } from './bridge';
import { streamBridgeOf } from './host-audio';
import type { RadioState } from './radio';

export interface ResumeRequest {
  /** The sound the listener wanted, and how to bring it back; null: none. */
  sound: 'play' | 'reconnect' | null;
  /** When the sleep timer ends, in epoch milliseconds; null: no timer ran. */
  sleepEnd: number | null;
}

/**
 * What the address asks this page to take up, or null when nothing. The
 * query is taken off the address, so that the page takes it up only this once.
 */
export function takeResumeRequest(win: Window = window): ResumeRequest | null {
  const params = new URLSearchParams(win.location.search);
  const resume = params.get('resume');
  const sound = resume === 'play' || resume === 'reconnect' ? resume : null;
  const sleep = params.get('sleep');
  const sleepEnd = sleep !== null && /^[1-9]\d{0,15}$/.test(sleep) ? Number(sleep) : null;
  if (sound === null && sleepEnd === null) return null;
  win.history.replaceState(win.history.state, '', win.location.pathname + win.location.hash);
  return { sound, sleepEnd };
}

/**
 * Takes up what the page had before it died: the sleep timer with its end,
 * and the sound, playing or being brought back. A timer that has ended
 * meanwhile stops the sound instead: nothing starts, and a stream the host
 * kept playing for this page stops.
 */
export function resumePlayer(
  engine: StoreApi<RadioState>,
  request: ResumeRequest,
  bridge: ElectronAPI | undefined,
  now: number = Date.now(),
): void {
  const ended = request.sleepEnd !== null && request.sleepEnd <= now;
  if (request.sleepEnd !== null && !ended) engine.getState().setSleepTimerEnd(request.sleepEnd);
  if (request.sound === null) return;
  if (ended) {
    const stream = streamBridgeOf(bridge);
    if (stream) {
      try {
        void Promise.resolve(stream.stopStream()).catch(() => {});
      } catch {
        // the host has gone: nothing plays
      }
    }
    return;
  }
  if (request.sound === 'reconnect') engine.getState().reconnect('the page was loaded again');
  else engine.getState().play();
}
