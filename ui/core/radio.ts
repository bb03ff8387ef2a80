// The radio engine: the one place in the UI that plays the station. It owns the
// player, the spectrum behind the visualizers, the now-playing poll, the play
// history, the sleep timer and the do-not-disturb flag.
//
// Where the host offers its own player (window.__SUNAVELLA_PLAYER__), the host
// plays the stream and computes the spectrum; the engine drives it through a
// stand-in of the media element (host-audio.ts) exactly as it drives the web
// view's element elsewhere, and takes the spectrum from the host's
// stream-spectrum events while the page is shown. Without it the web view's
// media element plays, with a Web Audio analyser for the spectrum.
//
// Each window runs its own engine, but only the main window's one makes sound. In
// the mini-player window (route #/mini) the audio operations do nothing, togglePlay
// is relayed to the main window and the player fields are written from outside.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { getBridge } from './bridge';
import { configStore } from './remote-config';
import { readStored, writeStored } from './local-storage';
import { builtInNowPlayingUrl, builtInStreamUrl } from './station';
import { STALL_MS, STEADY_MS, createReconnectRound, monotonicNow, type ReconnectRound } from './reconnect';
import { isPageShown, onPageShownChange } from './page-shown';
import { halfRateFrame, isLight, onLightChange } from './motion';
import { HostAudio, fillSpectrumFrom, streamBridgeOf, takeSpectrumWhileShown } from './host-audio';

export interface NowPlaying {
  title: string;
  artist: string;
  album: string;
  artUrl: string;
  isLive: boolean;
  listeners: number;
  stationName: string;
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
  nowPlaying: NowPlaying | null;
  history: HistoryEntry[];
  sleepTimer: SleepTimer;
  dndMode: boolean;
  /** The web view's media element, or the stand-in of the host's player (host-audio.ts). */
  audioElement: HTMLAudioElement | null;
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
const PLAY_RETRY_MS = 150;
const SLEEP_TICK_MS = 1000;
const SPECTRUM_BINS = 128;
const HISTORY_LIMIT = 20;
/**
 * How long a start may wait for the stream without receiving anything. A
 * server that sends its headers and then nothing leaves the media element
 * waiting for ever, with the play button disabled.
 */
const START_TIMEOUT_MS = 30000;
/**
 * How often a playing stream is checked: for the end of its input and for a
 * position that stands still. A live stream's duration is infinite while its
 * connection is open; once the connection closes the element knows where the
 * stream ends and gives it a duration (or reports it ended), while it still
 * plays the few seconds it holds. Its "ended" event comes only after those.
 */
const WATCH_MS = 250;
// The media element's networkState and readyState values the watch reads.
const NETWORK_LOADING = 2;
const HAVE_ENOUGH_DATA = 4;
/** A reconnect attempt younger than this is left alone by reconnectNow. */
const FRESH_ATTEMPT_MS = 1000;
/** Spectrum relay period while the page is not shown: about one display frame. */
const SPECTRUM_INTERVAL_MS = 1000 / 60;

const STREAM_FAILED = 'Stream connection failed. Please try again.';
const PLAY_FAILED = 'Could not play stream. Check your connection.';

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

function clampLevel(level: number): number {
  return Math.min(1, Math.max(0, level));
}

function streamAddress(): string {
  const primary = configStore.getState().stream?.primary;
  return typeof primary === 'string' && primary !== '' ? primary : builtInStreamUrl();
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
  };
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

type AudioContextCtor = new () => AudioContext;

function audioContextConstructor(): AudioContextCtor | undefined {
  const scope = globalThis as { AudioContext?: AudioContextCtor; webkitAudioContext?: AudioContextCtor };
  return scope.AudioContext ?? scope.webkitAudioContext;
}

/** A fresh engine. The window's own engine is `radio`. */
export function createRadioStore(): StoreApi<RadioState> {
  return createStore<RadioState>()((set, get) => {
    let pollTimer: ReturnType<typeof setInterval> | null = null;
    let sleepTick: ReturnType<typeof setInterval> | null = null;
    let sourceNode: MediaElementAudioSourceNode | null = null;
    // The sleep timer's fade, after the analyser: the web path's gain stage.
    let fadeGain: GainNode | null = null;
    // Whether the sound now playing is fading out (or faded) for the sleep timer.
    let fading = false;
    let stopSpectrumBroadcast: (() => void) | null = null;
    let spectrumBroadcastDrive: (() => void) | null = null;
    // The spectrum is relayed only while a mini player listens; without one
    // the host would carry 60 messages a second to nobody. Each ask from a
    // mini player starts a new round, and only an answer to a relay of the
    // current round can end it.
    let relayWanted = false;
    let relayRound = 0;
    // The source address the current start set on the element; null while stopped.
    // Clearing the source on pause makes the element report an error, which may
    // arrive late, even after the next start has set a new source. Only a failure
    // of the source we set counts.
    let requestedSrc: string | null = null;
    // The ts of the last start's address. Each start has an address of its
    // own, also when an attempt follows a drop within the same millisecond:
    // the host's player tells its streams' reports apart by address alone.
    let lastTs = 0;
    // Numbers the starts (a listener's play or a reconnect attempt); a pause,
    // a drop or cleanup also moves it on.
    let startCount = 0;
    let startDeadline: ReturnType<typeof setTimeout> | null = null;
    // From a play until a pause, a sleep-timer stop or the end: while this
    // holds, a failing stream is brought back instead of stopping the player.
    let wantsSound = false;
    // The last round ran out while the listener wanted sound: the player
    // stopped with the failure text, and a wake from sleep or the network's
    // return is worth a fresh round. A pause, a play or cleanup ends it.
    let soundLost = false;
    const round: ReconnectRound = createReconnectRound();
    let retryTimer: ReturnType<typeof setTimeout> | null = null;
    let attemptStartedAt = 0;
    // The start whose failure has been taken: a start fails once, however many
    // of its signals (refused play request, media error) report it.
    let failedStart = 0;
    // The watch over a playing stream, and what it has seen. New audio data
    // shows as the position moving on while the element has data in hand, or
    // as the element's "progress" (data received).
    let watchTimer: ReturnType<typeof setInterval> | null = null;
    let lastPosition = 0;
    let lastDataAt = 0;
    let playingSince = 0;
    let sawLiveDuration = false;
    // The host's player, where it plays the stream; and the end of the spectrum
    // feed from it, while that runs.
    let hostAudio: HostAudio | null = null;
    let stopHostSpectrum: (() => void) | null = null;

    function clearStartDeadline(): void {
      if (startDeadline !== null) clearTimeout(startDeadline);
      startDeadline = null;
    }

    // A start that has received nothing for START_TIMEOUT_MS has failed: the
    // element would otherwise wait for ever.
    function armStartDeadline(thisStart: number): void {
      clearStartDeadline();
      startDeadline = setTimeout(() => {
        startDeadline = null;
        streamFailed(thisStart, STREAM_FAILED, 'the stream sent nothing in time');
      }, START_TIMEOUT_MS);
    }

    function cancelRetry(): void {
      if (retryTimer !== null) clearTimeout(retryTimer);
      retryTimer = null;
    }

    function stopWatch(): void {
      if (watchTimer !== null) clearInterval(watchTimer);
      watchTimer = null;
    }

    // Watches the stream from its first "playing" on: its input ending, no
    // new audio data for STALL_MS, and a round of reconnect attempts that ends
    // because the stream has played steadily.
    function startWatch(audio: HTMLAudioElement): void {
      const now = monotonicNow();
      lastPosition = audio.currentTime;
      lastDataAt = now;
      playingSince = now;
      sawLiveDuration = audio.duration === Infinity;
      watchTimer = setInterval(() => {
        if (requestedSrc === null) return;
        const thisStart = startCount;
        // A stream that had no end and now has one: its connection has closed.
        const inputEnded = sawLiveDuration && Number.isFinite(audio.duration);
        sawLiveDuration ||= audio.duration === Infinity;
        if (audio.ended || inputEnded) {
          streamFailed(thisStart, STREAM_FAILED, 'the stream ended');
          return;
        }
        const at = monotonicNow();
        if (audio.currentTime !== lastPosition) {
          lastPosition = audio.currentTime;
          // An element that is fetching with little in hand plays what it
          // already had: that is no new data.
          if (audio.networkState !== NETWORK_LOADING || audio.readyState >= HAVE_ENOUGH_DATA) lastDataAt = at;
        }
        if (!audio.paused && at - lastDataAt >= STALL_MS) {
          streamFailed(thisStart, STREAM_FAILED, 'no new audio for ' + STALL_MS / 1000 + ' s');
          return;
        }
        if (round.active && at - playingSince >= STEADY_MS) round.end();
      }, WATCH_MS);
    }

    /** Closes the element's connection; late reports of it are not failures. */
    function dropConnection(): void {
      const audio = get().audioElement;
      requestedSrc = null;
      startCount++;
      if (audio) {
        audio.pause();
        audio.src = '';
      }
    }

    /** The listener no longer wants sound: no attempt is pending or made. */
    function stopWanting(): void {
      wantsSound = false;
      soundLost = false;
      cancelRetry();
      stopWatch();
      clearStartDeadline();
      round.end();
    }

    // The stopped look with the failure text, as when there was no reconnecting.
    function giveUp(text: string): void {
      stopWanting();
      dropConnection();
      set({ isPlaying: false, isLoading: false, isBuffering: false, isReconnecting: false, error: text });
    }

    // Start `thisStart` has failed (once, whatever reported it). While the
    // listener wants sound the next attempt is scheduled; when the round's
    // time is up, or nobody wants sound, the player stops with `text`.
    function streamFailed(thisStart: number, text: string, why: string): void {
      if (thisStart !== startCount || thisStart === failedStart) return;
      failedStart = thisStart;
      clearStartDeadline();
      stopWatch();
      if (!wantsSound) {
        giveUp(text);
        return;
      }
      const wait = round.failed(monotonicNow());
      if (wait === null) {
        console.warn('[Radio] The stream did not come back (' + why + '); stopping.');
        giveUp(text);
        soundLost = true;
        return;
      }
      console.warn('[Radio] Stream lost (' + why + '); attempt ' + round.attempts + ' in ' + wait + ' ms.');
      set({ isPlaying: false, isLoading: false, isBuffering: false, isReconnecting: true, error: null });
      dropConnection();
      cancelRetry();
      retryTimer = setTimeout(() => {
        retryTimer = null;
        if (wantsSound) startStream(true);
      }, wait);
    }

    // The listener wants sound that is not coming: a fresh round of attempts,
    // the first at once.
    function startRound(): void {
      stopWanting();
      wantsSound = true;
      round.begin(monotonicNow());
      startStream(true);
    }

    function onMediaError(audio: HTMLAudioElement): void {
      if (requestedSrc === null) return; // stopped: the error of the cleared source
      if (audio.getAttribute('src') !== requestedSrc) return;
      if (audio.error === null) return; // the next load has reset the element already
      streamFailed(startCount, STREAM_FAILED, 'media error ' + audio.error.code);
    }

    // Points the element at a fresh address of the stream and plays it: a
    // listener's play, or an attempt to bring the stream back.
    function startStream(reconnecting: boolean): void {
      const audio = get().audioElement;
      if (!audio) return;
      if (hostAudio) {
        takeHostSpectrum();
      } else {
        if (!get().audioContext) buildAudioGraph(audio);
        const context = get().audioContext;
        if (context && context.state === 'suspended') {
          try {
            void context.resume().catch(() => {});
          } catch {
            // resuming is best effort
          }
        }
      }

      const address = streamAddress();
      if (reconnecting) {
        console.info('[Radio] Reconnecting to stream:', address);
        set({ isReconnecting: true, isLoading: false, error: null });
      } else {
        console.info('[Radio] Playing stream:', address);
        set({ isLoading: true, isReconnecting: false, error: null });
      }

      // A new stream starts at the listener's volume; a sleep timer in its
      // last seconds fades it again from its next tick.
      restoreFade();

      lastTs = Math.max(Date.now(), lastTs + 1);
      const src = address + '?ts=' + lastTs;
      const thisStart = ++startCount;
      requestedSrc = src;
      attemptStartedAt = monotonicNow();
      stopWatch();
      armStartDeadline(thisStart);
      audio.src = src;
      audio.load();

      const refused = (reason: unknown): void => {
        console.error('Play error:', reason);
        // A request overtaken by a later start or a pause no longer speaks for the element.
        if (thisStart !== startCount) return;
        // The platform refuses to play at all: trying again cannot help.
        if (reason instanceof DOMException && reason.name === 'NotAllowedError') giveUp(PLAY_FAILED);
        else streamFailed(thisStart, PLAY_FAILED, 'play request refused');
      };
      try {
        void Promise.resolve(audio.play()).catch(refused);
      } catch (e) {
        refused(e);
      }
    }

    // Fades what plays now to silence over `seconds`, from the level it has.
    function startFade(seconds: number): void {
      fading = true;
      console.info('[Radio] Sleep timer: fading out over', seconds, 's');
      if (hostAudio) {
        hostAudio.fade(0, seconds);
        return;
      }
      const context = get().audioContext;
      if (!fadeGain || !context) return;
      try {
        const gain = fadeGain.gain;
        const now = context.currentTime;
        gain.cancelScheduledValues(now);
        gain.setValueAtTime(gain.value, now);
        gain.linearRampToValueAtTime(0, now + seconds);
      } catch {
        // a graph that refuses automation plays on unfaded
      }
    }

    // Full level again at once (the fade's gain only: the listener's volume was never touched).
    function restoreFade(): void {
      if (!fading) return;
      fading = false;
      if (hostAudio) {
        hostAudio.fade(1, 0);
        return;
      }
      const context = get().audioContext;
      if (!fadeGain || !context) return;
      try {
        fadeGain.gain.cancelScheduledValues(context.currentTime);
        fadeGain.gain.setValueAtTime(1, context.currentTime);
      } catch {
        // as above
      }
    }

    function buildAudioGraph(audio: HTMLAudioElement): void {
      let context: AudioContext | null = null;
      try {
        const Ctor = audioContextConstructor();
        if (!Ctor) throw new TypeError('Web Audio API is not available');
        context = new Ctor();
        const analyser = context.createAnalyser();
        analyser.fftSize = 256;
        analyser.smoothingTimeConstant = 0.8;
        const source = context.createMediaElementSource(audio);
        sourceNode = source;
        source.connect(analyser);
        if (typeof context.createGain === 'function') {
          fadeGain = context.createGain();
          analyser.connect(fadeGain);
          fadeGain.connect(context.destination);
        } else {
          analyser.connect(context.destination);
        }
        set({ audioContext: context, analyser, frequencyData: new Uint8Array(analyser.frequencyBinCount) });
      } catch (e) {
        console.warn('Web Audio API unavailable, using fallback animation:', e);
        // A context that failed before taking the element is not kept; the next play tries again.
        if (context && !sourceNode) {
          try {
            void context.close().catch(() => {});
          } catch {
            // closing is best effort
          }
        }
        set({ frequencyData: new Uint8Array(SPECTRUM_BINS) });
      }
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
      nowPlaying: null,
      history: [],
      sleepTimer: INACTIVE_SLEEP_TIMER,
      dndMode: false,
      audioElement: null,
      audioContext: null,
      analyser: null,
      frequencyData: null,

      initAudio() {
        if (isMiniWindow() || get().audioElement) return;

        const stream = streamBridgeOf(getBridge());
        let audio: HTMLAudioElement;
        if (stream) {
          hostAudio = new HostAudio(stream);
          audio = hostAudio as unknown as HTMLAudioElement;
          console.info("[Radio] Sound plays through the host's player");
        } else {
          audio = new Audio();
          console.info("[Radio] Sound plays through the web view's media element");
        }
        audio.preload = 'none';
        audio.crossOrigin = 'anonymous';
        audio.addEventListener('playing', () => {
          if (requestedSrc === null || audio.getAttribute('src') !== requestedSrc) return;
          // Sound that plays is sound the listener wants, also when the
          // desktop's media controls started it.
          wantsSound = true;
          clearStartDeadline();
          if (watchTimer === null) startWatch(audio);
          set({ isPlaying: true, isLoading: false, isBuffering: false, isReconnecting: false, error: null });
        });
        // Data received: a slow start is not given up, nor a playing stream taken for stalled.
        audio.addEventListener('progress', () => {
          lastDataAt = monotonicNow();
          if (startDeadline !== null) armStartDeadline(startCount);
        });
        audio.addEventListener('pause', () => {
          const current = requestedSrc !== null && audio.getAttribute('src') === requestedSrc;
          // The element pauses at the end of its stream, before it reports
          // "ended": a drop, shown as one at once.
          if (current && audio.ended) {
            streamFailed(startCount, STREAM_FAILED, 'the stream ended');
            return;
          }
          // Paused while it played its stream, by something other than the
          // engine (the desktop's media controls): the listener's pause, not
          // a failure. The engine lets go of the stream before it pauses.
          if (current && get().isPlaying && audio.paused && audio.error === null) stopWanting();
          set({ isPlaying: false });
        });
        audio.addEventListener('waiting', () => set({ isBuffering: true }));
        audio.addEventListener('canplay', () => set({ isBuffering: false }));
        audio.addEventListener('ended', () => {
          if (requestedSrc !== null && audio.getAttribute('src') === requestedSrc) {
            streamFailed(startCount, STREAM_FAILED, 'the stream ended');
          }
        });
        audio.addEventListener('error', () => onMediaError(audio));

        const stored = parseFloat(readStored(VOLUME_KEY, String(DEFAULT_VOLUME)));
        audio.volume = clampLevel(Number.isNaN(stored) ? DEFAULT_VOLUME : stored);
        set({ audioElement: audio, volume: audio.volume });

        void get().fetchNowPlaying();
        pollTimer = setInterval(() => void get().fetchNowPlaying(), pollPeriod());

        // The host sends its spectrum to the mini player itself.
        if (!hostAudio) stopSpectrumBroadcast = startSpectrumBroadcast();
      },

      play() {
        if (isMiniWindow()) return;
        if (!get().audioElement) {
          get().initAudio();
          setTimeout(() => get().play(), PLAY_RETRY_MS);
          return;
        }
        stopWanting();
        wantsSound = true;
        startStream(false);
      },

      pause() {
        if (isMiniWindow()) return;
        stopWanting();
        if (get().audioElement) dropConnection();
        set({ isPlaying: false, isLoading: false, isBuffering: false, isReconnecting: false });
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
        const audio = get().audioElement;
        if (audio) audio.volume = value;
        writeStored(VOLUME_KEY, String(value));
        set({ volume: value, isMuted: value === 0 });
      },

      toggleMute() {
        if (isMiniWindow()) return;
        const audio = get().audioElement;
        if (!audio) return;
        const { isMuted, volume } = get();
        if (isMuted) {
          audio.volume = volume === 0 ? DEFAULT_VOLUME : volume;
          set({ isMuted: false });
        } else {
          audio.volume = 0;
          set({ isMuted: true });
        }
      },

      async fetchNowPlaying() {
        try {
          const response = await fetch(nowPlayingAddress());
          if (response.status < 200 || response.status > 299) return;
          const doc: unknown = await response.json();
          if (doc === null || typeof doc !== 'object') throw new TypeError('now-playing document is not an object');
          const nowPlaying = toNowPlaying(doc as Json);
          const history = toHistory(doc as Json);
          set({ nowPlaying, history });
        } catch (e) {
          console.warn('Now playing fetch failed:', e);
        }
      },

      setSleepTimer(minutes) {
        stopSleepTick();
        restoreFade();
        set({
          sleepTimer: { active: true, endTime: Date.now() + minutes * 60 * 1000, remainingSeconds: minutes * 60 },
        });
        sleepTick = setInterval(() => get().updateSleepTimer(), SLEEP_TICK_MS);
      },

      setSleepTimerEnd(endTime) {
        if (!Number.isFinite(endTime)) return;
        stopSleepTick();
        restoreFade();
        set({
          sleepTimer: { active: true, endTime, remainingSeconds: Math.max(0, Math.floor((endTime - Date.now()) / 1000)) },
        });
        sleepTick = setInterval(() => get().updateSleepTimer(), SLEEP_TICK_MS);
        get().updateSleepTimer();
      },

      cancelSleepTimer() {
        stopSleepTick();
        restoreFade();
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
        if (!fading && left <= SLEEP_FADE_MS && get().isPlaying && !isMiniWindow()) {
          startFade(Math.max(0, left - SLEEP_FADE_SILENT_BEFORE_END_MS) / 1000);
        }
        set({ sleepTimer: { ...timer, remainingSeconds: remaining } });
      },

      toggleDnd() {
        set({ dndMode: !get().dndMode });
      },

      reconnectNow(why) {
        if (isMiniWindow()) return;
        if (soundLost && get().audioElement) {
          console.info('[Radio] Trying again at once:', why);
          startRound();
          return;
        }
        if (!wantsSound || !get().isReconnecting) return;
        // The round starts afresh: the time since the drop went by asleep or
        // without a network, and that has just changed.
        round.begin(monotonicNow());
        // An attempt that has only just begun is given its chance, as the round's first.
        if (retryTimer === null && monotonicNow() - attemptStartedAt < FRESH_ATTEMPT_MS) return;
        console.info('[Radio] Trying again at once:', why);
        cancelRetry();
        startStream(true);
      },

      reconnect(why) {
        if (isMiniWindow()) return;
        if (!get().audioElement) {
          get().initAudio();
          setTimeout(() => get().reconnect(why), PLAY_RETRY_MS);
          return;
        }
        console.info('[Radio] Bringing the stream back:', why);
        startRound();
      },

      getFrequencyData() {
        const { frequencyData: data, isPlaying, analyser } = get();
        if (!data) return null;
        // The mirror's and the host's spectrum arrive by themselves.
        if (isMiniWindow() || hostAudio) return data;
        if (isPlaying && analyser) {
          analyser.getByteFrequencyData(data as Uint8Array<ArrayBuffer>);
        } else if (isPlaying) {
          fillSyntheticSpectrum(data, Date.now() / 1000);
        }
        return data;
      },

      relaySpectrum() {
        if (hostAudio) return;
        relayWanted = true;
        relayRound++;
        spectrumBroadcastDrive?.();
      },

      cleanup() {
        if (isMiniWindow()) return;
        if (pollTimer !== null) clearInterval(pollTimer);
        pollTimer = null;
        stopSleepTick();
        stopWanting();
        stopSpectrumBroadcast?.();
        stopSpectrumBroadcast = null;
        stopHostSpectrum?.();
        stopHostSpectrum = null;
        const { audioElement, audioContext } = get();
        if (audioElement) dropConnection();
        // The host's reports of the stream end here; a later play listens again.
        hostAudio?.release();
        if (audioContext) {
          try {
            void audioContext.close().catch(() => {});
          } catch {
            // closing is best effort
          }
        }
        sourceNode = null;
        fadeGain = null;
        fading = false;
        set({ audioContext: null, analyser: null, frequencyData: null, isReconnecting: false });
      },
    };
  });
}

/** The window's engine. */
export const radio = createRadioStore();
