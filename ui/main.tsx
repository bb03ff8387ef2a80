// Entry of the UI: fonts and styles, then the app root drawn into #root.
import '@fontsource/dm-sans/latin-300.css';
import '@fontsource/dm-sans/latin-400.css';
import '@fontsource/dm-sans/latin-500.css';
import '@fontsource/dm-sans/latin-600.css';
import '@fontsource/dm-sans/latin-700.css';
import '@fontsource/cormorant-garamond/latin-300.css';
import '@fontsource/cormorant-garamond/latin-400.css';
import '@fontsource/cormorant-garamond/latin-500.css';
import '@fontsource/cormorant-garamond/latin-600.css';
import '@fontsource/cormorant-garamond/latin-700.css';
import '@fontsource/cormorant-garamond/latin-400-italic.css';
import './views/styles.css';

import { render } from 'preact';
import type { StoreApi } from 'zustand/vanilla';
import { radio, type RadioState } from './core/radio';
import { prefs, type PreferencesState } from './core/preferences';
import { configStore, type RemoteConfigState } from './core/remote-config';
import { App, isMiniRoute } from './views/App';
import { paintGrainTile } from './views/grain';
import { getBridge, installBridge } from './core/bridge';
import { watchWindowCover } from './core/page-shown';
import { watchMotion } from './core/motion';

declare global {
  interface Window {
    /** Set by the host under its benchmark switch (SUNAVELLA_BENCH=1) only. */
    __SUNAVELLA_BENCH__?: boolean;
    /** Handles for benchmarks and tests; present under the benchmark switch only. */
    __sunavella?: {
      radio: StoreApi<RadioState>;
      prefs: StoreApi<PreferencesState>;
      config: StoreApi<RemoteConfigState>;
    };
  }
}

installBridge(); // before any view is drawn
watchWindowCover(getBridge());
watchMotion({ preferences: prefs, bridge: getBridge() });
if (window.__SUNAVELLA_BENCH__ === true) window.__sunavella = { radio, prefs, config: configStore };

const root = document.getElementById('root');
if (root) render(<App />, root);
// The main window's grain texture, drawn once after the first frame.
if (!isMiniRoute(window.location.hash)) setTimeout(() => void paintGrainTile(), 0);
