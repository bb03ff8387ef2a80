// Which player plays the stream in this document: the host's own (GStreamer
// in the host process) where the host offers it with every operation, the
// web view's media element otherwise.
import type { ElectronAPI } from './bridge';
import { HostPlayer, type StreamBridge } from './host-player';
import { WebPlayer } from './web-player';

export type { StreamBridge } from './host-player';

const STREAM_OPS = [
  'playStream',
  'stopStream',
  'setStreamVolume',
  'fadeStream',
  'streamStatus',
  'onStreamEvent',
  'offStreamEvents',
] as const;

/** The bridge, when the host offers its player and the bridge has every operation for it. */
export function streamBridgeOf(bridge: ElectronAPI | undefined): StreamBridge | null {
  if (bridge?.hostPlayer !== true) return null;
  return STREAM_OPS.every((op) => typeof bridge[op] === 'function') ? (bridge as StreamBridge) : null;
}

/** The host's player where the bridge offers it, else the web view's media element. */
export function createPlayer(bridge: ElectronAPI | undefined): HostPlayer | WebPlayer {
  const stream = streamBridgeOf(bridge);
  return stream ? new HostPlayer(stream) : new WebPlayer();
}
