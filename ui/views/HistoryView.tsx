// The History tab: the tracks the radio engine last heard from the station
// server, newest first as the server sends them, with a refresh button. Until
// the engine holds any, the station server's own history page stands in.
import { useEffect } from 'preact/hooks';
import { RefreshCw } from 'lucide-preact';
import type { StoreApi } from 'zustand/vanilla';
import { radio, type HistoryEntry, type RadioState } from '../core/radio';
import { builtInConfig } from '../core/remote-config';
import { useStore } from '../core/store';
import { DiscPlaceholder, EmbeddedPage, TabHeader } from './tab-parts';
import './tabs.css';

function HistoryRow({ entry, position }: { entry: HistoryEntry; position: number }) {
  return (
    <div class="history-row">
      <span class="history-position font-mono">{position}</span>
      <div class="history-tile">
        {entry.artUrl ? <img class="history-art" src={entry.artUrl} alt={entry.title} loading="eager" /> : <DiscPlaceholder size={16} />}
      </div>
      <div class="history-text">
        <div class="history-title">{entry.title}</div>
        <div class="history-artist">{entry.artist}</div>
      </div>
      <span class="history-time">{entry.playedAt}</span>
    </div>
  );
}

export interface HistoryViewProps {
  engine?: StoreApi<RadioState>;
}

export function HistoryView({ engine = radio }: HistoryViewProps) {
  const history = useStore(engine, (s) => s.history);
  const refresh = () => void engine.getState().fetchNowPlaying();

  // One request on entry, beside the engine's own poll.
  useEffect(refresh, []);

  return (
    <div class="tab-view">
      <TabHeader
        title="Play History"
        subtitle="Recently played tracks on Sunavella FM"
        glyph={<RefreshCw size={12} />}
        label="Refresh"
        onClick={refresh}
      />
      {history.length > 0 ? (
        // Focusable, so a list taller than the window scrolls from the keyboard too.
        <div class="history-list scrollbar-hide" tabIndex={0} role="region" aria-label="Play History">
          {history.map((entry, i) => (
            <HistoryRow key={i} entry={entry} position={i + 1} />
          ))}
        </div>
      ) : (
        <EmbeddedPage src={builtInConfig().embeds.history} title="Play History" />
      )}
    </div>
  );
}
