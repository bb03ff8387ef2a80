// Stand-ins for the component tests of the views: an engine at rest and a
// now-playing record.
import { vi } from 'vitest';
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { NowPlaying, RadioState } from '../../ui/core/radio';

type Fields = Partial<RadioState>;
type Build = (set: (partial: Fields) => void, get: () => Fields) => Fields;

/**
 * An engine with nothing playing, no record, no history, no sleep timer, and
 * stand-in operations. `over` replaces fields and operations; given as a
 * function it builds them from the store's set and get.
 */
export function fakeEngine(over: Fields | Build = {}): StoreApi<RadioState> {
  return createStore<Fields>()((set, get) => ({
    isPlaying: false,
    isLoading: false,
    isBuffering: false,
    isReconnecting: false,
    volume: 0.7,
    isMuted: false,
    nowPlaying: null,
    frequencyData: null,
    history: [],
    sleepTimer: { active: false, endTime: null, remainingSeconds: 0 },
    dndMode: false,
    togglePlay: vi.fn(),
    setVolume: vi.fn(),
    toggleMute: vi.fn(),
    getFrequencyData: vi.fn(() => null),
    setSleepTimer: vi.fn(),
    cancelSleepTimer: vi.fn(),
    toggleDnd: vi.fn(),
    fetchNowPlaying: vi.fn(async () => {}),
    ...(typeof over === 'function' ? over(set, get) : over),
  })) as unknown as StoreApi<RadioState>;
}

/** A now-playing record of a recorded (not live) track; `over` replaces fields. */
export function nowPlayingRecord(over: Partial<NowPlaying> = {}): NowPlaying {
  return {
    title: 'Metta Sutta',
    artist: 'Ajahn Chah',
    album: '',
    artUrl: '',
    isLive: false,
    listeners: 0,
    stationName: 'Sunavella FM',
    duration: 0,
    ...over,
  };
}
