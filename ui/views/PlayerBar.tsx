// The strip along the bottom of the main window: cover art, title and artist,
// the live marker, the play button between two spectrum canvases, and the
// volume controls. It holds no player logic: it reads the engine and calls it.
import type { JSX } from 'preact';
import type { StoreApi } from 'zustand/vanilla';
import { Loader2, Pause, Play, Radio, Users, Volume1, Volume2, VolumeX, type LucideIcon } from 'lucide-preact';
import { radio, type RadioState } from '../core/radio';
import { RECONNECTING_TEXT } from '../core/reconnect';
import { prefs, type PreferencesState } from '../core/preferences';
import { STATION_NAME, STATION_TAGLINE } from '../core/station';
import { useStore } from '../core/store';
import { useRef } from 'preact/hooks';
import { LiveStatus } from './LiveStatus';
import { LikeButton } from './LikeButton';
import type { LikedState } from '../core/liked';
import { SpectrumCanvas } from './SpectrumCanvas';

export const BAR_SPECTRUM_WIDTH = 180;
export const BAR_SPECTRUM_HEIGHT = 36;

const PLAYING_SHADOW = '0 0 20px rgba(196, 94, 26, 0.4), 0 4px 12px rgba(196, 94, 26, 0.3)';
const STOPPED_SHADOW = '0 4px 12px rgba(196, 94, 26, 0.2)';

/** The volume the bar shows: 0 while muted, else the listener's level. */
export function shownVolume(volume: number, isMuted: boolean): number {
  return isMuted ? 0 : volume;
}

/** Speaker glyph for a level: crossed when muted or silent, one wave below half, else two. */
export function volumeGlyph(volume: number, isMuted: boolean): LucideIcon {
  if (isMuted || volume === 0) return VolumeX;
  return volume < 0.5 ? Volume1 : Volume2;
}

/** Percentage text of a shown volume, e.g. 0.49 → "49%". */
export function volumePercent(shown: number): string {
  return `${Math.round(shown * 100)}%`;
}

/** The volume slider's value as a screen reader says it, e.g. 0.7 → "70 %". */
export function volumeValueText(shown: number): string {
  return `${Math.round(shown * 100)} %`;
}

/** Name of the play button: what a press does. */
export function playButtonLabel(isPlaying: boolean, isReconnecting: boolean): string {
  return isPlaying || isReconnecting ? 'Pause' : 'Play';
}

/** Track of the volume slider: saffron up to the level, a hard edge, then the empty colour. */
export function volumeTrack(shown: number): string {
  const p = shown * 100;
  return `linear-gradient(to right, var(--saffron) 0%, var(--saffron) ${p}%, var(--border-accent) ${p}%, var(--border-accent) 100%)`;
}

export interface PlayerBarProps {
  engine?: StoreApi<RadioState>;
  preferences?: StoreApi<PreferencesState>;
  liked?: StoreApi<LikedState>;
}

export function PlayerBar({ engine = radio, preferences = prefs, liked }: PlayerBarProps) {
  const state = useStore(engine, (s) => s);
  const mirror = useRef<HTMLCanvasElement>(null);
  const { isPlaying, isLoading, isBuffering, isReconnecting, volume, isMuted, nowPlaying, streamProblem } = state;

  const title = nowPlaying?.title || STATION_NAME;
  const artist = nowPlaying?.artist || STATION_TAGLINE;
  const artUrl = nowPlaying?.artUrl;
  const listeners = nowPlaying?.listeners ?? 0;

  const shown = shownVolume(volume, isMuted);
  const VolumeIcon = volumeGlyph(volume, isMuted);

  let playGlyph: JSX.Element;
  if (isLoading || isBuffering || isReconnecting) playGlyph = <Loader2 size={22} class="animate-spin" />;
  else if (isPlaying) playGlyph = <Pause size={22} />;
  else playGlyph = <Play size={22} class="player-play-glyph" />;

  return (
    <section class="player-bar" aria-label="Player">
      <LiveStatus engine={engine} />
      <div class="player-left">
        <div class="player-art">
          {artUrl ? (
            <img class="player-art-image" src={artUrl} alt={title} loading="eager" />
          ) : (
            <div class="player-art-placeholder">
              <Radio size={20} />
            </div>
          )}
          {isPlaying && (
            <div class="playing-bars" aria-hidden="true">
              <span />
              <span />
              <span />
            </div>
          )}
        </div>

        <div class="player-text">
          <div class="player-title" title={title.length > 200 ? `${title.slice(0, 200)}…` : title}>
            {title}
          </div>
          {/* What went wrong stands where the artist does until sound comes; the status region says it too. */}
          {streamProblem ? (
            <div class="player-problem" aria-hidden="true">
              {streamProblem}
            </div>
          ) : (
            <div class="player-artist">{artist}</div>
          )}
          {isReconnecting ? (
            <div class="player-live">
              <span class="player-live-dot animate-pulse" aria-hidden="true" />
              <span class="player-live-label">{RECONNECTING_TEXT}</span>
            </div>
          ) : (
            nowPlaying && (
              <div class="player-live">
                <span class="player-live-dot animate-pulse" aria-hidden="true" />
                <span class="player-live-label">Live</span>
                {listeners > 0 && (
                  <>
                    <span class="player-live-sep" aria-hidden="true">
                      ·
                    </span>
                    <Users size={10} class="player-live-users" />
                    <span class="player-live-count">{String(Math.round(listeners))}</span>
                    <span class="sr-only"> listeners</span>
                  </>
                )}
              </div>
            )
          )}
        </div>
        {nowPlaying && <LikeButton track={nowPlaying} liked={liked} class="player-like" />}
      </div>

      <div class="player-centre">
        <SpectrumCanvas
          width={BAR_SPECTRUM_WIDTH}
          height={BAR_SPECTRUM_HEIGHT}
          isPlaying={isPlaying}
          engine={engine}
          preferences={preferences}
          copyTo={mirror}
        />
        <button
          type="button"
          class="player-play"
          aria-label={playButtonLabel(isPlaying, isReconnecting)}
          disabled={isLoading}
          style={{ boxShadow: isPlaying ? PLAYING_SHADOW : STOPPED_SHADOW }}
          onClick={() => engine.getState().togglePlay()}
        >
          {playGlyph}
        </button>
        {/* The same picture, mirrored: the left canvas copies each frame here. */}
        <div class="player-mirror" style={{ transform: 'scaleX(-1)' }}>
          <canvas ref={mirror} class="spectrum-canvas" width={BAR_SPECTRUM_WIDTH} height={BAR_SPECTRUM_HEIGHT} aria-hidden="true" />
        </div>
      </div>

      <div class="player-right">
        <button type="button" class="player-mute" aria-label={isMuted ? 'Unmute' : 'Mute'} onClick={() => engine.getState().toggleMute()}>
          <VolumeIcon size={16} />
        </button>
        <div class="player-volume-box">
          <input
            type="range"
            class="player-volume"
            aria-label="Volume"
            aria-valuetext={volumeValueText(shown)}
            min={0}
            max={1}
            step={0.01}
            value={shown}
            style={{ background: volumeTrack(shown) }}
            onInput={(e) => engine.getState().setVolume(parseFloat(e.currentTarget.value))}
          />
        </div>
        <span class="player-percent" aria-hidden="true">
          {volumePercent(shown)}
        </span>
      </div>
    </section>
  );
}
