// The host's own player seen as a media element. The host plays the stream
// with GStreamer and reports what happens to it (stream-event); this object
// gives the radio engine the part of HTMLAudioElement it uses, so that the
// engine drives the host's player exactly as it drives the web view's
// element: set src, load(), play(), pause(), src = '' and volume, and it
// listens for playing, pause, waiting, canplay, progress, error and ended.
//
// Only the reports of the stream this object set count: each report names the
// address it was started with, and a report of another address, or one that
// arrives after the stream was stopped, is dropped.
import type { ElectronAPI } from './bridge';
import { isPageShown, onPageShownChange } from './page-shown';

/** The bridge operations the host's player needs. */
export type StreamBridge = Required<Pick<ElectronAPI, 'playStream' | 'stopStream' | 'setStreamVolume' | 'onStreamEvent'>> &
  Pick<ElectronAPI, 'offStreamEvents' | 'fadeStream'>;

/** The bridge, when the host offers its player and the bridge has every operation for it. */
export function streamBridgeOf(bridge: ElectronAPI | undefined): StreamBridge | null {
  if (!bridge || bridge.hostPlayer !== true) return null;
  const ops = ['playStream', 'stopStream', 'setStreamVolume', 'onStreamEvent'] as const;
  return ops.every((op) => typeof bridge[op] === 'function') ? (bridge as StreamBridge) : null;
}

/** The host's report of the stream, after parsing. */
export interface StreamReport {
  type: string;
  src: string;
  position: number;
  code?: number;
  message?: string;
}

function parseJson(payload: unknown): unknown {
  if (typeof payload !== 'string') return payload;
  try {
    return JSON.parse(payload);
  } catch {
    return undefined;
  }
}

/** A stream-event payload as a report, or null when it is none. */
export function parseStreamReport(payload: unknown): StreamReport | null {
  const value = parseJson(payload);
  if (value === null || typeof value !== 'object') return null;
  const { type, src, position, code, message } = value as Record<string, unknown>;
  if (typeof type !== 'string' || typeof src !== 'string') return null;
  return {
    type,
    src,
    position: typeof position === 'number' && Number.isFinite(position) && position >= 0 ? position : NaN,
    code: typeof code === 'number' && Number.isInteger(code) ? code : undefined,
    message: typeof message === 'string' ? message : undefined,
  };
}

/**
 * Copies a stream-spectrum payload (JSON text of a list of numbers) into
 * `data` in place. A payload that is not a list of `data.length` numbers
 * leaves `data` as it was. Answers whether it copied.
 */
export function fillSpectrumFrom(data: Uint8Array, payload: unknown): boolean {
  const values = parseJson(payload);
  if (!Array.isArray(values) || values.length !== data.length) return false;
  for (const v of values) if (typeof v !== 'number') return false;
  data.set(values as number[]);
  return true;
}

/**
 * Hands each of the host's spectrum messages (stream-spectrum) to `take`
 * while the page is shown, and listens for none while it is hidden or
 * covered: the host analyses only while some page listens. Returns the end.
 */
export function takeSpectrumWhileShown(bridge: ElectronAPI, take: (payload: string) => void): () => void {
  let listening = 0; // the current subscription's number; 0 while none
  let count = 0;
  const unlisten = (): void => {
    listening = 0;
    bridge.offStreamSpectrum?.();
  };
  const follow = (): void => {
    if (isPageShown() === (listening !== 0)) return;
    if (listening !== 0) {
      unlisten();
      return;
    }
    const mine = (listening = ++count);
    bridge.onStreamSpectrum?.((payload) => {
      if (mine === listening) take(payload);
    });
  };
  follow();
  const stopWatching = onPageShownChange(follow);
  return () => {
    stopWatching();
    if (listening !== 0) unlisten();
  };
}

// The media element's values the engine reads.
const NETWORK_EMPTY = 0;
const NETWORK_IDLE = 1;
const NETWORK_LOADING = 2;
const NETWORK_NO_SOURCE = 3;
const HAVE_NOTHING = 0;
const HAVE_CURRENT_DATA = 2;
const HAVE_ENOUGH_DATA = 4;
const MEDIA_ERR_NETWORK = 2;
const MEDIA_ERR_SRC_NOT_SUPPORTED = 4;

export interface HostMediaError {
  readonly code: number;
  readonly message: string;
}

/**
 * The host's player as a media element. Events: 'playing', 'waiting',
 * 'canplay', 'progress', 'error' and 'ended' as the host reports them for the
 * current stream, and 'pause' when the stream stops playing (pause(), a new
 * src, the end of the stream).
 */
export class HostAudio extends EventTarget {
  /** Accepted and ignored: the host fetches the stream only on play(). */
  preload = 'none';
  /** Accepted and ignored: the host fetches the stream itself. */
  crossOrigin: string | null = null;

  private readonly bridge: StreamBridge;
  private attribute: string | null = null;
  private level = 1;
  private isPaused = true;
  private hasEnded = false;
  private failure: HostMediaError | null = null;
  private position = 0;
  private network = NETWORK_EMPTY;
  private ready = HAVE_NOTHING;
  // Whether the host has been asked to play the current src and not to stop since.
  private streaming = false;
  // Numbers the starts, so that a late answer to an older stream_play is not taken for this one.
  private starts = 0;
  // Each subscription to the host's reports takes the reports only while it is the current one.
  private subscription = 0;
  private subscribed = false;

  constructor(bridge: StreamBridge) {
    super();
    this.bridge = bridge;
    this.listen();
  }

  get src(): string {
    return this.attribute ?? '';
  }

  /** A new address (or '') ends the stream playing now, as a new source does on the element. */
  set src(value: string) {
    this.reset();
    this.attribute = String(value);
    this.network = this.attribute === '' ? NETWORK_EMPTY : NETWORK_IDLE;
  }

  getAttribute(name: string): string | null {
    return name === 'src' ? this.attribute : null;
  }

  /** Ends the stream playing now; the next play() starts the src afresh. */
  load(): void {
    this.reset();
    if (this.attribute) this.network = NETWORK_IDLE;
  }

  /**
   * Asks the host to play the src on a fresh connection. Resolves once the
   * host has taken the start; rejects (NotSupportedError) when it cannot play
   * at all, or when there is no src.
   */
  play(): Promise<void> {
    const src = this.attribute;
    if (!src) return Promise.reject(new DOMException('No stream address is set', 'NotSupportedError'));
    // A stream that has ended is started afresh.
    if (this.hasEnded) this.endStream();
    this.isPaused = false;
    if (this.streaming) return Promise.resolve();
    this.listen();
    this.streaming = true;
    this.hasEnded = false;
    this.failure = null;
    this.position = 0;
    this.ready = HAVE_NOTHING;
    this.network = NETWORK_LOADING;
    const thisStart = ++this.starts;
    let answer: Promise<void>;
    try {
      answer = Promise.resolve(this.bridge.playStream(src));
    } catch (e) {
      answer = Promise.reject(e);
    }
    // After the start, so that the new stream plays at the level set here.
    this.bridge.setStreamVolume(this.level);
    return answer.then(
      () => {},
      (reason: unknown) => {
        if (thisStart === this.starts && this.streaming) {
          this.streaming = false;
          this.isPaused = true;
          this.network = NETWORK_IDLE;
        }
        const text = reason instanceof Error ? reason.message : String(reason);
        throw new DOMException("The host's player cannot play the stream: " + text, 'NotSupportedError');
      },
    );
  }

  /**
   * Ramps the host's fade gain (after the listener's volume) to `level`
   * over `seconds`; 0 seconds sets it at once. A new stream starts at 1.
   */
  fade(level: number, seconds: number): void {
    try {
      this.bridge.fadeStream?.(level, seconds);
    } catch {
      // the stream plays on unfaded
    }
  }

  /** Stops the stream and closes its connection; 'pause' follows as a task when it was playing. */
  pause(): void {
    this.endStream();
    this.setPaused();
  }

  get paused(): boolean {
    return this.isPaused;
  }

  get ended(): boolean {
    return this.hasEnded;
  }

  get error(): HostMediaError | null {
    return this.failure;
  }

  /** Seconds of the current stream heard, as the host last reported. */
  get currentTime(): number {
    return this.position;
  }

  set currentTime(_: number) {
    // a live stream cannot seek
  }

  /** NaN without a stream; infinite while a live stream is set; what was heard once it has ended. */
  get duration(): number {
    if (!this.attribute) return NaN;
    return this.hasEnded ? this.position : Infinity;
  }

  get networkState(): number {
    return this.network;
  }

  get readyState(): number {
    return this.ready;
  }

  get volume(): number {
    return this.level;
  }

  /** The level heard, 0 to 1; outside that it throws, as the element does. */
  set volume(value: number) {
    const level = Number(value);
    if (!(level >= 0 && level <= 1)) throw new DOMException(`The volume ${value} is outside 0..1`, 'IndexSizeError');
    this.level = level;
    this.bridge.setStreamVolume(level);
  }

  /** Stops the stream and stops listening for the host's reports, until the next play(). */
  release(): void {
    this.pause();
    if (!this.subscribed) return;
    this.subscribed = false;
    this.subscription++;
    this.bridge.offStreamEvents?.();
  }

  private listen(): void {
    if (this.subscribed) return;
    this.subscribed = true;
    const mine = ++this.subscription;
    this.bridge.onStreamEvent((payload) => {
      if (mine === this.subscription) this.take(payload);
    });
  }

  private endStream(): void {
    if (!this.streaming) return;
    this.streaming = false;
    this.starts++;
    if (this.network === NETWORK_LOADING) this.network = NETWORK_IDLE;
    this.bridge.stopStream();
  }

  private setPaused(): void {
    if (this.isPaused) return;
    this.isPaused = true;
    setTimeout(() => this.dispatchEvent(new Event('pause')), 0);
  }

  private reset(): void {
    this.endStream();
    this.setPaused();
    this.hasEnded = false;
    this.failure = null;
    this.position = 0;
    this.ready = HAVE_NOTHING;
  }

  private take(payload: unknown): void {
    const report = parseStreamReport(payload);
    if (!report || !this.streaming || report.src !== this.attribute) return;
    if (!Number.isNaN(report.position)) this.position = report.position;
    switch (report.type) {
      case 'playing':
        this.ready = HAVE_ENOUGH_DATA;
        this.fire('playing');
        break;
      case 'waiting':
        this.ready = HAVE_CURRENT_DATA;
        this.fire('waiting');
        break;
      case 'canplay':
        this.ready = HAVE_ENOUGH_DATA;
        this.fire('canplay');
        break;
      case 'progress':
        this.fire('progress');
        break;
      case 'error': {
        const code = report.code !== undefined && report.code >= 1 && report.code <= 4 ? report.code : MEDIA_ERR_NETWORK;
        this.failure = { code, message: report.message ?? '' };
        this.network = code === MEDIA_ERR_SRC_NOT_SUPPORTED ? NETWORK_NO_SOURCE : NETWORK_IDLE;
        this.fire('error');
        break;
      }
      case 'ended':
        // As the element does at the end of its media: paused, then "pause", then "ended".
        this.hasEnded = true;
        this.network = NETWORK_IDLE;
        if (!this.isPaused) {
          this.isPaused = true;
          this.fire('pause');
        }
        this.fire('ended');
        break;
      default:
        // the host sends no other kind; a newer host's are not for this one
        break;
    }
  }

  private fire(type: string): void {
    this.dispatchEvent(new Event(type));
  }
}
