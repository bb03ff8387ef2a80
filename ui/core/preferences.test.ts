import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CAROUSEL_MODE_KEY,
  DEV_UNLOCK_TAPS,
  DEV_UNLOCKED_KEY,
  REMINDER_LEAD_PREF_KEY,
  THEME_KEY,
  TRACK_NOTIFICATIONS_KEY,
  VISUALIZER_STYLE_KEY,
  createPreferencesStore,
  type PreferencesState,
} from './preferences';

const original = Object.getOwnPropertyDescriptor(globalThis, 'localStorage');

function useRefusingStorage(): void {
  const refuse = () => {
    throw new DOMException('denied', 'SecurityError');
  };
  Object.defineProperty(globalThis, 'localStorage', {
    configurable: true,
    value: { getItem: vi.fn(refuse), setItem: vi.fn(refuse), removeItem: vi.fn(refuse) },
  });
}

function tap(times: number, store = createPreferencesStore()) {
  for (let i = 0; i < times; i++) store.getState().tapVersion();
  return store;
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  if (original) Object.defineProperty(globalThis, 'localStorage', original);
});

describe('start-up values', () => {
  type Stored = Partial<Record<string, string>>;
  type Expected = Pick<PreferencesState, 'theme' | 'visualizerStyle' | 'carouselMode' | 'devModeUnlocked' | 'trackNotifications'>;
  const defaults: Expected = {
    theme: 'dark',
    visualizerStyle: 'bars',
    carouselMode: 'recent-with-ads',
    devModeUnlocked: false,
    trackNotifications: true,
  };

  it.each<[string, Stored, Partial<Expected>]>([
    ['nothing stored', {}, {}],
    [
      'every key stored',
      { [THEME_KEY]: 'light', [VISUALIZER_STYLE_KEY]: 'waveform', [CAROUSEL_MODE_KEY]: 'ads-only', [DEV_UNLOCKED_KEY]: '1' },
      { theme: 'light', visualizerStyle: 'waveform', carouselMode: 'ads-only', devModeUnlocked: true },
    ],
    ['an empty theme', { [THEME_KEY]: '' }, {}],
    ['an unknown theme, kept as it is', { [THEME_KEY]: 'sepia' }, { theme: 'sepia' }],
    ['an unknown visualizer style, kept as it is', { [VISUALIZER_STYLE_KEY]: 'spiral' }, { visualizerStyle: 'spiral' }],
    ['a developer unlock of "true"', { [DEV_UNLOCKED_KEY]: 'true' }, {}],
    ['a developer unlock of "1 "', { [DEV_UNLOCKED_KEY]: '1 ' }, {}],
    ['track notifications switched off', { [TRACK_NOTIFICATIONS_KEY]: '0' }, { trackNotifications: false }],
    ['track notifications of "1"', { [TRACK_NOTIFICATIONS_KEY]: '1' }, {}],
    ['track notifications of an unknown text: on', { [TRACK_NOTIFICATIONS_KEY]: 'false' }, {}],
  ])('%s', (_, stored, changes) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value!);
    const state = createPreferencesStore().getState();
    expect(state).toMatchObject({ ...defaults, ...changes });
    expect(state).toMatchObject({
      activeTab: 'home',
      sidebarExpanded: true,
      showSleepModal: false,
      showVolumeSlider: false,
      devTapCount: 0,
    });
  });

  it('a storage that refuses reads gives the defaults', () => {
    localStorage.setItem(THEME_KEY, 'light');
    useRefusingStorage();
    expect(createPreferencesStore().getState()).toMatchObject(defaults);
  });
});

describe('persisted choices', () => {
  it.each([
    ['dark', 'light'],
    ['light', 'dark'],
    ['sepia', 'dark'],
  ])('toggleTheme from %s gives %s and stores it', (from, to) => {
    localStorage.setItem(THEME_KEY, from);
    const store = createPreferencesStore();
    store.getState().toggleTheme();
    expect(store.getState().theme).toBe(to);
    expect(localStorage.getItem(THEME_KEY)).toBe(to);
  });

  it.each([
    ['setTheme', THEME_KEY, 'theme', 'light'],
    ['setVisualizerStyle', VISUALIZER_STYLE_KEY, 'visualizerStyle', 'circles'],
    ['setCarouselMode', CAROUSEL_MODE_KEY, 'carouselMode', 'ads-only'],
  ] as const)('%s stores before it notifies, and survives a reload', (op, key, field, value) => {
    const store = createPreferencesStore();
    const seenStored: (string | null)[] = [];
    store.subscribe(() => seenStored.push(localStorage.getItem(key)));
    (store.getState()[op] as (v: string) => void)(value);
    expect(store.getState()[field]).toBe(value);
    expect(seenStored).toEqual([value]);
    expect(createPreferencesStore().getState()[field]).toBe(value);
  });

  it('setTrackNotifications stores "0" or "1" before it notifies, and survives a reload', () => {
    const store = createPreferencesStore();
    const seenStored: (string | null)[] = [];
    store.subscribe(() => seenStored.push(localStorage.getItem(TRACK_NOTIFICATIONS_KEY)));
    store.getState().setTrackNotifications(false);
    expect(store.getState().trackNotifications).toBe(false);
    expect(createPreferencesStore().getState().trackNotifications).toBe(false);
    store.getState().setTrackNotifications(true);
    expect(seenStored).toEqual(['0', '1']);
    expect(createPreferencesStore().getState().trackNotifications).toBe(true);
  });

  it('with a refusing storage the choices still change in memory', () => {
    useRefusingStorage();
    const store = createPreferencesStore();
    const s = store.getState();
    s.toggleTheme();
    s.setVisualizerStyle('smooth');
    s.setCarouselMode('ads-only');
    s.setTrackNotifications(false);
    tap(DEV_UNLOCK_TAPS, store);
    expect(store.getState()).toMatchObject({
      theme: 'light',
      visualizerStyle: 'smooth',
      carouselMode: 'ads-only',
      devModeUnlocked: true,
      trackNotifications: false,
    });
    store.getState().lockDevMode();
    expect(store.getState().devModeUnlocked).toBe(false);
  });
});

describe('window-only choices', () => {
  it.each<[string, (s: PreferencesState) => void, Partial<PreferencesState>]>([
    ['setActiveTab', (s) => s.setActiveTab('schedule'), { activeTab: 'schedule' }],
    ['toggleSidebar', (s) => s.toggleSidebar(), { sidebarExpanded: false }],
    ['setShowSleepModal', (s) => s.setShowSleepModal(true), { showSleepModal: true }],
    ['setShowVolumeSlider', (s) => s.setShowVolumeSlider(true), { showVolumeSlider: true }],
  ])('%s changes the field and stores nothing', (_, op, expected) => {
    const store = createPreferencesStore();
    op(store.getState());
    expect(store.getState()).toMatchObject(expected);
    expect(localStorage.length).toBe(0);
    expect(createPreferencesStore().getState()).not.toMatchObject(expected);
  });

  it('toggleSidebar flips back and forth', () => {
    const store = createPreferencesStore();
    store.getState().toggleSidebar();
    store.getState().toggleSidebar();
    expect(store.getState().sidebarExpanded).toBe(true);
  });
});

describe('developer unlock', () => {
  it('stays locked one tap short, counting, and unlocks at the next tap', () => {
    const store = tap(DEV_UNLOCK_TAPS - 1);
    expect(store.getState()).toMatchObject({ devModeUnlocked: false, devTapCount: DEV_UNLOCK_TAPS - 1 });
    expect(localStorage.getItem(DEV_UNLOCKED_KEY)).toBeNull();

    store.getState().tapVersion();
    expect(store.getState()).toMatchObject({ devModeUnlocked: true, devTapCount: 0 });
    expect(localStorage.getItem(DEV_UNLOCKED_KEY)).toBe('1');
    expect(createPreferencesStore().getState().devModeUnlocked).toBe(true);
  });

  it('the tap count does not survive a reload', () => {
    tap(DEV_UNLOCK_TAPS - 1);
    const reloaded = tap(DEV_UNLOCK_TAPS - 1);
    expect(reloaded.getState().devModeUnlocked).toBe(false);
  });

  it('a tap while unlocked changes nothing and notifies nobody', () => {
    const store = tap(DEV_UNLOCK_TAPS);
    const before = store.getState();
    const listener = vi.fn();
    store.subscribe(listener);
    store.getState().tapVersion();
    expect(store.getState()).toBe(before);
    expect(listener).not.toHaveBeenCalled();
  });

  it('lockDevMode locks, resets the count and keeps the carousel mode chosen meanwhile', () => {
    const store = tap(DEV_UNLOCK_TAPS);
    store.getState().setCarouselMode('ads-only');
    store.getState().lockDevMode();
    expect(store.getState()).toMatchObject({ devModeUnlocked: false, devTapCount: 0, carouselMode: 'ads-only' });
    expect(localStorage.getItem(DEV_UNLOCKED_KEY)).toBeNull();
    expect(createPreferencesStore().getState()).toMatchObject({ devModeUnlocked: false, carouselMode: 'ads-only' });
  });

  it('after a lock it takes the full number of taps again', () => {
    const store = tap(DEV_UNLOCK_TAPS);
    store.getState().lockDevMode();
    tap(DEV_UNLOCK_TAPS - 1, store);
    expect(store.getState().devModeUnlocked).toBe(false);
    tap(1, store);
    expect(store.getState().devModeUnlocked).toBe(true);
  });
});

describe('the reminder lead', () => {
  it.each([
    [null, 5],
    ['0', 0],
    ['15', 15],
    ['30', 30],
    ['10', 5],
    ['', 5],
    ['abc', 5],
    ['-5', 5],
  ])('stored %j starts as %i minutes', (stored, minutes) => {
    if (stored !== null) localStorage.setItem(REMINDER_LEAD_PREF_KEY, stored);
    expect(createPreferencesStore().getState().reminderLead).toBe(minutes);
  });

  it('keeps a choice for the next start and refuses others', () => {
    const store = createPreferencesStore();
    store.getState().setReminderLead(30);
    expect(store.getState().reminderLead).toBe(30);
    expect(createPreferencesStore().getState().reminderLead).toBe(30);
    store.getState().setReminderLead(7);
    expect(store.getState().reminderLead).toBe(5);
    expect(localStorage.getItem(REMINDER_LEAD_PREF_KEY)).toBe('5');
  });
});
