// The heart that keeps a track ("Like" / "Liked") and the button that copies
// "Artist — Title", shared by Now Playing, the player bar, the History lists
// and the mini player.
import type { JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { Check, Copy, Heart } from 'lucide-preact';
import type { StoreApi } from 'zustand/vanilla';
import { copyText, likedTracks, type LikedState, type TrackRef } from '../core/liked';
import { useStore } from '../core/store';

export interface LikeButtonProps {
  track: TrackRef;
  liked?: StoreApi<LikedState>;
  size?: number;
  class?: string;
  style?: JSX.CSSProperties;
}

/** What the heart says beside itself when a like or its removal could not be stored. */
export const SAVE_FAILED_TEXT = "Couldn't save \u2014 the disk may be full";
/** How long that notice stays. */
export const SAVE_FAILED_MS = 5000;

export function LikeButton({ track, liked = likedTracks(), size = 16, class: cls, style }: LikeButtonProps) {
  // Redrawn on every change of the list, in whichever window it happened.
  useStore(liked, (s) => s.tracks);
  // Counts the failures, so that a second one shows its notice for as long as the first.
  const [failures, setFailures] = useState(0);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (!failed) return;
    const timer = setTimeout(() => setFailed(false), SAVE_FAILED_MS);
    return () => clearTimeout(timer);
  }, [failed, failures]);
  // The heart shows what is kept: it turns only once the host has stored the change.
  const isLiked = liked.getState().isLiked(track);
  const label = isLiked ? 'Liked' : 'Like';
  return (
    <>
      <button
        type="button"
        class={`like-button${isLiked ? ' like-button-on' : ''}${cls ? ` ${cls}` : ''}`}
        aria-label={label}
        aria-pressed={isLiked}
        title={label}
        style={style}
        onClick={(e) => {
          e.stopPropagation();
          void liked
            .getState()
            .toggleLike(track)
            .then((kept) => {
              setFailed(!kept);
              if (!kept) setFailures((n) => n + 1);
            });
        }}
      >
        <Heart size={size} fill={isLiked ? 'currentColor' : 'none'} aria-hidden="true" />
      </button>
      {failed && (
        <span
          class="like-save-failed"
          role="alert"
          style={{ fontSize: '11px', color: '#f87171', whiteSpace: 'nowrap', marginLeft: '6px', alignSelf: 'center' }}
        >
          {SAVE_FAILED_TEXT}
        </span>
      )}
    </>
  );
}

/** Puts the text on the clipboard; false when the web view refused. */
export async function writeClipboard(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // the older way below
  }
  try {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    const done = document.execCommand('copy');
    area.remove();
    return done;
  } catch {
    return false;
  }
}

/** How long the button shows the tick after a copy. */
export const COPIED_MS = 1500;

export interface CopyButtonProps {
  track: { title: string; artist: string };
  size?: number;
  class?: string;
  copy?: (text: string) => Promise<boolean>;
}

export function CopyButton({ track, size = 14, class: cls, copy = writeClipboard }: CopyButtonProps) {
  const [copied, setCopied] = useState(false);
  return (
    <button
      type="button"
      class={`copy-button${cls ? ` ${cls}` : ''}`}
      aria-label={copied ? 'Copied' : 'Copy'}
      title="Copy “Artist — Title”"
      onClick={(e) => {
        e.stopPropagation();
        void copy(copyText(track)).then((ok) => {
          if (!ok) return;
          setCopied(true);
          setTimeout(() => setCopied(false), COPIED_MS);
        });
      }}
    >
      {copied ? <Check size={size} aria-hidden="true" /> : <Copy size={size} aria-hidden="true" />}
    </button>
  );
}
