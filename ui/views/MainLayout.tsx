// The main window's page: title bar, then the row of sidebar and content area,
// then the player bar. Title bar and sidebar keep their slots' sizes here.
import type { StoreApi } from 'zustand/vanilla';
import type { RadioState } from '../core/radio';
import type { PreferencesState } from '../core/preferences';
import { PlayerBar } from './PlayerBar';

export interface MainLayoutProps {
  engine?: StoreApi<RadioState>;
  preferences?: StoreApi<PreferencesState>;
}

export function MainLayout({ engine, preferences }: MainLayoutProps) {
  return (
    <div class="main-layout grain-overlay">
      <div class="title-bar-slot" />
      <div class="content-row">
        <div class="sidebar-slot" />
        <main class="content-area scrollbar-hide" />
      </div>
      <PlayerBar engine={engine} preferences={preferences} />
    </div>
  );
}
