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

/** The pids of the web processes (one per window) below the process `appPid`, oldest first. */
export function webProcessesOf(appPid) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      // comm may hold spaces and parentheses: the fields after it follow the last ')'.
      parents.set(Number(entry), {
        ppid: Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]),
        comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')),
      });
    } catch {} // gone
  }
  const below = new Set([appPid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, { ppid }] of parents)
      if (!below.has(pid) && below.has(ppid)) {
        below.add(pid);
        grew = true;
      }
  }
  // The kernel cuts a program's name at 15 characters.
  return [...below].filter((pid) => parents.get(pid)?.comm.startsWith('WebKitWebProces')).sort((a, b) => a - b);
}
