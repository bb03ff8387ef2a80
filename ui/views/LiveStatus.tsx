// The player's state for screen readers: a polite live region, visually
// hidden, that says "Playing", "Buffering", "Reconnecting…" or what went
// wrong (in the listener's words where the player knows them, before
// "Reconnecting…" while it keeps trying), and nothing while the player rests. It is always in the page, so a
// change of its text is announced.
import type { StoreApi } from 'zustand/vanilla';
import { radio, type RadioState } from '../core/radio';
import { RECONNECTING_TEXT } from '../core/reconnect';
import { useStore } from '../core/store';

type LiveFields = Pick<RadioState, 'isPlaying' | 'isLoading' | 'isBuffering' | 'isReconnecting'> & {
  error?: string | null;
  streamProblem?: string | null;
};

/** What the live region says for a player state; "" while nothing happens. */
export function liveStatusText(s: LiveFields): string {
  if (s.isReconnecting) return s.streamProblem ? `${s.streamProblem}. ${RECONNECTING_TEXT}` : RECONNECTING_TEXT;
  if (s.error) return s.streamProblem ?? s.error;
  if (s.isLoading || s.isBuffering) return 'Buffering';
  if (s.isPlaying) return 'Playing';
  return '';
}

export function LiveStatus({ engine = radio }: { engine?: StoreApi<RadioState> }) {
  const text = useStore(engine, (s) => liveStatusText(s));
  return (
    <div class="sr-only" role="status" aria-live="polite" aria-atomic="true">
      {text}
    </div>
  );
}
