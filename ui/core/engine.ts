// What the player is doing, as one state machine: a table of (phase × input)
// → next phase and effects. It is pure: no timers, no DOM, no player. The
// radio store (radio.ts) feeds it the listener's commands, the Player's events
// and its own timers, runs the effects it answers and derives everything the
// views read (isPlaying, isLoading, …) from the phase alone.
//
// Phases:
//   idle          nothing wanted, nothing plays
//   starting      the listener's play is under way (the loading look)
//   playing       sound comes out
//   buffering     the stream waits for data, sound paused, connection open
//   reconnecting  the stream dropped while the listener wants sound: waiting
//                 for the next attempt (no connection), an attempt under way,
//                 or stalled (no new audio, the connection still open)
//   failed        stopped with the failure text; where sound was lost while
//                 wanted, a wake or the network's return starts a fresh round
//
// The sleep timer's fade is a part of the state of its own: while it runs,
// every start applies its remaining ramp again, so that a reconnect during
// the fade goes on from the level reached instead of full volume.
//
// Events of any start but the current one are dropped here, and only here.
import type { Failure, PlayerEvent, RunningStream, StartId } from './player';
import type { ReconnectRound } from './reconnect';
import { STEADY_MS } from './reconnect';
import { problemText } from './failure-text';

export const STREAM_FAILED = 'Stream connection failed. Please try again.';
export const PLAY_FAILED = 'Could not play stream. Check your connection.';
/** A reconnect attempt younger than this is left alone by a wake. */
export const FRESH_ATTEMPT_MS = 1000;

export type Phase =
  | { kind: 'idle' }
  /** `start` null: the start is being made and its id is not known yet. */
  | { kind: 'starting'; start: StartId | null }
  /** `since`: when this start first sounded (monotonic ms). */
  | { kind: 'playing'; start: StartId; since: number }
  | { kind: 'buffering'; start: StartId; since: number }
  | { kind: 'reconnecting'; stage: 'waiting' }
  /** `at`: when the attempt was made (monotonic ms). */
  | { kind: 'reconnecting'; stage: 'attempt'; start: StartId | null; at: number }
  | { kind: 'reconnecting'; stage: 'stalled'; start: StartId; at: number }
  /** `lost`: sound the listener wanted ran out of attempts (a wake may bring it back). */
  | { kind: 'failed'; text: string; lost: boolean };

export type PhaseKind = Phase['kind'];

/** The sleep timer's fade: to `target`, reached at `endsAt` (monotonic ms). */
export interface Fade {
  target: number;
  endsAt: number;
}

export interface EngineState {
  phase: Phase;
  fade: Fade | null;
  /**
   * The listener's words for the last failure that will not pass by itself
   * (failure-text.ts), shown while the player keeps trying or has stopped;
   * null once sound comes, and after a pause or a play.
   */
  problem: string | null;
  /** Which of the configured addresses the starts use: the fallback after the primary failed so. */
  source: 'primary' | 'fallback';
}

export const initialEngineState: EngineState = { phase: { kind: 'idle' }, fade: null, problem: null, source: 'primary' };

export type EngineInput =
  /** The listener's play. */
  | { type: 'play' }
  /** The listener's pause, or the sleep timer's stop. */
  | { type: 'pause' }
  /** The start effect was made: this is its id. */
  | { type: 'started'; start: StartId }
  | { type: 'event'; event: PlayerEvent }
  /** The wait before the next attempt is over. */
  | { type: 'retry' }
  /** The system woke up, or the network is back. */
  | { type: 'wake'; why: string }
  /** The listener wants sound that is not coming: a fresh round, the first attempt at once. */
  | { type: 'reconnect'; why: string }
  /** What already plays when this document arrives. */
  | { type: 'takeover'; running: RunningStream | null }
  /** The sleep timer begins its fade. */
  | { type: 'fade'; target: number; endsAt: number }
  /** The sleep timer's fade is over or cancelled: full level again. */
  | { type: 'unfade' };

export type Effect =
  /** Start the stream on a fresh address; answer its id with 'started'. */
  | { type: 'start'; reconnecting: boolean; fallback: boolean }
  | { type: 'stop' }
  | { type: 'setFade'; level: number; seconds: number }
  | { type: 'scheduleRetry'; ms: number }
  | { type: 'cancelRetry' }
  | { type: 'log'; level: 'info' | 'warn' | 'error'; args: unknown[] };

export interface Context {
  /** Monotonic milliseconds. */
  now: number;
  round: ReconnectRound;
  /** Whether the configuration names a fallback address. */
  hasFallback?: boolean;
}

export interface Step {
  state: EngineState;
  effects: Effect[];
}

/** The start whose events count now; null when none does. */
export function currentStart(phase: Phase): StartId | null {
  switch (phase.kind) {
    case 'starting':
    case 'playing':
    case 'buffering':
      return phase.start;
    case 'reconnecting':
      return phase.stage === 'waiting' ? null : phase.start;
    default:
      return null;
  }
}

/** Whether the listener wants sound in this phase. */
export function wantsSound(phase: Phase): boolean {
  return phase.kind !== 'idle' && phase.kind !== 'failed';
}

/** What the views read, derived from the phase and nothing else. */
export interface Look {
  isPlaying: boolean;
  isLoading: boolean;
  isBuffering: boolean;
  isReconnecting: boolean;
  error: string | null;
}

export function lookOf(phase: Phase): Look {
  return {
    isPlaying: phase.kind === 'playing' || phase.kind === 'buffering',
    isLoading: phase.kind === 'starting',
    isBuffering: phase.kind === 'buffering',
    isReconnecting: phase.kind === 'reconnecting',
    error: phase.kind === 'failed' ? phase.text : null,
  };
}

/** A failure in the words of the log: its reason, status and the player's message. */
export function describeFailure(failure: Failure): string {
  const head = failure.status !== undefined ? `${failure.reason} ${failure.status}` : failure.reason;
  return failure.message ? `${head}: ${failure.message}` : head;
}

const info = (...args: unknown[]): Effect => ({ type: 'log', level: 'info', args });
const warn = (...args: unknown[]): Effect => ({ type: 'log', level: 'warn', args });

/** The fade's remaining ramp, applied again at a start. */
function fadeAgain(fade: Fade | null, now: number): Effect[] {
  if (!fade) return [];
  return [{ type: 'setFade', level: fade.target, seconds: Math.max(0, fade.endsAt - now) / 1000 }];
}

function startEffects(state: EngineState, ctx: Context, reconnecting: boolean): Effect[] {
  return [
    { type: 'cancelRetry' },
    { type: 'start', reconnecting, fallback: state.source === 'fallback' },
    ...fadeAgain(state.fade, ctx.now),
  ];
}

function withPhase(state: EngineState, phase: Phase, effects: Effect[] = []): Step {
  return { state: { ...state, phase }, effects };
}

const unchanged = (state: EngineState): Step => ({ state, effects: [] });

/** A fresh round of attempts, the first at once, in the reconnecting look. */
function freshRound(state: EngineState, ctx: Context): Step {
  ctx.round.begin(ctx.now);
  return withPhase(state, { kind: 'reconnecting', stage: 'attempt', start: null, at: ctx.now }, startEffects(state, ctx, true));
}

/**
 * The current start has failed or its input ended, while the listener wants
 * sound: the next attempt, or the stopped look with the failure text when the
 * round's time is up or the failure will not pass by itself.
 */
function dropped(state: EngineState, ctx: Context, failure: Failure | null): Step {
  const phase = state.phase;
  // A stream that had played steadily is back for good: this drop begins a new round.
  if ((phase.kind === 'playing' || phase.kind === 'buffering') && ctx.now - phase.since >= STEADY_MS) ctx.round.end();
  const why = failure ? describeFailure(failure) : 'the stream ended';
  const text = failure?.reason === 'refused' ? PLAY_FAILED : STREAM_FAILED;
  const problem = failure ? problemText(failure) : null;
  state = problem ? { ...state, problem } : state;
  const effects: Effect[] = [];
  if (failure?.reason === 'refused') effects.push({ type: 'log', level: 'error', args: ['Play error:', failure.message] });
  // The primary address will not play soon: the configured fallback is tried at once.
  if (problem && state.source === 'primary' && ctx.hasFallback) {
    const next = { ...state, source: 'fallback' as const };
    return withPhase(next, { kind: 'reconnecting', stage: 'attempt', start: null, at: ctx.now }, [
      warn('[Radio] Trying the fallback stream (' + why + ').'),
      ...startEffects(next, ctx, true),
    ]);
  }
  if (failure && !failure.transient) {
    // Trying again cannot help.
    ctx.round.end();
    effects.push(warn('[Radio] The stream cannot play (' + why + '); stopping.'), { type: 'stop' }, { type: 'cancelRetry' });
    return withPhase(state, { kind: 'failed', text, lost: false }, effects);
  }
  const wait = ctx.round.failed(ctx.now);
  if (wait === null) {
    effects.push(warn('[Radio] The stream did not come back (' + why + '); stopping.'), { type: 'stop' }, { type: 'cancelRetry' });
    return withPhase(state, { kind: 'failed', text, lost: true }, effects);
  }
  // No stop: a failed start has closed its connection already, an ended one
  // plays out what it holds until the next start replaces it, and the
  // listener still wants sound (the host keeps saying so to the desktop).
  effects.push(warn('[Radio] Stream lost (' + why + '); attempt ' + ctx.round.attempts + ' in ' + wait + ' ms.'), {
    type: 'scheduleRetry',
    ms: wait,
  });
  return withPhase(state, { kind: 'reconnecting', stage: 'waiting' }, effects);
}

/** Records the id of the start just made, in a phase that waits for it. */
function onStarted(state: EngineState, start: StartId): Step {
  const phase = state.phase;
  if (phase.kind === 'starting' && phase.start === null) return withPhase(state, { ...phase, start });
  if (phase.kind === 'reconnecting' && phase.stage === 'attempt' && phase.start === null) {
    return withPhase(state, { ...phase, start });
  }
  return unchanged(state);
}

/** Takes over the stream that plays already, without a new start. */
function onTakeover(state: EngineState, running: RunningStream | null, ctx: Context): Step {
  if (state.phase.kind !== 'idle' || !running || !running.wanted) return unchanged(state);
  const start = running.start;
  const took = info('[Radio] Taking over the stream that plays:', running.url);
  switch (running.state) {
    case 'sounding':
      return withPhase(state, { kind: 'playing', start, since: ctx.now }, [took]);
    case 'buffering':
      return withPhase(state, { kind: 'buffering', start, since: ctx.now }, [took]);
    case 'connecting':
      return withPhase(state, { kind: 'starting', start }, [took]);
    case 'stalled':
      ctx.round.begin(ctx.now);
      return withPhase(state, { kind: 'reconnecting', stage: 'stalled', start, at: ctx.now }, [took]);
    case 'idle': {
      // Wanted, but not connected: between attempts of the last document.
      const step = freshRound(state, ctx);
      return {
        state: step.state,
        effects: [info('[Radio] Bringing the stream back:', 'it was wanted when the page came'), ...step.effects],
      };
    }
  }
}

// --- the table ------------------------------------------------------------------

/** An input by its name: the Player's events by their type. */
export type InputName = Exclude<EngineInput['type'], 'event'> | PlayerEvent['type'];

/** A row of the table: the phase, the reconnecting one by its stage. */
export type Row = Exclude<PhaseKind, 'reconnecting'> | 'reconnecting.waiting' | 'reconnecting.attempt' | 'reconnecting.stalled';

type Transition = (state: EngineState, input: EngineInput, ctx: Context) => Step;

export function rowOf(phase: Phase): Row {
  return phase.kind === 'reconnecting' ? `reconnecting.${phase.stage}` : phase.kind;
}

function nameOf(input: EngineInput): InputName {
  return input.type === 'event' ? input.event.type : input.type;
}

const eventOf = (input: EngineInput): PlayerEvent => (input as Extract<EngineInput, { type: 'event' }>).event;
const startOf = (input: EngineInput): StartId => eventOf(input).start;

// The transitions, each named as the table below uses it.
const stay: Transition = (state) => unchanged(state);
// A listener's play starts from the primary address, with nothing to tell yet.
const toStarting: Transition = (state, _input, ctx) => {
  ctx.round.end();
  const next: EngineState = { ...state, problem: null, source: 'primary' };
  return withPhase(next, { kind: 'starting', start: null }, startEffects(next, ctx, false));
};
const toIdle: Transition = (state, _input, ctx) => {
  ctx.round.end();
  return withPhase({ ...state, problem: null }, { kind: 'idle' }, [{ type: 'cancelRetry' }, { type: 'stop' }]);
};
const recordStart: Transition = (state, input) => onStarted(state, (input as Extract<EngineInput, { type: 'started' }>).start);
const sounds: Transition = (state, input, ctx) =>
  withPhase({ ...state, problem: null }, { kind: 'playing', start: startOf(input), since: ctx.now });
const soundsAgain: Transition = (state, input) => {
  const phase = state.phase as Extract<Phase, { kind: 'buffering' }>;
  return withPhase({ ...state, problem: null }, { kind: 'playing', start: startOf(input), since: phase.since });
};
const waitsForData: Transition = (state, input) => {
  const phase = state.phase as Extract<Phase, { kind: 'playing' }>;
  return withPhase(state, { kind: 'buffering', start: startOf(input), since: phase.since });
};
const stalls: Transition = (state, input, ctx) =>
  withPhase(state, { kind: 'reconnecting', stage: 'stalled', start: startOf(input), at: ctx.now }, [
    info('[Radio] No new audio; waiting for the stream to come back.'),
  ]);
const drops: Transition = (state, input, ctx) => {
  const event = eventOf(input);
  return dropped(state, ctx, event.type === 'failed' ? event.failure : null);
};
const attemptNow: Transition = (state, _input, ctx) =>
  withPhase(state, { kind: 'reconnecting', stage: 'attempt', start: null, at: ctx.now }, startEffects(state, ctx, true));
const roundAfresh: Transition = (state, input, ctx) => {
  const next = freshRound(state, ctx);
  const why = (input as Extract<EngineInput, { type: 'reconnect' | 'wake' }>).why;
  const words = input.type === 'wake' ? '[Radio] Trying again at once:' : '[Radio] Bringing the stream back:';
  return { state: next.state, effects: [info(words, why), ...next.effects] };
};
// A wake while reconnecting: the round starts afresh (the time since the drop
// went by asleep or without a network, and that has just changed), and the
// next attempt is made at once; an attempt that has only just begun is given
// its chance, as the round's first.
const wakesAttempt: Transition = (state, input, ctx) => {
  const phase = state.phase;
  ctx.round.begin(ctx.now);
  if (phase.kind === 'reconnecting' && phase.stage === 'attempt' && ctx.now - phase.at < FRESH_ATTEMPT_MS) return unchanged(state);
  const next = attemptNow(state, input, ctx);
  const why = (input as Extract<EngineInput, { type: 'wake' }>).why;
  return { state: next.state, effects: [info('[Radio] Trying again at once:', why), ...next.effects] };
};
// After a round that ran out, a wake is worth a fresh round; after a failure that cannot pass, nothing.
const wakesLost: Transition = (state, input, ctx) =>
  state.phase.kind === 'failed' && state.phase.lost ? roundAfresh(state, input, ctx) : unchanged(state);
const takesOver: Transition = (state, input, ctx) => onTakeover(state, (input as Extract<EngineInput, { type: 'takeover' }>).running, ctx);
const fades: Transition = (state, input, ctx) => {
  const { target, endsAt } = input as Extract<EngineInput, { type: 'fade' }>;
  const fade = { target, endsAt };
  return {
    state: { ...state, fade },
    effects: [info('[Radio] Sleep timer: fading out over', Math.max(0, endsAt - ctx.now) / 1000, 's'), ...fadeAgain(fade, ctx.now)],
  };
};
const unfades: Transition = (state) =>
  state.fade ? { state: { ...state, fade: null }, effects: [{ type: 'setFade', level: 1, seconds: 0 }] } : unchanged(state);

/** What every phase does alike: the listener's commands, a start's id, the sleep fade. */
const EVERY_ROW: Partial<Record<InputName, Transition>> = {
  play: toStarting,
  pause: toIdle,
  started: recordStart,
  reconnect: roundAfresh,
  fade: fades,
  unfade: unfades,
};

/** Row by row, what each input does; an input a row does not name changes nothing. */
export const TABLE: Record<Row, Partial<Record<InputName, Transition>>> = {
  idle: { takeover: takesOver },
  starting: { sounding: sounds, connecting: stay, buffering: stay, stalled: stalls, ended: drops, failed: drops },
  playing: { sounding: stay, connecting: stay, buffering: waitsForData, stalled: stalls, ended: drops, failed: drops },
  buffering: { sounding: soundsAgain, connecting: stay, buffering: stay, stalled: stalls, ended: drops, failed: drops },
  'reconnecting.waiting': { retry: attemptNow, wake: wakesAttempt },
  'reconnecting.attempt': { sounding: sounds, stalled: stalls, ended: drops, failed: drops, wake: wakesAttempt },
  'reconnecting.stalled': { sounding: sounds, stalled: stay, ended: drops, failed: drops, wake: wakesAttempt },
  failed: { wake: wakesLost },
};

/**
 * One step of the machine: the row of the phase, the column of the input.
 * An event of any start but the current one is dropped first. `ctx.round` is
 * the reconnect round, changed in place.
 */
export function step(state: EngineState, input: EngineInput, ctx: Context): Step {
  if (input.type === 'event') {
    const current = currentStart(state.phase);
    if (current === null || input.event.start !== current) return unchanged(state);
  }
  const name = nameOf(input);
  const transition = EVERY_ROW[name] ?? TABLE[rowOf(state.phase)][name] ?? stay;
  return transition(state, input, ctx);
}
