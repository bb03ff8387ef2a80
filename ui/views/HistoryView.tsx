// The History tab, with two lists in its header. "Recent": the tracks the radio
// engine last heard from the station server, newest first as the server sends
// them, with a refresh button; until the engine holds any, the station
// server's own history page stands in. "Liked": the listener's liked tracks,
// newest first, each with a copy and a remove button, and "Export" writing
// them all to a file the listener picks.
import { useEffect, useState } from 'preact/hooks';
import { Download, RefreshCw, X } from 'lucide-preact';
import type { StoreApi } from 'zustand/vanilla';
import { radio, type HistoryEntry, type RadioState } from '../core/radio';
import { builtInConfig } from '../core/remote-config';
import { getBridge } from '../core/bridge';
import { likedTracks, type LikedState, type LikedTrack } from '../core/liked';
import { useStore } from '../core/store';
import { CopyButton, LikeButton, SAVE_FAILED_TEXT } from './LikeButton';
import { DiscPlaceholder, EmbeddedPage, TabHeader } from './tab-parts';
import { choiceKeys } from './choice-keys';
import './tabs.css';

/** The longest text a tooltip or a screen reader gets of a title; the rest is cut with "…". */
export const SHORT_TEXT_LIMIT = 200;

export function shortText(text: string, limit = SHORT_TEXT_LIMIT): string {
  const chars = Array.from(text);
  return chars.length <= limit ? text : `${chars.slice(0, limit).join('')}…`;
}

/** When a track was liked, in the listener's locale: date and time. */
export function likedWhen(likedAt: number): string {
  const date = new Date(likedAt);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

function HistoryRow({ entry, position, liked }: { entry: HistoryEntry; position: number; liked: StoreApi<LikedState> }) {
  return (
    <div class="history-row">
      <span class="history-position font-mono">{position}</span>
      <div class="history-tile">
        {entry.artUrl ? (
          <img class="history-art" src={entry.artUrl} alt={shortText(entry.title)} loading="eager" />
        ) : (
          <DiscPlaceholder size={16} />
        )}
      </div>
      <div class="history-text">
        <div class="history-title" title={shortText(entry.title)}>
          {entry.title}
        </div>
        <div class="history-artist" title={shortText(entry.artist)}>
          {entry.artist}
        </div>
      </div>
      <LikeButton track={entry} liked={liked} size={14} class="history-like" />
      <span class="history-time">{entry.playedAt}</span>
    </div>
  );
}

/** The host's cached copy of a cover where it has one, else the station's address. */
export function useCachedCover(artUrl: string): string {
  const [cached, setCached] = useState<string | null>(null);
  useEffect(() => {
    setCached(null);
    const bridge = getBridge();
    if (!artUrl || typeof bridge?.cachedCover !== 'function') return;
    let current = true;
    bridge.cachedCover(artUrl).then(
      (address) => {
        if (current && address) setCached(address);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [artUrl]);
  return cached ?? artUrl;
}

function LikedRow({ track, liked, onNotKept }: { track: LikedTrack; liked: StoreApi<LikedState>; onNotKept: () => void }) {
  const name = shortText(`${track.artist} — ${track.title}`);
  const cover = useCachedCover(track.artUrl);
  return (
    <div class="history-row liked-row">
      <div class="history-tile">
        {track.artUrl ? <img class="history-art" src={cover} alt="" loading="lazy" /> : <DiscPlaceholder size={16} />}
      </div>
      <div class="history-text">
        <div class="history-title" title={shortText(track.title)}>
          {track.title}
        </div>
        <div class="history-artist" title={shortText(track.artist)}>
          {track.artist}
        </div>
      </div>
      <span class="history-time liked-when">{likedWhen(track.likedAt)}</span>
      <CopyButton track={track} class="liked-action" />
      <button
        type="button"
        class="liked-action liked-remove"
        aria-label={`Remove ${name}`}
        title="Remove"
        onClick={() =>
          void liked
            .getState()
            .remove(track)
            .then((kept) => {
              if (!kept) onNotKept();
            })
        }
      >
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}

export type HistoryList = 'recent' | 'liked';
const LISTS: readonly HistoryList[] = ['recent', 'liked'];

export interface HistoryViewProps {
  engine?: StoreApi<RadioState>;
  liked?: StoreApi<LikedState>;
  /** The list shown first. */
  initialList?: HistoryList;
}

export function HistoryView({ engine = radio, liked = likedTracks(), initialList = 'recent' }: HistoryViewProps) {
  const history = useStore(engine, (s) => s.history);
  const tracks = useStore(liked, (s) => s.tracks);
  const [list, setList] = useState<HistoryList>(initialList);
  const [exportStatus, setExportStatus] = useState('');
  const refresh = () => void engine.getState().fetchNowPlaying();

  // One request on entry, beside the engine's own poll.
  useEffect(refresh, []);

  const bridge = getBridge();
  const canExport = typeof bridge?.exportLikedTracks === 'function';
  const exportLiked = () => {
    if (!bridge?.exportLikedTracks) return;
    setExportStatus('');
    bridge.exportLikedTracks().then(
      (path) => setExportStatus(path ? `Saved to ${path}` : ''),
      () => setExportStatus('Could not save the file'),
    );
  };

  const listKeys = choiceKeys(LISTS, list, setList, 'horizontal');
  const switcher = (
    <div class="history-lists" role="tablist" aria-label="History lists" onKeyDown={listKeys.onKeyDown}>
      {LISTS.map((id, i) => (
        <button
          key={id}
          type="button"
          role="tab"
          id={`history-tab-${id}`}
          aria-selected={list === id}
          tabIndex={listKeys.tabIndex(i)}
          class={list === id ? 'history-list-tab history-list-tab-on' : 'history-list-tab'}
          onClick={() => setList(id)}
        >
          {id === 'recent' ? 'Recent' : 'Liked'}
        </button>
      ))}
    </div>
  );

  const newestFirst = [...tracks].reverse();
  const recent = list === 'recent';

  return (
    <div class="tab-view">
      <TabHeader
        title="Play History"
        subtitle={recent ? 'Recently played tracks on Sunavella FM' : 'Tracks you liked, newest first'}
        glyph={recent ? <RefreshCw size={12} /> : <Download size={12} />}
        label={recent ? 'Refresh' : 'Export'}
        onClick={recent ? refresh : exportLiked}
        showButton={recent || (canExport && tracks.length > 0)}
      >
        {switcher}
      </TabHeader>
      {list === 'liked' && exportStatus && (
        <p class="liked-status" role="status">
          {shortText(exportStatus)}
        </p>
      )}
      {list === 'recent' ? (
        history.length > 0 ? (
          // Focusable, so a list taller than the window scrolls from the keyboard too.
          <div class="history-list scrollbar-hide" tabIndex={0} role="region" aria-label="Play History">
            {history.map((entry, i) => (
              <HistoryRow key={i} entry={entry} position={i + 1} liked={liked} />
            ))}
          </div>
        ) : (
          <EmbeddedPage src={builtInConfig().embeds.history} title="Play History" />
        )
      ) : newestFirst.length > 0 ? (
        <div class="history-list scrollbar-hide" tabIndex={0} role="region" aria-label="Liked tracks">
          {newestFirst.map((track) => (
            <LikedRow
              key={`${track.likedAt}\u0000${track.artist}\u0000${track.title}`}
              track={track}
              liked={liked}
              onNotKept={() => setExportStatus(SAVE_FAILED_TEXT)}
            />
          ))}
        </div>
      ) : (
        <p class="liked-empty">Nothing liked yet: press the heart beside a title to keep it here.</p>
      )}
    </div>
  );
}
