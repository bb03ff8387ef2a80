import { afterEach, describe, expect, it, vi } from 'vitest';
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { ElectronAPI } from './bridge';
import type { Player, RunningStream } from './player';
import type { RadioState } from './radio';
import { resumePlayer, takeResumeRequest, type ResumeRequest } from './resume';

afterEach(() => {
  window.history.replaceState(null, '', '/');
});

describe('the request in the address', () => {
  it.each<[string, ResumeRequest | null, string]>([
    ['/index.html?resume=play', { sound: 'play', sleepEnd: null }, '/index.html'],
    ['/index.html?resume=play#/settings', { sound: 'play', sleepEnd: null }, '/index.html#/settings'],
    ['/index.html?resume=reconnect', { sound: 'reconnect', sleepEnd: null }, '/index.html'],
    ['/index.html?resume=reconnect&sleep=1700001800000', { sound: 'reconnect', sleepEnd: 1_700_001_800_000 }, '/index.html'],
    ['/index.html?sleep=1700001800000', { sound: null, sleepEnd: 1_700_001_800_000 }, '/index.html'],
    ['/index.html?resume=play&sleep=soon', { sound: 'play', sleepEnd: null }, '/index.html'],
    ['/index.html', null, '/index.html'],
    ['/index.html?resume=other', null, '/index.html?resume=other'],
    ['/index.html?sleep=-5', null, '/index.html?sleep=-5'],
    ['/index.html?sleep=1e12', null, '/index.html?sleep=1e12'],
  ])('%s asks for %j, once', (address, request, after) => {
    window.history.replaceState(null, '', address);
    expect(takeResumeRequest()).toEqual(request);
    expect(window.location.pathname + window.location.search + window.location.hash).toBe(after);
    if (request) expect(takeResumeRequest()).toBeNull();
  });
});

describe('taking it up', () => {
  const NOW = 1_700_000_000_000;
  const LATER = NOW + 30 * 60_000;

  /** What the player says runs: nothing, a wanted stream, or one nobody wants any more. */
  type Runs = 'nothing' | 'wanted' | 'not wanted' | 'no player';

  function engine(log: string[], runs: Runs): StoreApi<RadioState> {
    const running: RunningStream | null =
      runs === 'wanted' || runs === 'not wanted'
        ? { start: 'p1-1', url: 'http://s/live?ts=1', state: 'sounding', wanted: runs === 'wanted' }
        : null;
    const player = runs === 'no player' ? null : ({ running: vi.fn(async () => running) } as unknown as Player);
    return createStore(() => ({
      isPlaying: false,
      isLoading: false,
      isReconnecting: false,
      player,
      play: vi.fn(() => log.push('play')),
      pause: vi.fn(() => log.push('pause')),
      reconnect: vi.fn((why: string) => log.push(`reconnect: ${why}`)),
      setSleepTimerEnd: vi.fn((end: number) => log.push(`sleep timer until ${end}`)),
    })) as unknown as StoreApi<RadioState>;
  }

  /** A bridge with the host's player, or without (the web view's element plays). */
  function bridge(log: string[], hostPlayer: boolean): ElectronAPI {
    return {
      hostPlayer,
      playStream: vi.fn(async () => {}),
      stopStream: vi.fn(() => void log.push('host stream stopped')),
      setStreamVolume: vi.fn(),
      fadeStream: vi.fn(),
      streamStatus: vi.fn(async () => null),
      onStreamEvent: vi.fn(),
      offStreamEvents: vi.fn(),
    };
  }

  it.each<[string, ResumeRequest, Runs, boolean, string[]]>([
    // the host played on: the engine takes the stream over, nothing starts
    ['playing, the host plays on', { sound: 'play', sleepEnd: null }, 'wanted', true, []],
    ['reconnecting, the host still wants it', { sound: 'reconnect', sleepEnd: null }, 'wanted', true, []],
    ['playing with a sleep timer, the host plays on', { sound: 'play', sleepEnd: LATER }, 'wanted', true, [`sleep timer until ${LATER}`]],
    // nothing runs that is wanted: it starts as after a play
    ['playing, nothing runs', { sound: 'play', sleepEnd: null }, 'nothing', false, ['play']],
    ['playing, the host has stopped wanting it', { sound: 'play', sleepEnd: null }, 'not wanted', true, ['play']],
    ['reconnecting, nothing runs', { sound: 'reconnect', sleepEnd: null }, 'nothing', false, ['reconnect: the page was loaded again']],
    [
      'reconnecting with a sleep timer, nothing runs',
      { sound: 'reconnect', sleepEnd: LATER },
      'nothing',
      false,
      [`sleep timer until ${LATER}`, 'reconnect: the page was loaded again'],
    ],
    ['playing, the engine has no player yet', { sound: 'play', sleepEnd: null }, 'no player', false, ['play']],
    ['stopped with a sleep timer', { sound: null, sleepEnd: LATER }, 'nothing', true, [`sleep timer until ${LATER}`]],
    // the timer ended while the page was away: the sound stops
    ['playing, the sleep timer ended', { sound: 'play', sleepEnd: NOW - 1000 }, 'wanted', true, ['pause']],
    ['reconnecting, the sleep timer ends now', { sound: 'reconnect', sleepEnd: NOW }, 'wanted', true, ['pause']],
    [
      'the sleep timer ended before the engine has a player',
      { sound: 'play', sleepEnd: NOW - 1000 },
      'no player',
      true,
      ['pause', 'host stream stopped'],
    ],
    ["the web view's element, the sleep timer ended", { sound: 'play', sleepEnd: NOW - 1000 }, 'no player', false, ['pause']],
    ['stopped, the sleep timer ended', { sound: null, sleepEnd: NOW - 1000 }, 'wanted', true, []],
  ])('%s', async (_, request, runs, hostPlayer, done) => {
    const log: string[] = [];
    await resumePlayer(engine(log, runs), request, bridge(log, hostPlayer), NOW);
    expect(log).toEqual(done);
  });

  it('a player that cannot say what runs: the sound starts as after a play', async () => {
    const log: string[] = [];
    const store = engine(log, 'nothing');
    store.setState({ player: { running: () => Promise.reject(new Error('gone')) } as unknown as Player });
    await resumePlayer(store, { sound: 'play', sleepEnd: null }, undefined, NOW);
    expect(log).toEqual(['play']);
  });

  it('a listener who pressed play meanwhile is not overridden', async () => {
    const log: string[] = [];
    const store = engine(log, 'nothing');
    store.setState({ isLoading: true });
    await resumePlayer(store, { sound: 'reconnect', sleepEnd: null }, undefined, NOW);
    expect(log).toEqual([]);
  });
});
