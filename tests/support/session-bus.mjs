// A private D-Bus session bus for a test, and the desktop's tools on it:
// gdbus and playerctl, as a desktop shell or a media key daemon would call
// the player.
import { spawn, spawnSync } from 'node:child_process';
import { createInterface } from 'node:readline';

/** Starts `dbus-daemon --session`; resolves once it prints its address. */
export async function startSessionBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((ok, fail) => {
    createInterface({ input: daemon.stdout }).once('line', (line) => ok(line.trim()));
    daemon.once('exit', (code) => fail(new Error(`dbus-daemon exited with ${code}`)));
  });
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  const run = (command, args) => spawnSync(command, args, { env, encoding: 'utf8', timeout: 15000 });
  const bus = {
    address,
    /** `gdbus ARGS` on this bus (ARGS after the subcommand, without --session/--address). */
    gdbus: (subcommand, args) => run('gdbus', [subcommand, '--address', address, ...args]),
    /** `playerctl --player=NAME ARGS`; { status, stdout, stderr }. */
    playerctl: (args, player = 'sunavellafm') => run('playerctl', [`--player=${player}`, ...args]),
    /** The bus's names. */
    names() {
      const r = bus.gdbus('call', [
        '--dest',
        'org.freedesktop.DBus',
        '--object-path',
        '/org/freedesktop/DBus',
        '--method',
        'org.freedesktop.DBus.ListNames',
      ]);
      if (r.status !== 0) throw new Error(`ListNames: ${r.stderr}`);
      return [...r.stdout.matchAll(/'([^']+)'/g)].map((m) => m[1]);
    },
    /** The process id behind a name, or null. */
    pidOf(name) {
      const r = bus.gdbus('call', [
        '--dest',
        'org.freedesktop.DBus',
        '--object-path',
        '/org/freedesktop/DBus',
        '--method',
        'org.freedesktop.DBus.GetConnectionUnixProcessID',
        name,
      ]);
      const m = /uint32 (\d+)/.exec(r.stdout);
      return m ? Number(m[1]) : null;
    },
    /**
     * Watches the bus for signals from `dest` (gdbus monitor); `text()` is
     * what it printed so far.
     */
    monitor(dest) {
      const child = spawn('gdbus', ['monitor', '--address', address, '--dest', dest], { stdio: ['ignore', 'pipe', 'ignore'] });
      let text = '';
      child.stdout.setEncoding('utf8');
      child.stdout.on('data', (d) => (text += d));
      return {
        text: () => text,
        stop: () => child.exitCode === null && child.kill('SIGTERM'),
      };
    },
    stop() {
      if (daemon.exitCode === null) daemon.kill('SIGTERM');
    },
  };
  return bus;
}
