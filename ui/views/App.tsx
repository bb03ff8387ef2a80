// The UI's root: picks the route from the location fragment and keeps the
// theme class of the document's root element in step with the preference, in
// both windows. In the main window it starts loading the remote configuration,
// then starts the radio engine (which does not wait for the configuration) and
// the broadcast of its state to the mini player; in the mini-player window it
// mirrors the main window's player instead. Both windows listen for the
// player's keyboard shortcuts (keyboard.ts).
import { useEffect, useLayoutEffect } from 'preact/hooks';
import type { StoreApi } from 'zustand/vanilla';
import { getBridge, type ElectronAPI } from '../core/bridge';
import { radio, type RadioState } from '../core/radio';
import { prefs, type PreferencesState } from '../core/preferences';
import { configStore, type RemoteConfigState } from '../core/remote-config';
import { startMainSync, startMiniSync } from '../core/window-sync';
import { resumePlayer, takeResumeRequest } from '../core/resume';
import { useStore } from '../core/store';
import { installShortcuts } from './keyboard';
import { MainLayout } from './MainLayout';
import { MiniPlayerView } from './MiniPlayerView';

/** The mini-player route: the fragment begins with "#/mini". */
export function isMiniRoute(hash: string): boolean {
  return hash.startsWith('#/mini');
}

/** Replace the root element's theme class by "theme-" + the preference. */
export function applyTheme(theme: string, root: Element = document.documentElement): void {
  root.classList.remove('theme-dark', 'theme-light');
  root.classList.add(`theme-${theme}`);
}

export interface AppProps {
  engine?: StoreApi<RadioState>;
  preferences?: StoreApi<PreferencesState>;
  config?: StoreApi<RemoteConfigState>;
  /** The host bridge; the installed one when not given. */
  bridge?: ElectronAPI;
}

/** Starts the remote configuration's load and logs its outcome when it ends. */
function loadConfig(config: StoreApi<RemoteConfigState>): void {
  void config
    .getState()
    .init()
    .then(() => {
      const { source, stream } = config.getState();
      console.info('[App] Remote config — source:', source, '| stream:', stream?.primary);
    });
}

export function App({ engine = radio, preferences = prefs, config = configStore, bridge }: AppProps) {
  const mini = isMiniRoute(window.location.hash);
  const theme = useStore(preferences, (s) => s.theme);

  useLayoutEffect(() => {
    applyTheme(theme);
  }, [theme]);

  useEffect(() => {
    const host = bridge ?? getBridge();
    const stopShortcuts = installShortcuts(window, engine, mini ? 'mini' : 'main');
    if (mini) {
      const stopSync = startMiniSync(engine, host);
      return () => {
        stopShortcuts();
        stopSync();
      };
    }
    loadConfig(config);
    const stop = startMainSync(engine, host);
    // Loaded again after the page died: what the listener had goes on.
    const resume = takeResumeRequest();
    if (resume) resumePlayer(engine, resume, host);
    return () => {
      stopShortcuts();
      stop();
    };
  }, []);

  if (mini) return <MiniPlayerView />;
  return <MainLayout engine={engine} preferences={preferences} />;
}
