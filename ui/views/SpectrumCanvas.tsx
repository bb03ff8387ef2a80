// Canvas spectrum of the main window, drawn on every animation frame in the
// style chosen by the visualizerStyle preference, while anybody can see it
// (at half the frame rate in the light mode). Where the host draws the
// spectra itself over the view, the canvas only tells it where it is and how
// it looks, and draws nothing while the host's drawing shows.
import type { RefObject } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { StoreApi } from 'zustand/vanilla';
import { radio, type RadioState } from '../core/radio';
import { prefs, type PreferencesState } from '../core/preferences';
import { useStore } from '../core/store';
import { isPageShown, onPageShownChange } from '../core/page-shown';
import { halfRateFrame, isLight } from '../core/motion';
import { hostDrawsSpectra, watchSpectrumPlace, type SpectrumPlaceWatch } from '../core/spectrum-place';
import { drawSpectrumFrame, type SpectrumContext } from './spectrum-draw';

export interface SpectrumCanvasProps {
  /** Drawing width in canvas pixels (also the shown width). */
  width?: number;
  /** Drawing height in canvas pixels (also the shown height). */
  height?: number;
  isPlaying: boolean;
  engine?: StoreApi<RadioState>;
  preferences?: StoreApi<PreferencesState>;
  /**
   * A canvas of the same size that shows the same picture (the player bar's
   * mirrored one): each frame is copied into it rather than drawn twice.
   */
  copyTo?: RefObject<HTMLCanvasElement>;
}

export function SpectrumCanvas({
  width = 1000,
  height = 200,
  isPlaying,
  engine = radio,
  preferences = prefs,
  copyTo,
}: SpectrumCanvasProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const style = useStore(preferences, (s) => s.visualizerStyle);
  // Whether the host draws this canvas's picture now, and its mirror's.
  const [native, setNative] = useState(false);
  const [mirrorNative, setMirrorNative] = useState(false);
  const watches = useRef<SpectrumPlaceWatch[]>([]);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !hostDrawsSpectra()) return;
    const look = { kind: 'canvas' as const, style, playing: isPlaying };
    const mirror = copyTo?.current;
    watches.current = [
      watchSpectrumPlace(canvas, look, setNative),
      ...(mirror ? [watchSpectrumPlace(mirror, { ...look, mirrored: true }, setMirrorNative)] : []),
    ];
    return () => {
      for (const watch of watches.current) watch.stop();
      watches.current = [];
      setNative(false);
      setMirrorNative(false);
    };
    // The look follows in the effect below.
  }, [copyTo]);

  useEffect(() => {
    const [own, mirrored] = watches.current;
    own?.update({ kind: 'canvas', style, playing: isPlaying });
    mirrored?.update({ kind: 'canvas', style, playing: isPlaying, mirrored: true });
  }, [style, isPlaying]);

  useEffect(() => {
    const source = canvasRef.current;
    const ctx = source?.getContext('2d') as SpectrumContext | null | undefined;
    if (!source || !ctx) return;
    const readData = () => engine.getState().getFrequencyData();
    const copyCanvas = copyTo?.current;
    const copy = copyCanvas?.getContext('2d') as SpectrumContext | null | undefined;
    // What the host draws, the canvas leaves empty.
    if (native) ctx.clearRect(0, 0, width, height);
    if (copy && mirrorNative) copy.clearRect(0, 0, width, height);
    const drawOwn = !native;
    const drawCopy = !!copy && !mirrorNative;
    if (!drawOwn && !drawCopy) return;
    const draw = () => {
      if (drawOwn) drawSpectrumFrame(ctx, width, height, isPlaying, readData, style, Date.now());
      if (!drawCopy || !copy) return;
      if (drawOwn) {
        copy.clearRect(0, 0, width, height);
        (copy as CanvasRenderingContext2D).drawImage(source, 0, 0);
      } else {
        drawSpectrumFrame(copy, width, height, isPlaying, readData, style, Date.now());
      }
    };
    return drawWhileShown(draw);
  }, [isPlaying, style, width, height, engine, copyTo, native, mirrorNative]);

  // A picture of the sound, nothing to read: hidden from screen readers.
  return <canvas ref={canvasRef} class="spectrum-canvas" width={width} height={height} aria-hidden="true" />;
}

/**
 * Calls `draw` on every animation frame while the page is shown (not while
 * its window is hidden, minimised or covered entirely), and once more as soon
 * as it is shown again; in the light mode on every other frame only, the
 * same frames for every canvas of the page. Returns the stop.
 */
export function drawWhileShown(draw: () => void): () => void {
  let frame: number | null = null;
  const tick = (time: number) => {
    frame = null;
    if (!isLight() || halfRateFrame(time)) draw();
    follow();
  };
  const follow = () => {
    if (isPageShown()) frame ??= requestAnimationFrame(tick);
    else if (frame !== null) {
      cancelAnimationFrame(frame);
      frame = null;
    }
  };
  const stopWatching = onPageShownChange(follow);
  follow();
  return () => {
    stopWatching();
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
  };
}
