// The main window's page: the title bar, then the row of sidebar and content
// area, then the player bar, and the sleep-timer dialog over everything while
// it is open. The content area shows the tab chosen in the preferences.
import type { StoreApi } from 'zustand/vanilla';
import { radio, type RadioState } from '../core/radio';
import { prefs, type PreferencesState } from '../core/preferences';
import { useStore } from '../core/store';
import { HistoryView } from './HistoryView';
import { NowPlayingView } from './NowPlayingView';
import { PlayerBar } from './PlayerBar';
import { ScheduleView } from './ScheduleView';
import { SettingsView } from './SettingsView';
import { Sidebar } from './Sidebar';
import { SleepTimerDialog } from './SleepTimerDialog';
import { TitleBar } from './TitleBar';

export interface MainLayoutProps {
  engine?: StoreApi<RadioState>;
  preferences?: StoreApi<PreferencesState>;
}

function TabView({ tab, engine, preferences }: { tab: string } & Required<MainLayoutProps>) {
  switch (tab) {
    case 'schedule':
      return <ScheduleView />;
    case 'history':
      return <HistoryView engine={engine} />;
    case 'settings':
      return <SettingsView preferences={preferences} />;
    default:
      // "home", and any value the tabs do not know
      return <NowPlayingView engine={engine} preferences={preferences} />;
  }
}

export function MainLayout({ engine = radio, preferences = prefs }: MainLayoutProps) {
  const activeTab = useStore(preferences, (s) => s.activeTab);
  const showSleepModal = useStore(preferences, (s) => s.showSleepModal);

  return (
    <div class="main-layout grain-overlay">
      <TitleBar preferences={preferences} />
      <div class="content-row">
        <Sidebar engine={engine} preferences={preferences} />
        {/* Keyed by the tab: every selection builds its view afresh, keeping nothing across a switch. */}
        <main class="content-area scrollbar-hide" key={activeTab}>
          <TabView tab={activeTab} engine={engine} preferences={preferences} />
        </main>
      </div>
      <PlayerBar engine={engine} preferences={preferences} />
      {showSleepModal && <SleepTimerDialog engine={engine} preferences={preferences} />}
    </div>
  );
}
