// A stand-in for the desktop's notification server
// (org.freedesktop.Notifications) on a private bus: it answers as GNOME Shell
// or KDE would and records every call, for tests of the player's track
// notifications. Needs /usr/bin/python3 with python3-gi. A test may hold its
// answers to Notify back for a while, as a busy desktop does, and dismiss a
// notification as the listener would.
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const SERVER = String.raw`
import json, sys
from gi.repository import Gio, GLib

XML = '''<node><interface name="org.freedesktop.Notifications">
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="Notify">
  <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
  <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
  <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
</method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetServerInformation">
  <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
</method>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>'''
node = Gio.DBusNodeInfo.new_for_xml(XML)
state = {'last': 0, 'open': set(), 'hold_ms': 0}

def record(entry):
    print(json.dumps(entry), flush=True)

def call(conn, sender, path, iface, method, params, invocation):
    if method == 'GetCapabilities':
        invocation.return_value(GLib.Variant('(as)', (['actions', 'body', 'body-markup', 'icon-static'],)))
    elif method == 'GetServerInformation':
        invocation.return_value(GLib.Variant('(ssss)', ('stand-in', 'tests', '1', '1.2')))
    elif method == 'Notify':
        app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        if replaces and replaces in state['open']:
            nid = replaces
        else:
            state['last'] += 1
            nid = state['last']
        state['open'].add(nid)
        record({'method': 'Notify', 'app': app, 'replaces': replaces, 'icon': icon, 'summary': summary,
                'body': body, 'actions': actions, 'hints': hints, 'timeout': timeout, 'id': nid})
        def answer():
            invocation.return_value(GLib.Variant('(u)', (nid,)))
            return False
        if state['hold_ms']:
            GLib.timeout_add(state['hold_ms'], answer)
        else:
            answer()
    elif method == 'CloseNotification':
        (nid,) = params.unpack()
        record({'method': 'CloseNotification', 'id': nid})
        state['open'].discard(nid)
        invocation.return_value(None)
        conn.emit_signal(None, '/org/freedesktop/Notifications', 'org.freedesktop.Notifications',
                         'NotificationClosed', GLib.Variant('(uu)', (nid, 3)))

def command(fd, condition):
    line = sys.stdin.readline()
    if not line:
        return False
    verb, arg = line.split()
    if verb == 'hold':
        state['hold_ms'] = int(arg)
    elif verb == 'dismiss':
        nid = int(arg)
        state['open'].discard(nid)
        record({'method': 'dismissed', 'id': nid})
        state['conn'].emit_signal(None, '/org/freedesktop/Notifications', 'org.freedesktop.Notifications',
                                  'NotificationClosed', GLib.Variant('(uu)', (nid, 2)))
    print('DONE', flush=True)
    return True

def acquired(conn, name):
    state['conn'] = conn
    conn.register_object('/org/freedesktop/Notifications', node.interfaces[0], call, None, None)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, command)

Gio.bus_own_name(Gio.BusType.SESSION, 'org.freedesktop.Notifications', 0, acquired,
                 lambda c, n: print('READY', flush=True), lambda c, n: sys.exit(1))
GLib.MainLoop().run()
`;

/** Starts the stand-in on the bus at `address`; resolves once it owns its name. */
export async function startNotificationServer(address) {
  const dir = mkdtempSync(join(tmpdir(), 'sunavella-notifications-'));
  const script = join(dir, 'server.py');
  writeFileSync(script, SERVER);
  const child = spawn('/usr/bin/python3', [script], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const calls = [];
  const done = []; // resolvers of the commands sent, oldest first
  const lines = createInterface({ input: child.stdout });
  await new Promise((ok, fail) => {
    lines.on('line', (line) => {
      if (line === 'READY') ok();
      else if (line === 'DONE') done.shift()?.();
      else calls.push(JSON.parse(line));
    });
    child.once('exit', (code) => fail(new Error(`the notification stand-in exited with ${code}`)));
  });
  const send = (line) =>
    new Promise((ok) => {
      done.push(ok);
      child.stdin.write(line + '\n');
    });
  return {
    /**
     * Every call so far, oldest first: { method: 'Notify', summary, body, replaces, hints, id, ... } (recorded
     * when it comes, before any hold) or { method: 'CloseNotification', id }; and { method: 'dismissed', id }.
     */
    calls: () => [...calls],
    notifies: () => calls.filter((c) => c.method === 'Notify'),
    /** From now on each Notify is answered `ms` milliseconds after it came (0: at once). */
    hold: (ms) => send(`hold ${ms}`),
    /** The listener closes notification `id`: NotificationClosed with reason 2. */
    dismiss: (id) => send(`dismiss ${id}`),
    /** The ids of the notifications on screen: shown and neither closed by the app nor dismissed. */
    open() {
      const open = new Set();
      for (const c of calls) {
        if (c.method === 'Notify') open.add(c.id);
        else if (c.method === 'CloseNotification' || c.method === 'dismissed') open.delete(c.id);
      }
      return [...open];
    },
    stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
    },
  };
}
