// The volume's step: what one press of an arrow or +/−, or one notch of the
// tray icon's scroll wheel, moves the listener's level by.

/** One step of the volume. */
export const VOLUME_STEP = 0.05;

/**
 * The listener's level one step up or down, on the hundredths the slider
 * shows, within 0..1. It moves from the level kept while muted, and the
 * engine unmutes with it, as a move of the slider does.
 */
export function steppedVolume(volume: number, direction: 1 | -1): number {
  const next = Math.round((volume + direction * VOLUME_STEP) * 100) / 100;
  return Math.min(1, Math.max(0, next));
}
