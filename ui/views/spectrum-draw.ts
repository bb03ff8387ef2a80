// Per-frame drawing of the spectrum visualizers. Everything here is a plain
// function of (context, width, height, data, time) so it can run against any
// object shaped like a Canvas 2D context. The spectrum array is read in place
// and the bars' gradients are made once per canvas, so a frame of bars makes
// no objects.

/** The part of the Canvas 2D context the visualizers use. */
export type SpectrumContext = Pick<
  CanvasRenderingContext2D,
  | 'clearRect'
  | 'beginPath'
  | 'closePath'
  | 'moveTo'
  | 'lineTo'
  | 'arcTo'
  | 'arc'
  | 'fill'
  | 'stroke'
  | 'createLinearGradient'
  | 'setTransform'
  | 'fillStyle'
  | 'strokeStyle'
  | 'lineWidth'
  | 'lineCap'
  | 'lineJoin'
>;

/** Spectrum magnitudes 0..255 in bin order (normally a 128-entry Uint8Array). */
export type SpectrumData = ArrayLike<number>;

export type VisualizerStyle = 'bars' | 'smooth' | 'circles';

export const IDLE_LINE_COLOUR = 'rgba(196, 94, 26, 0.15)';
export const MINI_IDLE_LINE_COLOUR = 'rgba(196,94,26,0.25)';
export const SMOOTH_STROKE_COLOUR = 'rgba(212, 168, 83, 0.8)';

const TWO_PI = Math.PI * 2;

/** "smooth" and "circles" have drawings of their own; anything else ("waveform" too) is bars. */
export function resolveVisualizerStyle(style: unknown): VisualizerStyle {
  return style === 'smooth' || style === 'circles' ? style : 'bars';
}

/** Horizontal line across the middle of the canvas. */
export function drawCentreLine(ctx: SpectrumContext, W: number, H: number, colour: string, lineWidth: number): void {
  ctx.strokeStyle = colour;
  ctx.lineWidth = lineWidth;
  ctx.beginPath();
  ctx.moveTo(0, H / 2);
  ctx.lineTo(W, H / 2);
  ctx.stroke();
}

/** Opacity of the waiting line at time t (ms since the epoch): 0.4 to 0.7. */
export function waitingLineAlpha(time: number): number {
  const v = Math.sin(time / 500) * 0.5 + 0.5;
  return 0.4 + 0.3 * v;
}

/** The pulsing 2 px line shown while playing but before any spectrum exists. */
export function drawWaitingLine(ctx: SpectrumContext, W: number, H: number, time: number): void {
  drawCentreLine(ctx, W, H, `rgba(196, 94, 26, ${waitingLineAlpha(time)})`, 2);
}

// A bar standing on the bottom edge with rounded top corners of radius r.
function barPath(ctx: SpectrumContext, x: number, top: number, b: number, H: number, r: number): void {
  ctx.beginPath();
  ctx.moveTo(x + r, top);
  ctx.lineTo(x + b - r, top);
  ctx.arcTo(x + b, top, x + b, top + r, r);
  ctx.lineTo(x + b, H);
  ctx.lineTo(x, H);
  ctx.lineTo(x, top + r);
  ctx.arcTo(x, top, x + r, top, r);
}

// Every bar is filled with its bin's gradient running from the bar's top down
// to the bottom edge. Rather than building that gradient for every bar of every
// frame, each bin has one gradient from y = 0 to y = 1, made once per context
// and bin count, and the fill stretches it onto the bar: a canvas builds the
// path in the transform current while it is built, but paints the fill style
// in the transform current when filling. The contexts here are never
// transformed otherwise, so the identity is put back after each fill.
type BinColours = (bin: number, bins: number) => readonly [string, string];
const unitGradients = new WeakMap<SpectrumContext, Map<BinColours, CanvasGradient[]>>();

function binGradients(ctx: SpectrumContext, n: number, colours: BinColours): CanvasGradient[] {
  let byColours = unitGradients.get(ctx);
  if (!byColours) unitGradients.set(ctx, (byColours = new Map()));
  let gradients = byColours.get(colours);
  if (!gradients || gradients.length !== n) {
    gradients = Array.from({ length: n }, (_, i) => {
      const [top, bottom] = colours(i, n);
      const gradient = ctx.createLinearGradient(0, 0, 0, 1);
      gradient.addColorStop(0, top);
      gradient.addColorStop(1, bottom);
      return gradient;
    });
    byColours.set(colours, gradients);
  }
  return gradients;
}

// Bars standing on the bottom edge, `floor` px high at least, with rounded
// top corners of radius r and closed paths when asked.
function drawGradientBars(
  ctx: SpectrumContext,
  W: number,
  H: number,
  data: SpectrumData,
  colours: BinColours,
  r: number,
  floor: number,
  close: boolean,
): void {
  const n = data.length;
  const w = W / n;
  const b = Math.max(0.5, w - 1);
  const gradients = binGradients(ctx, n, colours);
  for (let i = 0; i < n; i++) {
    const h = Math.max(floor, (data[i] / 255) * H);
    const top = H - h;
    barPath(ctx, i * w, top, b, H, r);
    if (close) ctx.closePath();
    ctx.fillStyle = gradients[i];
    ctx.setTransform(1, 0, 0, h, 0, top);
    ctx.fill();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
  }
}

/** Bars from red (left) to yellow (right), each lighter at its top. */
export const barColours: BinColours = (i, n) => {
  const hue = (i / n) * 60;
  return [`hsl(${hue}, 100%, 60%)`, `hsl(${hue + 30}, 100%, 45%)`];
};

export function drawBars(ctx: SpectrumContext, W: number, H: number, data: SpectrumData): void {
  drawGradientBars(ctx, W, H, data, barColours, 2, 0, false);
}

/** A polyline through up to 64 evenly sampled bins, from and back to the bottom edge. */
export function drawSmooth(ctx: SpectrumContext, W: number, H: number, data: SpectrumData): void {
  const n = data.length;
  const k = Math.min(n, 64);
  const step = Math.floor(n / k);
  ctx.strokeStyle = SMOOTH_STROKE_COLOUR;
  ctx.lineWidth = 3;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  ctx.beginPath();
  ctx.moveTo(0, H);
  for (let j = 0; j < k; j++) {
    ctx.lineTo((j / k) * W, H - (data[j * step] / 255) * H);
  }
  ctx.lineTo(W, H);
  ctx.stroke();
}

/** Up to 32 coloured dots around the centre, pushed outwards by their bin's level. */
export function drawCircles(ctx: SpectrumContext, W: number, H: number, data: SpectrumData): void {
  const n = data.length;
  const cx = W / 2;
  const cy = H / 2;
  const radius = Math.min(cx, cy) * 0.6;
  const k = Math.min(n, 32);
  const step = Math.floor(n / k);
  for (let j = 0; j < k; j++) {
    const angle = (j / k) * TWO_PI;
    const v = data[j * step] / 255;
    const r = radius * v;
    ctx.fillStyle = `hsl(${(j / k) * 360}, 100%, 50%)`;
    ctx.beginPath();
    ctx.arc(cx + Math.cos(angle) * r, cy + Math.sin(angle) * r, 3 + 4 * v, 0, TWO_PI);
    ctx.fill();
  }
}

/**
 * One frame of SpectrumCanvas. `readData` (the engine's getFrequencyData) is
 * called only while playing.
 */
export function drawSpectrumFrame(
  ctx: SpectrumContext,
  W: number,
  H: number,
  isPlaying: boolean,
  readData: () => SpectrumData | null | undefined,
  style: unknown,
  time: number,
): void {
  ctx.clearRect(0, 0, W, H);
  if (!isPlaying) {
    drawCentreLine(ctx, W, H, IDLE_LINE_COLOUR, 1);
    return;
  }
  const data = readData();
  if (!data) {
    drawWaitingLine(ctx, W, H, time);
    return;
  }
  switch (resolveVisualizerStyle(style)) {
    case 'smooth':
      drawSmooth(ctx, W, H, data);
      break;
    case 'circles':
      drawCircles(ctx, W, H, data);
      break;
    default:
      drawBars(ctx, W, H, data);
  }
}

function isSilent(data: SpectrumData): boolean {
  for (let i = 0; i < data.length; i++) {
    if (data[i] !== 0) return false;
  }
  return true;
}

/** The mini player's bars: red to orange-yellow, translucent, fading downwards. */
export const miniBarColours: BinColours = (i, n) => {
  const hue = (i / n) * 55;
  return [`hsla(${hue}, 100%, 65%, 0.9)`, `hsla(${hue + 25}, 100%, 40%, 0.5)`];
};

/** One frame of MiniSpectrum: bars with a 1 px floor, or the idle line. */
export function drawMiniFrame(ctx: SpectrumContext, W: number, H: number, isPlaying: boolean, data: SpectrumData | null | undefined): void {
  ctx.clearRect(0, 0, W, H);
  if (!isPlaying || !data || isSilent(data)) {
    drawCentreLine(ctx, W, H, MINI_IDLE_LINE_COLOUR, 1);
    return;
  }
  drawGradientBars(ctx, W, H, data, miniBarColours, 1, 1, true);
}
