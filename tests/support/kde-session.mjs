// A headless KDE Plasma 5 session for tests of the player on a real desktop:
// a private session bus, KWin on Wayland with a virtual output and its
// Xwayland, kded5 (with the StatusNotifierWatcher), kactivitymanagerd and
// plasmashell (panel, system tray, notifications), all in one process group
// with a home and runtime directory of their own. KWin scripts read the
// windows as KWin sees them; KWin's screenshot interface takes pictures.
import { spawn, spawnSync } from 'node:child_process';
import {
  chmodSync,
  closeSync,
  copyFileSync,
  existsSync,
  fstatSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { groupAlive, processesOf } from './children.mjs';
import { readPng } from './png.mjs';
import { until } from './wait.mjs';

const HERE = join(import.meta.dirname, 'kde');
const KWIN = '/usr/bin/kwin_wayland';
const PYTHON = '/usr/bin/python3'; // Debian's, with python3-gi

function killAll(pids, signal) {
  for (const pid of pids) {
    try {
      process.kill(pid, signal);
    } catch {}
  }
}

/**
 * Starts the session; resolves once plasmashell's tray has registered with
 * the StatusNotifierWatcher. Resolves to:
 * - env: what a program needs to run in the session (WAYLAND_DISPLAY,
 *   XDG_RUNTIME_DIR, DISPLAY of KWin's Xwayland, XAUTHORITY if any,
 *   DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP, XDG_SESSION_TYPE,
 *   KDE_FULL_SESSION); busAddress; dir (the session's directory);
 * - gdbus(subcommand, args): gdbus on the session bus; { status, stdout, stderr };
 * - names(), pidOf(name): the bus's names, the process behind a name;
 * - trayItems(): the watcher's RegisteredStatusNotifierItems;
 * - runScript(source): runs a KWin script in which TOKEN is defined and
 *   `print('KDESESSION ' + TOKEN + ' ' + JSON.stringify(value))` answers value;
 * - windows(): the windows KWin manages, as kde/windows.js reads them
 *   (caption, resourceClass, desktopFileName, pid, frame, buffer, x11,
 *   noBorder, minimized, keepAbove, active, stackingOrder (0 the bottom),
 *   layer, unresponsive, …), each with `client` (the application's own
 *   geometry inside any frame of KWin's) and `maximized` ({ horizontally,
 *   vertically }, from KWin's last report);
 * - trayMenu(item), chooseTrayEntry(item, label): a tray item's menu, as
 *   plasmashell's tray reads and clicks it;
 * - actOn(id, changes): what the desktop does to a window (activate it,
 *   minimise or restore it);
 * - monitor(...rules): a recording of the bus's traffic (dbus-monitor);
 * - screenshot(path, area = the whole screen): a PNG of what KWin shows;
 *   answers { path, width, height, rgba };
 * - log(name): a log of the session (kwin, plasmashell, kded5, …);
 * - stop(): ends every process of the session and removes its directory.
 */
export async function startKdeSession({ width = 1920, height = 1080, timeoutMs = 30_000 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'sunavella-kde-'));
  const home = join(dir, 'home');
  const runtime = join(dir, 'runtime');
  mkdirSync(home);
  mkdirSync(runtime, { mode: 0o700 });
  chmodSync(runtime, 0o700);
  // A plain copy: the file capability of the installed KWin is refused here.
  const kwin = join(dir, 'kwin_wayland');
  copyFileSync(KWIN, kwin);
  chmodSync(kwin, 0o755);
  // Animations off: states and stacking settle at once.
  mkdirSync(join(home, '.config'));
  writeFileSync(join(home, '.config', 'kdeglobals'), '[KDE]\nAnimationDurationFactor=0\n');
  const socket = 'wayland-sunavella';

  const sessionEnv = {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: runtime,
    SESSION_DIR: dir,
    KWIN: kwin,
    SOCKET: socket,
    WIDTH: String(width),
    HEIGHT: String(height),
  };
  for (const name of [
    'DISPLAY',
    'WAYLAND_DISPLAY',
    'XAUTHORITY',
    'DBUS_SESSION_BUS_ADDRESS',
    'XDG_CONFIG_HOME',
    'XDG_DATA_HOME',
    'XDG_CACHE_HOME',
    'XDG_STATE_HOME',
    'PULSE_SERVER',
  ])
    delete sessionEnv[name];
  const leader = spawn('sh', [join(HERE, 'session.sh')], { env: sessionEnv, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  const pgid = leader.pid;
  const atExit = () => {
    try {
      process.kill(-pgid, 'SIGKILL');
    } catch {}
    killAll(processesOf(dir), 'SIGKILL');
  };
  process.on('exit', atExit);
  let errors = '';
  leader.stderr.setEncoding('utf8');
  leader.stderr.on('data', (d) => (errors += d));
  const log = (name) => {
    const file = join(dir, 'logs', `${name}.log`);
    return existsSync(file) ? readFileSync(file, 'utf8') : '';
  };

  let stopped = false;
  const stop = async () => {
    if (stopped) return;
    stopped = true;
    const exited = new Promise((ok) => (leader.exitCode !== null || leader.signalCode !== null ? ok() : leader.once('exit', ok)));
    try {
      process.kill(-pgid, 'SIGTERM');
    } catch {}
    killAll(processesOf(dir), 'SIGTERM');
    await Promise.race([exited, sleep(3000)]);
    for (const deadline = Date.now() + 5000; (groupAlive(pgid) || processesOf(dir).length) && Date.now() < deadline; ) await sleep(100);
    try {
      process.kill(-pgid, 'SIGKILL');
    } catch {}
    killAll(processesOf(dir), 'SIGKILL');
    for (const deadline = Date.now() + 3000; (groupAlive(pgid) || processesOf(dir).length) && Date.now() < deadline; ) await sleep(50);
    process.off('exit', atExit);
    leader.stdout.destroy();
    leader.stderr.destroy();
    rmSync(dir, { recursive: true, force: true });
  };

  const found = {};
  try {
    await new Promise((ok, fail) => {
      const timer = setTimeout(() => fail(new Error(`the KDE session did not start within ${timeoutMs} ms`)), timeoutMs);
      createInterface({ input: leader.stdout }).on('line', (line) => {
        if (line.startsWith('ENV ')) {
          const [name, ...value] = line.slice(4).split('=');
          found[name] = value.join('=');
        } else if (line === 'READY') {
          clearTimeout(timer);
          ok();
        } else if (line.startsWith('FAILED ')) {
          clearTimeout(timer);
          fail(new Error(`the KDE session: ${line.slice(7)}`));
        }
      });
      leader.once('exit', (code, signal) => {
        clearTimeout(timer);
        fail(new Error(`the KDE session ended (${code ?? signal})`));
      });
    });
  } catch (e) {
    e.message += `\n${errors}\n--- kwin:\n${log('kwin').slice(-3000)}\n--- plasmashell:\n${log('plasmashell').slice(-3000)}`;
    await stop();
    throw e;
  }

  const busAddress = found.DBUS_SESSION_BUS_ADDRESS;
  const env = {
    WAYLAND_DISPLAY: found.WAYLAND_DISPLAY,
    XDG_RUNTIME_DIR: runtime,
    DISPLAY: found.DISPLAY,
    ...(found.XAUTHORITY ? { XAUTHORITY: found.XAUTHORITY } : {}),
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    XDG_CURRENT_DESKTOP: 'KDE',
    XDG_SESSION_TYPE: 'wayland',
    KDE_FULL_SESSION: 'true',
  };
  const toolEnv = { ...process.env, ...env, HOME: home };
  const gdbus = (subcommand, args) => {
    const r = spawnSync('gdbus', [subcommand, '--address', busAddress, ...args], { env: toolEnv, encoding: 'utf8', timeout: 15000 });
    return { status: r.status, stdout: r.stdout ?? '', stderr: r.stderr ?? String(r.error ?? '') };
  };
  const call = (dest, path, method, ...args) => {
    const r = gdbus('call', ['--dest', dest, '--object-path', path, '--method', method, '--', ...args]);
    if (r.status !== 0) throw new Error(`${dest} ${path} ${method}: ${r.status === null ? 'no answer within 15 s' : r.stderr}`);
    return r.stdout.trim();
  };

  // Answers the script's number: its object on the bus is /NUMBER.
  const loadScript = (file, plugin) => {
    const id = /^\((-?\d+),\)$/.exec(call('org.kde.KWin', '/Scripting', 'org.kde.kwin.Scripting.loadScript', file, plugin))?.[1];
    if (id === undefined || Number(id) < 0) throw new Error(`KWin refused the script ${file}`);
    return id;
  };

  // A tray item's service and its menu's object path.
  const menuOf = (item) => {
    const slash = item.indexOf('/');
    const [service, path] = [item.slice(0, slash), item.slice(slash)];
    const menu = /objectpath '([^']+)'/.exec(
      call(service, path, 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Menu'),
    )?.[1];
    if (!menu) throw new Error(`the tray item ${item} has no menu`);
    return { service, menu };
  };
  const monitors = new Set();

  // What KWin's scripts print, read from its log as it grows: the answers
  // of runScript by token, and the maximised states by window.
  const answers = new Map();
  const maximized = new Map();
  const kwinLog = join(dir, 'logs', 'kwin.log');
  let logRead = 0;
  let partial = '';
  const readKwinLog = () => {
    const fd = openSync(kwinLog, 'r');
    try {
      const size = fstatSync(fd).size;
      if (size <= logRead) return;
      const chunk = Buffer.alloc(size - logRead);
      readSync(fd, chunk, 0, chunk.length, logRead);
      logRead = size;
      const lines = (partial + chunk.toString('utf8')).split('\n');
      partial = lines.pop();
      for (const line of lines) {
        const answer = /KDESESSION (\S+) (.*)$/.exec(line);
        if (answer) answers.set(answer[1], answer[2]);
        const change = /KDESESSION-MAXIMIZE (.*)$/.exec(line);
        if (change) {
          const { id, horizontally, vertically } = JSON.parse(change[1]);
          maximized.set(id, { horizontally, vertically });
        }
      }
    } finally {
      closeSync(fd);
    }
  };

  let scripts = 0;
  async function runScript(source, timeout = 10_000) {
    const token = `${process.pid}-${++scripts}-${Date.now()}`;
    const file = join(dir, `script-${scripts}.js`);
    const plugin = `sunavella-query-${scripts}`;
    writeFileSync(file, `var TOKEN = ${JSON.stringify(token)};\n${source}`);
    const id = loadScript(file, plugin);
    try {
      call('org.kde.KWin', `/${id}`, 'org.kde.kwin.Script.run');
      const answer = await until(
        'the KWin script to answer',
        () => {
          readKwinLog();
          return answers.get(token);
        },
        timeout,
        20,
      );
      answers.delete(token);
      return JSON.parse(answer);
    } finally {
      call('org.kde.KWin', '/Scripting', 'org.kde.kwin.Scripting.unloadScript', plugin);
    }
  }

  // The maximised states come from a script that stays loaded.
  try {
    call('org.kde.KWin', `/${loadScript(join(HERE, 'track-maximize.js'), 'sunavella-track-maximize')}`, 'org.kde.kwin.Script.run');
  } catch (e) {
    await stop();
    throw e;
  }
  const windowsSource = readFileSync(join(HERE, 'windows.js'), 'utf8');
  // An X11 client window's place and size on the screen, as Xwayland has it
  // (null once the window has gone).
  const x11ClientGeometry = (id) => {
    const r = spawnSync('xwininfo', ['-id', String(id)], { env: toolEnv, encoding: 'utf8', timeout: 10000 });
    if (r.status !== 0) return null;
    const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(r.stdout)?.[1]);
    return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') };
  };

  const session = {
    env,
    busAddress,
    dir,
    gdbus,
    call,
    log,
    runScript,
    names() {
      return [...call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames').matchAll(/'([^']+)'/g)].map(
        (m) => m[1],
      );
    },
    pidOf(name) {
      const r = gdbus('call', [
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
    trayItems() {
      const answer = call(
        'org.kde.StatusNotifierWatcher',
        '/StatusNotifierWatcher',
        'org.freedesktop.DBus.Properties.Get',
        'org.kde.StatusNotifierWatcher',
        'RegisteredStatusNotifierItems',
      );
      return [...answer.matchAll(/'([^']+)'/g)].map((m) => m[1]);
    },
    async windows() {
      const windows = await runScript(windowsSource);
      return windows.map((w) => ({
        ...w,
        client: w.x11 ? x11ClientGeometry(w.windowId) : w.buffer,
        maximized: maximized.get(w.id) ?? { horizontally: false, vertically: false },
      }));
    },
    /**
     * The menu of a tray item (an entry of trayItems(), "SERVICE/PATH"), as
     * the tray reads it through the item's com.canonical.dbusmenu object:
     * [{ id, label }] of the top level, separators left out.
     */
    trayMenu(item) {
      const { service, menu } = menuOf(item);
      call(service, menu, 'com.canonical.dbusmenu.AboutToShow', '0');
      const layout = call(service, menu, 'com.canonical.dbusmenu.GetLayout', '0', '1', '[]');
      return [...layout.matchAll(/<\((\d+), \{([^}]*)\}/g)]
        .map(([, id, properties]) => ({ id: Number(id), label: /'label': <'((?:[^'\\]|\\.)*)'>/.exec(properties)?.[1] }))
        .filter((entry) => entry.label !== undefined);
    },
    /**
     * Chooses the entry of the item's menu whose label matches `label`, as
     * plasmashell's tray does on a click: the menu's Event "clicked".
     */
    chooseTrayEntry(item, label) {
      const entry = session.trayMenu(item).find((e) => label.test(e.label));
      if (!entry) throw new Error(`no entry ${label} in the menu of ${item}: ${JSON.stringify(session.trayMenu(item))}`);
      const { service, menu } = menuOf(item);
      call(
        service,
        menu,
        'com.canonical.dbusmenu.Event',
        String(entry.id),
        'clicked',
        '<int32 0>',
        String(Math.floor(Date.now() / 1000) >>> 0),
      );
      return entry;
    },
    /**
     * Does to the window with this id (windows()'s `id`) what the desktop
     * does: { activate: true } gives it the focus and raises it, as a click
     * on it or its taskbar entry would; other keys set KWin's window
     * properties (minimized, keepAbove, …). Answers the window's state after.
     */
    async actOn(id, { activate = false, ...properties } = {}) {
      const found = await runScript(`
        var wanted = ${JSON.stringify(id)};
        var changes = ${JSON.stringify(properties)};
        var found = null;
        var windows = workspace.clientList();
        for (var i = 0; i < windows.length; i++) if (String(windows[i].internalId) === wanted) found = windows[i];
        if (found) {
          for (var key in changes) found[key] = changes[key];
          if (${activate}) workspace.activeClient = found;
        }
        print('KDESESSION ' + TOKEN + ' ' + JSON.stringify(!!found));`);
      if (!found) throw new Error(`KWin has no window ${id}`);
      return (await session.windows()).find((w) => w.id === id);
    },
    /**
     * Records the session bus's traffic that matches the rules (dbus-monitor
     * match rules); resolves once the recording runs: { text(), stop() }.
     */
    async monitor(...rules) {
      const child = spawn('dbus-monitor', ['--address', busAddress, ...rules], { env: toolEnv, stdio: ['ignore', 'pipe', 'ignore'] });
      monitors.add(child);
      child.once('exit', () => monitors.delete(child));
      let text = '';
      child.stdout.setEncoding('utf8');
      child.stdout.on('data', (d) => (text += d));
      const recorder = {
        text: () => text,
        stop: () => child.exitCode === null && child.signalCode === null && child.kill('SIGTERM'),
      };
      // It gives up its bus name as it becomes a monitor.
      try {
        await until(
          'dbus-monitor to begin',
          () => {
            if (child.exitCode !== null) throw new Error(`dbus-monitor ended with ${child.exitCode}`);
            return text.includes('member=NameLost');
          },
          5000,
          20,
        );
      } catch (e) {
        recorder.stop();
        throw e;
      }
      return recorder;
    },
    screenshot(path, { x = 0, y = 0, width: w = width, height: h = height } = {}) {
      const r = spawnSync(
        PYTHON,
        [join(HERE, 'screenshot.py'), path, String(Math.round(x)), String(Math.round(y)), String(Math.round(w)), String(Math.round(h))],
        {
          env: toolEnv,
          encoding: 'utf8',
          timeout: 20000,
        },
      );
      if (r.status !== 0) throw new Error(`screenshot: ${r.stderr || r.stdout || r.error}`);
      return { path, ...readPng(path) };
    },
    async stop() {
      for (const child of monitors) child.kill('SIGKILL');
      await stop();
    },
  };
  return session;
}
