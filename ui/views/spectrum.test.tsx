import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/preact';
import { useRef } from 'preact/hooks';
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { PreferencesState } from '../core/preferences';
import {
  drawBars,
  drawCircles,
  drawMiniFrame,
  drawSmooth,
  drawSpectrumFrame,
  waitingLineAlpha,
  type SpectrumContext,
} from './spectrum-draw';
import { SpectrumCanvas } from './SpectrumCanvas';
import { MiniSpectrum } from './MiniSpectrum';
import { fakeEngine } from '../../tests/support/test-engine';
import { setWindowCovered } from '../core/page-shown';
import { setMotionChoice, setPowerSaver } from '../core/motion';
import { resetSpectrumPlaceForTests, pageDrawsSpectra } from '../core/spectrum-place';

// ---------------------------------------------------------------- recording canvas

interface Gradient {
  from: number[];
  stops: [number, string][];
  addColorStop(offset: number, colour: string): void;
}

interface Op {
  op: string;
  args: number[];
}

interface Path {
  ops: Op[];
  end: 'fill' | 'stroke' | null;
  fillStyle: unknown;
  /** Where a gradient fill style runs on the canvas, through the transform at fill time. */
  paintedFrom: number[] | null;
  strokeStyle: unknown;
  lineWidth: number;
  lineCap: string;
  lineJoin: string;
}

// Like a canvas, it puts path points through the transform current when they
// are added, and paints a gradient through the transform current when filling.
function recordingContext() {
  const log: Op[] = [];
  const gradients: Gradient[] = [];
  const paths: Path[] = [];
  let current: Path | null = null;
  let m = [1, 0, 0, 1, 0, 0];
  const at = (x: number, y: number) => [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
  const ctx = {
    fillStyle: '' as unknown,
    strokeStyle: '' as unknown,
    lineWidth: 1,
    lineCap: 'butt',
    lineJoin: 'miter',
    log,
    gradients,
    paths,
    transform: () => m,
    setTransform: (...args: number[]) => {
      m = args;
    },
    clearRect: (...args: number[]) => log.push({ op: 'clearRect', args }),
    copied: [] as unknown[],
    drawImage: (source: unknown, ...args: number[]) => {
      log.push({ op: 'drawImage', args });
      ctx.copied.push(source);
    },
    beginPath: () => {
      current = {
        ops: [],
        end: null,
        fillStyle: null,
        paintedFrom: null,
        strokeStyle: null,
        lineWidth: 0,
        lineCap: '',
        lineJoin: '',
      };
      paths.push(current);
    },
    closePath: () => current?.ops.push({ op: 'closePath', args: [] }),
    moveTo: (x: number, y: number) => current?.ops.push({ op: 'moveTo', args: at(x, y) }),
    lineTo: (x: number, y: number) => current?.ops.push({ op: 'lineTo', args: at(x, y) }),
    arcTo: (x1: number, y1: number, x2: number, y2: number, r: number) =>
      current?.ops.push({ op: 'arcTo', args: [...at(x1, y1), ...at(x2, y2), r] }),
    arc: (...args: number[]) => current?.ops.push({ op: 'arc', args }),
    fill: () => {
      if (!current) return;
      const style = ctx.fillStyle as Gradient;
      const paintedFrom = style?.from ? [...at(style.from[0], style.from[1]), ...at(style.from[2], style.from[3])] : null;
      Object.assign(current, { end: 'fill', fillStyle: ctx.fillStyle, paintedFrom });
    },
    stroke: () => {
      if (current) {
        Object.assign(current, {
          end: 'stroke',
          strokeStyle: ctx.strokeStyle,
          lineWidth: ctx.lineWidth,
          lineCap: ctx.lineCap,
          lineJoin: ctx.lineJoin,
        });
      }
    },
    createLinearGradient: (...from: number[]) => {
      const g: Gradient = {
        from,
        stops: [],
        addColorStop(offset, colour) {
          this.stops.push([offset, colour]);
        },
      };
      gradients.push(g);
      return g;
    },
  };
  return ctx;
}

type Recorder = ReturnType<typeof recordingContext>;
const asCtx = (r: Recorder) => r as unknown as SpectrumContext;

function filled(length: number, value: number) {
  return new Uint8Array(length).fill(value);
}

/** The path the bar drawing should produce for one bar, from the rounded-top recipe. */
function expectedBar(x: number, top: number, b: number, H: number, r: number): Op[] {
  return [
    { op: 'moveTo', args: [x + r, top] },
    { op: 'lineTo', args: [x + b - r, top] },
    { op: 'arcTo', args: [x + b, top, x + b, top + r, r] },
    { op: 'lineTo', args: [x + b, H] },
    { op: 'lineTo', args: [x, H] },
    { op: 'lineTo', args: [x, top + r] },
    { op: 'arcTo', args: [x, top, x + r, top, r] },
  ];
}

function expectOps(actual: Op[], expected: Op[]) {
  expect(actual.map((o) => o.op)).toEqual(expected.map((o) => o.op));
  actual.forEach((o, i) => {
    expected[i].args.forEach((v, j) => expect(o.args[j]).toBeCloseTo(v, 9));
  });
}

/** A gradient fill running from (0, top) to (0, H) on the canvas, with the given stops. */
function expectBarPaint(p: Path, top: number, H: number, stops?: [number, string][]) {
  expect(p.end).toBe('fill');
  [0, top, 0, H].forEach((v, j) => expect(p.paintedFrom?.[j]).toBeCloseTo(v, 9));
  if (stops) expect((p.fillStyle as Gradient).stops).toEqual(stops);
}

function idleLine(r: Recorder) {
  expect(r.paths).toHaveLength(1);
  const [line] = r.paths;
  expect(line.end).toBe('stroke');
  return line;
}

// ---------------------------------------------------------------- drawing maths

describe('bars', () => {
  it.each([
    { W: 1000, H: 100, pitch: 7.8125, width: 6.8125 },
    { W: 180, H: 36, pitch: 1.40625, width: 0.5 },
  ])('full-scale 128 bins on $W×$H: bars $width wide every $pitch, full height', ({ W, H, pitch, width }) => {
    const r = recordingContext();
    drawBars(asCtx(r), W, H, filled(128, 255));
    expect(r.paths).toHaveLength(128);
    r.paths.forEach((p, i) => {
      expectOps(p.ops, expectedBar(i * pitch, 0, width, H, 2));
      expectBarPaint(p, 0, H);
    });
  });

  it('stands each bar on the bottom edge at its level, with its gradient spanning the bar', () => {
    const r = recordingContext();
    drawBars(asCtx(r), 300, 100, Uint8Array.from([0, 51, 255]));
    const tops = [100, 80, 0];
    r.paths.forEach((p, i) => {
      expectOps(p.ops, expectedBar(i * 100, tops[i], 99, 100, 2));
      expectBarPaint(p, tops[i], 100);
    });
  });

  it('makes its gradients once per bin count, and leaves the canvas untransformed', () => {
    const r = recordingContext();
    const levels = [filled(128, 10), filled(128, 250), filled(64, 99), filled(64, 3)];
    const made = levels.map((data) => {
      const before = r.gradients.length;
      drawBars(asCtx(r), 1000, 100, data);
      expect(r.transform()).toEqual([1, 0, 0, 1, 0, 0]);
      return r.gradients.length - before;
    });
    expect(made).toEqual([128, 0, 64, 0]);
    // The last frame still paints each 64-bin bar from its own top.
    expectBarPaint(r.paths[r.paths.length - 1], 100 - (3 / 255) * 100, 100);
  });

  it.each([
    { bin: 0, top: 'hsl(0, 100%, 60%)', bottom: 'hsl(30, 100%, 45%)' },
    { bin: 64, top: 'hsl(30, 100%, 60%)', bottom: 'hsl(60, 100%, 45%)' },
    { bin: 127, top: 'hsl(59.53125, 100%, 60%)', bottom: 'hsl(89.53125, 100%, 45%)' },
  ])('bin $bin of 128 runs from $top to $bottom', ({ bin, top, bottom }) => {
    const r = recordingContext();
    drawBars(asCtx(r), 1000, 100, filled(128, 200));
    expectBarPaint(r.paths[bin], 100 - (200 / 255) * 100, 100, [
      [0, top],
      [1, bottom],
    ]);
  });
});

describe('smooth', () => {
  it.each([
    { n: 128, points: 64, step: 2 },
    { n: 200, points: 64, step: 3 },
    { n: 40, points: 40, step: 1 },
  ])('$n bins: $points points every $step bins, from and back to the bottom edge', ({ n, points, step }) => {
    const W = 1000;
    const H = 100;
    const data = Uint8Array.from({ length: n }, (_, i) => (i * 7) % 256);
    const r = recordingContext();
    drawSmooth(asCtx(r), W, H, data);

    expect(r.paths).toHaveLength(1);
    const [curve] = r.paths;
    const expected: Op[] = [{ op: 'moveTo', args: [0, H] }];
    for (let k = 0; k < points; k++) {
      expected.push({ op: 'lineTo', args: [(k / points) * W, H - (data[k * step] / 255) * H] });
    }
    expected.push({ op: 'lineTo', args: [W, H] });
    expectOps(curve.ops, expected);
    expect(curve).toMatchObject({
      end: 'stroke',
      strokeStyle: 'rgba(212, 168, 83, 0.8)',
      lineWidth: 3,
      lineCap: 'round',
      lineJoin: 'round',
    });
  });

  it('puts the last data point at (K−1)/K of the width and lies flat for silence', () => {
    const r = recordingContext();
    drawSmooth(asCtx(r), 1000, 100, filled(128, 0));
    const points = r.paths[0].ops;
    expect(points[points.length - 2].args).toEqual([(63 / 64) * 1000, 100]);
    expect(points.every((o) => o.args[1] === 100)).toBe(true);
  });
});

describe('circles', () => {
  it.each([
    { bin: 0, x: 530, y: 50 },
    { bin: 32, x: 500, y: 80 },
    { bin: 64, x: 470, y: 50 },
    { bin: 96, x: 500, y: 20 },
  ])('a full-scale bin $bin on 1000×100 puts its dot 30 px out at ($x, $y) with radius 7', ({ bin, x, y }) => {
    const data = filled(128, 0);
    data[bin] = 255;
    const r = recordingContext();
    drawCircles(asCtx(r), 1000, 100, data);
    const dot = r.paths[bin / 4].ops[0];
    expect(dot.op).toBe('arc');
    expect(dot.args[0]).toBeCloseTo(x, 9);
    expect(dot.args[1]).toBeCloseTo(y, 9);
    expect(dot.args.slice(2)).toEqual([7, 0, 2 * Math.PI]);
  });

  it('gathers 32 dots of radius 3 at the centre for silence, the last in hue 348.75', () => {
    const r = recordingContext();
    drawCircles(asCtx(r), 1000, 100, filled(128, 0));
    expect(r.paths).toHaveLength(32);
    r.paths.forEach((p, k) => {
      expect(p.ops).toEqual([{ op: 'arc', args: [500, 50, 3, 0, 2 * Math.PI] }]);
      expect(p).toMatchObject({ end: 'fill', fillStyle: `hsl(${(k / 32) * 360}, 100%, 50%)` });
    });
    expect(r.paths[31].fillStyle).toBe('hsl(348.75, 100%, 50%)');
  });

  it('scales the ring with the smaller half-dimension', () => {
    const data = filled(128, 0);
    data[32] = 255; // straight down
    const r = recordingContext();
    drawCircles(asCtx(r), 100, 400, data);
    const [x, y] = r.paths[8].ops[0].args;
    expect(x).toBeCloseTo(50, 9);
    expect(y).toBeCloseTo(200 + 30, 9);
  });
});

describe('a SpectrumCanvas frame', () => {
  const W = 1000;
  const H = 100;

  function frame(isPlaying: boolean, data: Uint8Array | null, style: unknown, time = 0) {
    const r = recordingContext();
    const readData = vi.fn(() => data);
    drawSpectrumFrame(asCtx(r), W, H, isPlaying, readData, style, time);
    return { r, readData };
  }

  it('clears, then draws the faint 1 px idle line without asking for data while stopped', () => {
    const { r, readData } = frame(false, filled(128, 255), 'bars');
    expect(r.log[0]).toEqual({ op: 'clearRect', args: [0, 0, W, H] });
    const line = idleLine(r);
    expect(line.ops).toEqual([
      { op: 'moveTo', args: [0, H / 2] },
      { op: 'lineTo', args: [W, H / 2] },
    ]);
    expect(line).toMatchObject({ strokeStyle: 'rgba(196, 94, 26, 0.15)', lineWidth: 1 });
    expect(readData).not.toHaveBeenCalled();
  });

  it.each([0, 785.398, 2356.19, 1e12 + 123, 1_734_000_000_000])(
    'playing without data at t=%d draws the 2 px waiting line with opacity 0.4..0.7',
    (time) => {
      const { r, readData } = frame(true, null, 'bars', time);
      expect(readData).toHaveBeenCalled();
      const line = idleLine(r);
      expect(line.ops).toEqual([
        { op: 'moveTo', args: [0, H / 2] },
        { op: 'lineTo', args: [W, H / 2] },
      ]);
      expect(line.lineWidth).toBe(2);
      const m = /^rgba\(196, 94, 26, ([\d.e-]+)\)$/.exec(String(line.strokeStyle));
      expect(m).not.toBeNull();
      const alpha = Number(m![1]);
      expect(alpha).toBeGreaterThanOrEqual(0.4);
      expect(alpha).toBeLessThanOrEqual(0.7);
      expect(alpha).toBeCloseTo(0.4 + 0.3 * (Math.sin(time / 500) * 0.5 + 0.5), 9);
    },
  );

  it.each([
    { t: (500 * Math.PI) / 2, alpha: 0.7 },
    { t: (500 * 3 * Math.PI) / 2, alpha: 0.4 },
    { t: 0, alpha: 0.55 },
  ])('waiting line peaks and troughs: t=$t → $alpha', ({ t, alpha }) => {
    expect(waitingLineAlpha(t)).toBeCloseTo(alpha, 9);
  });

  it.each(['bars', 'waveform', 'spiral', '', undefined, null])('style %j draws the bars', (style) => {
    const data = Uint8Array.from({ length: 128 }, (_, i) => i * 2);
    const reference = recordingContext();
    drawBars(asCtx(reference), W, H, data);
    const { r } = frame(true, data, style);
    const drawn = (rec: Recorder) => rec.paths.map((p) => [p.ops, p.paintedFrom, (p.fillStyle as Gradient).stops]);
    expect(drawn(r)).toEqual(drawn(reference));
  });

  it.each([
    { style: 'smooth', shape: ['stroke'] },
    { style: 'circles', shape: Array(32).fill('fill') },
  ])('style $style has its own drawing', ({ style, shape }) => {
    const { r } = frame(true, filled(128, 100), style);
    expect(r.paths.map((p) => p.end)).toEqual(shape);
    expect(r.gradients).toHaveLength(0);
  });

  it('draws zero-height bars for a silent spectrum', () => {
    const { r } = frame(true, filled(128, 0), 'bars');
    expect(r.paths).toHaveLength(128);
    expect(r.paths.every((p) => p.ops[0].args[1] === H)).toBe(true);
  });
});

describe('a MiniSpectrum frame', () => {
  const W = 148;
  const H = 26;

  it.each([
    { name: 'stopped', playing: false, data: filled(128, 200) },
    { name: 'no spectrum', playing: true, data: null },
    { name: 'all-zero spectrum', playing: true, data: filled(128, 0) },
    { name: 'empty spectrum', playing: true, data: new Uint8Array(0) },
  ])('$name: the 1 px idle line', ({ playing, data }) => {
    const r = recordingContext();
    drawMiniFrame(asCtx(r), W, H, playing, data);
    expect(r.log[0]).toEqual({ op: 'clearRect', args: [0, 0, W, H] });
    const line = idleLine(r);
    expect(line.ops).toEqual([
      { op: 'moveTo', args: [0, H / 2] },
      { op: 'lineTo', args: [W, H / 2] },
    ]);
    expect(line).toMatchObject({ strokeStyle: 'rgba(196,94,26,0.25)', lineWidth: 1 });
  });

  it('gives quiet bins a 1 px bar and loud ones full height, 0.5 px wide with 1 px corners', () => {
    const data = filled(128, 0);
    data[1] = 255;
    data[2] = 2; // 2/255 × 26 is below a pixel
    const r = recordingContext();
    drawMiniFrame(asCtx(r), W, H, true, data);
    expect(r.paths).toHaveLength(128);
    const pitch = W / 128;
    const tops = [H - 1, 0, H - 1, H - 1];
    tops.forEach((top, i) => {
      expectOps(r.paths[i].ops, [...expectedBar(i * pitch, top, 0.5, H, 1), { op: 'closePath', args: [] }]);
      expectBarPaint(r.paths[i], top, H);
    });
  });

  it.each([
    { bin: 0, top: 'hsla(0, 100%, 65%, 0.9)', bottom: 'hsla(25, 100%, 40%, 0.5)' },
    { bin: 64, top: 'hsla(27.5, 100%, 65%, 0.9)', bottom: 'hsla(52.5, 100%, 40%, 0.5)' },
  ])('bin $bin runs from $top to $bottom', ({ bin, top, bottom }) => {
    const r = recordingContext();
    drawMiniFrame(asCtx(r), W, H, true, filled(128, 200));
    expectBarPaint(r.paths[bin], H - (200 / 255) * H, H, [
      [0, top],
      [1, bottom],
    ]);
  });
});

// ---------------------------------------------------------------- components

type Prefs = Pick<PreferencesState, 'visualizerStyle'>;

const makeEngine = fakeEngine;

function makePrefs(visualizerStyle: string) {
  return createStore<Prefs>()(() => ({ visualizerStyle })) as unknown as StoreApi<PreferencesState>;
}

const contexts = new Map<HTMLCanvasElement, Recorder>();
const frames = new Map<number, FrameRequestCallback>();
let nextFrame = 1;

/** Run every animation-frame callback that is pending now. */
function runFrame() {
  const due = [...frames.values()];
  frames.clear();
  due.forEach((cb) => cb(0));
}

function recorderOf(canvas: Element | null): Recorder {
  const r = contexts.get(canvas as HTMLCanvasElement);
  if (!r) throw new Error('no context for canvas');
  return r;
}

function freshRecorder(canvas: Element | null) {
  const r = recorderOf(canvas);
  r.log.length = 0;
  r.paths.length = 0;
  r.gradients.length = 0;
  return r;
}

beforeEach(() => {
  contexts.clear();
  frames.clear();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    let r = contexts.get(this);
    if (!r) contexts.set(this, (r = recordingContext()));
    return r as never;
  });
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
    const id = nextFrame++;
    frames.set(id, cb);
    return id;
  });
  vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id));
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('SpectrumCanvas', () => {
  it.each([
    { props: {}, width: '1000', height: '200' },
    { props: { width: 180, height: 36 }, width: '180', height: '36' },
  ])('has a $width×$height drawing buffer', ({ props, width, height }) => {
    const { container } = render(<SpectrumCanvas {...props} isPlaying={false} engine={makeEngine()} preferences={makePrefs('bars')} />);
    const canvas = container.querySelector('canvas')!;
    expect(canvas.getAttribute('width')).toBe(width);
    expect(canvas.getAttribute('height')).toBe(height);
    expect(canvas.getAttribute('style')).toBeNull();
  });

  it('keeps drawing the idle line every frame while stopped, without reading the spectrum', () => {
    const engine = makeEngine();
    const { container } = render(
      <SpectrumCanvas width={180} height={36} isPlaying={false} engine={engine} preferences={makePrefs('bars')} />,
    );
    for (let i = 0; i < 2; i++) {
      const r = freshRecorder(container.querySelector('canvas'));
      runFrame();
      expect(idleLine(r).strokeStyle).toBe('rgba(196, 94, 26, 0.15)');
    }
    expect(engine.getState().getFrequencyData).not.toHaveBeenCalled();
  });

  it('restarts its loop when playback starts and when the style changes, reading the spectrum each frame', () => {
    const data = filled(128, 255);
    const engine = makeEngine({ getFrequencyData: vi.fn(() => data) });
    const preferences = makePrefs('waveform');
    const { container, rerender } = render(
      <SpectrumCanvas width={1000} height={100} isPlaying={false} engine={engine} preferences={preferences} />,
    );
    const canvas = container.querySelector('canvas');

    rerender(<SpectrumCanvas width={1000} height={100} isPlaying={true} engine={engine} preferences={preferences} />);
    expect(frames.size).toBe(1);
    let r = freshRecorder(canvas);
    runFrame();
    expect(engine.getState().getFrequencyData).toHaveBeenCalled();
    expect(r.paths).toHaveLength(128);
    expect(r.paths[0].ops[0]).toEqual({ op: 'moveTo', args: [2, 0] });

    act(() => preferences.setState({ visualizerStyle: 'circles' }));
    expect(frames.size).toBe(1);
    r = freshRecorder(canvas);
    runFrame();
    expect(r.paths).toHaveLength(32);
    expect(r.paths[0].ops[0].op).toBe('arc');
  });

  it('copies each frame into its mirror canvas instead of drawing it there again', () => {
    const engine = makeEngine({ getFrequencyData: vi.fn(() => filled(128, 255)) });
    function Pair() {
      const mirror = useRef<HTMLCanvasElement>(null);
      return (
        <>
          <SpectrumCanvas width={180} height={36} isPlaying={true} engine={engine} preferences={makePrefs('bars')} copyTo={mirror} />
          <canvas ref={mirror} class="mirror" width={180} height={36} />
        </>
      );
    }
    const { container } = render(<Pair />);
    const [source, copy] = [container.querySelector('.spectrum-canvas'), container.querySelector('.mirror')];
    expect(frames.size).toBe(1); // one loop for both
    const [drawn, copied] = [freshRecorder(source), freshRecorder(copy)];
    runFrame();
    expect(drawn.paths).toHaveLength(128);
    expect(copied.paths).toHaveLength(0);
    expect(copied.log).toEqual([
      { op: 'clearRect', args: [0, 0, 180, 36] },
      { op: 'drawImage', args: [0, 0] },
    ]);
    expect(copied.copied).toEqual([source]);
    expect(engine.getState().getFrequencyData).toHaveBeenCalledTimes(1);
  });

  it('stops asking for frames once destroyed', () => {
    const { unmount } = render(<SpectrumCanvas isPlaying={true} engine={makeEngine()} preferences={makePrefs('bars')} />);
    expect(frames.size).toBe(1);
    unmount();
    expect(frames.size).toBe(0);
  });
});

describe('half rate in the light mode', () => {
  afterEach(() => {
    setMotionChoice('system');
    setPowerSaver(false);
  });

  /** Runs the pending frames stamped `time`, as the browser does once per display frame. */
  function runFrameAt(time: number) {
    const due = [...frames.values()];
    frames.clear();
    due.forEach((cb) => cb(time));
  }

  it('every canvas draws on the same every other frame, the mini strip too, and all again at full rate after it', () => {
    const data = filled(128, 200);
    const engine = makeEngine({ getFrequencyData: vi.fn(() => data), isPlaying: true, frequencyData: data });
    const { container } = render(
      <div>
        <SpectrumCanvas width={180} height={36} isPlaying={true} engine={engine} preferences={makePrefs('bars')} />
        <SpectrumCanvas width={1000} height={100} isPlaying={true} engine={engine} preferences={makePrefs('bars')} />
        <MiniSpectrum engine={engine} />
      </div>,
    );
    const canvases = [...container.querySelectorAll('canvas')];
    const drawn = () => canvases.map((c) => recorderOf(c).log.length > 0);
    const clear = () => canvases.forEach((c) => freshRecorder(c));

    setPowerSaver(true);
    const pattern: boolean[][] = [];
    for (let i = 1; i <= 4; i++) {
      clear();
      runFrameAt(i * 16.7);
      pattern.push(drawn());
    }
    // Each frame: all three draw, or none does; two frames of four draw.
    expect(pattern.map((row) => new Set(row).size)).toEqual([1, 1, 1, 1]);
    expect(pattern.filter((row) => row[0])).toHaveLength(2);
    expect(pattern[0][0]).not.toBe(pattern[1][0]);

    setPowerSaver(false);
    for (let i = 5; i <= 6; i++) {
      clear();
      runFrameAt(i * 16.7);
      expect(drawn()).toEqual([true, true, true]);
    }
  });
});

describe('MiniSpectrum', () => {
  it('has a 148×26 buffer and follows the engine fields each frame without redrawing the view', () => {
    const engine = makeEngine();
    const { container } = render(<MiniSpectrum engine={engine} />);
    const canvas = container.querySelector('canvas')!;
    expect([canvas.getAttribute('width'), canvas.getAttribute('height')]).toEqual(['148', '26']);

    let r = freshRecorder(canvas);
    runFrame();
    expect(idleLine(r).strokeStyle).toBe('rgba(196,94,26,0.25)');

    // Written from outside, as the window synchronisation does; no re-render needed.
    engine.setState({ isPlaying: true, frequencyData: filled(128, 255) });
    r = freshRecorder(canvas);
    runFrame();
    expect(r.paths).toHaveLength(128);
    expect(r.paths[5].ops[0].args[1]).toBe(0);

    engine.setState({ isPlaying: false });
    r = freshRecorder(canvas);
    runFrame();
    expect(idleLine(r).ops).toHaveLength(2);
  });

  it('stops asking for frames once destroyed', () => {
    const { unmount } = render(<MiniSpectrum engine={makeEngine()} />);
    expect(frames.size).toBe(1);
    unmount();
    expect(frames.size).toBe(0);
  });
});

describe('drawing only while somebody can see it', () => {
  // Covered entirely by other windows (the host says so) or hidden, the page
  // asks for no frames; shown again, it draws at once.
  const views = [
    { name: 'SpectrumCanvas', view: () => <SpectrumCanvas isPlaying={false} engine={makeEngine()} preferences={makePrefs('bars')} /> },
    { name: 'MiniSpectrum', view: () => <MiniSpectrum engine={makeEngine()} /> },
  ];
  const setDocument = (state: 'visible' | 'hidden') => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
    document.dispatchEvent(new Event('visibilitychange'));
  };
  const ways = [
    { way: 'covered', hide: () => setWindowCovered(true), show: () => setWindowCovered(false) },
    { way: 'hidden', hide: () => setDocument('hidden'), show: () => setDocument('visible') },
  ];

  afterEach(() => {
    setWindowCovered(false);
    delete (document as { visibilityState?: unknown }).visibilityState;
  });

  it.each(views.flatMap((v) => ways.map((w) => ({ ...v, ...w }))))(
    '$name stops while $way and draws again once shown',
    ({ view, hide, show }) => {
      const { container, unmount } = render(view());
      expect(frames.size).toBe(1);
      hide();
      expect(frames.size).toBe(0);
      hide();
      expect(frames.size).toBe(0);
      show();
      expect(frames.size).toBe(1);
      const r = freshRecorder(container.querySelector('canvas'));
      runFrame();
      expect(r.paths.length).toBeGreaterThan(0);
      expect(frames.size).toBe(1);
      unmount();
      expect(frames.size).toBe(0);
      show();
      expect(frames.size).toBe(0);
    },
  );

  it('a view made while covered waits for the cover to go', () => {
    setWindowCovered(true);
    render(<MiniSpectrum engine={makeEngine()} />);
    expect(frames.size).toBe(0);
    setWindowCovered(false);
    expect(frames.size).toBe(1);
  });
});

describe('where the host draws the spectra over the view', () => {
  let sent: Array<Record<string, unknown>>;
  let answer: () => Promise<string>;
  let coveredBy: Element | null;

  beforeEach(() => {
    sent = [];
    answer = () => Promise.resolve('null');
    coveredBy = null;
    resetSpectrumPlaceForTests();
    window.__SUNAVELLA_SPECTRA__ = { native: true };
    window.__sunavellaPost = vi.fn((text: string) => {
      const message = JSON.parse(text);
      if (message.cmd === 'spectrum_place') sent.push(JSON.parse(message.args.json));
      return answer();
    });
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({
      left: 10,
      top: 20,
      width: 180,
      height: 36,
      right: 190,
      bottom: 56,
      x: 10,
      y: 20,
      toJSON: () => ({}),
    } as DOMRect);
    // What lies at a point: the canvas itself unless something covers it.
    document.elementFromPoint = (() => coveredBy) as typeof document.elementFromPoint;
  });

  afterEach(() => {
    delete window.__SUNAVELLA_SPECTRA__;
    delete window.__sunavellaPost;
    resetSpectrumPlaceForTests();
  });

  const last = () => sent[sent.length - 1];

  it('tells the host where the canvas and its mirror are and draws neither itself', () => {
    const engine = makeEngine({ getFrequencyData: vi.fn(() => filled(128, 255)) });
    function Pair() {
      const mirror = useRef<HTMLCanvasElement>(null);
      return (
        <>
          <SpectrumCanvas width={180} height={36} isPlaying={true} engine={engine} preferences={makePrefs('smooth')} copyTo={mirror} />
          <canvas ref={mirror} class="mirror" width={180} height={36} />
        </>
      );
    }
    render(<Pair />);
    expect(sent).toHaveLength(2);
    expect(sent[0]).toMatchObject({
      window: 'main',
      kind: 'canvas',
      x: 10,
      y: 20,
      width: 180,
      height: 36,
      clip: { x: 10, y: 20, width: 180, height: 36 },
      style: 'smooth',
      mirrored: false,
      playing: true,
      visible: true,
    });
    expect(sent[1]).toMatchObject({ mirrored: true, visible: true });
    expect(sent[0].id).not.toBe(sent[1].id);
    expect(frames.size).toBe(0); // no drawing loop at all
    expect(engine.getState().getFrequencyData).not.toHaveBeenCalled();
    expect(pageDrawsSpectra()).toBe(false);
  });

  it('tells a change of style or playing once, and nothing when nothing changed', () => {
    const preferences = makePrefs('bars');
    const engine = makeEngine();
    const { rerender } = render(<SpectrumCanvas width={180} height={36} isPlaying={false} engine={engine} preferences={preferences} />);
    expect(last()).toMatchObject({ playing: false, style: 'bars' });
    rerender(<SpectrumCanvas width={180} height={36} isPlaying={true} engine={engine} preferences={preferences} />);
    expect(last()).toMatchObject({ playing: true });
    act(() => preferences.setState({ visualizerStyle: 'circles' }));
    expect(last()).toMatchObject({ style: 'circles' });
    const count = sent.length;
    window.dispatchEvent(new Event('resize'));
    runFrame();
    expect(sent).toHaveLength(count);
  });

  it('draws itself again under whatever covers it, and leaves it to the host once uncovered', async () => {
    const engine = makeEngine({ getFrequencyData: vi.fn(() => filled(128, 255)) });
    const { container } = render(
      <SpectrumCanvas width={180} height={36} isPlaying={true} engine={engine} preferences={makePrefs('bars')} />,
    );
    const canvas = container.querySelector('canvas');
    // The document's change is seen after the current task, looked at on the next frame.
    const settle = async () => {
      await act(async () => {
        await Promise.resolve();
        runFrame();
      });
    };
    const dialog = document.createElement('div');
    coveredBy = dialog;
    document.body.append(dialog);
    await settle();
    expect(last()).toMatchObject({ visible: false });
    expect(pageDrawsSpectra()).toBe(true);
    const r = freshRecorder(canvas);
    runFrame();
    expect(r.paths).toHaveLength(128);

    coveredBy = null;
    dialog.remove();
    await settle();
    expect(last()).toMatchObject({ visible: true });
    expect(frames.size).toBe(0);
    expect(pageDrawsSpectra()).toBe(false);
  });

  it('takes the host drawing away when the canvas goes', () => {
    const { unmount } = render(
      <SpectrumCanvas width={180} height={36} isPlaying={true} engine={makeEngine()} preferences={makePrefs('bars')} />,
    );
    unmount();
    expect(last()).toMatchObject({ visible: false });
    expect(pageDrawsSpectra()).toBe(false);
  });

  it('draws every spectrum itself once the host refuses', async () => {
    answer = () => Promise.reject(new Error('the host draws no spectrum here'));
    const { container } = render(
      <SpectrumCanvas
        width={180}
        height={36}
        isPlaying={true}
        engine={makeEngine({ getFrequencyData: vi.fn(() => filled(128, 9)) })}
        preferences={makePrefs('bars')}
      />,
    );
    await act(async () => {
      await Promise.resolve();
      await Promise.resolve();
    });
    expect(frames.size).toBe(1);
    const r = freshRecorder(container.querySelector('canvas'));
    runFrame();
    expect(r.paths).toHaveLength(128);
  });

  it('places the mini strip and follows whether the engine plays', () => {
    const engine = makeEngine();
    render(<MiniSpectrum engine={engine} />);
    expect(last()).toMatchObject({ kind: 'mini', playing: false, visible: true });
    expect(frames.size).toBe(0);
    act(() => engine.setState({ isPlaying: true }));
    expect(last()).toMatchObject({ kind: 'mini', playing: true });
  });
});
