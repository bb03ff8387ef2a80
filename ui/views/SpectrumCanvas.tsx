// Canvas spectrum of the main window, drawn on every animation frame in the
// style chosen by the visualizerStyle preference.
import { useEffect, useRef } from 'preact/hooks';
import type { StoreApi } from 'zustand/vanilla';
import { radio, type RadioState } from '../core/radio';
import { prefs, type PreferencesState } from '../core/preferences';
import { useStore } from '../core/store';
import { drawSpectrumFrame, type SpectrumContext } from './spectrum-draw';

export interface SpectrumCanvasProps {
  /** Drawing width in canvas pixels (also the shown width). */
  width?: number;
  /** Drawing height in canvas pixels (also the shown height). */
  height?: number;
  isPlaying: boolean;
  engine?: StoreApi<RadioState>;
  preferences?: StoreApi<PreferencesState>;
}

export function SpectrumCanvas({
  width = 1000,
  height = 200,
  isPlaying,
  engine = radio,
  preferences = prefs,
}: SpectrumCanvasProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const style = useStore(preferences, (s) => s.visualizerStyle);

  useEffect(() => {
    const ctx = canvasRef.current?.getContext('2d') as SpectrumContext | null | undefined;
    if (!ctx) return;
    const readData = () => engine.getState().getFrequencyData();
    let frame = 0;
    const draw = () => {
      drawSpectrumFrame(ctx, width, height, isPlaying, readData, style, Date.now());
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, [isPlaying, style, width, height, engine]);

  // A picture of the sound, nothing to read: hidden from screen readers.
  return <canvas ref={canvasRef} class="spectrum-canvas" width={width} height={height} aria-hidden="true" />;
}
