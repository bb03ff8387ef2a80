// The modal panel in which the listener starts, replaces or cancels the sleep
// timer. The countdown itself is the engine's; the panel only shows it. Its
// custom duration is its own state, so every opening starts again at 30.
//
// It is modal for the keyboard too: it takes the focus when it opens, the
// rest of the window is inert meanwhile, Tab goes round inside it, Escape
// closes it, and the focus goes back where it was when it closes.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { StoreApi } from 'zustand/vanilla';
import { Clock, Moon, X } from 'lucide-preact';
import { radio, type RadioState } from '../core/radio';
import { prefs, type PreferencesState } from '../core/preferences';
import { useStore } from '../core/store';

export const QUICK_SETS: ReadonlyArray<{ label: string; minutes: number }> = [
  { label: '5 min', minutes: 5 },
  { label: '15 min', minutes: 15 },
  { label: '30 min', minutes: 30 },
  { label: '45 min', minutes: 45 },
  { label: '1 hour', minutes: 60 },
  { label: '2 hours', minutes: 120 },
];

export const CUSTOM_MIN = 1;
export const CUSTOM_MAX = 180;
export const CUSTOM_START = 30;

/** Time left as "1h 2m 5s", "1m 30s" or "45s"; no zero padding. */
export function formatRemaining(seconds: number): string {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = seconds % 60;
  if (h > 0) return `${h}h ${m}m ${s}s`;
  if (m > 0) return `${m}m ${s}s`;
  return `${s}s`;
}

/** The custom slider's track: filled up to the chosen share of three hours. */
export function customTrack(minutes: number): string {
  const q = (minutes / CUSTOM_MAX) * 100;
  return `linear-gradient(to right, rgba(196, 94, 26, 0.6) 0%, rgba(196, 94, 26, 0.6) ${q}%, rgba(255, 255, 255, 0.1) ${q}%, rgba(255, 255, 255, 0.1) 100%)`;
}

/** What Tab may reach inside `root`, in order. */
function tabStops(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>('button, input, [tabindex]')].filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled,
  );
}

/**
 * Makes every sibling of `overlay` inert while the dialog is open and puts
 * the focus into `panel`; the returned function undoes both, giving the focus
 * back to what held it before (when that is still in the page).
 */
function holdFocus(overlay: HTMLElement, panel: HTMLElement): () => void {
  const before = document.activeElement as HTMLElement | null;
  const madeInert = [...(overlay.parentElement?.children ?? [])].filter((el) => el !== overlay && !el.hasAttribute('inert'));
  for (const el of madeInert) el.setAttribute('inert', '');
  panel.focus();
  return () => {
    for (const el of madeInert) el.removeAttribute('inert');
    if (before && before !== document.body && before.isConnected) before.focus();
  };
}

/** A slider value as whole minutes within 1..180 (the input itself keeps to that range). */
function toMinutes(text: string): number {
  const n = parseInt(text, 10);
  if (Number.isNaN(n)) return CUSTOM_START;
  return Math.min(CUSTOM_MAX, Math.max(CUSTOM_MIN, n));
}

export interface SleepTimerDialogProps {
  engine?: StoreApi<RadioState>;
  preferences?: StoreApi<PreferencesState>;
}

export function SleepTimerDialog({ engine = radio, preferences = prefs }: SleepTimerDialogProps) {
  const sleepTimer = useStore(engine, (s) => s.sleepTimer);
  const [minutes, setMinutes] = useState(CUSTOM_START);
  const overlayRef = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);

  const close = () => preferences.getState().setShowSleepModal(false);
  const start = (length: number) => {
    engine.getState().setSleepTimer(length);
    close();
  };
  const cancel = () => {
    engine.getState().cancelSleepTimer();
    close();
  };

  useEffect(() => {
    const release = holdFocus(overlayRef.current!, panelRef.current!);
    // On the document, so Escape closes the dialog wherever the focus went.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      close();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      release();
    };
  }, []);

  // Tab past the last control comes back to the first, Shift+Tab the other way round.
  const keepTabInside = (e: KeyboardEvent) => {
    if (e.key !== 'Tab' || !panelRef.current) return;
    const stops = tabStops(panelRef.current);
    if (stops.length === 0) return;
    const first = stops[0];
    const last = stops[stops.length - 1];
    const at = document.activeElement;
    if (e.shiftKey && (at === first || at === panelRef.current)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && at === last) {
      e.preventDefault();
      first.focus();
    }
  };

  return (
    <div class="sleep-overlay" ref={overlayRef}>
      {/* biome-ignore lint/a11y/noStaticElementInteractions: a click beside the panel closes it, as Escape does from the keyboard */}
      {/* biome-ignore lint/a11y/useKeyWithClickEvents: Escape closes the dialog (its keydown handler) */}
      <div class="sleep-backdrop" onClick={close} />
      <div
        class="sleep-panel animate-fade-in"
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby="sleep-title"
        tabIndex={-1}
        onKeyDown={keepTabInside}
      >
        <div class="sleep-header">
          <div class="sleep-heading">
            <span class="sleep-tile" aria-hidden="true">
              <Moon size={16} />
            </span>
            <h2 id="sleep-title" class="sleep-title">
              Sleep Timer
            </h2>
          </div>
          <button type="button" class="sleep-close" aria-label="Close" onClick={close}>
            <X size={16} />
          </button>
        </div>

        <div class="sleep-body">
          {sleepTimer?.active && (
            <div class="sleep-status" role="status">
              <div class="sleep-status-line">
                <Clock size={14} />
                <span>Timer Active</span>
              </div>
              {/* Read when asked, not announced at every second of the count. */}
              <div class="sleep-remaining" aria-live="off">
                {formatRemaining(sleepTimer.remainingSeconds)}
              </div>
              <button type="button" class="sleep-cancel" onClick={cancel}>
                Cancel Timer
              </button>
            </div>
          )}

          <section>
            <div class="sleep-label">Quick Set</div>
            <div class="sleep-quick">
              {QUICK_SETS.map(({ label, minutes: length }) => (
                <button key={label} type="button" class="sleep-quick-button" onClick={() => start(length)}>
                  {label}
                </button>
              ))}
            </div>
          </section>

          <section>
            <div class="sleep-label">Custom</div>
            <input
              type="range"
              class="sleep-slider"
              aria-label="Custom minutes"
              min={CUSTOM_MIN}
              max={CUSTOM_MAX}
              step={1}
              value={minutes}
              style={{ background: customTrack(minutes) }}
              onInput={(e) => setMinutes(toMinutes(e.currentTarget.value))}
            />
            <div class="sleep-custom-row">
              <div>
                <span class="sleep-minutes">{minutes}</span>
                <span class="sleep-minutes-unit"> minutes</span>
              </div>
              <button type="button" class="sleep-set" onClick={() => start(minutes)}>
                Set
              </button>
            </div>
          </section>
        </div>
      </div>
    </div>
  );
}
