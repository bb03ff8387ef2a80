// Test helper: polling until a condition holds.

import { setTimeout as sleep } from 'node:timers/promises';

/**
 * Calls `probe` until it returns a truthy value and returns that value; throws
 * "timed out waiting for WHAT" (with the last value) after `timeoutMs`.
 */
export async function until(what, probe, timeoutMs = 15_000, intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await sleep(intervalMs);
  }
}
