// What the player bar shows of the stream, read in the main window's page
// (`browser.execute(playerLook)`), and the looks the end-to-end tests wait for.
export const RECONNECTING = 'Reconnecting\u2026';
export const FAILURE_TEXTS = ['Stream connection failed. Please try again.', 'Could not play stream. Check your connection.'];

/** Runs in the page: the engine's state beside the play button and the live row as shown. */
export const playerLook = () => {
  const s = window.__sunavella.radio.getState();
  const button = document.querySelector('.player-play');
  return {
    isPlaying: s.isPlaying,
    isLoading: s.isLoading,
    isBuffering: s.isBuffering,
    isReconnecting: s.isReconnecting,
    // (not "error": WebDriver clients take a result with that member for a failure of the command)
    failure: s.error,
    disabled: button.disabled,
    glyph: button.querySelector('svg')?.getAttribute('class') ?? '',
    // "Reconnecting…" while the player bar shows it in place of "Live" and its
    // live region says it too; else null.
    status: (() => {
      const shown = document.querySelector('.player-live-label')?.textContent ?? null;
      const said = document.querySelector('.player-bar [role="status"]')?.textContent ?? null;
      // The live region says what went wrong first, where the player knows it.
      return shown === 'Reconnecting\u2026' && said?.endsWith(shown) ? shown : null;
    })(),
    // The player bar's line of what went wrong, in the listener's words; null without one.
    problem: document.querySelector('.player-problem')?.textContent ?? null,
    // All that the status region says.
    said: document.querySelector('.player-bar [role="status"]')?.textContent ?? '',
    heroStatus: document.querySelector('.np-live-label')?.textContent === 'Reconnecting\u2026' ? 'Reconnecting\u2026' : null,
  };
};

export const reconnectingLook = (l) =>
  l.isReconnecting && !l.isPlaying && !l.disabled && /lucide-loader/.test(l.glyph) && l.status === RECONNECTING && l.failure === null;
export const stoppedLook = (l) =>
  !l.isPlaying && !l.isLoading && !l.isReconnecting && !l.disabled && /lucide-play\b/.test(l.glyph) && l.status === null;
export const failedLook = (l) => stoppedLook(l) && FAILURE_TEXTS.includes(l.failure);
export const playingLook = (l) => l.isPlaying && !l.isReconnecting && !l.disabled && l.failure === null;
