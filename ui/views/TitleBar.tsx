// The custom title bar of the undecorated main window: a drag region with the
// station's caption and the window buttons, laid out like the platform's own
// (traffic-light circles at the left on macOS, three buttons at the right
// elsewhere).
import { useEffect, useReducer } from 'preact/hooks';
import type { StoreApi } from 'zustand/vanilla';
import { Copy, Minus, X } from 'lucide-preact';
import { prefs, type PreferencesState } from '../core/preferences';
import { useStore } from '../core/store';
import { callBridge, currentPlatform } from './bridge-actions';

export const STATION_ICON = './assets/icon.png';

const DARK_BACKGROUND = 'rgba(10,6,16,0.8)';
const LIGHT_BACKGROUND = 'rgba(245,240,235,0.9)';

// The bridge learns the platform in the background and tells nobody; the bar
// looks again for a short while after it appears so a macOS host does not keep
// the other layout until the next preference change.
const PLATFORM_RECHECK_MS = 250;
const PLATFORM_RECHECK_LIMIT_MS = 5000;

/** The bar's background for a theme preference: the dark one only for "dark". */
export function titleBarBackground(theme: string): string {
  return theme === 'dark' ? DARK_BACKGROUND : LIGHT_BACKGROUND;
}

/** The caption as stored (the bar shows it upper case). */
export function titleCaption(platform: string): string {
  return `Sunavella FM - ${platform}`;
}

function Caption({ platform }: { platform: string }) {
  return (
    <div class="title-caption">
      <img class="title-icon no-drag" src={STATION_ICON} alt="" width={20} height={20} />
      <span class="title-caption-text">{titleCaption(platform)}</span>
    </div>
  );
}

function TrafficLights() {
  return (
    <div class="title-lights no-drag">
      <button type="button" class="title-light title-light-close" aria-label="Close" onClick={() => callBridge('closeWindow')} />
      <button type="button" class="title-light title-light-minimize" aria-label="Minimize" onClick={() => callBridge('minimizeWindow')} />
      <button type="button" class="title-light title-light-maximize" aria-label="Maximize" onClick={() => callBridge('maximizeWindow')} />
    </div>
  );
}

function WindowButtons() {
  return (
    <div class="title-buttons no-drag">
      <button type="button" class="title-button" title="Minimize" aria-label="Minimize" onClick={() => callBridge('minimizeWindow')}>
        <Minus size={14} />
      </button>
      <button type="button" class="title-button" title="Maximize" aria-label="Maximize" onClick={() => callBridge('maximizeWindow')}>
        <Copy size={11} />
      </button>
      <button
        type="button"
        class="title-button title-button-close"
        title="Close"
        aria-label="Close"
        onClick={() => callBridge('closeWindow')}
      >
        <X size={14} />
      </button>
    </div>
  );
}

export interface TitleBarProps {
  preferences?: StoreApi<PreferencesState>;
}

export function TitleBar({ preferences = prefs }: TitleBarProps) {
  const theme = useStore(preferences, (s) => s.theme);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const platform = currentPlatform(); // read on every draw

  useEffect(() => {
    const seen = currentPlatform();
    const started = Date.now();
    const timer = setInterval(() => {
      if (currentPlatform() !== seen) redraw(0);
      if (currentPlatform() !== seen || Date.now() - started >= PLATFORM_RECHECK_LIMIT_MS) clearInterval(timer);
    }, PLATFORM_RECHECK_MS);
    return () => clearInterval(timer);
  }, []);

  const darwin = platform === 'darwin';
  return (
    <header
      class={`title-bar drag-region ${darwin ? 'title-bar-darwin' : 'title-bar-other'}`}
      style={{ background: titleBarBackground(theme) }}
    >
      {darwin ? (
        <>
          <TrafficLights />
          <div class="title-centre">
            <Caption platform={platform} />
          </div>
        </>
      ) : (
        <>
          <Caption platform={platform} />
          <WindowButtons />
        </>
      )}
    </header>
  );
}
