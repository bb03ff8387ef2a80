// UI preferences: the main window's view choices. Theme, visualizer style, carousel
// mode, the developer unlock, motion and the desktop switches (track notifications,
// keeping the computer awake, starting in the tray) persist in local storage and are
// read once when the store is created; the other fields live as long as the window.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { readStored, removeStored, writeStored } from './local-storage';

/** Taps on the version line that unlock the developer options. */
export const DEV_UNLOCK_TAPS = 7;

export type Tab = 'home' | 'schedule' | 'history' | 'settings';
// Stored values are taken as they are, so the persisted fields may hold other texts.
export type Theme = 'dark' | 'light' | (string & {});
export type VisualizerStyle = 'bars' | 'smooth' | 'circles' | 'waveform' | (string & {});
export type CarouselMode = 'recent-with-ads' | 'ads-only' | (string & {});
/** "system" follows the desktop's reduced-motion setting; any other stored text counts as "system". */
export type Motion = 'system' | 'full' | 'reduced' | (string & {});

export const THEME_KEY = 'sunavella_theme';
export const VISUALIZER_STYLE_KEY = 'sunavella_visualizer_style';
export const DEV_UNLOCKED_KEY = 'sunavella_dev_unlocked';
export const CAROUSEL_MODE_KEY = 'sunavella_carousel_mode';
/** "0" while track notifications are switched off; anything else (or nothing) is on. */
export const TRACK_NOTIFICATIONS_KEY = 'sunavella_track_notifications';
/** "0" while the computer may suspend during playback; anything else (or nothing) keeps it awake. */
export const KEEP_AWAKE_KEY = 'sunavella_keep_awake';
/** "1" while the player starts hidden in the tray; anything else (or nothing) shows the window. */
export const START_IN_TRAY_KEY = 'sunavella_start_in_tray';
export const MOTION_KEY = 'sunavella_motion';
/** How many minutes before a programme's start its reminder comes: "0", "5", "15" or "30"; anything else is 5. */
export const REMINDER_LEAD_PREF_KEY = 'sunavella_reminder_lead';
/** The choices of "Remind me", in minutes before the start. */
export const REMINDER_LEAD_MINUTES = [0, 5, 15, 30] as const;
export const DEFAULT_REMINDER_LEAD_MINUTES = 5;

/** A stored lead as minutes; anything but one of the choices is the default. */
export function reminderLeadOf(value: unknown): number {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : typeof value === 'number' ? value : NaN;
  return (REMINDER_LEAD_MINUTES as readonly number[]).includes(n) ? n : DEFAULT_REMINDER_LEAD_MINUTES;
}

export interface PreferencesState {
  activeTab: Tab;
  sidebarExpanded: boolean;
  showSleepModal: boolean;
  showVolumeSlider: boolean;
  theme: Theme;
  visualizerStyle: VisualizerStyle;
  devModeUnlocked: boolean;
  devTapCount: number;
  carouselMode: CarouselMode;
  /** A desktop notification for each new track while the main window is in the background. */
  trackNotifications: boolean;
  /** The computer is kept from suspending while the stream plays. */
  keepAwake: boolean;
  /** Every start shows only the tray icon. */
  startInTray: boolean;
  /** How much the views move: as the desktop asks, all of it, or as little as carries meaning. */
  motion: Motion;
  /** Minutes before a programme's start that its reminder comes (0: at the start). */
  reminderLead: number;
  setActiveTab(tab: Tab): void;
  toggleSidebar(): void;
  setShowSleepModal(open: boolean): void;
  setShowVolumeSlider(shown: boolean): void;
  toggleTheme(): void;
  setTheme(theme: Theme): void;
  setVisualizerStyle(style: VisualizerStyle): void;
  tapVersion(): void;
  lockDevMode(): void;
  setCarouselMode(mode: CarouselMode): void;
  setTrackNotifications(on: boolean): void;
  setKeepAwake(on: boolean): void;
  setStartInTray(on: boolean): void;
  setMotion(motion: Motion): void;
  setReminderLead(minutes: number): void;
}

/** A fresh preferences store, read from local storage now. */
export function createPreferencesStore(): StoreApi<PreferencesState> {
  return createStore<PreferencesState>()((set, get) => ({
    activeTab: 'home',
    sidebarExpanded: true,
    showSleepModal: false,
    showVolumeSlider: false,
    theme: readStored(THEME_KEY, 'dark'),
    visualizerStyle: readStored(VISUALIZER_STYLE_KEY, 'bars'),
    devModeUnlocked: readStored(DEV_UNLOCKED_KEY, '') === '1',
    devTapCount: 0,
    carouselMode: readStored(CAROUSEL_MODE_KEY, 'recent-with-ads'),
    trackNotifications: readStored(TRACK_NOTIFICATIONS_KEY, '1') !== '0',
    keepAwake: readStored(KEEP_AWAKE_KEY, '1') !== '0',
    startInTray: readStored(START_IN_TRAY_KEY, '0') === '1',
    motion: readStored(MOTION_KEY, 'system'),
    reminderLead: reminderLeadOf(readStored(REMINDER_LEAD_PREF_KEY, String(DEFAULT_REMINDER_LEAD_MINUTES))),

    setActiveTab: (tab) => set({ activeTab: tab }),
    toggleSidebar: () => set({ sidebarExpanded: !get().sidebarExpanded }),
    setShowSleepModal: (open) => set({ showSleepModal: open }),
    setShowVolumeSlider: (shown) => set({ showVolumeSlider: shown }),

    toggleTheme() {
      get().setTheme(get().theme === 'dark' ? 'light' : 'dark');
    },

    setTheme(theme) {
      writeStored(THEME_KEY, theme);
      set({ theme });
    },

    setVisualizerStyle(style) {
      writeStored(VISUALIZER_STYLE_KEY, style);
      set({ visualizerStyle: style });
    },

    tapVersion() {
      const { devModeUnlocked, devTapCount } = get();
      if (devModeUnlocked) return;
      const count = devTapCount + 1;
      if (count >= DEV_UNLOCK_TAPS) {
        writeStored(DEV_UNLOCKED_KEY, '1');
        set({ devModeUnlocked: true, devTapCount: 0 });
      } else {
        set({ devTapCount: count });
      }
    },

    lockDevMode() {
      removeStored(DEV_UNLOCKED_KEY);
      set({ devModeUnlocked: false, devTapCount: 0 });
    },

    setCarouselMode(mode) {
      writeStored(CAROUSEL_MODE_KEY, mode);
      set({ carouselMode: mode });
    },

    setTrackNotifications(on) {
      writeStored(TRACK_NOTIFICATIONS_KEY, on ? '1' : '0');
      set({ trackNotifications: on });
    },

    setKeepAwake(on) {
      writeStored(KEEP_AWAKE_KEY, on ? '1' : '0');
      set({ keepAwake: on });
    },

    setStartInTray(on) {
      writeStored(START_IN_TRAY_KEY, on ? '1' : '0');
      set({ startInTray: on });
    },

    setMotion(motion) {
      writeStored(MOTION_KEY, motion);
      set({ motion });
    },

    setReminderLead(minutes) {
      const lead = reminderLeadOf(minutes);
      writeStored(REMINDER_LEAD_PREF_KEY, String(lead));
      set({ reminderLead: lead });
    },
  }));
}

/** The window's preferences. */
export const prefs = createPreferencesStore();
