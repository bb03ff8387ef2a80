// The whole page of the always-on-top mini-player window: a small dark card
// with a drag strip, the cover, the live marker, title and artist, the play
// button, a spectrum strip and two buttons that close the mini player. Its
// engine is a mirror of the main window's player; the play button's command
// travels back to the main window through the engine.
import type { JSX } from 'preact';
import { useState } from 'preact/hooks';
import type { StoreApi } from 'zustand/vanilla';
import { GripHorizontal, Loader2, Maximize2, Pause, Play, X, type LucideIcon } from 'lucide-preact';
import { radio, type RadioState } from '../core/radio';
import { RECONNECTING_TEXT } from '../core/reconnect';
import { STATION_NAME, STATION_TAGLINE } from '../core/station';
import { useStore } from '../core/store';
import type { LikedState } from '../core/liked';
import { LikeButton } from './LikeButton';
import { callBridge } from './bridge-actions';
import { LiveStatus } from './LiveStatus';
import { MiniSpectrum } from './MiniSpectrum';
import { STATION_ICON } from './TitleBar';

const PLAYING_SHADOW = '0 0 18px rgba(196,94,26,0.65)';
const STOPPED_SHADOW = '0 2px 8px rgba(196,94,26,0.30)';

// The window is transparent around the card (the host gives it an RGBA
// visual), so the page drops the theme's background while this view shows.
const PAGE_STYLE = `
html, body, #root {
  background: transparent;
  width: 100%;
  height: 100%;
  overflow: hidden;
}
*, *::before, *::after {
  box-sizing: border-box;
  margin: 0;
  padding: 0;
}
@keyframes miniPulse {
  0%, 100% { --mini-pulse-opacity: 1; }
  50% { --mini-pulse-opacity: 0.35; }
}
@keyframes miniSpin {
  to { transform: rotate(360deg); }
}
`;

interface CardButtonProps {
  glyph: LucideIcon;
  label: string;
  rest: string;
  hover: string;
  background?: string;
}

/** One of the two closing buttons; its glyph colour follows the pointer. */
function CardButton({ glyph: Glyph, label, rest, hover, background }: CardButtonProps) {
  const [over, setOver] = useState(false);
  return (
    <button
      type="button"
      class="mini-button"
      title={label}
      aria-label={label}
      style={{ color: over ? hover : rest, background: background ?? 'none' }}
      onMouseEnter={() => setOver(true)}
      onMouseLeave={() => setOver(false)}
      onClick={() => callBridge('closeMiniPlayer')}
    >
      <Glyph size={14} />
    </button>
  );
}

export interface MiniPlayerViewProps {
  engine?: StoreApi<RadioState>;
  liked?: StoreApi<LikedState>;
}

export function MiniPlayerView({ engine = radio, liked }: MiniPlayerViewProps) {
  const isPlaying = useStore(engine, (s) => s.isPlaying);
  const isLoading = useStore(engine, (s) => s.isLoading);
  const isBuffering = useStore(engine, (s) => s.isBuffering);
  const isReconnecting = useStore(engine, (s) => s.isReconnecting);
  const nowPlaying = useStore(engine, (s) => s.nowPlaying);

  const title = nowPlaying?.title || STATION_NAME;
  const artist = nowPlaying?.artist || STATION_TAGLINE;
  const artUrl = nowPlaying?.artUrl;

  let glyph: JSX.Element;
  if (isLoading || isBuffering || isReconnecting) glyph = <Loader2 size={13} class="mini-spinner" />;
  else if (isPlaying) glyph = <Pause size={13} />;
  else glyph = <Play size={13} class="mini-play-glyph" />;

  return (
    <main class="mini-page">
      <style>{PAGE_STYLE}</style>
      <LiveStatus engine={engine} />
      <div class="mini-card">
        <div class="mini-drag drag-region" aria-hidden="true">
          <GripHorizontal size={13} />
        </div>
        <div class="mini-body no-drag">
          <div class="mini-art">
            {artUrl ? (
              <img class="mini-art-image" src={artUrl} alt={title} loading="eager" />
            ) : (
              <div class="mini-art-placeholder">
                <img class="mini-art-icon" src={STATION_ICON} alt="" />
              </div>
            )}
          </div>
          <div class="mini-column">
            <div class="mini-text">
              <div class="mini-live">
                <span class="mini-live-dot" aria-hidden="true" />
                {isReconnecting ? <span class="mini-live-label">{RECONNECTING_TEXT}</span> : <span class="mini-live-label">Live</span>}
              </div>
              <div class="mini-title">{title}</div>
              <div class="mini-artist">{artist}</div>
            </div>
            <div class="mini-controls">
              <button
                type="button"
                class="mini-play"
                aria-label={isPlaying || isReconnecting ? 'Pause' : 'Play'}
                disabled={isLoading}
                style={{ boxShadow: isPlaying ? PLAYING_SHADOW : STOPPED_SHADOW }}
                onClick={() => engine.getState().togglePlay()}
              >
                {glyph}
              </button>
              <div class="mini-spectrum-slot">
                <MiniSpectrum engine={engine} />
              </div>
              <div class="mini-buttons">
                {nowPlaying && <LikeButton track={nowPlaying} liked={liked} size={14} class="mini-button mini-like" />}
                <CardButton glyph={Maximize2} label="Expand" rest="rgba(255,255,255,0.28)" hover="rgba(255,255,255,0.7)" />
                <CardButton glyph={X} label="Close" rest="rgb(0, 0, 0)" hover="#f87171" background="rgba(209, 0, 0, 0.7)" />
              </div>
            </div>
          </div>
        </div>
      </div>
    </main>
  );
}
