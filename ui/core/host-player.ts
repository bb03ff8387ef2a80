// The host's own player (GStreamer in the host process) through the bridge.
// The stream belongs to the application, not to this document: the host
// plays on when the document goes away (a reload, a crash of the web
// process), and the next document asks what plays (running()) and takes it
// over. The host detects stalls, the end of the input and a start that gets
// nothing itself and reports them, so this side runs no timer at all.
import type { ElectronAPI } from './bridge';
import type { Failure, FailureReason, Player, PlayerEvent, RunningStream, StartId } from './player';
import { nextStartId } from './start-id';

/** The bridge operations the host's player needs. */
export type StreamBridge = Required<
  Pick<ElectronAPI, 'playStream' | 'stopStream' | 'setStreamVolume' | 'fadeStream' | 'streamStatus' | 'onStreamEvent' | 'offStreamEvents'>
>;

const REASONS: ReadonlySet<string> = new Set<FailureReason>([
  'http',
  'tls',
  'not-audio',
  'no-decoder',
  'network',
  'redirects',
  'stalled',
  'timeout',
  'refused',
  'unsupported',
  'other',
]);

// Whether a failure may pass by itself, for a host that does not say.
const TRANSIENT_BY_DEFAULT: ReadonlySet<FailureReason> = new Set<FailureReason>(['network', 'stalled', 'timeout', 'http', 'other']);

const RUNNING_STATES: ReadonlySet<string> = new Set<RunningStream['state']>(['connecting', 'sounding', 'buffering', 'stalled', 'idle']);

/** The longest start id the host takes. */
const MAX_START_LENGTH = 64;

/** A payload's JSON text parsed (anything else as it is); undefined when it does not parse. */
export function parseJson(payload: unknown): unknown {
  if (typeof payload !== 'string') return payload;
  try {
    return JSON.parse(payload);
  } catch {
    return undefined;
  }
}

function record(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function isStartId(value: unknown): value is StartId {
  return typeof value === 'string' && value.length > 0 && value.length <= MAX_START_LENGTH;
}

function parseFailure(fields: Record<string, unknown>): Failure {
  // A reason this page does not know (a newer host's) is still a failure.
  const reason: FailureReason =
    typeof fields.reason === 'string' && REASONS.has(fields.reason) ? (fields.reason as FailureReason) : 'other';
  const failure: Failure = {
    reason,
    transient: typeof fields.transient === 'boolean' ? fields.transient : TRANSIENT_BY_DEFAULT.has(reason),
    message: typeof fields.message === 'string' ? fields.message : '',
  };
  const { status } = fields;
  if (reason === 'http' && typeof status === 'number' && Number.isInteger(status) && status >= 100 && status <= 599) {
    failure.status = status;
  }
  return failure;
}

/**
 * A stream-event payload (the JSON text, or the object) as a PlayerEvent;
 * null when it is none: garbage, no start, a type this page does not know.
 */
export function parseStreamEvent(payload: unknown): PlayerEvent | null {
  const fields = record(parseJson(payload));
  if (!fields || !isStartId(fields.start)) return null;
  const start = fields.start;
  switch (fields.type) {
    case 'connecting':
    case 'sounding':
    case 'stalled':
    case 'ended':
      return { type: fields.type, start };
    case 'buffering': {
      const { percent } = fields;
      return typeof percent === 'number' && Number.isFinite(percent) && percent >= 0 && percent <= 100
        ? { type: 'buffering', start, percent }
        : { type: 'buffering', start };
    }
    case 'failed':
      return { type: 'failed', start, failure: parseFailure(fields) };
    case 'title': {
      const { title, artist } = fields;
      if (typeof title !== 'string' || title.trim() === '') return null;
      if (artist !== undefined && typeof artist !== 'string') return null;
      return artist && artist.trim() !== '' ? { type: 'title', start, title, artist } : { type: 'title', start, title };
    }
    default:
      return null;
  }
}

/** A stream_status answer as a RunningStream; null for null and for anything that is not one. */
export function parseRunningStream(payload: unknown): RunningStream | null {
  const fields = record(parseJson(payload));
  if (!fields) return null;
  const { start, url, state, wanted } = fields;
  if (!isStartId(start) || typeof url !== 'string' || url === '') return null;
  if (typeof state !== 'string' || !RUNNING_STATES.has(state) || typeof wanted !== 'boolean') return null;
  const running: RunningStream = { start, url, state: state as RunningStream['state'], wanted };
  const { title, artist } = fields;
  if (typeof title === 'string' && title.trim() !== '') {
    running.title = title;
    if (typeof artist === 'string' && artist.trim() !== '') running.artist = artist;
  }
  return running;
}

/** A refusal of stream_play as the failure of that start. */
export function refusalOf(reason: unknown): Failure {
  const text = reason !== null && typeof reason === 'object' ? (reason as { message?: unknown }).message : undefined;
  const message = typeof text === 'string' ? text : String(reason);
  // The host plays only http and https addresses; anything else it refuses is the platform's refusal.
  const unsupported = /\b(https?|address|scheme|unsupported|not supported)\b/i.test(message);
  return { reason: unsupported ? 'unsupported' : 'refused', transient: false, message };
}

function clampLevel(level: number): number | null {
  return Number.isFinite(level) ? Math.min(1, Math.max(0, level)) : null;
}

export class HostPlayer implements Player {
  readonly kind = 'host' as const;
  private readonly bridge: StreamBridge;
  private readonly listeners = new Set<(event: PlayerEvent) => void>();
  private level = 1;
  private released = false;

  constructor(bridge: StreamBridge) {
    this.bridge = bridge;
    bridge.onStreamEvent((payload) => {
      if (this.released) return;
      const event = parseStreamEvent(payload);
      if (event) this.emit(event);
    });
  }

  start(url: string): StartId {
    const start = nextStartId();
    let answer: Promise<void>;
    try {
      answer = Promise.resolve(this.bridge.playStream(url, start));
    } catch (e) {
      answer = Promise.reject(e);
    }
    answer.catch((reason: unknown) => {
      if (!this.released) this.emit({ type: 'failed', start, failure: refusalOf(reason) });
    });
    // After the start, so that the new stream plays at the level set here.
    this.bridge.setStreamVolume(this.level);
    return start;
  }

  stop(): void {
    this.bridge.stopStream();
  }

  get volume(): number {
    return this.level;
  }

  setVolume(level: number): void {
    const value = clampLevel(level);
    if (value === null) return;
    this.level = value;
    this.bridge.setStreamVolume(value);
  }

  setFade(level: number, seconds: number): void {
    const value = clampLevel(level);
    if (value === null) return;
    const over = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
    this.bridge.fadeStream(value, over);
  }

  subscribe(listener: (event: PlayerEvent) => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  async running(): Promise<RunningStream | null> {
    try {
      return parseRunningStream(await this.bridge.streamStatus());
    } catch {
      return null;
    }
  }

  /** Stops listening to the host's events; the host's stream plays on. */
  release(): void {
    if (this.released) return;
    this.released = true;
    this.listeners.clear();
    this.bridge.offStreamEvents();
  }

  private emit(event: PlayerEvent): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(event);
      } catch (e) {
        console.error('[Player] A listener failed on', event.type, e);
      }
    }
  }
}
