// What the main window takes up again when the host has loaded it anew after
// its page died (src/app/recovery.cpp). The address says what the listener had:
// "resume=play" while the player played or was starting, "resume=reconnect"
// while a dropped stream was being brought back, and "sleep=<end>" (epoch
// milliseconds) while a sleep timer ran.
//
// Where the host plays the stream, it has let the stream play on while the
// page was away, and the engine takes it over by itself when it starts (it
// asks the player what runs): no new connection, no gap. The request then
// only keeps the sleep timer. Where nothing runs that is wanted (the web
// view's element died with the page, or the host says nothing is wanted),
// the sound starts as after a play, or a fresh round brings it back.
import type { StoreApi } from 'zustand/vanilla';
import type { ElectronAPI } from './bridge';
import { streamBridgeOf } from './create-player';
import type { RunningStream } from './player';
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
 * and the sound, playing or being brought back, unless the player still
 * plays it (then the engine has taken it over). A timer that has ended
 * meanwhile stops the sound instead: nothing starts, and a stream the host
 * kept playing for this page stops. Resolves once it has done so.
 */
export async function resumePlayer(
  engine: StoreApi<RadioState>,
  request: ResumeRequest,
  bridge: ElectronAPI | undefined,
  now: number = Date.now(),
): Promise<void> {
  const ended = request.sleepEnd !== null && request.sleepEnd <= now;
  if (request.sleepEnd !== null && !ended) engine.getState().setSleepTimerEnd(request.sleepEnd);
  if (request.sound === null) return;
  if (ended) {
    engine.getState().pause();
    // An engine without its player yet cannot stop the host's stream: the bridge can.
    const stream = engine.getState().player ? null : streamBridgeOf(bridge);
    if (stream) {
      try {
        stream.stopStream();
      } catch {
        // the host has gone: nothing plays
      }
    }
    return;
  }
  // Where the engine has a player, it asks what runs itself and takes a wanted stream over.
  const player = engine.getState().player;
  if (player) {
    let running: RunningStream | null = null;
    try {
      running = await player.running();
    } catch {
      // a player that cannot say plays nothing we could take over
    }
    if (running?.wanted) return;
  }
  // The listener may have commanded something while the player answered.
  const state = engine.getState();
  if (state.isPlaying || state.isLoading || state.isReconnecting) return;
  if (request.sound === 'reconnect') state.reconnect('the page was loaded again');
  else state.play();
}
