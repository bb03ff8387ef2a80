// Per-frame drawing of the spectrum visualizers. Everything here is a plain
// function of (context, width, height, data, time) so it can run against any
// object shaped like a Canvas 2D context. The spectrum array is read in place;
// the only objects made per frame are the gradients the bars need.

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
export function drawCentreLine(
  ctx: SpectrumContext,
  W: number,
  H: number,
  colour: string,
  lineWidth: number,
): void {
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

/** Bars from red (left) to yellow (right), each lighter at its top. */
// The bars' colour stops depend only on the bin count: built once per count,
// so a frame allocates nothing but its gradients.
const barColourCache = new Map<number, Array<[string, string]>>();
function barColours(n: number): Array<[string, string]> {
  let colours = barColourCache.get(n);
  if (!colours) {
    colours = Array.from({ length: n }, (_, i) => {
      const hue = (i / n) * 60;
      return [`hsl(${hue}, 100%, 60%)`, `hsl(${hue + 30}, 100%, 45%)`] as [string, string];
    });
    barColourCache.set(n, colours);
  }
  return colours;
}

export function drawBars(ctx: SpectrumContext, W: number, H: number, data: SpectrumData): void {
  const n = data.length;
  const w = W / n;
  const b = Math.max(0.5, w - 1);
  const colours = barColours(n);
  for (let i = 0; i < n; i++) {
    const h = (data[i] / 255) * H;
    const top = H - h;
    const x = i * w;
    const gradient = ctx.createLinearGradient(0, top, 0, H);
    gradient.addColorStop(0, colours[i][0]);
    gradient.addColorStop(1, colours[i][1]);
    ctx.fillStyle = gradient;
    barPath(ctx, x, top, b, H, 2);
    ctx.fill();
  }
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

/** One frame of MiniSpectrum: bars with a 1 px floor, or the idle line. */
export function drawMiniFrame(
  ctx: SpectrumContext,
  W: number,
  H: number,
  isPlaying: boolean,
  data: SpectrumData | null | undefined,
): void {
  ctx.clearRect(0, 0, W, H);
  if (!isPlaying || !data || isSilent(data)) {
    drawCentreLine(ctx, W, H, MINI_IDLE_LINE_COLOUR, 1);
    return;
  }
  const n = data.length;
  const w = W / n;
  const b = Math.max(0.5, w - 1);
  for (let i = 0; i < n; i++) {
    const v = data[i] / 255;
    const h = Math.max(1, v * H);
    const top = H - h;
    const x = i * w;
    const hue = (i / n) * 55;
    const gradient = ctx.createLinearGradient(0, top, 0, H);
    gradient.addColorStop(0, `hsla(${hue}, 100%, 65%, 0.9)`);
    gradient.addColorStop(1, `hsla(${hue + 25}, 100%, 40%, 0.5)`);
    ctx.fillStyle = gradient;
    barPath(ctx, x, top, b, H, 1);
    ctx.closePath();
    ctx.fill();
  }
}
