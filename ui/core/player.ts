// The player the radio engine drives: commands in, typed events out. Two
// implementations: the host's own player (host-player.ts, GStreamer in the
// host process, which outlives this document) and the web view's media
// element (web-player.ts: the fallback where the host cannot play, and the
// browser test layer).
//
// Every event names the start it belongs to. An implementation tags what it
// reports and never filters: the engine drops events of any start but its
// current one, in one place.
//
// An implementation detects what it can see best itself: a stall (no new
// audio for STALLED_AFTER_MS while sound is wanted), the end of the input
// (the server closed the stream) and a start that receives nothing in time.

/** A start of the stream, as named by start(). */
export type StartId = string;

/** Why a start failed. */
export type FailureReason =
  | 'http' // the server answered with an HTTP error: `status`
  | 'tls' // the certificate is not trusted or the secure connection failed
  | 'not-audio' // what came is no audio stream (an HTML page, garbage)
  | 'no-decoder' // audio that nothing here can decode
  | 'network' // unreachable, refused, reset, no route, DNS
  | 'redirects' // too many redirects, or a loop
  | 'stalled' // no new audio for STALL_FAIL_MS
  | 'timeout' // nothing came within the start's deadline
  | 'refused' // the platform refused to play at all (autoplay policy, no player)
  | 'unsupported' // an address the player does not play (not http or https)
  | 'other';

export interface Failure {
  reason: FailureReason;
  /** The HTTP status, for 'http'. */
  status?: number;
  /** Whether it may pass by itself (a network drop does; a missing decoder does not). */
  transient: boolean;
  /** The player's own words, for the log. */
  message: string;
}

export type PlayerEvent =
  /** The start is under way: connecting, or received headers and nothing to hear yet. */
  | { type: 'connecting'; start: StartId }
  /** Sound is coming out (also again after buffering or a stall). */
  | { type: 'sounding'; start: StartId }
  /** Waiting for data, sound paused; `percent` of the buffer filled where known. */
  | { type: 'buffering'; start: StartId; percent?: number }
  /** No new audio for STALLED_AFTER_MS while the start is under way: the connection may still come back. */
  | { type: 'stalled'; start: StartId }
  /** The server closed the stream; what was held may still play for a moment. */
  | { type: 'ended'; start: StartId }
  /** The start has failed and its connection is closed. */
  | { type: 'failed'; start: StartId; failure: Failure }
  /**
   * The stream's own title of what is heard from now on (an ICY title,
   * usually "Artist - Title", or an Ogg comment with the artist apart), told
   * when its sound is heard. Only players that read the stream's titles tell it.
   */
  | { type: 'title'; start: StartId; title: string; artist?: string };

export type PlayerEventType = PlayerEvent['type'];

/** What plays already when this document arrives (a reload, a crash recovery). */
export interface RunningStream {
  start: StartId;
  url: string;
  /** Whether sound was coming out when asked. */
  state: 'connecting' | 'sounding' | 'buffering' | 'stalled' | 'idle';
  /** The listener wants sound from it (a start not followed by a stop), also between attempts. */
  wanted: boolean;
  /** The stream's own title of what is heard, where it has told one (as the 'title' event). */
  title?: string;
  artist?: string;
}

export interface Player {
  readonly kind: 'host' | 'web';
  /**
   * Ends any stream and starts `url` on a fresh connection. Answers the new
   * start's id at once; what happens to it arrives as events.
   */
  start(url: string): StartId;
  /** Ends the stream and closes its connection; nothing of it is reported afterwards. */
  stop(): void;
  /** The listener's level, 0 to 1. */
  setVolume(level: number): void;
  /** The level last set (0 while muted): what the listener hears before the fade. */
  readonly volume: number;
  /**
   * Ramps the fade gain (after the volume) from where it is now to `level`
   * over `seconds`; 0 seconds sets it at once. The fade gain is the player's,
   * not a stream's: a new start goes on from the level reached.
   */
  setFade(level: number, seconds: number): void;
  /** Every event, of every start. Returns the end of the subscription. */
  subscribe(listener: (event: PlayerEvent) => void): () => void;
  /** What the player is doing already, for a new document to take over; null when nothing. */
  running(): Promise<RunningStream | null>;
  /** Stops listening to the platform; a stream the host plays is left alone (it belongs to the application). */
  release(): void;
}

/** No new audio for this long: the stream has stalled (the bar shows the reconnecting look). */
export const STALLED_AFTER_MS = 2000;
/** No new audio for this long: the start has failed ('stalled'), and the engine brings it back. */
export const STALL_FAIL_MS = 10_000;
/** A start that has received nothing for this long has failed ('timeout'). */
export const START_TIMEOUT_MS = 30_000;
