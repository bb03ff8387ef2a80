// The Settings tab: start at login, track notifications, motion, clearing the UI's
// stored choices, the station's contact details and social links, the developer options hidden
// behind taps on the version line, and the About card with the update check.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import type { StoreApi } from 'zustand/vanilla';
import {
  Airplay,
  Bell,
  BellRing,
  ChevronRight,
  Cloud,
  Code2,
  Coffee,
  FlaskConical,
  Globe,
  LayoutGrid,
  Lock,
  Mail,
  MapPin,
  PanelBottomClose,
  Phone,
  Power,
  Smartphone,
  Sparkles,
  Trash2,
  type LucideIcon,
} from 'lucide-preact';
import { getBridge } from '../core/bridge';
import { DEV_UNLOCK_TAPS, prefs, reminderLeadOf, type PreferencesState } from '../core/preferences';
import { REMINDER_LEAD_KEY } from '../core/schedule';
import { AlarmCard } from './AlarmCard';
import { builtInConfig } from '../core/remote-config';
import { APP_VERSION, STATION_NAME, STATION_TAGLINE, stationAddresses } from '../core/station';
import { useStore } from '../core/store';
import { openExternalUrl as openExternal } from './bridge-actions';
import { choiceKeys } from './choice-keys';
// The outline icon set carries no brand marks; the sidebar draws these two.
import { Facebook, Instagram } from './Sidebar';
import { UpdateNotice, type UpdateNoticeProps } from './UpdateNotice';
import { ScrobblingCard } from './ScrobblingCard';
import './tabs.css';

const STATION_ICON = './assets/icon.png';

/** Where the hosting provider keeps its referral badge: the streaming provider's own server. */
export const REFERRAL_BADGE_PATH = '/badges/hosted-by-streamprovider.svg';
export function referralBadgeUrl(): string {
  return new URL(stationAddresses().stream).origin + REFERRAL_BADGE_PATH;
}

// ------------------------------------------------------------------ version line

export interface VersionLine {
  text: string;
  /** The "(N taps to unlock)" hint, or null. */
  hint: string | null;
  unlocked: boolean;
}

/** What the About card's version line says for the unlock state and the taps so far. */
export function versionLine(version: string, unlocked: boolean, taps: number, threshold = DEV_UNLOCK_TAPS): VersionLine {
  if (unlocked) return { text: `\u2699 Version ${version} \u00b7 Dev mode active`, hint: null, unlocked };
  if (taps <= 0) return { text: `Version ${version}`, hint: null, unlocked };
  const left = threshold - taps;
  return { text: `Version ${version}`, hint: `(${left} tap${left === 1 ? '' : 's'} to unlock)`, unlocked };
}

// ------------------------------------------------------------------ option tables

interface Option {
  id: string;
  glyph: LucideIcon;
  label: string;
  description: string;
}

export const VISUALIZER_OPTIONS: Option[] = [
  { id: 'bars', glyph: LayoutGrid, label: 'Classic Bars', description: 'Traditional vertical bars responding to frequency.' },
  { id: 'smooth', glyph: LayoutGrid, label: 'Smooth Curve', description: 'Flowing waveform visualization.' },
  { id: 'circles', glyph: LayoutGrid, label: 'Circles', description: 'Circular ripple effect visualization.' },
  { id: 'waveform', glyph: LayoutGrid, label: 'Waveform', description: 'Detailed waveform with peak indicators.' },
];

export const CAROUSEL_OPTIONS: Option[] = [
  {
    id: 'recent-with-ads',
    glyph: Airplay,
    label: 'Recent + Ads',
    description: 'Shows now-playing art, promotion banners, and song history thumbnails together.',
  },
  {
    id: 'ads-only',
    glyph: FlaskConical,
    label: 'Ads Only',
    description: 'Carousel shows only promotion banners from ads.json. History strip is hidden. Useful for testing promotional content.',
  },
];

/** The "Active:" pill of the visualizer card; unknown styles draw as bars but read "Waveform". */
export function visualizerPill(style: string): string {
  return { bars: 'Classic Bars', smooth: 'Smooth Curve', circles: 'Circles' }[style] ?? 'Waveform';
}

export function carouselPill(mode: string): string {
  return mode === 'ads-only' ? 'Ads Only' : 'Recent + Ads';
}

/** The choices of the "Motion" setting, in the order shown. */
export const MOTION_OPTIONS: { id: string; label: string }[] = [
  { id: 'system', label: 'Follow the desktop' },
  { id: 'full', label: 'Full' },
  { id: 'reduced', label: 'Reduced' },
];

/** The choices of "Remind me": how long before a programme's start its reminder comes. */
export const REMINDER_LEAD_OPTIONS: { id: string; label: string }[] = [
  { id: '0', label: 'At the start' },
  { id: '5', label: '5 min before' },
  { id: '15', label: '15 min before' },
  { id: '30', label: '30 min before' },
];

// ------------------------------------------------------------------ pieces

function SectionHeading({ text }: { text: string }) {
  return <h2 class="st-heading">{text}</h2>;
}

function Switch({ on, label, onToggle }: { on: boolean; label: string; onToggle: () => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      class={on ? 'st-switch st-switch-on' : 'st-switch'}
      onClick={onToggle}
    >
      <span class="st-switch-knob" />
    </button>
  );
}

/** One of a few choices, as a row of buttons of which one is on (a radio group: the arrows choose); any other value turns none on. */
function Segmented({
  label,
  options,
  value,
  choose,
}: {
  label: string;
  options: { id: string; label: string }[];
  value: string;
  choose: (id: string) => void;
}) {
  const keys = choiceKeys(
    options.map((o) => o.id),
    value,
    choose,
    'both',
  );
  return (
    <div class="st-segmented" role="radiogroup" aria-label={label} onKeyDown={keys.onKeyDown}>
      {options.map((o, i) => (
        <button
          key={o.id}
          type="button"
          role="radio"
          aria-checked={value === o.id}
          tabIndex={keys.tabIndex(i)}
          class={value === o.id ? 'st-segment st-segment-on' : 'st-segment'}
          onClick={() => choose(o.id)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

interface SystemCardProps {
  tileClass: string;
  glyph: ComponentChildren;
  title: string;
  line: string;
  children: ComponentChildren;
}

function SystemCard({ tileClass, glyph, title, line, children }: SystemCardProps) {
  return (
    <div class="st-card st-system-card">
      <div class="st-system-left">
        <div class={`st-tile ${tileClass}`}>{glyph}</div>
        <div>
          <div class="st-item-title">{title}</div>
          <div class="st-item-line">{line}</div>
        </div>
      </div>
      {children}
    </div>
  );
}

export interface OptionCardProps {
  on: boolean;
  glyph: LucideIcon;
  label: string;
  description: string;
  onClick: () => void;
}

export function OptionCard({ on, glyph: Glyph, label, description, onClick }: OptionCardProps) {
  return (
    <button type="button" class={on ? 'option-card option-card-on' : 'option-card'} aria-pressed={on} onClick={onClick}>
      <span class="option-tile">
        <Glyph size={16} />
      </span>
      <span class="option-text">
        <span class="option-label">{label}</span>
        <span class="option-description">{description}</span>
      </span>
      <span class="option-dot" />
    </button>
  );
}

interface DevCardProps {
  title: string;
  description: string;
  options: Option[];
  value: string;
  pill: string;
  choose: (id: string) => void;
}

function DevCard({ title, description, options, value, pill, choose }: DevCardProps) {
  return (
    <div class="dev-card">
      <div class="dev-card-title">
        <LayoutGrid size={14} class="dev-glyph" />
        <span>{title}</span>
      </div>
      <p class="dev-card-description">{description}</p>
      <div class="dev-options">
        {options.map((o) => (
          <OptionCard
            key={o.id}
            on={value === o.id}
            glyph={o.glyph}
            label={o.label}
            description={o.description}
            onClick={() => choose(o.id)}
          />
        ))}
      </div>
      <div class="dev-active">
        <span class="dev-active-label">Active:</span>
        <span class="dev-active-pill">{pill}</span>
      </div>
    </div>
  );
}

function DeveloperSection({ preferences }: { preferences: StoreApi<PreferencesState> }) {
  const style = useStore(preferences, (s) => s.visualizerStyle);
  const mode = useStore(preferences, (s) => s.carouselMode);
  const p = () => preferences.getState();
  return (
    <section class="dev-section">
      <div class="dev-rule">
        <span class="dev-rule-line" />
        <span class="dev-rule-label">
          <Code2 size={11} />
          <span>Developer Options</span>
          <FlaskConical size={11} />
        </span>
        <span class="dev-rule-line" />
      </div>
      <DevCard
        title="Visualizer Style"
        description="Choose how the audio visualizer displays frequency data."
        options={VISUALIZER_OPTIONS}
        value={style}
        pill={visualizerPill(style)}
        choose={(id) => p().setVisualizerStyle(id)}
      />
      <DevCard
        title="Home Carousel Mode"
        description="Controls what appears in the home-screen carousel and feed."
        options={CAROUSEL_OPTIONS}
        value={mode}
        pill={carouselPill(mode)}
        choose={(id) => p().setCarouselMode(id)}
      />
      <button type="button" class="dev-hide" onClick={() => p().lockDevMode()}>
        <Lock size={12} />
        <span>Hide developer options</span>
        <ChevronRight size={12} class="dev-hide-chevron" />
      </button>
    </section>
  );
}

/** The start-at-login flag as the login item reports it; changed only when the host confirms. */
function useAutoStart(): [boolean, () => void] {
  const [enabled, setEnabled] = useState(false);
  useEffect(() => {
    let alive = true;
    const bridge = getBridge();
    if (!bridge || typeof bridge.getAutoStart !== 'function') return;
    Promise.resolve(bridge.getAutoStart()).then(
      (answer) => alive && setEnabled(answer === true),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  const toggle = () => {
    const bridge = getBridge();
    if (!bridge || typeof bridge.setAutoStart !== 'function') return;
    const wanted = !enabled;
    Promise.resolve(bridge.setAutoStart(wanted)).then(
      (ok) => {
        if (ok === true) setEnabled(wanted);
      },
      () => {},
    );
  };
  return [enabled, toggle];
}

/**
 * The reminder lead, kept in the preferences and in the host's store, which
 * announces the reminders: the host's value, once read, is the one shown.
 */
function useReminderLead(preferences: StoreApi<PreferencesState>): [number, (minutes: number) => void] {
  const lead = useStore(preferences, (s) => s.reminderLead);
  useEffect(() => {
    let alive = true;
    const bridge = getBridge();
    if (!bridge || typeof bridge.getItem !== 'function') return;
    Promise.resolve(bridge.getItem(REMINDER_LEAD_KEY)).then(
      (stored) => {
        if (alive && typeof stored === 'string') preferences.getState().setReminderLead(reminderLeadOf(stored));
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [preferences]);
  const choose = (minutes: number) => {
    preferences.getState().setReminderLead(minutes);
    const bridge = getBridge();
    if (!bridge || typeof bridge.setItem !== 'function') return;
    Promise.resolve(bridge.setItem(REMINDER_LEAD_KEY, String(reminderLeadOf(minutes)))).catch(() => {});
  };
  return [lead, choose];
}

/** Forgets every stored choice of the UI; they fall back to their defaults at the next start. */
export function clearStoredSettings(): void {
  try {
    localStorage.clear();
  } catch {
    // a storage that refuses stays as it is
  }
}

/** A system card whose switch is one of the desktop preferences; the switch is labelled with the card's title. */
function DesktopSwitch({
  glyph,
  title,
  line,
  on,
  onToggle,
}: {
  glyph: ComponentChildren;
  title: string;
  line: string;
  on: boolean;
  onToggle: () => void;
}) {
  return (
    <SystemCard tileClass="st-tile-power st-tile-notifications" glyph={glyph} title={title} line={line}>
      <Switch on={on} label={title} onToggle={onToggle} />
    </SystemCard>
  );
}

// ------------------------------------------------------------------ the view

export interface SettingsViewProps {
  preferences?: StoreApi<PreferencesState>;
  /** The website query behind the update notice; replaceable in tests. */
  checkForUpdate?: UpdateNoticeProps['check'];
}

export function SettingsView({ preferences = prefs, checkForUpdate }: SettingsViewProps) {
  const trackNotifications = useStore(preferences, (s) => s.trackNotifications);
  const keepAwake = useStore(preferences, (s) => s.keepAwake);
  const startInTray = useStore(preferences, (s) => s.startInTray);
  const motion = useStore(preferences, (s) => s.motion);
  // A stored text that is none of the choices follows the desktop.
  const motionShown = MOTION_OPTIONS.some((o) => o.id === motion) ? motion : 'system';
  const unlocked = useStore(preferences, (s) => s.devModeUnlocked);
  const taps = useStore(preferences, (s) => s.devTapCount);
  const [autoStart, toggleAutoStart] = useAutoStart();
  const [reminderLead, chooseReminderLead] = useReminderLead(preferences);
  const { contact, social } = builtInConfig();
  const version = versionLine(APP_VERSION, unlocked, taps);
  const device = getBridge()?.platform;

  const contacts: [LucideIcon, string, string][] = [
    [MapPin, 'Address', contact.address],
    [Phone, 'Phone', contact.phone],
    [Phone, 'Phone', contact.phone2],
    [Mail, 'Email', contact.email],
  ];
  const socials: [LucideIcon, string, string, string][] = [
    [Globe, 'social-website', 'Website', social.website],
    [Facebook, 'social-facebook', 'Facebook', social.facebook],
    [Instagram, 'social-instagram', 'Instagram', social.instagram],
    [Smartphone, 'social-android', 'Android App', social.googlePlay],
    [Cloud, 'social-hosting', 'Hosting', social.hosting],
  ];

  return (
    <div class="st-view scrollbar-hide">
      <header>
        <h1 class="tab-title">Settings</h1>
        <p class="tab-subtitle">Customize your listening experience</p>
      </header>

      <section>
        <SectionHeading text="System" />
        <div class="st-items">
          <SystemCard
            tileClass="st-tile-power"
            glyph={<Power size={16} />}
            title="Start with System"
            line="Launch when your computer starts"
          >
            <Switch on={autoStart} label="Start with System" onToggle={toggleAutoStart} />
          </SystemCard>
          <DesktopSwitch
            glyph={<Bell size={16} />}
            title="Track notifications"
            line="Show each new track while the player is in the background"
            on={trackNotifications}
            onToggle={() => preferences.getState().setTrackNotifications(!trackNotifications)}
          />
          <DesktopSwitch
            glyph={<Coffee size={16} />}
            title="Keep the computer awake while playing"
            line="The computer does not go to sleep while the stream plays"
            on={keepAwake}
            onToggle={() => preferences.getState().setKeepAwake(!keepAwake)}
          />
          <DesktopSwitch
            glyph={<PanelBottomClose size={16} />}
            title="Start in the tray"
            line="Open with only the tray icon; the window waits there"
            on={startInTray}
            onToggle={() => preferences.getState().setStartInTray(!startInTray)}
          />
          <SystemCard
            tileClass="st-tile-power st-tile-motion"
            glyph={<Sparkles size={16} />}
            title="Motion"
            line="Still the notices, carousel and live marks, and draw the spectrum at half rate"
          >
            <Segmented label="Motion" options={MOTION_OPTIONS} value={motionShown} choose={(id) => preferences.getState().setMotion(id)} />
          </SystemCard>
          <SystemCard
            tileClass="st-tile-power st-tile-notifications"
            glyph={<BellRing size={16} />}
            title="Programme reminders"
            line="When a reminder set in the Schedule comes"
          >
            <Segmented
              label="Remind me"
              options={REMINDER_LEAD_OPTIONS}
              value={String(reminderLead)}
              choose={(id) => chooseReminderLead(Number(id))}
            />
          </SystemCard>
          <AlarmCard />
          <SystemCard tileClass="st-tile-clear" glyph={<Trash2 size={16} />} title="Clear Cache" line="Free up storage space">
            <button type="button" class="st-clear" onClick={clearStoredSettings}>
              Clear
            </button>
          </SystemCard>
          <ScrobblingCard />
        </div>
      </section>

      <section>
        <SectionHeading text="Contact" />
        <div class="st-contact-grid">
          {contacts.map(([Glyph, label, value], i) => (
            <div key={i} class="st-card st-contact-card">
              <Glyph size={16} class="st-contact-glyph" />
              <div class="st-contact-text">
                <div class="st-contact-label">{label}</div>
                <div class="st-contact-value">{value}</div>
              </div>
            </div>
          ))}
        </div>
      </section>

      <section>
        <SectionHeading text="Social" />
        <div class="st-socials">
          {socials.map(([Glyph, glyphClass, label, address]) => (
            <button key={label} type="button" class="st-social" onClick={() => openExternal(address)}>
              <Glyph size={16} class={glyphClass} />
              <span>{label}</span>
            </button>
          ))}
        </div>
      </section>

      {unlocked && <DeveloperSection preferences={preferences} />}

      <section>
        <SectionHeading text="About" />
        <div class="st-about">
          <img class="st-about-icon" src={STATION_ICON} alt={STATION_NAME} />
          <div>
            <div class="st-about-name">{STATION_NAME}</div>
            <div class="st-about-tagline">{STATION_TAGLINE}</div>
          </div>
          <button
            type="button"
            class={version.unlocked ? 'st-version st-version-unlocked' : 'st-version'}
            onClick={() => preferences.getState().tapVersion()}
          >
            {version.text}
            {version.hint && <span class="st-version-hint">{version.hint}</span>}
          </button>
          <p class="st-dedication">
            Sunavella FM is dedicated to spreading the teachings of the Buddha and to nurturing peace, mindfulness and wisdom through
            continuous live broadcasts from Kandy, Sri Lanka.
          </p>
          <div class="st-about-end">
            <p class="st-copyright">
              © {new Date().getFullYear()} Sunavella FM. All rights reserved. Streaming services by StreamProvider.
            </p>
            <UpdateNotice currentVersion={APP_VERSION} device={device} check={checkForUpdate} />
          </div>
        </div>
        <div class="st-badge-row">
          <a href={social.hosting}>
            <img class="st-badge" src={referralBadgeUrl()} alt="Hosted by StreamProvider" />
          </a>
        </div>
      </section>
    </div>
  );
}
