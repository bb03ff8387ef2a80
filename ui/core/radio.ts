// The radio engine: the one place in the UI that plays the station. It owns the
// player, the spectrum behind the visualizers, the now-playing poll, the play
// history, the sleep timer and the do-not-disturb flag.
//
// The sound comes from a Player (player.ts): the host's own player where the
// host offers one (window.__SUNAVELLA_PLAYER__), which also computes the
// spectrum and sends it while the page is shown; otherwise the web view's media
// element, with a Web Audio analyser for the spectrum. What the player is doing
// is one state machine (engine.ts): the store feeds it commands, the player's
// events and its retry timer, runs what it answers, and derives isPlaying,
// isLoading, isBuffering, isReconnecting and error from its phase alone. The
// player detects stalls, the end of the input and starts that get nothing
// itself: the page polls nothing while it plays.
//
// The host's stream belongs to the application, not to this document: a new
// main page asks the player what runs (running()) and takes it over, with no
// new connection.
//
// The poll runs ahead of the sound by what the player holds buffered. Where
// the stream carries titles of its own (ICY, Ogg comments), the host's player
// tells each one as it is heard, and the track shown (and so the history, the
// liked track and the desktop) follows the sound: see shownTrack.
//
// Each window runs its own engine, but only the main window's one makes sound. In
// the mini-player window (route #/mini) the audio operations do nothing, togglePlay
// is relayed to the main window and the player fields are written from outside.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { getBridge } from './bridge';
import { configStore } from './remote-config';
import { readStored, writeStored } from './local-storage';
import { builtInNowPlayingUrl, builtInStreamUrl } from './station';
import { createReconnectRound, monotonicNow } from './reconnect';
import { isPageShown, onPageShownChange } from './page-shown';
import { halfRateFrame, isLight, onLightChange } from './motion';
import { fillSpectrumFrom, takeSpectrumWhileShown } from './host-spectrum';
import { createPlayer } from './create-player';
import type { Player, PlayerEvent, RunningStream } from './player';
import { currentStart, initialEngineState, lookOf, step, wantsSound, type Effect, type EngineInput, type EngineState } from './engine';

export interface NowPlaying {
  title: string;
  artist: string;
  album: string;
  artUrl: string;
  isLive: boolean;
  listeners: number;
  stationName: string;
  /** How long the song lasts, in seconds; 0 where the station does not say. */
  duration: number;
}

export interface HistoryEntry {
  playedAt: string;
  title: string;
  artist: string;
  artUrl: string;
}

export interface SleepTimer {
  active: boolean;
  endTime: number | null;
  remainingSeconds: number;
}

export interface RadioState {
  isPlaying: boolean;
  isLoading: boolean;
  isBuffering: boolean;
  /** The stream dropped while the listener wants sound: it is being brought back. */
  isReconnecting: boolean;
  volume: number;
  isMuted: boolean;
  error: string | null;
  /**
   * What the listener is told of a failure that will not pass by itself (a
   * stream not found, a certificate not trusted, …), while the player keeps
   * trying or after it stopped; null otherwise. The player bar shows it.
   */
  streamProblem: string | null;
  nowPlaying: NowPlaying | null;
  history: HistoryEntry[];
  sleepTimer: SleepTimer;
  dndMode: boolean;
  /** The web view's media element where it plays; null with the host's player. */
  audioElement: HTMLAudioElement | null;
  /** The player the engine drives, from initAudio on (until cleanup). */
  player: Player | null;
  /** The Web Audio graph of the media element; null with the host's player. */
  audioContext: AudioContext | null;
  analyser: AnalyserNode | null;
  /** The spectrum: 128 values, refilled in place (from the host, with its player). */
  frequencyData: Uint8Array | null;
  initAudio(): void;
  play(): void;
  pause(): void;
  togglePlay(): void;
  setVolume(level: number): void;
  toggleMute(): void;
  fetchNowPlaying(): Promise<void>;
  setSleepTimer(minutes: number): void;
  /**
   * A sleep timer that ends at `endTime` (epoch milliseconds): one set before
   * the page was loaded again. One that has ended already stops at once.
   */
  setSleepTimerEnd(endTime: number): void;
  cancelSleepTimer(): void;
  updateSleepTimer(): void;
  toggleDnd(): void;
  /**
   * The network is back or the system has woken up: a stream being brought
   * back starts a fresh round of attempts, the first at once; and where the
   * last round ran out while the listener wanted sound (the player stopped
   * with the failure text, not paused), a fresh round begins. Otherwise it
   * does nothing. `why` goes to the log.
   */
  reconnectNow(why: string): void;
  /**
   * The listener wants sound that is not coming (the page was loaded again
   * while its stream was being brought back): a fresh round of attempts, the
   * first at once, in the reconnecting look. `why` goes to the log.
   */
  reconnect(why: string): void;
  getFrequencyData(): Uint8Array | null;
  /**
   * A mini player has asked for this window's state: relay the spectrum to
   * it, until the host answers that no window listens for it any more. With
   * the host's player it does nothing: the host sends its spectrum to the
   * mini player itself.
   */
  relaySpectrum(): void;
  cleanup(): void;
}

const VOLUME_KEY = 'sunavella_volume';
const DEFAULT_VOLUME = 0.7;
const DEFAULT_POLL_MS = 15000;
const SPECTRUM_BINS = 128;
const SLEEP_TICK_MS = 1000;
const HISTORY_LIMIT = 20;
/** Spectrum relay period while the page is not shown: about one display frame. */
const SPECTRUM_INTERVAL_MS = 1000 / 60;

/**
 * Over the last this many milliseconds of a sleep timer the sound fades to
 * silence: a gain ramp after the listener's volume (the host's fade gain, or a
 * Web Audio GainNode), so neither `volume` nor the slider moves.
 */
export const SLEEP_FADE_MS = 30000;
/**
 * The ramp reaches silence this long before the timer's end: the one-second
 * tick stops the sound somewhere within the last second, and it is silent by
 * then.
 */
const SLEEP_FADE_SILENT_BEFORE_END_MS = 1000;

const INACTIVE_SLEEP_TIMER: SleepTimer = { active: false, endTime: null, remainingSeconds: 0 };

/** True in the mini-player window (the document's fragment begins with "#/mini"). */
export function isMiniWindow(): boolean {
  return typeof location !== 'undefined' && location.hash.startsWith('#/mini');
}

/**
 * Fills `data` in place with a moving, plausible spectrum for time `tSeconds`
 * (seconds since the epoch, with fraction); used while playing without an analyser.
 * Every value lies within 30..224 and the middle bins run higher than the edges.
 */
export function fillSyntheticSpectrum(data: Uint8Array, tSeconds: number): void {
  const n = data.length;
  for (let i = 0; i < n; i++) {
    const r = i / n;
    const a = Math.sin(2 * tSeconds + 6 * r) * 0.4;
    const b = Math.sin(3 * tSeconds + 4 * r) * 0.3;
    const c = Math.sin(1.5 * tSeconds + 8 * r) * 0.2;
    const d = Math.sin((17 * i + 100 * tSeconds) % 360) * 0.15;
    const level = (a + b + c + d) * 0.5 + 0.5;
    const taper = 1 - Math.abs(r - 0.5) * 0.3;
    const value = (level * 180 + 40) * taper;
    data[i] = value <= 0 ? 0 : value >= 255 ? 255 : Math.trunc(value);
  }
}

/** The parts of the web view's player the store shows. */
interface WebPlayerParts {
  readonly element: HTMLAudioElement;
  audioContext(): AudioContext | null;
  analyser(): AnalyserNode | null;
}

function webPartsOf(player: Player): WebPlayerParts | null {
  return player.kind === 'web' && 'element' in player ? (player as unknown as WebPlayerParts) : null;
}

function clampLevel(level: number): number {
  return Math.min(1, Math.max(0, level));
}

function streamAddress(fallback = false): string {
  if (fallback) {
    const address = fallbackAddress();
    if (address) return address;
  }
  const primary = configStore.getState().stream?.primary;
  return typeof primary === 'string' && primary !== '' ? primary : builtInStreamUrl();
}

/** The configuration's fallback stream, where it names one other than the primary. */
function fallbackAddress(): string | null {
  const { primary, fallback } = configStore.getState().stream ?? {};
  return typeof fallback === 'string' && fallback !== '' && fallback !== primary ? fallback : null;
}

function nowPlayingAddress(): string {
  const address = configStore.getState().api?.nowPlaying;
  return typeof address === 'string' && address !== '' ? address : builtInNowPlayingUrl();
}

function pollPeriod(): number {
  const period = configStore.getState().app?.nowPlayingInterval;
  return typeof period === 'number' && Number.isFinite(period) && period > 0 ? period : DEFAULT_POLL_MS;
}

type Json = Record<string, unknown>;

function member(value: unknown, name: string): unknown {
  return value !== null && typeof value === 'object' ? (value as Json)[name] : undefined;
}

/** A member of the now-playing document; missing, null, false, 0 and "" take the default. */
function orDefault<T>(value: unknown, fallback: T): T {
  return (value || fallback) as T;
}

function toNowPlaying(doc: Json): NowPlaying {
  const song = member(member(doc, 'now_playing'), 'song');
  return {
    title: orDefault(member(song, 'title'), 'Sunavella FM'),
    artist: orDefault(member(song, 'artist'), 'Live Broadcast'),
    album: orDefault(member(song, 'album'), ''),
    artUrl: orDefault(member(song, 'art'), ''),
    isLive: orDefault(member(member(doc, 'live'), 'is_live'), false),
    listeners: orDefault(member(member(doc, 'listeners'), 'current'), 0),
    stationName: orDefault(member(member(doc, 'station'), 'name'), 'Sunavella FM'),
    duration: durationOf(member(doc, 'now_playing')),
  };
}

/** A song's duration in seconds from the document's `duration`; 0 where it is not a positive number. */
function durationOf(entry: unknown): number {
  const d = member(entry, 'duration');
  return typeof d === 'number' && Number.isFinite(d) && d > 0 ? d : 0;
}

function toHistory(doc: Json): HistoryEntry[] {
  const list = orDefault<unknown>(doc.song_history, []);
  if (!Array.isArray(list)) throw new TypeError('song_history is not a list');
  return list.slice(0, HISTORY_LIMIT).map((entry: unknown) => {
    const playedAt = member(entry, 'played_at');
    const song = member(entry, 'song');
    return {
      playedAt: playedAt ? new Date(Number(playedAt) * 1000).toLocaleTimeString() : '',
      title: orDefault(member(song, 'title'), 'Unknown'),
      artist: orDefault(member(song, 'artist'), 'Unknown'),
      artUrl: orDefault(member(song, 'art'), ''),
    };
  });
}

/**
 * What the poll said, kept to be shown against what is heard: its track and
 * its history, each song with the texts it is known by.
 */
interface Polled {
  nowPlaying: NowPlaying;
  history: HistoryEntry[];
  /** The keys of the poll's track. */
  current: string[];
  /** Of each history entry: its keys, its album and its duration. */
  past: { keys: string[]; album: string; duration: number }[];
}

/** The stream's own title of what is heard now, of one start. */
interface HeardTitle {
  start: string;
  title: string;
  artist: string;
}

/** A text as matched: case and spaces do not count. */
function matchKey(text: string): string {
  return text.toLowerCase().replace(/\s+/g, '');
}

/** What a song of the document is known by: its text, and "artist - title". */
function songKeys(song: unknown): string[] {
  const text = member(song, 'text');
  const title = member(song, 'title');
  const artist = member(song, 'artist');
  const keys: string[] = [];
  if (typeof text === 'string' && text.trim() !== '') keys.push(matchKey(text));
  if (typeof title === 'string' && title.trim() !== '') {
    keys.push(matchKey(typeof artist === 'string' && artist.trim() !== '' ? `${artist} - ${title}` : title));
  }
  return keys;
}

function toPolled(doc: Json): Polled {
  const list = orDefault<unknown>(doc.song_history, []);
  const past = (Array.isArray(list) ? list.slice(0, HISTORY_LIMIT) : []).map((entry: unknown) => {
    const song = member(entry, 'song');
    return { keys: songKeys(song), album: orDefault(member(song, 'album'), '') as string, duration: durationOf(entry) };
  });
  return {
    nowPlaying: toNowPlaying(doc),
    history: toHistory(doc),
    current: songKeys(member(member(doc, 'now_playing'), 'song')),
    past,
  };
}

function heardKey(heard: HeardTitle): string {
  return matchKey(heard.artist ? `${heard.artist} - ${heard.title}` : heard.title);
}

/**
 * What is shown: the poll's track while the stream names none, else the
 * track heard. The poll runs ahead of the sound (by the buffer and the
 * server's burst), so its track may not be heard yet: then the heard one is
 * its previous track (from its history, which loses that entry and the
 * newer ones), or one made from the stream's words alone.
 */
function shownTrack(polled: Polled | null, heard: HeardTitle | null): Pick<RadioState, 'nowPlaying' | 'history'> | null {
  if (!heard) return polled && { nowPlaying: polled.nowPlaying, history: polled.history };
  const key = heardKey(heard);
  if (polled?.current.includes(key)) return { nowPlaying: polled.nowPlaying, history: polled.history };
  const base: NowPlaying = polled?.nowPlaying ?? toNowPlaying({});
  const index = polled ? polled.past.findIndex((song) => song.keys.includes(key)) : -1;
  if (polled && index >= 0) {
    const entry = polled.history[index];
    return {
      nowPlaying: {
        ...base,
        title: entry.title,
        artist: entry.artist,
        album: polled.past[index].album,
        artUrl: entry.artUrl,
        duration: polled.past[index].duration,
      },
      history: polled.history.slice(index + 1),
    };
  }
  // ICY titles are "Artist - Title"; an Ogg comment names the artist apart.
  let { title, artist } = heard;
  const dash = title.indexOf(' - ');
  if (!artist && dash > 0) {
    artist = title.slice(0, dash).trim();
    title = title.slice(dash + 3).trim();
  }
  return { nowPlaying: { ...base, title, artist, album: '', artUrl: '', duration: 0 }, history: polled?.history ?? [] };
}

/** A fresh engine. The window's own engine is `radio`. */
export function createRadioStore(): StoreApi<RadioState> {
  return createStore<RadioState>()((set, get) => {
    let pollTimer: ReturnType<typeof setInterval> | null = null;
    let sleepTick: ReturnType<typeof setInterval> | null = null;
    let stopSpectrumBroadcast: (() => void) | null = null;
    let spectrumBroadcastDrive: (() => void) | null = null;
    // The spectrum is relayed only while a mini player listens; without one
    // the host would carry 60 messages a second to nobody. Each ask from a
    // mini player starts a new round, and only an answer to a relay of the
    // current round can end it.
    let relayWanted = false;
    let relayRound = 0;
    // The ts of the last start's address: each start has an address of its
    // own, also when an attempt follows a drop within the same millisecond.
    let lastTs = 0;
    let player: Player | null = null;
    let unsubscribe: (() => void) | null = null;
    let machine: EngineState = initialEngineState;
    const round = createReconnectRound();
    let retryTimer: ReturnType<typeof setTimeout> | null = null;
    // Inputs that arrive while a step's effects run (a player that reports
    // from within start(), a listener of the store that commands) wait their
    // turn: the machine takes one input at a time.
    const queue: EngineInput[] = [];
    let stepping = false;
    // From initAudio until the listener's first command, what the player
    // answers to running() is taken over; after a command it is stale.
    let takeoverArmed = false;
    // With the host's player: the end of the spectrum feed from it, while that runs.
    let stopHostSpectrum: (() => void) | null = null;
    // Starts that could not even be made get ids of their own, so that their failure counts.
    let unmadeStarts = 0;
    // The last poll, and the stream's title of what is heard (of the current
    // start; none where the stream names nothing).
    let polled: Polled | null = null;
    let heard: HeardTitle | null = null;

    function showTrack(): void {
      const shown = shownTrack(polled, heard);
      if (shown) set(shown);
    }

    function titleHeard(event: Extract<PlayerEvent, { type: 'title' }>): void {
      if (currentStart(machine.phase) !== event.start) return;
      heard = { start: event.start, title: event.title, artist: event.artist ?? '' };
      showTrack();
    }

    // A new start, or none: what it will name is not known yet.
    function forgetHeard(): void {
      if (!heard) return;
      heard = null;
      showTrack();
    }

    function feed(input: EngineInput): void {
      queue.push(input);
      if (stepping) return;
      stepping = true;
      try {
        while (queue.length > 0) {
          const next = queue.shift() as EngineInput;
          const result = step(machine, next, { now: monotonicNow(), round, hasFallback: fallbackAddress() !== null });
          machine = result.state;
          for (const effect of result.effects) run(effect);
          showLook();
        }
      } finally {
        stepping = false;
      }
    }

    // The look follows the phase, and nothing else sets it.
    function showLook(): void {
      const look = { ...lookOf(machine.phase), streamProblem: machine.problem };
      const now = get();
      if (
        now.isPlaying !== look.isPlaying ||
        now.isLoading !== look.isLoading ||
        now.isBuffering !== look.isBuffering ||
        now.isReconnecting !== look.isReconnecting ||
        now.error !== look.error ||
        now.streamProblem !== look.streamProblem
      ) {
        set(look);
      }
    }

    function cancelRetry(): void {
      if (retryTimer !== null) clearTimeout(retryTimer);
      retryTimer = null;
    }

    function run(effect: Effect): void {
      switch (effect.type) {
        case 'start':
          forgetHeard();
          startStream(effect.reconnecting, effect.fallback);
          return;
        case 'stop':
          forgetHeard();
          player?.stop();
          return;
        case 'setFade':
          player?.setFade(effect.level, effect.seconds);
          return;
        case 'scheduleRetry':
          cancelRetry();
          retryTimer = setTimeout(() => {
            retryTimer = null;
            feed({ type: 'retry' });
          }, effect.ms);
          return;
        case 'cancelRetry':
          cancelRetry();
          return;
        case 'log':
          console[effect.level](...effect.args);
          return;
      }
    }

    // Starts the stream on a fresh address: a listener's play, or an attempt
    // to bring it back. The machine learns the start's id before any event
    // the player reported from within start().
    function startStream(reconnecting: boolean, fallback = false): void {
      if (!player) return;
      const address = streamAddress(fallback);
      console.info(reconnecting ? '[Radio] Reconnecting to stream:' : '[Radio] Playing stream:', address);
      if (player.kind === 'host') takeHostSpectrum();
      lastTs = Math.max(Date.now(), lastTs + 1);
      let start: string;
      try {
        start = player.start(address + '?ts=' + lastTs);
      } catch (e) {
        start = 'unmade-' + ++unmadeStarts;
        const message = e instanceof Error ? e.message : String(e);
        queue.unshift({ type: 'event', event: { type: 'failed', start, failure: { reason: 'other', transient: true, message } } });
      }
      queue.unshift({ type: 'started', start });
      showWebParts();
    }

    // The web view's player builds its audio graph at its first start: the
    // store shows it, and the spectrum array the analyser fills.
    function showWebParts(): void {
      const parts = player ? webPartsOf(player) : null;
      if (!parts) return;
      const analyser = parts.analyser();
      const audioContext = parts.audioContext();
      const bins = analyser ? analyser.frequencyBinCount : SPECTRUM_BINS;
      const data = get().frequencyData;
      if (analyser === get().analyser && audioContext === get().audioContext && data?.length === bins) return;
      set({ audioContext, analyser, frequencyData: data?.length === bins ? data : new Uint8Array(bins) });
    }

    // With the host's player: the spectrum array, made once, and the host's
    // spectrum copied into it while this page is shown. Nobody is told of a
    // new spectrum: the visualizers read the array on each frame. The host
    // analyses only while some page listens, so a hidden or covered page does
    // not listen.
    function takeHostSpectrum(): void {
      if (!get().frequencyData) set({ frequencyData: new Uint8Array(SPECTRUM_BINS) });
      const bridge = getBridge();
      if (stopHostSpectrum || !bridge || typeof bridge.onStreamSpectrum !== 'function') return;
      const stopTaking = takeSpectrumWhileShown(bridge, (payload) => {
        const data = get().frequencyData;
        if (data) fillSpectrumFrom(data, payload);
      });
      // The pages draw at half rate while light: the host sends no more than
      // they draw (under the desktop's power saver it does so on its own).
      const tellRate = (): void => bridge.setStreamSpectrumRate?.(isLight() ? 'half' : 'full');
      tellRate();
      const stopFollowing = onLightChange(tellRate);
      stopHostSpectrum = () => {
        stopFollowing();
        stopTaking();
      };
    }

    // Asks the player what already plays, and takes it over unless the
    // listener has commanded something meanwhile.
    function takeOverWhatRuns(asked: Player): void {
      takeoverArmed = true;
      const takeOver = (running: RunningStream | null): void => {
        if (player !== asked || !takeoverArmed) return;
        takeoverArmed = false;
        if (running?.wanted && asked.kind === 'host') takeHostSpectrum();
        feed({ type: 'takeover', running });
        // What the stream taken over told an earlier document is heard still.
        if (running?.title) titleHeard({ type: 'title', start: running.start, title: running.title, artist: running.artist });
      };
      try {
        asked.running().then(takeOver, () => {});
      } catch {
        // a player that cannot say plays nothing yet
      }
    }

    // Relays the spectrum to the mini player about 60 times a second, from
    // the moment a mini player asks (relaySpectrum) until the host answers a
    // relay with "nobody listens" (the mini player has closed). Animation
    // frames drive it while the page is shown; a hidden page (the main window
    // is hidden or minimised while the mini player shows) gets no animation
    // frames at all, and a covered one stops its own, so a page timer takes
    // over until the page is shown again. Never both at once. Returns the stop.
    function startSpectrumBroadcast(): () => void {
      let stopped = false;
      let frameChain = 0; // a frame callback of an older chain ends itself
      let frameId: number | null = null;
      let timer: ReturnType<typeof setInterval> | null = null;

      const relay = (): void => {
        try {
          const bridge = getBridge();
          if (bridge && typeof bridge.broadcastFreqData === 'function') {
            const data = get().getFrequencyData();
            if (!data) return;
            const round = relayRound;
            const heard = bridge.broadcastFreqData('[' + data.join(',') + ']');
            if (heard && typeof heard.then === 'function') {
              heard.then(
                (listened) => {
                  if (listened !== false || round !== relayRound || !relayWanted) return;
                  relayWanted = false;
                  drive();
                },
                () => {},
              );
            }
          }
        } catch {
          // the spectrum of one frame is not worth an error
        }
      };
      // Only initAudio starts this, never in the mini window: no route check per frame.
      const requestFrame = (): void => {
        if (typeof requestAnimationFrame !== 'function') return;
        const chain = frameChain;
        frameId = requestAnimationFrame((time) => {
          if (stopped || chain !== frameChain) return;
          frameId = null;
          if (!isLight() || halfRateFrame(time)) relay();
          requestFrame();
        });
      };
      const stopFrames = (): void => {
        frameChain++;
        if (frameId !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(frameId);
        frameId = null;
      };
      const stopTimer = (): void => {
        if (timer !== null) clearInterval(timer);
        timer = null;
      };
      const drive = (): void => {
        if (stopped) return;
        if (!relayWanted) {
          stopFrames();
          stopTimer();
        } else if (!isPageShown()) {
          stopFrames();
          let tick = 0;
          timer ??= setInterval(() => {
            // In the light mode every other tick: half the rate, as the frames.
            if (!isLight() || ++tick % 2 === 0) relay();
          }, SPECTRUM_INTERVAL_MS);
        } else {
          stopTimer();
          if (frameId === null) requestFrame();
        }
      };

      drive();
      spectrumBroadcastDrive = drive;
      const stopWatching = onPageShownChange(drive);
      return () => {
        stopped = true;
        spectrumBroadcastDrive = null;
        stopWatching();
        stopFrames();
        stopTimer();
      };
    }

    function stopSleepTick(): void {
      if (sleepTick !== null) clearInterval(sleepTick);
      sleepTick = null;
    }

    return {
      isPlaying: false,
      isLoading: false,
      isBuffering: false,
      isReconnecting: false,
      volume: DEFAULT_VOLUME,
      isMuted: false,
      error: null,
      streamProblem: null,
      nowPlaying: null,
      history: [],
      sleepTimer: INACTIVE_SLEEP_TIMER,
      dndMode: false,
      audioElement: null,
      player: null,
      audioContext: null,
      analyser: null,
      frequencyData: null,

      initAudio() {
        if (isMiniWindow() || player) return;

        const made = createPlayer(getBridge());
        player = made;
        console.info(
          made.kind === 'host'
            ? "[Radio] Sound plays through the host's player"
            : "[Radio] Sound plays through the web view's media element",
        );
        // Titles name what is heard; they change nothing of the playback.
        unsubscribe = made.subscribe((event: PlayerEvent) => (event.type === 'title' ? titleHeard(event) : feed({ type: 'event', event })));

        const stored = parseFloat(readStored(VOLUME_KEY, String(DEFAULT_VOLUME)));
        const volume = clampLevel(Number.isNaN(stored) ? DEFAULT_VOLUME : stored);
        made.setVolume(volume);
        set({ player: made, audioElement: webPartsOf(made)?.element ?? null, volume });

        void get().fetchNowPlaying();
        pollTimer = setInterval(() => void get().fetchNowPlaying(), pollPeriod());

        // The host sends its spectrum to the mini player itself.
        if (made.kind !== 'host') stopSpectrumBroadcast = startSpectrumBroadcast();

        takeOverWhatRuns(made);
      },

      play() {
        if (isMiniWindow()) return;
        if (!player) get().initAudio();
        takeoverArmed = false;
        feed({ type: 'play' });
      },

      pause() {
        if (isMiniWindow()) return;
        takeoverArmed = false;
        feed({ type: 'pause' });
      },

      togglePlay() {
        if (isMiniWindow()) {
          const bridge = getBridge();
          if (bridge && typeof bridge.sendRadioCommand === 'function') {
            try {
              void Promise.resolve(bridge.sendRadioCommand('togglePlay')).catch(() => {});
            } catch {
              // the main window may be gone
            }
          }
          return;
        }
        // A press while the stream is being brought back stops bringing it back.
        if (get().isPlaying || get().isReconnecting) get().pause();
        else get().play();
      },

      setVolume(level) {
        if (isMiniWindow() || Number.isNaN(level)) return;
        const value = clampLevel(level);
        player?.setVolume(value);
        writeStored(VOLUME_KEY, String(value));
        set({ volume: value, isMuted: value === 0 });
      },

      toggleMute() {
        if (isMiniWindow() || !player) return;
        const { isMuted, volume } = get();
        if (isMuted) {
          player.setVolume(volume === 0 ? DEFAULT_VOLUME : volume);
          set({ isMuted: false });
        } else {
          player.setVolume(0);
          set({ isMuted: true });
        }
      },

      async fetchNowPlaying() {
        try {
          const response = await fetch(nowPlayingAddress());
          if (response.status < 200 || response.status > 299) return;
          const doc: unknown = await response.json();
          if (doc === null || typeof doc !== 'object') throw new TypeError('now-playing document is not an object');
          polled = toPolled(doc as Json);
          showTrack();
        } catch (e) {
          console.warn('Now playing fetch failed:', e);
        }
      },

      setSleepTimer(minutes) {
        stopSleepTick();
        feed({ type: 'unfade' });
        set({
          sleepTimer: { active: true, endTime: Date.now() + minutes * 60 * 1000, remainingSeconds: minutes * 60 },
        });
        sleepTick = setInterval(() => get().updateSleepTimer(), SLEEP_TICK_MS);
      },

      setSleepTimerEnd(endTime) {
        if (!Number.isFinite(endTime)) return;
        stopSleepTick();
        feed({ type: 'unfade' });
        set({
          sleepTimer: { active: true, endTime, remainingSeconds: Math.max(0, Math.floor((endTime - Date.now()) / 1000)) },
        });
        sleepTick = setInterval(() => get().updateSleepTimer(), SLEEP_TICK_MS);
        get().updateSleepTimer();
      },

      cancelSleepTimer() {
        stopSleepTick();
        feed({ type: 'unfade' });
        set({ sleepTimer: INACTIVE_SLEEP_TIMER });
      },

      updateSleepTimer() {
        const timer = get().sleepTimer;
        if (!timer.active || timer.endTime === null) return;
        const left = timer.endTime - Date.now();
        const remaining = Math.max(0, Math.floor(left / 1000));
        if (remaining === 0) {
          // The same stop as the listener's pause: the sound ends and the host releases what it held for it.
          get().pause();
          get().cancelSleepTimer();
          return;
        }
        // The fade is the player's: it goes on over every start until the timer ends or is cancelled.
        if (machine.fade === null && left <= SLEEP_FADE_MS && wantsSound(machine.phase) && !isMiniWindow()) {
          feed({ type: 'fade', target: 0, endsAt: monotonicNow() + Math.max(0, left - SLEEP_FADE_SILENT_BEFORE_END_MS) });
        }
        set({ sleepTimer: { ...timer, remainingSeconds: remaining } });
      },

      toggleDnd() {
        set({ dndMode: !get().dndMode });
      },

      reconnectNow(why) {
        if (isMiniWindow() || !player) return;
        feed({ type: 'wake', why });
      },

      reconnect(why) {
        if (isMiniWindow()) return;
        if (!player) get().initAudio();
        takeoverArmed = false;
        feed({ type: 'reconnect', why });
      },

      getFrequencyData() {
        const { frequencyData: data, isPlaying, analyser } = get();
        if (!data) return null;
        // The mirror's and the host's spectrum arrive by themselves.
        if (isMiniWindow() || player?.kind === 'host') return data;
        if (isPlaying && analyser) {
          analyser.getByteFrequencyData(data as Uint8Array<ArrayBuffer>);
        } else if (isPlaying) {
          fillSyntheticSpectrum(data, Date.now() / 1000);
        }
        return data;
      },

      relaySpectrum() {
        if (player?.kind === 'host') return;
        relayWanted = true;
        relayRound++;
        spectrumBroadcastDrive?.();
      },

      cleanup() {
        if (isMiniWindow()) return;
        if (pollTimer !== null) clearInterval(pollTimer);
        pollTimer = null;
        stopSleepTick();
        cancelRetry();
        stopSpectrumBroadcast?.();
        stopSpectrumBroadcast = null;
        stopHostSpectrum?.();
        stopHostSpectrum = null;
        unsubscribe?.();
        unsubscribe = null;
        // The host's stream belongs to the application and plays on for the
        // next document; the web view's element goes with this one.
        if (player) {
          if (player.kind === 'web') player.stop();
          player.release();
        }
        player = null;
        heard = null;
        machine = initialEngineState;
        round.end();
        takeoverArmed = false;
        queue.length = 0;
        set({
          player: null,
          audioElement: null,
          audioContext: null,
          analyser: null,
          frequencyData: null,
          ...lookOf(machine.phase),
        });
      },
    };
  });
}

/** The window's engine. */
export const radio = createRadioStore();
