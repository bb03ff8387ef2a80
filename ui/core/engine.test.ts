import { describe, expect, it } from 'vitest';
import {
  PLAY_FAILED,
  STREAM_FAILED,
  currentStart,
  describeFailure,
  initialEngineState,
  lookOf,
  step,
  type Effect,
  type EngineInput,
  type EngineState,
  type Fade,
  type Phase,
} from './engine';
import type { Failure, PlayerEvent, RunningStream } from './player';
import { createReconnectRound, type ReconnectRound } from './reconnect';

const NOW = 100_000;
const LIMIT = 5 * 60_000;

const network: Failure = { reason: 'network', transient: true, message: 'Connection refused' };
const http404: Failure = { reason: 'http', status: 404, transient: false, message: 'Not Found' };
const refused: Failure = { reason: 'refused', transient: false, message: 'NotAllowedError' };

const ev = (e: PlayerEvent): EngineInput => ({ type: 'event', event: e });
const running = (state: RunningStream['state'], wanted = true): RunningStream => ({ start: 'h1', url: 'http://s/live', state, wanted });

const idle: Phase = { kind: 'idle' };
const starting: Phase = { kind: 'starting', start: 'a' };
const startingUnknown: Phase = { kind: 'starting', start: null };
const playing: Phase = { kind: 'playing', start: 'a', since: NOW - 3000 };
const playingLong: Phase = { kind: 'playing', start: 'a', since: NOW - 20_000 };
const buffering: Phase = { kind: 'buffering', start: 'a', since: NOW - 3000 };
const waiting: Phase = { kind: 'reconnecting', stage: 'waiting' };
const attempt: Phase = { kind: 'reconnecting', stage: 'attempt', start: 'a', at: NOW - 5000 };
const freshAttempt: Phase = { kind: 'reconnecting', stage: 'attempt', start: 'a', at: NOW - 500 };
const stalled: Phase = { kind: 'reconnecting', stage: 'stalled', start: 'a', at: NOW - 3000 };
const lost: Phase = { kind: 'failed', text: STREAM_FAILED, lost: true };
const stopped: Phase = { kind: 'failed', text: PLAY_FAILED, lost: false };

type RoundSetup = 'none' | 'under way' | 'over';

/** A round with no jitter; 'under way': one failure a second ago; 'over': began past the limit. */
function roundOf(setup: RoundSetup): ReconnectRound {
  const round = createReconnectRound(
    () => LIMIT,
    () => 0.5,
  );
  if (setup === 'under way') round.failed(NOW - 1000);
  if (setup === 'over') round.failed(NOW - LIMIT - 1);
  return round;
}

/** Effects as short words, for the table: logs by their first text, the rest by type and values. */
function brief(effects: Effect[]): string[] {
  return effects.map((e) => {
    switch (e.type) {
      case 'start':
        return e.reconnecting ? 'start reconnecting' : 'start';
      case 'setFade':
        return `setFade ${e.level} ${e.seconds}`;
      case 'scheduleRetry':
        return `retry in ${e.ms}`;
      case 'log':
        return `${e.level} ${String(e.args[0]).replace(/ \(.*$/, ' (…)')}`;
      default:
        return e.type;
    }
  });
}

interface Row {
  name: string;
  from: Phase;
  input: EngineInput;
  to: Partial<Phase> & { kind: Phase['kind'] };
  effects: string[];
  round?: RoundSetup;
  /** Whether a round is under way afterwards. */
  roundAfter?: boolean;
  fade?: Fade | null;
}

const START = ['cancelRetry', 'start'];
const RECONNECT = ['cancelRetry', 'start reconnecting'];
const FADE: Fade = { target: 0, endsAt: NOW + 12_000 };

const rows: Row[] = [
  // the listener's commands
  { name: 'play while idle starts', from: idle, input: { type: 'play' }, to: { kind: 'starting', start: null }, effects: START },
  { name: 'play while failed starts afresh', from: lost, input: { type: 'play' }, to: { kind: 'starting' }, effects: START },
  {
    name: 'play while reconnecting ends the round and starts',
    from: waiting,
    input: { type: 'play' },
    round: 'under way',
    roundAfter: false,
    to: { kind: 'starting' },
    effects: START,
  },
  { name: 'play while playing starts again', from: playing, input: { type: 'play' }, to: { kind: 'starting' }, effects: START },
  { name: 'pause while playing stops', from: playing, input: { type: 'pause' }, to: { kind: 'idle' }, effects: ['cancelRetry', 'stop'] },
  {
    name: 'pause while waiting for an attempt ends the round',
    from: waiting,
    input: { type: 'pause' },
    round: 'under way',
    roundAfter: false,
    to: { kind: 'idle' },
    effects: ['cancelRetry', 'stop'],
  },
  {
    name: 'pause while failed clears the failure',
    from: lost,
    input: { type: 'pause' },
    to: { kind: 'idle' },
    effects: ['cancelRetry', 'stop'],
  },

  // the start's id
  {
    name: 'the id of a start is recorded',
    from: startingUnknown,
    input: { type: 'started', start: 'b' },
    to: { kind: 'starting', start: 'b' },
    effects: [],
  },
  {
    name: 'the id of an attempt is recorded',
    from: { kind: 'reconnecting', stage: 'attempt', start: null, at: NOW },
    input: { type: 'started', start: 'b' },
    to: { kind: 'reconnecting', stage: 'attempt', start: 'b' },
    effects: [],
  },
  { name: 'an id that nothing waits for changes nothing', from: playing, input: { type: 'started', start: 'b' }, to: playing, effects: [] },

  // events of the current start
  { name: 'connecting while starting', from: starting, input: ev({ type: 'connecting', start: 'a' }), to: starting, effects: [] },
  {
    name: 'sounding while starting plays',
    from: starting,
    input: ev({ type: 'sounding', start: 'a' }),
    to: { kind: 'playing', start: 'a', since: NOW },
    effects: [],
  },
  {
    name: 'buffering before the first sound is still the start',
    from: starting,
    input: ev({ type: 'buffering', start: 'a', percent: 40 }),
    to: starting,
    effects: [],
  },
  {
    name: 'buffering while playing',
    from: playing,
    input: ev({ type: 'buffering', start: 'a' }),
    to: { kind: 'buffering', since: NOW - 3000 },
    effects: [],
  },
  {
    name: 'sounding after buffering plays on, steady time kept',
    from: buffering,
    input: ev({ type: 'sounding', start: 'a' }),
    to: { kind: 'playing', since: NOW - 3000 },
    effects: [],
  },
  {
    name: 'stalled while playing: the reconnecting look at once, connection kept',
    from: playing,
    input: ev({ type: 'stalled', start: 'a' }),
    to: { kind: 'reconnecting', stage: 'stalled', start: 'a' },
    effects: ['info [Radio] No new audio; waiting for the stream to come back.'],
  },
  {
    name: 'stalled while buffering',
    from: buffering,
    input: ev({ type: 'stalled', start: 'a' }),
    to: { kind: 'reconnecting', stage: 'stalled' },
    effects: ['info [Radio] No new audio; waiting for the stream to come back.'],
  },
  { name: 'stalled again changes nothing', from: stalled, input: ev({ type: 'stalled', start: 'a' }), to: stalled, effects: [] },
  {
    name: 'buffering while stalled keeps the reconnecting look',
    from: stalled,
    input: ev({ type: 'buffering', start: 'a' }),
    to: stalled,
    effects: [],
  },
  {
    name: 'sound back after a stall plays',
    from: stalled,
    input: ev({ type: 'sounding', start: 'a' }),
    to: { kind: 'playing', since: NOW },
    effects: [],
  },
  {
    name: 'an attempt that sounds plays',
    from: attempt,
    input: ev({ type: 'sounding', start: 'a' }),
    to: { kind: 'playing', since: NOW },
    effects: [],
  },
  {
    name: 'an attempt that stalls',
    from: attempt,
    input: ev({ type: 'stalled', start: 'a' }),
    to: { kind: 'reconnecting', stage: 'stalled' },
    effects: ['info [Radio] No new audio; waiting for the stream to come back.'],
  },

  // drops
  {
    name: 'a transient failure while playing: the first attempt at once',
    from: playing,
    input: ev({ type: 'failed', start: 'a', failure: network }),
    roundAfter: true,
    to: waiting,
    effects: ['warn [Radio] Stream lost (…)', 'retry in 0'],
  },
  {
    name: 'the end of input while playing is a drop',
    from: playing,
    input: ev({ type: 'ended', start: 'a' }),
    to: waiting,
    effects: ['warn [Radio] Stream lost (…)', 'retry in 0'],
  },
  {
    name: 'a failed attempt waits longer',
    from: attempt,
    input: ev({ type: 'failed', start: 'a', failure: network }),
    round: 'under way',
    to: waiting,
    effects: ['warn [Radio] Stream lost (…)', 'retry in 1000'],
  },
  {
    name: 'a stall that became a failure',
    from: stalled,
    input: ev({ type: 'failed', start: 'a', failure: { reason: 'stalled', transient: true, message: '' } }),
    round: 'under way',
    to: waiting,
    effects: ['warn [Radio] Stream lost (…)', 'retry in 1000'],
  },
  {
    name: 'a drop after 10 s of steady play begins a new round',
    from: playingLong,
    input: ev({ type: 'ended', start: 'a' }),
    round: 'under way',
    to: waiting,
    effects: ['warn [Radio] Stream lost (…)', 'retry in 0'],
  },
  {
    name: "a failed listener's start is tried again",
    from: starting,
    input: ev({ type: 'failed', start: 'a', failure: network }),
    to: waiting,
    effects: ['warn [Radio] Stream lost (…)', 'retry in 0'],
  },
  {
    name: 'the round over: stopped with the failure text, a wake may bring it back',
    from: attempt,
    input: ev({ type: 'failed', start: 'a', failure: network }),
    round: 'over',
    roundAfter: false,
    to: lost,
    effects: ['warn [Radio] The stream did not come back (…)', 'stop', 'cancelRetry'],
  },
  {
    name: 'a failure that will not pass stops at once',
    from: starting,
    input: ev({ type: 'failed', start: 'a', failure: http404 }),
    roundAfter: false,
    to: { kind: 'failed', text: STREAM_FAILED, lost: false },
    effects: ['warn [Radio] The stream cannot play (…)', 'stop', 'cancelRetry'],
  },
  {
    name: 'a refused play stops at once with its own text',
    from: starting,
    input: ev({ type: 'failed', start: 'a', failure: refused }),
    to: stopped,
    effects: ['error Play error:', 'warn [Radio] The stream cannot play (…)', 'stop', 'cancelRetry'],
  },

  // stale events: of an earlier start, or while no start counts
  ...(['connecting', 'sounding', 'buffering', 'stalled', 'ended'] as const).map(
    (type): Row => ({
      name: `${type} of an earlier start is dropped`,
      from: attempt,
      input: ev({ type, start: 'old' }),
      to: attempt,
      effects: [],
    }),
  ),
  {
    name: 'a failure of an earlier start is dropped',
    from: playing,
    input: ev({ type: 'failed', start: 'old', failure: network }),
    to: playing,
    effects: [],
  },
  {
    name: 'an event before the start has its id is dropped',
    from: startingUnknown,
    input: ev({ type: 'sounding', start: 'a' }),
    to: startingUnknown,
    effects: [],
  },
  {
    name: 'an event while waiting for an attempt is dropped',
    from: waiting,
    input: ev({ type: 'sounding', start: 'a' }),
    to: waiting,
    effects: [],
  },
  {
    name: 'an event while idle is dropped',
    from: idle,
    input: ev({ type: 'failed', start: 'a', failure: network }),
    to: idle,
    effects: [],
  },

  // the retry timer
  {
    name: 'the wait over: the next attempt',
    from: waiting,
    input: { type: 'retry' },
    round: 'under way',
    to: { kind: 'reconnecting', stage: 'attempt', start: null, at: NOW },
    effects: RECONNECT,
  },
  { name: 'a late retry while playing changes nothing', from: playing, input: { type: 'retry' }, to: playing, effects: [] },
  { name: 'a late retry while idle changes nothing', from: idle, input: { type: 'retry' }, to: idle, effects: [] },

  // a wake or the network back
  {
    name: 'wake while waiting: at once, a fresh round',
    from: waiting,
    input: { type: 'wake', why: 'network' },
    round: 'under way',
    roundAfter: true,
    to: { kind: 'reconnecting', stage: 'attempt', at: NOW },
    effects: ['info [Radio] Trying again at once:', ...RECONNECT],
  },
  {
    name: 'wake replaces an attempt older than a second',
    from: attempt,
    input: { type: 'wake', why: 'network' },
    round: 'under way',
    to: { kind: 'reconnecting', stage: 'attempt', start: null, at: NOW },
    effects: ['info [Radio] Trying again at once:', ...RECONNECT],
  },
  {
    name: 'wake leaves an attempt of less than a second alone',
    from: freshAttempt,
    input: { type: 'wake', why: 'network' },
    round: 'under way',
    roundAfter: true,
    to: freshAttempt,
    effects: [],
  },
  {
    name: 'wake while stalled tries at once',
    from: stalled,
    input: { type: 'wake', why: 'resume' },
    to: { kind: 'reconnecting', stage: 'attempt', start: null },
    effects: ['info [Radio] Trying again at once:', ...RECONNECT],
  },
  {
    name: 'wake after the round ran out: a fresh round',
    from: lost,
    input: { type: 'wake', why: 'network' },
    roundAfter: true,
    to: { kind: 'reconnecting', stage: 'attempt' },
    effects: ['info [Radio] Trying again at once:', ...RECONNECT],
  },
  { name: 'wake after a refused play does nothing', from: stopped, input: { type: 'wake', why: 'network' }, to: stopped, effects: [] },
  ...[idle, playing, starting, buffering].map(
    (from): Row => ({ name: `wake while ${from.kind} does nothing`, from, input: { type: 'wake', why: 'network' }, to: from, effects: [] }),
  ),

  // reconnect
  ...[idle, lost, playing, waiting].map(
    (from): Row => ({
      name: `reconnect while ${from.kind}: a fresh round, the first attempt at once`,
      from,
      input: { type: 'reconnect', why: 'reload' },
      roundAfter: true,
      to: { kind: 'reconnecting', stage: 'attempt', start: null },
      effects: ['info [Radio] Bringing the stream back:', ...RECONNECT],
    }),
  ),

  // taking over what plays already: no start
  {
    name: 'takeover of a sounding stream plays',
    from: idle,
    input: { type: 'takeover', running: running('sounding') },
    to: { kind: 'playing', start: 'h1' },
    effects: ['info [Radio] Taking over the stream that plays:'],
  },
  {
    name: 'takeover of a connecting stream: the loading look',
    from: idle,
    input: { type: 'takeover', running: running('connecting') },
    to: { kind: 'starting', start: 'h1' },
    effects: ['info [Radio] Taking over the stream that plays:'],
  },
  {
    name: 'takeover of a buffering stream',
    from: idle,
    input: { type: 'takeover', running: running('buffering') },
    to: { kind: 'buffering', start: 'h1' },
    effects: ['info [Radio] Taking over the stream that plays:'],
  },
  {
    name: 'takeover of a stalled stream: the reconnecting look',
    from: idle,
    input: { type: 'takeover', running: running('stalled') },
    roundAfter: true,
    to: { kind: 'reconnecting', stage: 'stalled', start: 'h1' },
    effects: ['info [Radio] Taking over the stream that plays:'],
  },
  {
    name: 'a wanted stream between attempts: a fresh round',
    from: idle,
    input: { type: 'takeover', running: running('idle') },
    roundAfter: true,
    to: { kind: 'reconnecting', stage: 'attempt', start: null },
    effects: ['info [Radio] Bringing the stream back:', ...RECONNECT],
  },
  {
    name: 'a stream nobody wants is not taken',
    from: idle,
    input: { type: 'takeover', running: running('idle', false) },
    to: idle,
    effects: [],
  },
  { name: 'nothing plays: nothing to take', from: idle, input: { type: 'takeover', running: null }, to: idle, effects: [] },
  {
    name: 'a takeover after the listener started is ignored',
    from: starting,
    input: { type: 'takeover', running: running('sounding') },
    to: starting,
    effects: [],
  },

  // the sleep timer's fade
  {
    name: 'the fade begins: one ramp to its end',
    from: playing,
    input: { type: 'fade', target: 0, endsAt: NOW + 29_000 },
    fade: null,
    to: playing,
    effects: ['info [Radio] Sleep timer: fading out over', 'setFade 0 29'],
  },
  {
    name: 'an attempt during the fade goes on from the level reached',
    from: waiting,
    input: { type: 'retry' },
    fade: FADE,
    to: { kind: 'reconnecting', stage: 'attempt' },
    effects: [...RECONNECT, 'setFade 0 12'],
  },
  {
    name: 'a play during the fade fades over what is left',
    from: idle,
    input: { type: 'play' },
    fade: FADE,
    to: { kind: 'starting' },
    effects: [...START, 'setFade 0 12'],
  },
  {
    name: 'a start after the ramp ended stays silent',
    from: waiting,
    input: { type: 'retry' },
    fade: { target: 0, endsAt: NOW - 500 },
    to: { kind: 'reconnecting' },
    effects: [...RECONNECT, 'setFade 0 0'],
  },
  {
    name: 'the fade cancelled: full level at once',
    from: playing,
    input: { type: 'unfade' },
    fade: FADE,
    to: playing,
    effects: ['setFade 1 0'],
  },
  { name: 'no fade to cancel: nothing', from: playing, input: { type: 'unfade' }, fade: null, to: playing, effects: [] },
];

describe('the transition table', () => {
  it.each(rows)('$name', ({ from, input, to, effects, round: setup = 'none', roundAfter, fade = null }) => {
    const round = roundOf(setup);
    const before: EngineState = { ...initialEngineState, phase: from, fade };
    const next = step(before, input, { now: NOW, round });
    expect(next.state.phase).toMatchObject(to);
    expect(brief(next.effects)).toEqual(effects);
    if (roundAfter !== undefined) expect(round.active).toBe(roundAfter);
    // The fade part changes only by its own inputs.
    if (input.type !== 'fade' && input.type !== 'unfade') expect(next.state.fade).toEqual(fade);
  });
});

describe('the look, derived from the phase', () => {
  it.each<[Phase, Partial<ReturnType<typeof lookOf>>]>([
    [idle, { isPlaying: false, isLoading: false, isBuffering: false, isReconnecting: false, error: null }],
    [starting, { isLoading: true, isPlaying: false, isReconnecting: false }],
    [playing, { isPlaying: true, isLoading: false, isBuffering: false }],
    [buffering, { isPlaying: true, isBuffering: true }],
    [stalled, { isReconnecting: true, isPlaying: false, isBuffering: false, error: null }],
    [waiting, { isReconnecting: true, isPlaying: false }],
    [lost, { error: STREAM_FAILED, isPlaying: false, isReconnecting: false }],
    [stopped, { error: PLAY_FAILED }],
  ])('%j', (phase, look) => {
    expect(lookOf(phase)).toMatchObject(look);
  });

  it('names the current start only where one counts', () => {
    expect([idle, starting, playing, buffering, waiting, attempt, stalled, lost].map(currentStart)).toEqual([
      null,
      'a',
      'a',
      'a',
      null,
      'a',
      'a',
      null,
    ]);
  });
});

describe('a whole drop and return', () => {
  it('plays, stalls, fails, waits, tries, sounds; the fade goes on at the attempt', () => {
    const round = createReconnectRound(
      () => LIMIT,
      () => 0.5,
    );
    let state = initialEngineState;
    let now = NOW;
    const all: string[] = [];
    const feed = (input: EngineInput) => {
      const next = step(state, input, { now, round });
      state = next.state;
      all.push(...brief(next.effects));
    };
    feed({ type: 'play' });
    feed({ type: 'started', start: 's1' });
    feed(ev({ type: 'sounding', start: 's1' }));
    feed({ type: 'fade', target: 0, endsAt: now + 20_000 });
    now += 2000;
    feed(ev({ type: 'stalled', start: 's1' }));
    expect(lookOf(state.phase).isReconnecting).toBe(true);
    now += 8000;
    feed(ev({ type: 'failed', start: 's1', failure: { reason: 'stalled', transient: true, message: 'no new audio' } }));
    feed({ type: 'retry' });
    feed({ type: 'started', start: 's2' });
    // a late report of the first start
    feed(ev({ type: 'sounding', start: 's1' }));
    expect(state.phase.kind).toBe('reconnecting');
    feed(ev({ type: 'sounding', start: 's2' }));
    expect(state.phase).toMatchObject({ kind: 'playing', start: 's2' });
    expect(all).toEqual([
      ...START,
      'info [Radio] Sleep timer: fading out over',
      'setFade 0 20',
      'info [Radio] No new audio; waiting for the stream to come back.',
      'warn [Radio] Stream lost (…)',
      'retry in 0',
      ...RECONNECT,
      'setFade 0 10',
    ]);
  });

  it('describes a failure for the log', () => {
    expect(describeFailure(http404)).toBe('http 404: Not Found');
    expect(describeFailure({ reason: 'timeout', transient: true, message: '' })).toBe('timeout');
  });
});
