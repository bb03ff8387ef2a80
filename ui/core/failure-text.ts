// What the listener reads when the stream fails for a reason that will not
// pass by itself, or not soon: the player bar's line under the track and the
// status region say it while the player keeps trying (a 404 is also what
// Icecast answers while its source is away, an HTML page what a captive
// portal answers) or after it has stopped (a certificate, a redirect loop, a
// missing decoder). Reasons that pass by themselves (the network, a stall, a
// server that is busy) show only as "Reconnecting…".
import type { Failure } from './player';

/** The listener's words for `failure`; null where "Reconnecting…" says enough. */
export function problemText(failure: Failure): string | null {
  switch (failure.reason) {
    case 'http': {
      const status = failure.status ?? 0;
      if (status === 404 || status === 410) return `The station's stream was not found (${status})`;
      if (status === 401 || status === 403) return `The station refused the stream (${status})`;
      return null;
    }
    case 'tls':
      return "The stream's certificate is not trusted";
    case 'not-audio':
      return "The stream's address does not send audio";
    case 'redirects':
      return "The stream's address redirects in a loop";
    case 'no-decoder':
      return 'This kind of stream cannot be played here';
    case 'unsupported':
      return 'Only http and https stream addresses can be played';
    default:
      return null;
  }
}
