import { connectHost, installDragRegions, type HostChannel } from './host';

// The bridge to the desktop host, installed on the window as `electronAPI` before
// the UI's script runs (in both windows). Callers test for the bridge and for each
// operation before using it, so the UI also runs in a plain browser.

/** Platform text: "darwin", "win32" or "linux" (the host's answer as it stands). */
export type PlatformName = 'darwin' | 'win32' | 'linux' | (string & {});

export interface ElectronAPI {
  // Window operations on the window that shows this document.
  minimizeWindow?: () => Promise<void>;
  /** Restores the window when it is maximised, else maximises it. */
  maximizeWindow?: () => Promise<void>;
  closeWindow?: () => Promise<void>;
  isWindowMaximized?: () => Promise<boolean>;

  // Mini-player window (host commands create_mini_player / close_mini_player).
  openMiniPlayer?: () => Promise<unknown>;
  closeMiniPlayer?: () => Promise<unknown>;

  // Host key-value store (store_set / store_get / store_remove). A write the
  // host could not store (a full disk) rejects with its text; nothing changed then.
  setItem?: (key: string, value: unknown) => Promise<unknown>;
  getItem?: (key: string) => Promise<unknown>;
  removeItem?: (key: string) => Promise<unknown>;
  /** A window set or removed a key of the host's store (store-changed, the key as payload). */
  onStoreChanged?: (callback: (key: string) => void) => void;
  /**
   * The liked tracks as the host keeps them (liked_get): {revision, tracks}.
   * The host is the list's one writer: likeTrack (liked_add) and unlikeTrack
   * (liked_remove) each change one track and resolve with the list it keeps
   * now; they reject with the host's text when the change could not be
   * stored, and then nothing changed. Every change is told to every window
   * (liked-tracks, the JSON text of {revision, tracks}).
   */
  getLikedTracks?: () => Promise<unknown>;
  likeTrack?: (track: { title: string; artist: string; artUrl: string; likedAt: number }) => Promise<unknown>;
  unlikeTrack?: (track: { title: string; artist: string }) => Promise<unknown>;
  onLikedTracks?: (callback: (json: string) => void) => void;
  /**
   * Writes the liked tracks to a file the listener picks in the desktop's save
   * dialog (export_liked_tracks): resolves with the path written, or null when
   * the listener cancelled; rejects with the failure's text.
   */
  exportLikedTracks?: () => Promise<string | null>;
  /**
   * The host's cached copy of a cover (cached_cover) as a data address, or
   * null when it has none or the call fails.
   */
  cachedCover?: (url: string) => Promise<string | null>;

  // Login item; any failure answers false.
  setAutoStart?: (enabled: boolean) => Promise<boolean>;
  getAutoStart?: () => Promise<boolean>;

  /** Ends the program, as the tray's Quit does. */
  quitApp?: () => Promise<void>;

  /** Opens the address with the system's default handler; false on failure. */
  openExternal?: (url: string) => Promise<boolean>;

  getPlatform?: () => PlatformName;
  readonly platform?: PlatformName;
  readonly isElectron?: false;

  /** JSON document fetched by the host (fetch_json); null on any failure. */
  fetchJson?: (url: string) => Promise<unknown>;

  // Relays between the main window and the mini-player window.
  /** Player state snapshot (relay_radio_state); not awaited, failures dropped. */
  broadcastRadioState?: (json: string) => void;
  onRadioState?: (callback: (json: string) => void) => void;
  onRadioExecute?: (callback: (cmd: string) => void) => void;
  onRadioRequestState?: (callback: () => void) => void;
  /** Command for the main window's engine (relay_radio_command). */
  sendRadioCommand?: (cmd: string) => Promise<unknown>;
  /** Asks the main window for its snapshot (request_radio_state). */
  requestRadioState?: () => Promise<unknown>;
  /** The desktop reports the network available again (network-available). */
  onNetworkAvailable?: (callback: () => void) => void;
  /** The system has woken up from sleep (system-resume). */
  onSystemResume?: (callback: () => void) => void;
  /**
   * Ends every subscription of radio-state, radio-execute, radio-request-state,
   * radio-freq-data, network-available, system-resume, stream-event and
   * stream-spectrum.
   */
  offRadioListeners?: () => void;
  /**
   * Spectrum message (relay_freq_data). Resolves with whether a window listens
   * for it (false once the mini player has gone); true when the host cannot
   * tell or the call fails.
   */
  broadcastFreqData?: (json: string) => Promise<boolean> | void;
  onFreqData?: (callback: (json: string) => void) => void;
  offFreqData?: () => void;

  /**
   * Whether other windows cover this one entirely (window-covered): true when
   * covered, false when any part shows again. Sent on each change, and at
   * once on subscribing while covered.
   */
  onWindowCovered?: (callback: (covered: boolean) => void) => void;

  /** Whether the desktop saves power now (get_power_saver); false when the host cannot tell. */
  getPowerSaver?: () => Promise<boolean>;
  /** The desktop's power saver turned on (true) or off (false) (power-saver). */
  onPowerSaver?: (callback: (on: boolean) => void) => void;

  // The host's own player (ui/core/host-player.ts drives it). The stream
  // belongs to the application, not to this document: a reload or a crash of
  // the page leaves it playing, and the new document takes it over.
  /** Whether the host plays the stream itself (it sets window.__SUNAVELLA_PLAYER__ = { host: true }). */
  readonly hostPlayer?: boolean;
  /**
   * Ends any stream and plays `url` on a fresh connection (stream_play);
   * every stream-event of it carries `start`, the page's name for this start
   * (at most 64 printable ASCII characters). Rejects with the host's text
   * when it will not play it (not http or https, no player at all); what
   * happens to a start it took arrives as stream-event.
   */
  playStream?: (url: string, start: string) => Promise<void>;
  /** The listener's stop: ends the stream, nothing is wanted any more (stream_stop); not awaited, failures dropped. */
  stopStream?: () => void;
  /** The level heard, 0 to 1 (stream_volume, as text); not awaited, failures dropped. */
  setStreamVolume?: (level: number) => void;
  /** How often the host sends its spectrum: every frame, or every other one (stream_spectrum_rate); not awaited. */
  setStreamSpectrumRate?: (rate: 'full' | 'half') => void;
  /**
   * Ramps the fade gain after the listener's volume from where it is to
   * `level` (0 to 1) over `seconds` (stream_fade, both as text); 0 seconds
   * sets it at once. The fade is the player's: a new start goes on from the
   * level reached. Not awaited, failures dropped.
   */
  fadeStream?: (level: number, seconds: number) => void;
  /**
   * What the host plays (stream_status): the JSON text of
   * {"start", "url", "state", "wanted"} (state: idle, connecting, sounding,
   * buffering or stalled), or null when nothing was started or it was
   * stopped, and null when the call fails.
   */
  streamStatus?: () => Promise<string | null>;
  /**
   * What happens to the stream (stream-event): the JSON text of
   * {"start", "type", "percent"?, "reason"?, "status"?, "transient"?, "message"?}
   * with type connecting, sounding, buffering, stalled, ended or failed.
   */
  onStreamEvent?: (callback: (json: string) => void) => void;
  offStreamEvents?: () => void;
  /**
   * The spectrum of the sound heard (stream-spectrum): the JSON text of 128
   * numbers 0..255, at the display rate while sound plays. The host analyses
   * only while some page listens: listen only while the page is shown.
   */
  onStreamSpectrum?: (callback: (json: string) => void) => void;
  offStreamSpectrum?: () => void;
}

declare global {
  interface Window {
    electronAPI?: ElectronAPI;
    /** Injected by the host when it can play the stream itself. */
    __SUNAVELLA_PLAYER__?: { host?: unknown };
  }
}

const RADIO_EVENTS = [
  'radio-state',
  'radio-execute',
  'radio-request-state',
  'radio-freq-data',
  'network-available',
  'system-resume',
  'stream-event',
  'stream-spectrum',
];

// The host works for these events (plays, analyses) for as long as a page
// listens: a removal also ends a subscription still waiting for the host's
// confirmation, which for the other events stays until the next removal.
const CANCELLABLE_EVENTS = new Set(['stream-event', 'stream-spectrum']);

/** Whether the host has said that it plays the stream itself. */
export function hostOffersPlayer(win: Window | undefined = typeof window !== 'undefined' ? window : undefined): boolean {
  return win?.__SUNAVELLA_PLAYER__?.host === true;
}

/** Platform text from a user-agent text, where the host cannot tell. */
export function platformFromUserAgent(userAgent: string): PlatformName {
  const ua = userAgent.toLowerCase();
  if (ua.includes('mac')) return 'darwin';
  if (ua.includes('win')) return 'win32';
  return 'linux';
}

/** The bridge over a host channel. */
export function createBridge(host: HostChannel, userAgent: string): ElectronAPI {
  let platform: PlatformName = 'linux';
  const registry = new Map<string, Array<() => void>>();
  // How many times each event's subscriptions have been removed.
  const removals = new Map<string, number>();
  const invoke = (cmd: string, args: Record<string, unknown> = {}) => host.call({ kind: 'invoke', cmd, args });
  const windowOp = (op: string) => host.call({ kind: 'window', op });

  // Detection starts now and tells nobody when it ends.
  invoke('get_platform').then(
    (answer) => {
      platform = answer as PlatformName;
    },
    () => {
      platform = platformFromUserAgent(userAgent);
    },
  );

  const subscribe = (event: string, callback: (payload: unknown) => void) => {
    const removedBefore = removals.get(event) ?? 0;
    host.listen(event, callback).then(
      (remove) => {
        if (CANCELLABLE_EVENTS.has(event) && (removals.get(event) ?? 0) !== removedBefore) {
          remove();
          return;
        }
        const list = registry.get(event);
        if (list) list.push(remove);
        else registry.set(event, [remove]);
      },
      () => {},
    );
  };
  const removeAll = (events: string[]) => {
    for (const event of events) {
      removals.set(event, (removals.get(event) ?? 0) + 1);
      const list = registry.get(event);
      if (!list) continue;
      registry.delete(event);
      for (const remove of list) remove();
    }
  };

  return {
    minimizeWindow: () => windowOp('minimize').then(() => {}),
    maximizeWindow: () => windowOp('toggleMaximize').then(() => {}),
    closeWindow: () => windowOp('close').then(() => {}),
    isWindowMaximized: () => windowOp('isMaximized') as Promise<boolean>,
    openMiniPlayer: () => invoke('create_mini_player'),
    closeMiniPlayer: () => invoke('close_mini_player'),
    setItem: (key, value) => invoke('store_set', { key, value }),
    getItem: (key) => invoke('store_get', { key }),
    removeItem: (key) => invoke('store_remove', { key }),
    onStoreChanged: (callback) => subscribe('store-changed', (p) => callback(p as string)),
    getLikedTracks: () => invoke('liked_get'),
    likeTrack: ({ title, artist, artUrl, likedAt }) => invoke('liked_add', { title, artist, artUrl, likedAt: String(likedAt) }),
    unlikeTrack: ({ title, artist }) => invoke('liked_remove', { title, artist }),
    onLikedTracks: (callback) => subscribe('liked-tracks', (p) => callback(p as string)),
    cachedCover: (url) =>
      invoke('cached_cover', { url }).then(
        (address) => (typeof address === 'string' && address.startsWith('data:image/png;base64,') ? address : null),
        () => null,
      ),
    exportLikedTracks: () => invoke('export_liked_tracks').then((p) => (typeof p === 'string' ? p : null)),
    setAutoStart: (enabled) =>
      host.call({ kind: 'loginItem', op: enabled ? 'enable' : 'disable' }).then(
        () => true,
        () => false,
      ),
    getAutoStart: () =>
      host.call({ kind: 'loginItem', op: 'query' }).then(
        (enabled) => enabled === true,
        () => false,
      ),
    quitApp: () => host.call({ kind: 'app', op: 'quit' }).then(() => {}),
    openExternal: (url) =>
      host.call({ kind: 'openUrl', url }).then(
        () => true,
        () => false,
      ),
    getPlatform: () => platform,
    get platform() {
      return platform;
    },
    isElectron: false,
    fetchJson: (url) => invoke('fetch_json', { url }).catch(() => null),
    broadcastRadioState: (json) => {
      invoke('relay_radio_state', { json }).catch(() => {});
    },
    onRadioState: (callback) => subscribe('radio-state', (p) => callback(p as string)),
    onRadioExecute: (callback) => subscribe('radio-execute', (p) => callback(p as string)),
    onRadioRequestState: (callback) => subscribe('radio-request-state', () => callback()),
    sendRadioCommand: (cmd) => invoke('relay_radio_command', { cmd }),
    requestRadioState: () => invoke('request_radio_state'),
    onNetworkAvailable: (callback) => subscribe('network-available', () => callback()),
    onSystemResume: (callback) => subscribe('system-resume', () => callback()),
    offRadioListeners: () => removeAll(RADIO_EVENTS),
    broadcastFreqData: (json) =>
      invoke('relay_freq_data', { json }).then(
        (heard) => heard !== false,
        () => true,
      ),
    onFreqData: (callback) => subscribe('radio-freq-data', (p) => callback(p as string)),
    offFreqData: () => removeAll(['radio-freq-data']),
    onWindowCovered: (callback) => subscribe('window-covered', (p) => callback(p === 'true')),
    getPowerSaver: () =>
      invoke('get_power_saver').then(
        (on) => on === true,
        () => false,
      ),
    onPowerSaver: (callback) => subscribe('power-saver', (p) => callback(p === 'true')),
    get hostPlayer() {
      return hostOffersPlayer();
    },
    playStream: (url, start) => invoke('stream_play', { url, start }).then(() => {}),
    stopStream: () => {
      invoke('stream_stop').catch(() => {});
    },
    setStreamVolume: (level) => {
      invoke('stream_volume', { level: String(level) }).catch(() => {});
    },
    setStreamSpectrumRate: (rate) => {
      invoke('stream_spectrum_rate', { rate }).catch(() => {});
    },
    fadeStream: (level, seconds) => {
      invoke('stream_fade', { level: String(level), seconds: String(seconds) }).catch(() => {});
    },
    streamStatus: () =>
      invoke('stream_status').then(
        (answer) => {
          // The host answers the JSON text; a host that answers the object itself is read the same.
          if (typeof answer === 'string') return answer === 'null' || answer === '' ? null : answer;
          return answer !== null && typeof answer === 'object' ? JSON.stringify(answer) : null;
        },
        () => null,
      ),
    onStreamEvent: (callback) => subscribe('stream-event', (p) => callback(p as string)),
    offStreamEvents: () => removeAll(['stream-event']),
    onStreamSpectrum: (callback) => subscribe('stream-spectrum', (p) => callback(p as string)),
    offStreamSpectrum: () => removeAll(['stream-spectrum']),
  };
}

/** Installs `electronAPI` and the drag regions where a desktop host runs. */
export function installBridge(win: Window = window): void {
  const host = connectHost(win);
  if (!host) return;
  win.electronAPI = createBridge(host, win.navigator.userAgent);
  installDragRegions(host, win.document);
}

/** The installed bridge, read at call time; undefined outside the desktop host. */
export function getBridge(): ElectronAPI | undefined {
  return typeof window !== 'undefined' ? window.electronAPI : undefined;
}
