// A stand-in for power-profiles-daemon (net.hadess.PowerProfiles) on a
// private bus that the app takes for its system bus (DBUS_SYSTEM_BUS_ADDRESS):
// it offers the daemon's ActiveProfile property and changes it on the test's
// word, announcing each change as the daemon does (PropertiesChanged). Needs
// /usr/bin/python3 with python3-gi.
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const SERVICE = String.raw`
import sys
from gi.repository import Gio, GLib

XML = '''<node><interface name="net.hadess.PowerProfiles">
<property name="ActiveProfile" type="s" access="readwrite"/>
<property name="PerformanceDegraded" type="s" access="read"/>
</interface></node>'''
node = Gio.DBusNodeInfo.new_for_xml(XML)
PATH = '/net/hadess/PowerProfiles'
IFACE = 'net.hadess.PowerProfiles'
state = {'profile': sys.argv[1]}

def get_property(conn, sender, path, iface, name):
    if name == 'ActiveProfile':
        return GLib.Variant('s', state['profile'])
    return GLib.Variant('s', '')

def set_profile(profile):
    state['profile'] = profile
    state['conn'].emit_signal(None, PATH, 'org.freedesktop.DBus.Properties', 'PropertiesChanged',
                              GLib.Variant('(sa{sv}as)', (IFACE, {'ActiveProfile': GLib.Variant('s', profile)}, [])))

def command(fd, condition):
    line = sys.stdin.readline()
    if not line:
        return False
    set_profile(line.strip())
    print('DONE', flush=True)
    return True

def acquired(conn, name):
    state['conn'] = conn
    conn.register_object(PATH, node.interfaces[0], None, get_property, None)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, command)

# The object is there before the name: a client that sees the name finds it.
Gio.bus_own_name(Gio.BusType.SYSTEM, 'net.hadess.PowerProfiles', 0, acquired,
                 lambda c, n: print('READY', flush=True), lambda c, n: sys.exit(1))
GLib.MainLoop().run()
`;

/**
 * Starts the stand-in on the bus at `address` with `profile` active
 * ("balanced", "power-saver" or "performance"); resolves once it owns its name.
 */
export async function startPowerProfiles(address, profile = 'balanced') {
  const dir = mkdtempSync(join(tmpdir(), 'sunavella-power-'));
  const script = join(dir, 'power-profiles.py');
  writeFileSync(script, SERVICE);
  const child = spawn('/usr/bin/python3', [script, profile], {
    env: { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: address },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const done = [];
  const lines = createInterface({ input: child.stdout });
  await new Promise((ok, fail) => {
    lines.on('line', (line) => {
      if (line === 'READY') ok();
      else if (line === 'DONE') done.shift()?.();
    });
    child.once('exit', (code) => fail(new Error(`the power-profiles stand-in exited with ${code}`)));
  });
  return {
    /** Makes `profile` the active one; resolves once the change is announced. */
    set: (next) =>
      new Promise((ok) => {
        done.push(ok);
        child.stdin.write(next + '\n');
      }),
    stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
    },
  };
}
