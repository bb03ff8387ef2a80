// Stand-ins for two desktop services on a private session bus, each a small
// python3-gi program that records every call it gets, for tests of what the
// player asks of the desktop:
//  - the session manager (org.gnome.SessionManager, which GTK asks not to
//    suspend the computer): Inhibit and Uninhibit;
//  - a StatusNotifier watcher with a host (org.kde.StatusNotifierWatcher): the
//    tray of KDE, GNOME's AppIndicator extension and most panels. It records
//    the item that registers, whose properties and methods a test then uses
//    over the bus as the panel would.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const COMMON = String.raw`
import json, sys
from gi.repository import Gio, GLib

def record(entry):
    print(json.dumps(entry), flush=True)

def serve(name, path, xml, call, get_property=None, ready=None):
    node = Gio.DBusNodeInfo.new_for_xml(xml)
    def acquired(conn, _):
        conn.register_object(path, node.interfaces[0], call, get_property, None)
        if ready:
            ready(conn)
        print('READY', flush=True)
    Gio.bus_own_name(Gio.BusType.SESSION, name, 0, None, acquired, lambda c, n: sys.exit(1))
    GLib.MainLoop().run()
`;

const SESSION_MANAGER = String.raw`
XML = '''<node><interface name="org.gnome.SessionManager">
<method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
  <arg type="u" direction="in"/><arg type="u" direction="out"/></method>
<method name="Uninhibit"><arg type="u" direction="in"/></method>
<method name="IsInhibited"><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
</interface></node>'''
state = {'last': 0, 'held': {}}

def call(conn, sender, path, iface, method, params, invocation):
    if method == 'Inhibit':
        app, xid, reason, flags = params.unpack()
        state['last'] += 1
        state['held'][state['last']] = flags
        record({'method': 'Inhibit', 'app': app, 'reason': reason, 'flags': flags, 'cookie': state['last']})
        invocation.return_value(GLib.Variant('(u)', (state['last'],)))
    elif method == 'Uninhibit':
        (cookie,) = params.unpack()
        record({'method': 'Uninhibit', 'cookie': cookie, 'known': cookie in state['held']})
        state['held'].pop(cookie, None)
        invocation.return_value(None)
    elif method == 'IsInhibited':
        (flags,) = params.unpack()
        invocation.return_value(GLib.Variant('(b)', (any(f & flags for f in state['held'].values()),)))

serve('org.gnome.SessionManager', '/org/gnome/SessionManager', XML, call)
`;

const WATCHER = String.raw`
XML = '''<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>'''
items = []

def call(conn, sender, path, iface, method, params, invocation):
    if method == 'RegisterStatusNotifierItem':
        (service,) = params.unpack()
        # An item registers by its object path (AppIndicator) or its bus name.
        item = {'service': sender, 'path': service} if service.startswith('/') else {'service': service, 'path': '/StatusNotifierItem'}
        items.append(item)
        record(dict(item, method='RegisterStatusNotifierItem'))
    invocation.return_value(None)

def get_property(conn, sender, path, iface, name):
    if name == 'RegisteredStatusNotifierItems':
        return GLib.Variant('as', [i['service'] + i['path'] for i in items])
    if name == 'IsStatusNotifierHostRegistered':
        return GLib.Variant('b', True)
    return GLib.Variant('i', 0)

def ready(conn):
    conn.emit_signal(None, '/StatusNotifierWatcher', 'org.kde.StatusNotifierWatcher', 'StatusNotifierHostRegistered', None)

serve('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher', XML, call, get_property, ready)
`;

async function start(kind, body, address) {
  const dir = mkdtempSync(join(tmpdir(), `sunavella-${kind}-`));
  const script = join(dir, `${kind}.py`);
  writeFileSync(script, COMMON + body);
  const child = spawn('/usr/bin/python3', [script], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const calls = [];
  await new Promise((ok, fail) => {
    createInterface({ input: child.stdout }).on('line', (line) => (line === 'READY' ? ok() : calls.push(JSON.parse(line))));
    child.once('exit', (code) => fail(new Error(`the ${kind} stand-in exited with ${code}`)));
  });
  return {
    /** Every call so far, oldest first. */
    calls: () => [...calls],
    stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
    },
  };
}

/**
 * The session manager on the bus at `address`; start it before the app (GTK
 * looks for it once, at start). calls(): { method: 'Inhibit', app, reason,
 * flags, cookie } and { method: 'Uninhibit', cookie, known }.
 */
export function startSessionManager(address) {
  return start('session-manager', SESSION_MANAGER, address);
}

/**
 * A StatusNotifier watcher with a host on the bus at `address`; announces the
 * host as it starts, so a player already showing an XEmbed icon moves to the
 * watcher. calls(): { method: 'RegisterStatusNotifierItem', service, path }.
 */
export function startStatusNotifierWatcher(address) {
  return start('watcher', WATCHER, address);
}

/**
 * The player's StatusNotifier item as a tray host sees it over `bus` (a
 * startSessionBus result), once `item` ({ service, path }) registered with the
 * stand-in watcher: call(iface, method, ...args) answers gdbus's output,
 * property(name) reads one of the item's properties, and firstItem() the
 * label of its menu's first item and whether it may be chosen.
 */
export function statusNotifierItem(bus, item) {
  const gdbus = (path, method, args) => {
    const r = bus.gdbus('call', ['--dest', item.service, '--object-path', path, '--method', method, ...args]);
    assert.equal(r.status, 0, r.stderr);
    return r.stdout.trim();
  };
  const call = (iface, method, ...args) => gdbus(item.path, `${iface}.${method}`, args);
  const property = (name) => call('org.freedesktop.DBus.Properties', 'Get', 'org.kde.StatusNotifierItem', name);
  let menu = null;
  const firstItem = () => {
    menu ??= /objectpath '([^']+)'/.exec(property('Menu'))[1];
    const layout = gdbus(menu, 'com.canonical.dbusmenu.GetLayout', ['--', '0', '-1', '[]']);
    // The first child's properties, up to the next child.
    const entries = /\(\d+, \{([^}]*)\}/g;
    entries.exec(layout); // the root
    const props = entries.exec(layout)?.[1] ?? '';
    return { label: /'label': <'([^']*)'>/.exec(props)?.[1], enabled: !/'enabled': <false>/.test(props) };
  };
  return { call, property, firstItem };
}
