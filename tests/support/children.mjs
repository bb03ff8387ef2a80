// Child processes a test helper starts: each one still running when the test
// process ends (a failed test, an uncaught error) is killed then, so none
// outlives the test file.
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
