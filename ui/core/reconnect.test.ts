import { afterEach, describe, expect, it } from 'vitest';
import { RECONNECT_LIMIT_MS, createReconnectRound, delayBeforeAttempt, reconnectLimitMs } from './reconnect';

afterEach(() => {
  delete window.__SUNAVELLA_RECONNECT__;
});

describe('the wait before each attempt', () => {
  // random() = 0.5 is the wait as it stands; 0 and almost 1 are its ends, 20 % either way.
  it.each([
    [1, 0.5, 0],
    [1, 0.999, 0],
    [2, 0.5, 1000],
    [2, 0, 800],
    [2, 0.99999, 1200],
    [3, 0.5, 2000],
    [4, 0.5, 4000],
    [5, 0.5, 8000],
    [6, 0.5, 15_000],
    [6, 0, 12_000],
    [6, 0.99999, 18_000],
    [7, 0.5, 30_000],
    [8, 0.5, 30_000],
    [40, 0.5, 30_000],
    [40, 0, 24_000],
  ])('attempt %i with random %d: %i ms', (n, r, ms) => {
    expect(delayBeforeAttempt(n, () => r)).toBe(ms);
  });

  it('varies from player to player within ±20 %, both ways', () => {
    const waits = Array.from({ length: 2000 }, () => delayBeforeAttempt(7));
    expect(Math.min(...waits)).toBeGreaterThanOrEqual(24_000);
    expect(Math.max(...waits)).toBeLessThanOrEqual(36_000);
    expect(Math.min(...waits)).toBeLessThan(25_000);
    expect(Math.max(...waits)).toBeGreaterThan(35_000);
  });
});

describe('a round of attempts', () => {
  /** The waits a round answers to failures that each come as soon as their attempt starts. */
  function waitsOf(limitMs: number, random = () => 0.5) {
    const round = createReconnectRound(() => limitMs, random);
    const waits: Array<number | null> = [];
    let now = 1_000_000;
    for (;;) {
      const wait = round.failed(now);
      waits.push(wait);
      if (wait === null) return { waits, round };
      now += wait;
    }
  }

  it('five minutes: at once, then 1, 2, 4, 8, 15 s and every 30 s, the last attempt when the time is up', () => {
    const { waits, round } = waitsOf(RECONNECT_LIMIT_MS);
    expect(waits).toEqual([
      0,
      1000,
      2000,
      4000,
      8000,
      15_000,
      30_000,
      30_000,
      30_000,
      30_000,
      30_000,
      30_000,
      30_000,
      30_000,
      30_000,
      null,
    ]);
    expect(round.active).toBe(false);
  });

  it('a wait that would run past the limit is cut to it', () => {
    expect(waitsOf(20_000).waits).toEqual([0, 1000, 2000, 4000, 8000, 5000, null]);
    // With the longest jitter the attempts still end at the limit.
    const longest = waitsOf(20_000, () => 0.99999).waits;
    expect(longest.slice(0, 4)).toEqual([0, 1200, 2400, 4800]);
    expect(longest.slice(0, -1).reduce((a, b) => a! + b!, 0)).toBe(20_000);
  });

  it('the first failure of a round is never the last, however short the limit', () => {
    expect(waitsOf(1).waits).toEqual([0, 1, null]);
  });

  it('ends when the stream is back: the next drop starts a new round, at once, with the limit read again', () => {
    let limit = 300_000;
    const round = createReconnectRound(
      () => limit,
      () => 0.5,
    );
    expect(round.failed(0)).toBe(0);
    expect(round.failed(10)).toBe(1000);
    expect(round.attempts).toBe(2);
    round.end();
    expect(round).toMatchObject({ active: false, attempts: 0 });
    limit = 5000;
    expect(round.failed(600_000)).toBe(0);
    expect(round.active).toBe(true);
    expect(round.failed(604_000)).toBe(1000);
    expect(round.failed(605_000)).toBeNull();
  });
});

describe('a fresh round', () => {
  it('begins at the given moment with its first attempt made, in place of one under way, with the limit read again', () => {
    let limit = 300_000;
    const round = createReconnectRound(
      () => limit,
      () => 0.5,
    );
    expect([round.failed(0), round.failed(10), round.failed(1010), round.failed(3010)]).toEqual([0, 1000, 2000, 4000]);
    limit = 60_000;
    round.begin(200_000);
    expect(round).toMatchObject({ active: true, attempts: 1 });
    expect(round.failed(200_010)).toBe(1000); // the waits begin again from the shortest
    expect(round.failed(259_500)).toBe(500); // cut to what is left of its own time
    expect(round.failed(260_000)).toBeNull();
    expect(round.active).toBe(false);
  });

  it('begins from no round at all', () => {
    const round = createReconnectRound(
      () => 5000,
      () => 0.5,
    );
    round.begin(7);
    expect(round).toMatchObject({ active: true, attempts: 1 });
    expect(round.failed(5006)).toBe(1);
    expect(round.failed(5007)).toBeNull();
  });
});

describe('the length of a round', () => {
  it.each<[string, unknown, number]>([
    ['not set', undefined, RECONNECT_LIMIT_MS],
    ['12 s', { limitSeconds: 12 }, 12_000],
    ['half a second', { limitSeconds: 0.5 }, 500],
    ['zero', { limitSeconds: 0 }, RECONNECT_LIMIT_MS],
    ['negative', { limitSeconds: -5 }, RECONNECT_LIMIT_MS],
    ['a text', { limitSeconds: '12' }, RECONNECT_LIMIT_MS],
    ['not a number', { limitSeconds: NaN }, RECONNECT_LIMIT_MS],
    ['infinite', { limitSeconds: Infinity }, RECONNECT_LIMIT_MS],
    ['null', null, RECONNECT_LIMIT_MS],
  ])('host setting %s: %i ms', (_, setting, ms) => {
    if (setting !== undefined) window.__SUNAVELLA_RECONNECT__ = setting as { limitSeconds?: unknown };
    expect(reconnectLimitMs()).toBe(ms);
  });
});
