// Spectrum strip of the mini player: reads the engine's fields on every frame
// while the window can be seen, without subscribing, so drawing never causes a redraw of the view.
// Where the host draws the spectra itself, the strip tells it where it is and
// whether it plays, and draws nothing while the host's drawing shows.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { StoreApi } from 'zustand/vanilla';
import { radio, type RadioState } from '../core/radio';
import { useStore } from '../core/store';
import { hostDrawsSpectra, watchSpectrumPlace, type SpectrumPlaceWatch } from '../core/spectrum-place';
import { drawMiniFrame, type SpectrumContext } from './spectrum-draw';
import { drawWhileShown } from './SpectrumCanvas';

export const MINI_SPECTRUM_WIDTH = 148;
export const MINI_SPECTRUM_HEIGHT = 26;

export interface MiniSpectrumProps {
  engine?: StoreApi<RadioState>;
}

export function MiniSpectrum({ engine = radio }: MiniSpectrumProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [native, setNative] = useState(false);
  const watch = useRef<SpectrumPlaceWatch | null>(null);
  // Only the host's drawing needs to hear of a change: the page's reads it each frame.
  const isPlaying = useStore(engine, (s) => s.isPlaying);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !hostDrawsSpectra()) return;
    watch.current = watchSpectrumPlace(canvas, { kind: 'mini', style: 'bars', playing: isPlaying }, setNative);
    return () => {
      watch.current?.stop();
      watch.current = null;
      setNative(false);
    };
    // The look follows in the effect below.
  }, [engine]);

  useEffect(() => {
    watch.current?.update({ kind: 'mini', style: 'bars', playing: isPlaying });
  }, [isPlaying]);

  useEffect(() => {
    const ctx = canvasRef.current?.getContext('2d') as SpectrumContext | null | undefined;
    if (!ctx) return;
    if (native) {
      ctx.clearRect(0, 0, MINI_SPECTRUM_WIDTH, MINI_SPECTRUM_HEIGHT);
      return;
    }
    return drawWhileShown(() => {
      const { isPlaying, frequencyData } = engine.getState();
      drawMiniFrame(ctx, MINI_SPECTRUM_WIDTH, MINI_SPECTRUM_HEIGHT, isPlaying, frequencyData);
    });
  }, [engine, native]);

  // Decoration only: hidden from screen readers.
  return <canvas ref={canvasRef} class="mini-spectrum" width={MINI_SPECTRUM_WIDTH} height={MINI_SPECTRUM_HEIGHT} aria-hidden="true" />;
}
