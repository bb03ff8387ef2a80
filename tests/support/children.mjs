// Child processes a test helper starts: each one still running when the test
// process ends (a failed test, an uncaught error) is killed then, so none
// outlives the test file.
import { readFileSync, readdirSync } from 'node:fs';

const running = new Set();
process.on('exit', () => {
  for (const child of running) {
    try {
      child.kill('SIGKILL');
    } catch {}
  }
});

/** Kills `child` at the test process's end if it still runs then; returns it. */
export function killedAtExit(child) {
  running.add(child);
  child.once('exit', () => running.delete(child));
  return child;
}

/** Whether the process group `pgid` still has members. */
export function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
}

/**
 * Processes whose environment names `dir` (a directory a session made for
 * itself): what that session started, including what left its process group
 * (a KIO worker, a D-Bus activated service), which a signal to the group does
 * not reach.
 */
export function processesOf(dir) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').includes(dir)) found.push(Number(entry));
    } catch {} // gone, or not ours to read
  }
  return found;
}
