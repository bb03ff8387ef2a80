import { afterEach, describe, expect, it, vi } from 'vitest';
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { ElectronAPI } from './bridge';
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

  function engine(log: string[]): StoreApi<RadioState> {
    return createStore(() => ({
      play: vi.fn(() => log.push('play')),
      reconnect: vi.fn((why: string) => log.push(`reconnect: ${why}`)),
      setSleepTimerEnd: vi.fn((end: number) => log.push(`sleep timer until ${end}`)),
    })) as unknown as StoreApi<RadioState>;
  }

  /** A bridge with the host's player, or without (the web view's element plays). */
  function bridge(log: string[], hostPlayer: boolean): ElectronAPI {
    return {
      hostPlayer,
      playStream: vi.fn(async () => {}),
      stopStream: vi.fn(async () => void log.push('host stream stopped')),
      setStreamVolume: vi.fn(),
      onStreamEvent: vi.fn(),
    };
  }

  it.each<[string, ResumeRequest, boolean, string[]]>([
    ['playing', { sound: 'play', sleepEnd: null }, true, ['play']],
    ['reconnecting', { sound: 'reconnect', sleepEnd: null }, true, ['reconnect: the page was loaded again']],
    ['playing with a sleep timer', { sound: 'play', sleepEnd: LATER }, true, [`sleep timer until ${LATER}`, 'play']],
    [
      'reconnecting with a sleep timer',
      { sound: 'reconnect', sleepEnd: LATER },
      false,
      [`sleep timer until ${LATER}`, 'reconnect: the page was loaded again'],
    ],
    ['stopped with a sleep timer', { sound: null, sleepEnd: LATER }, true, [`sleep timer until ${LATER}`]],
    // the timer ended while the page was away: the stream the host kept for it stops
    ['playing, the sleep timer ended', { sound: 'play', sleepEnd: NOW - 1000 }, true, ['host stream stopped']],
    ['reconnecting, the sleep timer ends now', { sound: 'reconnect', sleepEnd: NOW }, true, ['host stream stopped']],
    ["playing through the web view's element, the sleep timer ended", { sound: 'play', sleepEnd: NOW - 1000 }, false, []],
    ['stopped, the sleep timer ended', { sound: null, sleepEnd: NOW - 1000 }, true, []],
  ])('%s', (_, request, hostPlayer, done) => {
    const log: string[] = [];
    resumePlayer(engine(log), request, bridge(log, hostPlayer), NOW);
    expect(log).toEqual(done);
  });
});
