// The web view's media element as the player: the fallback where the host
// cannot play (SUNAVELLA_PLAYER=web, no GStreamer) and what the browser tests
// drive. The element dies with its document, so a stream that was wanted is
// remembered in the session's storage for the next document of this tab to
// start afresh.
//
// The element tells little of a live stream, so this player watches it
// itself, with one timer re-armed as the element reports: no new audio
// (currentTime not moving while it plays) for STALLED_AFTER_MS is a stall,
// for STALL_FAIL_MS a failure; a start that sounds not within
// START_TIMEOUT_MS has failed.
import {
  START_TIMEOUT_MS,
  STALLED_AFTER_MS,
  STALL_FAIL_MS,
  type Failure,
  type Player,
  type PlayerEvent,
  type RunningStream,
  type StartId,
} from './player';
import { nextStartId } from './start-id';

/** Where the stream this tab wants is remembered across its documents. */
export const STREAM_SESSION_KEY = 'sunavella_stream';

type AudioContextCtor = new () => AudioContext;

function audioContextConstructor(): AudioContextCtor | undefined {
  const scope = globalThis as { AudioContext?: AudioContextCtor; webkitAudioContext?: AudioContextCtor };
  return scope.AudioContext ?? scope.webkitAudioContext;
}

function sessionStore(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

export interface WebPlayerOptions {
  /** The element to play with; a new audio element by default. */
  element?: HTMLAudioElement;
  /** Makes the Web Audio context; the platform's by default. Throwing means no Web Audio. */
  createContext?: () => AudioContext;
  /** The session's storage; sessionStorage by default (null: none). */
  storage?: () => Storage | null;
  /** A monotonic clock in milliseconds; performance.now() by default. */
  now?: () => number;
}

// One start as the element plays it.
interface Start {
  readonly id: StartId;
  readonly url: string;
  /** Failed or stopped: nothing more of it is reported. */
  over: boolean;
  /** The server closed the stream (reported once). */
  ended: boolean;
  /** Sound has come out at least once. */
  sounded: boolean;
  /** A stall has been reported and no audio came since. */
  stalled: boolean;
  /** The element's currentTime when it last moved. */
  lastTime: number;
  /** When audio last came (the clock of `now`). */
  advancedAt: number;
  /** The element's duration as last seen. */
  duration: number;
}

// The fade gain's ramp, in the clock of `now`: from `from` at `at` to `to` `seconds` later.
interface Ramp {
  from: number;
  to: number;
  at: number;
  seconds: number;
}

const ELEMENT_EVENTS = ['loadstart', 'playing', 'waiting', 'pause', 'timeupdate', 'durationchange', 'ended', 'error'] as const;

const MEDIA_ERR_NETWORK = 2;
const MEDIA_ERR_DECODE = 3;
const MEDIA_ERR_SRC_NOT_SUPPORTED = 4;

/** The element's error as a failure. */
export function failureOfMediaError(error: { code: number; message?: string } | null): Failure {
  const message = error?.message ?? '';
  switch (error?.code) {
    case MEDIA_ERR_NETWORK:
      return { reason: 'network', transient: true, message };
    case MEDIA_ERR_DECODE:
      return { reason: 'no-decoder', transient: false, message };
    case MEDIA_ERR_SRC_NOT_SUPPORTED:
      return { reason: 'not-audio', transient: false, message };
    default:
      return { reason: 'other', transient: true, message };
  }
}

/** A rejected play() as a failure. */
export function failureOfPlayRejection(reason: unknown): Failure {
  const fields = reason !== null && typeof reason === 'object' ? (reason as { name?: unknown; message?: unknown }) : {};
  const name = typeof fields.name === 'string' ? fields.name : '';
  const message = typeof fields.message === 'string' ? fields.message : String(reason);
  // The autoplay policy: trying again cannot help until the listener acts.
  if (name === 'NotAllowedError') return { reason: 'refused', transient: false, message };
  return { reason: 'other', transient: true, message };
}

export class WebPlayer implements Player {
  readonly kind = 'web' as const;
  readonly element: HTMLAudioElement;

  private readonly createContext: () => AudioContext;
  private readonly storage: () => Storage | null;
  private readonly now: () => number;
  private readonly listeners = new Set<(event: PlayerEvent) => void>();
  private readonly handlers: Array<[string, () => void]> = [];
  private current: Start | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private context: AudioContext | null = null;
  private analyserNode: AnalyserNode | null = null;
  private gainNode: GainNode | null = null;
  private graphTried = false;
  private ramp: Ramp = { from: 1, to: 1, at: 0, seconds: 0 };
  private released = false;

  constructor(options: WebPlayerOptions = {}) {
    this.element = options.element ?? new Audio();
    this.createContext =
      options.createContext ??
      (() => {
        const Ctor = audioContextConstructor();
        if (!Ctor) throw new TypeError('Web Audio API is not available');
        return new Ctor();
      });
    this.storage = options.storage ?? sessionStore;
    this.now = options.now ?? (() => performance.now());
    this.element.preload = 'none';
    this.element.crossOrigin = 'anonymous';
    const on: Record<(typeof ELEMENT_EVENTS)[number], () => void> = {
      loadstart: () => this.onElement((s) => this.emit({ type: 'connecting', start: s.id })),
      playing: () => this.onElement((s) => this.onPlaying(s)),
      waiting: () => this.onElement((s) => this.emit({ type: 'buffering', start: s.id })),
      // Paused by something else (the desktop's media controls): no audio is due until it plays again.
      pause: () =>
        this.onElement((s) => {
          if (this.element.paused && s.sounded) this.clearTimer();
        }),
      timeupdate: () => this.onElement((s) => this.onTime(s)),
      durationchange: () => this.onElement((s) => this.onDuration(s)),
      ended: () => this.onElement((s) => this.onEnded(s)),
      error: () => this.onError(),
    };
    for (const type of ELEMENT_EVENTS) {
      this.element.addEventListener(type, on[type]);
      this.handlers.push([type, on[type]]);
    }
  }

  /** The Web Audio context of the element, once the first start has built it; null without Web Audio. */
  audioContext(): AudioContext | null {
    return this.context;
  }

  /** The analyser of what plays (before the fade); null without Web Audio. */
  analyser(): AnalyserNode | null {
    return this.analyserNode;
  }

  start(url: string): StartId {
    this.clearTimer();
    const now = this.now();
    const start: Start = {
      id: nextStartId(),
      url,
      over: false,
      ended: false,
      sounded: false,
      stalled: false,
      lastTime: 0,
      advancedAt: now,
      duration: NaN,
    };
    // The start replaced keeps its id on what is still reported of it (its play() rejected by this load).
    this.current = start;
    this.buildGraph();
    this.resumeContext();
    this.remember(start);
    this.element.src = url;
    this.element.load();
    // Audio is time moving on from where the load left it (0 on the element).
    start.lastTime = this.element.currentTime;
    let played: Promise<void> | undefined;
    try {
      played = this.element.play();
    } catch (e) {
      played = Promise.reject(e);
    }
    played?.catch?.((reason: unknown) => this.fail(start, failureOfPlayRejection(reason)));
    if (!start.over) this.arm(start, START_TIMEOUT_MS);
    return start.id;
  }

  stop(): void {
    const start = this.current;
    this.current = null;
    this.clearTimer();
    if (start) start.over = true;
    this.forget();
    this.close();
  }

  get volume(): number {
    return this.element.volume;
  }

  setVolume(level: number): void {
    if (!Number.isFinite(level)) return;
    this.element.volume = Math.min(1, Math.max(0, level));
  }

  setFade(level: number, seconds: number): void {
    if (!Number.isFinite(level)) return;
    const to = Math.min(1, Math.max(0, level));
    const over = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
    this.ramp = { from: this.fadeLevel(), to, at: this.now(), seconds: over };
    this.applyRamp();
  }

  subscribe(listener: (event: PlayerEvent) => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  /** The stream this tab wanted in an earlier document: it is not playing, so it is to be started afresh. */
  running(): Promise<RunningStream | null> {
    let found: RunningStream | null = null;
    try {
      const text = this.storage()?.getItem(STREAM_SESSION_KEY);
      const value: unknown = text ? JSON.parse(text) : null;
      if (value !== null && typeof value === 'object') {
        const { url, start } = value as Record<string, unknown>;
        if (typeof url === 'string' && url !== '' && typeof start === 'string' && start !== '') {
          found = { start, url, state: 'idle', wanted: true };
        }
      }
    } catch {
      // no storage, or not ours: nothing is known to be wanted
    }
    return Promise.resolve(found);
  }

  /**
   * Ends the stream with the element (it dies with this document) and stops
   * listening to it. What was wanted stays remembered for the next document.
   */
  release(): void {
    if (this.released) return;
    this.released = true;
    const start = this.current;
    this.current = null;
    this.clearTimer();
    if (start) start.over = true;
    this.close();
    for (const [type, handler] of this.handlers) this.element.removeEventListener(type, handler);
    this.listeners.clear();
    const context = this.context;
    if (context) {
      try {
        void context.close().catch(() => {});
      } catch {
        // closing is best effort
      }
    }
  }

  /** The fade gain now, from the ramp. */
  private fadeLevel(): number {
    const { from, to, at, seconds } = this.ramp;
    if (seconds <= 0) return to;
    const part = (this.now() - at) / (seconds * 1000);
    return part >= 1 ? to : from + (to - from) * Math.max(0, part);
  }

  // Puts the ramp on the gain node, from where it is now.
  private applyRamp(): void {
    const gain = this.gainNode?.gain;
    const context = this.context;
    if (!gain || !context) return;
    const level = this.fadeLevel();
    const elapsed = (this.now() - this.ramp.at) / 1000;
    const left = Math.max(0, this.ramp.seconds - elapsed);
    try {
      const t = context.currentTime;
      gain.cancelScheduledValues(t);
      gain.setValueAtTime(level, t);
      if (left > 0) gain.linearRampToValueAtTime(this.ramp.to, t + left);
    } catch {
      // a graph that refuses automation plays on unfaded
    }
  }

  // AudioContext → MediaElementSource → AnalyserNode → GainNode (the fade) → destination,
  // once: an element can be taken by one source only.
  private buildGraph(): void {
    if (this.graphTried) return;
    this.graphTried = true;
    let context: AudioContext | null = null;
    try {
      context = this.createContext();
      const analyser = context.createAnalyser();
      analyser.fftSize = 256;
      analyser.smoothingTimeConstant = 0.8;
      const source = context.createMediaElementSource(this.element);
      const gain = context.createGain();
      source.connect(analyser);
      analyser.connect(gain);
      gain.connect(context.destination);
      this.context = context;
      this.analyserNode = analyser;
      this.gainNode = gain;
      this.applyRamp();
    } catch (e) {
      console.warn('Web Audio API unavailable, using fallback animation:', e);
      this.context = null;
      this.analyserNode = null;
      this.gainNode = null;
      if (context) {
        try {
          void context.close().catch(() => {});
        } catch {
          // closing is best effort
        }
      }
    }
  }

  private resumeContext(): void {
    const context = this.context;
    if (context?.state !== 'suspended') return;
    try {
      void context.resume().catch(() => {});
    } catch {
      // plays on without the graph's say
    }
  }

  // An element event for the start it plays; nothing once that start is over.
  private onElement(take: (start: Start) => void): void {
    const start = this.current;
    if (start && !start.over) take(start);
  }

  private onPlaying(start: Start): void {
    if (start.ended) return;
    start.stalled = false;
    start.sounded = true;
    start.advancedAt = this.now();
    this.emit({ type: 'sounding', start: start.id });
    this.arm(start, STALLED_AFTER_MS);
  }

  private onTime(start: Start): void {
    const time = this.element.currentTime;
    if (!(time > start.lastTime)) return;
    start.lastTime = time;
    start.advancedAt = this.now();
    if (start.ended) return;
    if (!start.sounded || start.stalled) {
      // Sound again without the element saying so (a stall it never took for one).
      start.sounded = true;
      start.stalled = false;
      this.emit({ type: 'sounding', start: start.id });
      this.arm(start, STALLED_AFTER_MS);
    }
    // Otherwise the running watch sees the new time when it comes due.
  }

  private onDuration(start: Start): void {
    const duration = this.element.duration;
    const was = start.duration;
    start.duration = duration;
    // A live stream's duration turns finite when the server has closed it.
    if (was === Infinity && Number.isFinite(duration)) this.onEnded(start);
  }

  private onEnded(start: Start): void {
    if (start.ended) return;
    start.ended = true;
    this.clearTimer();
    this.emit({ type: 'ended', start: start.id });
  }

  private onError(): void {
    const start = this.current;
    if (!start || start.over) return;
    // What our own clearing of the source causes is not the stream's failure.
    if (this.element.getAttribute('src') !== start.url) return;
    this.fail(start, failureOfMediaError(this.element.error));
  }

  // The watch of the current start: due `after` ms from its last audio.
  private arm(start: Start, after: number): void {
    this.clearTimer();
    const delay = Math.max(0, start.advancedAt + after - this.now());
    this.timer = setTimeout(() => {
      this.timer = null;
      this.check(start);
    }, delay);
  }

  private check(start: Start): void {
    if (start !== this.current || start.over || start.ended) return;
    if (!start.sounded) {
      this.fail(start, { reason: 'timeout', transient: true, message: `no sound within ${START_TIMEOUT_MS / 1000} s` });
      return;
    }
    const idle = this.now() - start.advancedAt;
    if (idle >= STALL_FAIL_MS) {
      this.fail(start, { reason: 'stalled', transient: true, message: `no new audio for ${STALL_FAIL_MS / 1000} s` });
      return;
    }
    if (idle >= STALLED_AFTER_MS && !start.stalled) {
      start.stalled = true;
      this.emit({ type: 'stalled', start: start.id });
    }
    this.arm(start, start.stalled ? STALL_FAIL_MS : STALLED_AFTER_MS);
  }

  private fail(start: Start, failure: Failure): void {
    if (start.over) return;
    start.over = true;
    if (start === this.current) {
      this.clearTimer();
      this.close();
    }
    this.emit({ type: 'failed', start: start.id, failure });
  }

  // Pauses and lets go of the source, which closes the connection.
  private close(): void {
    try {
      if (!this.element.paused) this.element.pause();
      if (this.element.hasAttribute('src')) {
        this.element.removeAttribute('src');
        this.element.load();
      }
    } catch {
      // an element that is gone has nothing open
    }
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private remember(start: Start): void {
    try {
      this.storage()?.setItem(STREAM_SESSION_KEY, JSON.stringify({ url: start.url, start: start.id }));
    } catch {
      // the next document will not take it over
    }
  }

  private forget(): void {
    try {
      this.storage()?.removeItem(STREAM_SESSION_KEY);
    } catch {
      // nothing to forget where nothing could be kept
    }
  }

  private emit(event: PlayerEvent): void {
    if (this.released) return;
    for (const listener of [...this.listeners]) {
      try {
        listener(event);
      } catch (e) {
        console.error('[Player] A listener failed on', event.type, e);
      }
    }
  }
}
