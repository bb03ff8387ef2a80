// The UI's root: picks the route from the location fragment, keeps the theme
// class of the document's root element in step with the preference, and in
// the main window starts the radio engine once and cleans it up at the end.
import { useEffect, useLayoutEffect } from 'preact/hooks';
import type { StoreApi } from 'zustand/vanilla';
import { radio, type RadioState } from '../core/radio';
import { prefs, type PreferencesState } from '../core/preferences';
import { useStore } from '../core/store';
import { MainLayout } from './MainLayout';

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
}

export function App({ engine = radio, preferences = prefs }: AppProps) {
  const mini = isMiniRoute(window.location.hash);
  const theme = useStore(preferences, (s) => s.theme);

  useLayoutEffect(() => {
    applyTheme(theme);
  }, [theme]);

  useEffect(() => {
    if (mini) return;
    engine.getState().initAudio();
    return () => engine.getState().cleanup();
  }, []);

  if (mini) return <div class="mini-placeholder" />;
  return <MainLayout engine={engine} preferences={preferences} />;
}
