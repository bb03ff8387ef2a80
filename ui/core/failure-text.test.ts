import { describe, expect, it } from 'vitest';
import { problemText } from './failure-text';
import type { Failure } from './player';

const failure = (reason: Failure['reason'], status?: number): Failure => ({ reason, status, transient: true, message: '' });

describe('the words for a failure', () => {
  it.each<[Failure, string | null]>([
    [failure('http', 404), "The station's stream was not found (404)"],
    [failure('http', 410), "The station's stream was not found (410)"],
    [failure('http', 403), 'The station refused the stream (403)'],
    [failure('tls'), "The stream's certificate is not trusted"],
    [failure('not-audio'), "The stream's address does not send audio"],
    [failure('redirects'), "The stream's address redirects in a loop"],
    [failure('no-decoder'), 'This kind of stream cannot be played here'],
    [failure('unsupported'), 'Only http and https stream addresses can be played'],
    // What passes by itself is "Reconnecting…" alone.
    [failure('http', 503), null],
    [failure('http'), null],
    [failure('network'), null],
    [failure('stalled'), null],
    [failure('timeout'), null],
    [failure('other'), null],
  ])('%o', (f, words) => {
    expect(problemText(f)).toBe(words);
  });
});
