// Spectrum strip of the mini player: reads the engine's fields on every frame
// while the window can be seen, without subscribing, so drawing never causes a redraw of the view.
import { useEffect, useRef } from 'preact/hooks';
import type { StoreApi } from 'zustand/vanilla';
import { radio, type RadioState } from '../core/radio';
import { drawMiniFrame, type SpectrumContext } from './spectrum-draw';
import { drawWhileShown } from './SpectrumCanvas';

export const MINI_SPECTRUM_WIDTH = 148;
export const MINI_SPECTRUM_HEIGHT = 26;

export interface MiniSpectrumProps {
  engine?: StoreApi<RadioState>;
}

export function MiniSpectrum({ engine = radio }: MiniSpectrumProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const ctx = canvasRef.current?.getContext('2d') as SpectrumContext | null | undefined;
    if (!ctx) return;
    return drawWhileShown(() => {
      const { isPlaying, frequencyData } = engine.getState();
      drawMiniFrame(ctx, MINI_SPECTRUM_WIDTH, MINI_SPECTRUM_HEIGHT, isPlaying, frequencyData);
    });
  }, [engine]);

  // Decoration only: hidden from screen readers.
  return (
    <canvas
      ref={canvasRef}
      class="mini-spectrum"
      width={MINI_SPECTRUM_WIDTH}
      height={MINI_SPECTRUM_HEIGHT}
      aria-hidden="true"
    />
  );
}
