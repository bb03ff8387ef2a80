// The main window's left column: the station's brand, the four tabs, the
// controls (sleep timer, do not disturb, mini player), the theme switch and the
// station's social links. It holds no state of its own: it reads the
// preferences and the radio engine and calls their operations.
import type { ComponentChildren } from 'preact';
import type { StoreApi } from 'zustand/vanilla';
import {
  BellOff,
  Calendar,
  Cloud,
  Globe,
  History,
  Moon,
  PictureInPicture2,
  Radio,
  Settings,
  Smartphone,
  Sun,
  createLucideIcon,
  type LucideIcon,
} from 'lucide-preact';
import { radio, type RadioState } from '../core/radio';
import { prefs, type PreferencesState, type Tab } from '../core/preferences';
import { builtInConfig, type SocialConfig } from '../core/remote-config';
import { useStore } from '../core/store';
import { callBridge, openExternalUrl } from './bridge-actions';
import { STATION_ICON } from './TitleBar';

// The icon set carries no brand marks; these two are drawn in its style.
export const Facebook = createLucideIcon('facebook', [
  ['path', { d: 'M18 2h-3a5 5 0 0 0-5 5v3H7v4h3v8h4v-8h3l1-4h-4V7a1 1 0 0 1 1-1h3z', key: 'f' }],
]);
export const Instagram = createLucideIcon('instagram', [
  ['rect', { width: '20', height: '20', x: '2', y: '2', rx: '5', ry: '5', key: 'r' }],
  ['path', { d: 'M16 11.37A4 4 0 1 1 12.63 8 4 4 0 0 1 16 11.37z', key: 'c' }],
  ['line', { x1: '17.5', x2: '17.51', y1: '6.5', y2: '6.5', key: 'd' }],
]);

export const TABS: ReadonlyArray<{ id: Tab; label: string; glyph: LucideIcon }> = [
  { id: 'home', label: 'Now Playing', glyph: Radio },
  { id: 'schedule', label: 'Schedule', glyph: Calendar },
  { id: 'history', label: 'History', glyph: History },
  { id: 'settings', label: 'Settings', glyph: Settings },
];

export const SOCIALS: ReadonlyArray<{ key: keyof SocialConfig; label: string; glyph: LucideIcon }> = [
  { key: 'website', label: 'Website', glyph: Globe },
  { key: 'facebook', label: 'Facebook', glyph: Facebook },
  { key: 'instagram', label: 'Instagram', glyph: Instagram },
  { key: 'googlePlay', label: 'Android App', glyph: Smartphone },
  { key: 'hosting', label: 'Hosting By', glyph: Cloud },
];

/** The sleep-timer pill: whole minutes left, rounded down ("0m" under a minute). */
export function sleepPill(remainingSeconds: number): string {
  return `${Math.floor(remainingSeconds / 60)}m`;
}

interface ItemProps {
  glyph: LucideIcon;
  label: string;
  /** Extra class naming the look while on (`is-on`, `is-timer`, `is-dnd`). */
  look?: string;
  pressed?: boolean;
  current?: boolean;
  onClick: () => void;
  children?: ComponentChildren;
  tab?: boolean;
}

function Item({ glyph: Glyph, label, look, pressed, current, onClick, children, tab }: ItemProps) {
  return (
    <button
      type="button"
      class={`sidebar-item${tab ? ' sidebar-tab' : ''}${look ? ` ${look}` : ''}`}
      aria-pressed={pressed}
      aria-current={current ? 'page' : undefined}
      onClick={onClick}
    >
      <Glyph size={17} class="sidebar-item-glyph" />
      <span class="sidebar-item-label">{label}</span>
      {children}
    </button>
  );
}

function Divider() {
  return <div class="sidebar-divider" role="separator" />;
}

export interface SidebarProps {
  engine?: StoreApi<RadioState>;
  preferences?: StoreApi<PreferencesState>;
}

export function Sidebar({ engine = radio, preferences = prefs }: SidebarProps) {
  const activeTab = useStore(preferences, (s) => s.activeTab);
  const theme = useStore(preferences, (s) => s.theme);
  const sleepTimer = useStore(engine, (s) => s.sleepTimer);
  const dndMode = useStore(engine, (s) => s.dndMode);
  const social = builtInConfig().social;
  const dark = theme === 'dark';
  const timerOn = Boolean(sleepTimer?.active);

  return (
    <aside class="sidebar scrollbar-hide">
      <div class="sidebar-brand">
        <img class="sidebar-icon" src={STATION_ICON} alt="Sunavella FM" width={40} height={40} />
        <div class="sidebar-brand-text">
          <div class="sidebar-name">Sunavella FM</div>
          <div class="sidebar-tagline">Online Radio</div>
        </div>
      </div>

      <nav class="sidebar-nav">
        <div class="sidebar-label">Menu</div>
        <div class="sidebar-group">
          {TABS.map(({ id, label, glyph }) => (
            <Item
              key={id}
              tab
              glyph={glyph}
              label={label}
              look={activeTab === id ? 'is-on' : undefined}
              current={activeTab === id}
              onClick={() => preferences.getState().setActiveTab(id)}
            >
              {id === 'home' && <span class="sidebar-live-dot animate-pulse" aria-hidden="true" />}
            </Item>
          ))}
        </div>

        <Divider />

        <div class="sidebar-label">Controls</div>
        <div class="sidebar-group">
          <Item
            glyph={Moon}
            label="Sleep Timer"
            look={timerOn ? 'is-timer' : undefined}
            onClick={() => preferences.getState().setShowSleepModal(true)}
          >
            {timerOn && <span class="sidebar-pill">{sleepPill(sleepTimer.remainingSeconds)}</span>}
          </Item>
          <Item
            glyph={BellOff}
            label="Do Not Disturb"
            look={dndMode ? 'is-dnd' : undefined}
            pressed={dndMode}
            onClick={() => engine.getState().toggleDnd()}
          />
          <Item glyph={PictureInPicture2} label="Mini Player" onClick={() => callBridge('openMiniPlayer')} />
        </div>

        <Divider />

        <div class="sidebar-theme">
          <button
            type="button"
            class="theme-switch"
            role="switch"
            aria-checked={dark}
            aria-label="Dark theme"
            onClick={() => preferences.getState().toggleTheme()}
          >
            <span class="theme-switch-label">
              {dark ? <Moon size={17} /> : <Sun size={17} color="#F59E0B" />}
              <span>{dark ? 'Dark' : 'Light'}</span>
            </span>
            <span class="theme-track" style={{ background: dark ? 'var(--saffron)' : 'rgba(0,0,0,0.15)' }}>
              <span class="theme-knob" style={{ transform: dark ? 'translateX(20px)' : 'translateX(2px)' }} />
            </span>
          </button>
        </div>
      </nav>

      <div class="sidebar-socials">
        <Divider />
        <div class="sidebar-label">Socials</div>
        <div class="sidebar-social-list">
          {SOCIALS.map(({ key, label, glyph: Glyph }) => (
            <button key={key} type="button" class="sidebar-social" onClick={() => openExternalUrl(social[key])}>
              <Glyph size={14} />
              <span>{label}</span>
            </button>
          ))}
        </div>
      </div>
    </aside>
  );
}
