// How the radio engine brings a dropped stream back. While the listener wants
// sound, a stream that fails or ends (the player also gives up a start that
// has stalled for STALL_FAIL_MS, see player.ts) is tried again with a fresh
// address: the first attempt at once, then after 1, 2, 4, 8, 15, 30, 30, … s,
// each delay varied by up to ±20 % so that many players do not return to the
// station in step, for five minutes in all. A round of attempts ends when the
// stream has played steadily again, or when the time is up: then the player
// stops as it did before reconnecting existed.
//
// Rounds and stalls are timed on the monotonic clock (monotonicNow), never on
// the wall clock: the wall clock jumps over a suspend, while the page's
// timers do not, so a round under way when the machine went to sleep would
// be over at the first attempt after waking.

/** What the player shows, where a failure would show, while the stream is brought back. */
export const RECONNECTING_TEXT = 'Reconnecting\u2026';

/** The waits between attempts; the last one repeats. */
export const RECONNECT_DELAYS_MS: readonly number[] = [1000, 2000, 4000, 8000, 15000, 30000];
/** Each wait is varied by up to this share, up or down. */
export const RECONNECT_JITTER = 0.2;
/** How long a round of attempts may last. */
export const RECONNECT_LIMIT_MS = 5 * 60 * 1000;
/** A stream that has played this long is back: a later drop starts a new round (the engine checks at the drop, no timer runs). */
export const STEADY_MS = 10_000;

declare global {
  interface Window {
    /** Set by the host for tests only (SUNAVELLA_RECONNECT_LIMIT_SECONDS). */
    __SUNAVELLA_RECONNECT__?: { limitSeconds?: unknown };
  }
}

/** Milliseconds that move on only while the machine runs; the origin is arbitrary. */
export function monotonicNow(): number {
  return performance.now();
}

/**
 * The wait before attempt `n` of a round (1 is the attempt right after the
 * drop, made at once). `random` gives a number in [0, 1).
 */
export function delayBeforeAttempt(n: number, random: () => number = Math.random): number {
  if (n <= 1) return 0;
  const base = RECONNECT_DELAYS_MS[Math.min(n - 2, RECONNECT_DELAYS_MS.length - 1)];
  return Math.round(base * (1 + RECONNECT_JITTER * (2 * random() - 1)));
}

/** The length of a round: five minutes, or what the host set for tests. */
export function reconnectLimitMs(): number {
  const given = typeof window !== 'undefined' ? window.__SUNAVELLA_RECONNECT__?.limitSeconds : undefined;
  return typeof given === 'number' && Number.isFinite(given) && given > 0 ? given * 1000 : RECONNECT_LIMIT_MS;
}

/** One round of attempts, from a drop until the stream is back or the time is up. */
export interface ReconnectRound {
  /**
   * A failure at time `now` (monotonic milliseconds): the drop that starts a
   * round, or an attempt of the round that failed. Answers the wait before
   * the next attempt, or null when the round's time is up (the round is then
   * over). The last attempt is made when the time is up, never later.
   */
  failed(now: number): number | null;
  /**
   * A fresh round starts at `now` with its first attempt, made at once, in
   * place of any round under way: the waits begin again from the shortest
   * and the whole time is ahead.
   */
  begin(now: number): void;
  /** The stream is back for good (or the listener stopped it): the next drop starts a new round. */
  end(): void;
  /** Whether a round is under way. */
  readonly active: boolean;
  /** Attempts made or scheduled in this round. */
  readonly attempts: number;
}

export function createReconnectRound(limitMs: () => number = reconnectLimitMs, random: () => number = Math.random): ReconnectRound {
  let startedAt: number | null = null;
  let limit = 0;
  let attempts = 0;
  return {
    failed(now) {
      if (startedAt === null) {
        startedAt = now;
        limit = limitMs();
        attempts = 0;
      }
      const elapsed = now - startedAt;
      if (attempts > 0 && elapsed >= limit) {
        this.end();
        return null;
      }
      attempts++;
      return Math.min(delayBeforeAttempt(attempts, random), Math.max(0, limit - elapsed));
    },
    begin(now) {
      startedAt = now;
      limit = limitMs();
      attempts = 1;
    },
    end() {
      startedAt = null;
      attempts = 0;
    },
    get active() {
      return startedAt !== null;
    },
    get attempts() {
      return attempts;
    },
  };
}
