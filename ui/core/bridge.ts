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

  // Host key-value store (store_set / store_get / store_remove).
  setItem?: (key: string, value: unknown) => Promise<unknown>;
  getItem?: (key: string) => Promise<unknown>;
  removeItem?: (key: string) => Promise<unknown>;

  // Login item; any failure answers false.
  setAutoStart?: (enabled: boolean) => Promise<boolean>;
  getAutoStart?: () => Promise<boolean>;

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
  /** Ends every subscription of radio-state, radio-execute, radio-request-state and radio-freq-data. */
  offRadioListeners?: () => void;
  /** Spectrum message (relay_freq_data); not awaited, failures dropped. */
  broadcastFreqData?: (json: string) => void;
  onFreqData?: (callback: (json: string) => void) => void;
  offFreqData?: () => void;
}

declare global {
  interface Window {
    electronAPI?: ElectronAPI;
  }
}

/** The installed bridge, read at call time; undefined outside the desktop host. */
export function getBridge(): ElectronAPI | undefined {
  return typeof window !== 'undefined' ? window.electronAPI : undefined;
}
