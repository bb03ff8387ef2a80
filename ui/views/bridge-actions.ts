// Fire-and-forget calls from the frame's buttons to the desktop host. A click
// that the host cannot honour changes nothing on screen, so every failure is
// dropped here, and without a bridge (a plain browser) the call is skipped.
import { getBridge, type ElectronAPI, type PlatformName } from '../core/bridge';

type BridgeAction = 'minimizeWindow' | 'maximizeWindow' | 'closeWindow' | 'openMiniPlayer' | 'closeMiniPlayer' | 'quitApp';

/** Runs a bridge operation without arguments, if the bridge offers it. */
export function callBridge(action: BridgeAction): void {
  const bridge = getBridge();
  const op = bridge?.[action];
  if (typeof op !== 'function') return;
  try {
    Promise.resolve(op.call(bridge)).catch(() => {});
  } catch {
    // the host refused synchronously: nothing to show
  }
}

/** Opens an outside address with the system's handler, if the bridge offers it. */
export function openExternalUrl(url: string): void {
  const bridge: ElectronAPI | undefined = getBridge();
  if (!bridge || typeof bridge.openExternal !== 'function') return;
  try {
    Promise.resolve(bridge.openExternal(url)).catch(() => {});
  } catch {
    // nothing to show
  }
}

/** The platform text as the bridge knows it now; "linux" until it knows better or without a bridge. */
export function currentPlatform(): PlatformName {
  const bridge = getBridge();
  if (bridge && typeof bridge.getPlatform === 'function') {
    try {
      const name = bridge.getPlatform();
      if (typeof name === 'string' && name !== '') return name;
    } catch {
      // fall through to the bridge's own starting value
    }
  }
  return 'linux';
}
