// A headless GNOME Shell session (Wayland, with Xwayland) for tests of the
// player on a real desktop: a private session bus (and a bare bus standing in
// for the system bus, without which the shell does not start), the shell on a
// virtual monitor (1920 × 1080 unless told) with the AppIndicator extension
// (the tray) and a test extension that opens the shell's Eval and Screenshot
// interfaces, and GNOME's X settings daemon, all in one process group with a
// home and runtime directory of their own. The player's desktop entry is
// installed in a data directory of the session, as a package installs it, so
// that the shell knows the app by name.
//
// Through Eval a test reads what the shell itself knows: windows with their
// state and stacking, the app each window belongs to, the tray's items and
// their menus, the message tray. It drives the shell as a person would, with
// a pointer and a keyboard of the compositor's own (virtual input devices).
import { execFile, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { constants, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { groupAlive, killedAtExit, processesOf } from './children.mjs';
import { APP } from './app.mjs';
import { REPO, STATION_CONFIG } from './station.mjs';
import { until } from './wait.mjs';

const run = promisify(execFile);
const HERE = join(import.meta.dirname, 'gnome');
const TEST_EXTENSION = 'unsafe-mode@sunavella-tests';
const TRAY_EXTENSION = 'ubuntu-appindicators@ubuntu.com';

// A test process ended by a signal still runs its exit handlers, which end
// every session (and the other children of test helpers) it started.
for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => process.exit(128 + constants.signals[signal]));

/** The desktop file's name, as the package installs it. */
export const DESKTOP_ID = `${STATION_CONFIG.identifier}.desktop`;

/** The desktop entry the build made from packaging/app.desktop.in, as the package installs it. */
export function desktopEntry() {
  return readFileSync(join(dirname(APP), 'packaging', DESKTOP_ID), 'utf8');
}

// What the shell's Eval runs to describe its windows, bottom to top.
const WINDOWS = `(() => {
  const { Meta, Shell } = imports.gi;
  const tracker = Shell.WindowTracker.get_default();
  const all = global.get_window_actors().map((a) => a.meta_window).filter((w) => w.get_window_type() !== Meta.WindowType.DESKTOP);
  const stacked = global.display.sort_windows_by_stacking(all);
  return stacked.map((w, stacking) => {
    const frame = w.get_frame_rect();
    const client = w.frame_rect_to_client_rect(frame);
    const buffer = w.get_buffer_rect();
    const app = tracker.get_window_app(w);
    return {
      title: w.get_title(),
      wmClass: w.get_wm_class(),
      wmClassInstance: w.get_wm_class_instance(),
      gtkAppId: w.get_gtk_application_id(),
      sandboxedAppId: w.get_sandboxed_app_id(),
      pid: w.get_pid(),
      client: w.get_client_type() === Meta.WindowClientType.WAYLAND ? 'wayland' : 'x11',
      x: frame.x, y: frame.y, width: frame.width, height: frame.height,
      clientRect: { x: client.x, y: client.y, width: client.width, height: client.height },
      bufferRect: { x: buffer.x, y: buffer.y, width: buffer.width, height: buffer.height },
      decorated: w.decorated,
      minimized: w.minimized,
      maximized: w.get_maximized() === Meta.MaximizeFlags.BOTH,
      above: w.is_above(),
      transientFor: w.get_transient_for()?.get_title() ?? null,
      focused: global.display.focus_window === w,
      skipTaskbar: w.skip_taskbar,
      stacking,
      app: app ? { id: app.get_id(), name: app.get_name() } : null,
    };
  });
})()`;

// The tray's items as the AppIndicator extension shows them in the top bar.
const TRAY = `(() => {
  const area = imports.ui.main.panel.statusArea;
  return Object.keys(area).filter((key) => key.startsWith('appindicator-')).map((key) => {
    const button = area[key];
    const item = button._indicator;
    const [x, y] = button.get_transformed_position();
    const [width, height] = button.get_transformed_size();
    return {
      key,
      id: item.id,
      title: item.title,
      status: item.status,
      busName: item.busName,
      shown: button.visible && button.mapped,
      x, y, width, height,
      menuOpen: button.menu.isOpen,
      menu: button.menu._getMenuItems()
        .filter((m) => !(m instanceof imports.ui.popupMenu.PopupSeparatorMenuItem) && m.label && m.visible)
        .map((m) => {
          const [mx, my] = m.get_transformed_position();
          const [mw, mh] = m.get_transformed_size();
          return { label: m.label.text, sensitive: m.reactive, x: mx, y: my, width: mw, height: mh };
        }),
    };
  });
})()`;

// The message tray's sources and their notifications.
const MESSAGES = `imports.ui.main.messageTray.getSources().map((s) => ({
  title: s.title,
  app: s.app?.get_id?.() ?? null,
  notifications: s.notifications.map((n) => ({ title: n.title, body: n.bannerBodyText ?? null })),
}))`;

// The players the shell's media controls (in the calendar menu) show.
const MEDIA_PLAYERS = `(() => {
  const section = imports.ui.main.panel.statusArea.dateMenu._messageList._mediaSection;
  return [...section._players.values()].map((p) => ({ busName: p._busName, app: p._app?.get_id?.() ?? null, title: p.trackTitle, artists: p.trackArtists, status: p.status }));
})()`;

/**
 * Starts the session; resolves once the shell has started up (overview
 * closed, its start-up notifications cleared), owns the tray's
 * StatusNotifierWatcher and has published its environment. `scale` sets
 * org.gnome.desktop.interface scaling-factor before the shell starts;
 * `monitor` is the virtual monitor's size in pixels; `xsettings` false leaves
 * GNOME's X settings daemon out (X clients then know no scale but 1).
 */
export async function startGnomeSession({ scale, monitor = '1920x1080', xsettings = true, timeoutMs = 30_000 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'sunavella-gnome-'));
  const paths = {
    home: join(dir, 'home'),
    runtime: join(dir, 'runtime'),
    config: join(dir, 'config'),
    data: join(dir, 'data'),
    cache: join(dir, 'cache'),
    share: join(dir, 'share'), // the session's own entry in XDG_DATA_DIRS, like /usr/share
    bin: join(dir, 'bin'),
  };
  for (const p of Object.values(paths)) mkdirSync(p, { recursive: true });
  chmodSync(paths.runtime, 0o700);
  cpSync(join(HERE, TEST_EXTENSION), join(paths.data, 'gnome-shell/extensions', TEST_EXTENSION), { recursive: true });
  // The player installed: its launcher entry and icon, and the executable on PATH (its TryExec).
  mkdirSync(join(paths.share, 'applications'));
  writeFileSync(join(paths.share, 'applications', DESKTOP_ID), desktopEntry());
  mkdirSync(join(paths.share, 'icons/hicolor/scalable/apps'), { recursive: true });
  copyFileSync(join(REPO, 'icons/icon.svg'), join(paths.share, 'icons/hicolor/scalable/apps', `${STATION_CONFIG.identifier}.svg`));
  symlinkSync(APP, join(paths.bin, 'sunavella-fm'));

  const busAddress = `unix:path=${join(paths.runtime, 'bus')}`;
  const systemBusAddress = `unix:path=${join(paths.runtime, 'system-bus')}`;
  // A bus with no services, for the shell's system bus clients (logind and the like) to find nobody on.
  writeFileSync(
    join(dir, 'system-bus.conf'),
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>${systemBusAddress}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`,
  );
  const wayland = 'wayland-test';
  const base = Object.fromEntries(
    Object.entries(process.env).filter(([k]) => !/^(DISPLAY|WAYLAND_DISPLAY|XAUTHORITY|DBUS_|XDG_|GDK_BACKEND|PULSE_)/.test(k)),
  );
  const sessionEnv = {
    ...base,
    HOME: paths.home,
    XDG_RUNTIME_DIR: paths.runtime,
    XDG_CONFIG_HOME: paths.config,
    XDG_DATA_HOME: paths.data,
    XDG_CACHE_HOME: paths.cache,
    XDG_DATA_DIRS: `${paths.share}:/usr/local/share:/usr/share`,
    PATH: `${paths.bin}:${process.env.PATH}`,
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    DBUS_SYSTEM_BUS_ADDRESS: systemBusAddress,
    XDG_CURRENT_DESKTOP: 'GNOME',
    XDG_SESSION_TYPE: 'wayland',
    XDG_SESSION_DESKTOP: 'gnome',
    NO_AT_BRIDGE: '1',
  };
  const settings = [
    ['org.gnome.shell', 'welcome-dialog-last-shown-version', "'99'"],
    ['org.gnome.shell', 'enabled-extensions', `['${TRAY_EXTENSION}', '${TEST_EXTENSION}']`],
    ['org.gnome.desktop.screensaver', 'lock-enabled', 'false'],
    ['org.gnome.desktop.session', 'idle-delay', 'uint32 0'],
    ...(scale ? [['org.gnome.desktop.interface', 'scaling-factor', `uint32 ${scale}`]] : []),
  ];
  const q = (s) => `'${s.replaceAll("'", "'\\''")}'`;
  // One shell script, the leader of the group: both buses, the settings, then the shell in its place.
  const script = [
    'set -e',
    `dbus-daemon --nofork --config-file=${q(join(dir, 'system-bus.conf'))} --print-address=3 3>${q(join(dir, 'system-bus.ready'))} &`,
    `dbus-daemon --session --nofork --address=${q(busAddress)} --print-address=3 3>${q(join(dir, 'bus.ready'))} &`,
    `until [ -s ${q(join(dir, 'bus.ready'))} ] && [ -s ${q(join(dir, 'system-bus.ready'))} ]; do sleep 0.02; done`,
    ...settings.map(([schema, key, value]) => `gsettings set ${schema} ${key} ${q(value)}`),
    `exec gnome-shell --headless --wayland --wayland-display=${wayland} --virtual-monitor ${monitor}`,
  ].join('\n');
  const leader = killedAtExit(
    spawn('sh', ['-c', script], { env: sessionEnv, cwd: paths.home, stdio: ['ignore', 'pipe', 'pipe'], detached: true }),
  );
  const pgid = leader.pid;
  let log = '';
  leader.stdout.setEncoding('utf8').on('data', (d) => (log += d));
  leader.stderr.setEncoding('utf8').on('data', (d) => (log += d));
  process.on('exit', () => {
    try {
      process.kill(-pgid, 'SIGKILL');
    } catch {}
  });

  const gdbus = (args, timeout = 10) =>
    run('gdbus', [...args.slice(0, 1), '--address', busAddress, ...args.slice(1)], {
      env: sessionEnv,
      encoding: 'utf8',
      timeout: (timeout + 5) * 1000,
    }).then(
      ({ stdout }) => ({ ok: true, stdout }),
      (e) => ({ ok: false, stdout: e.stdout ?? '', stderr: e.stderr || e.message }),
    );
  const hasOwner = async (name) =>
    (
      await gdbus([
        'call',
        '--dest',
        'org.freedesktop.DBus',
        '--object-path',
        '/org/freedesktop/DBus',
        '--method',
        'org.freedesktop.DBus.NameHasOwner',
        name,
      ])
    ).stdout.includes('true');

  /**
   * Runs `js` (an expression) in the shell; answers its value through JSON.
   * The value travels base64-encoded, clear of GVariant's string quoting.
   */
  async function evaluate(js) {
    const wrapped = `(() => { const value = (${js}); return imports.gi.GLib.base64_encode(new TextEncoder().encode(JSON.stringify(value === undefined ? null : value))); })()`;
    const r = await gdbus([
      'call',
      '--dest',
      'org.gnome.Shell',
      '--object-path',
      '/org/gnome/Shell',
      '--method',
      'org.gnome.Shell.Eval',
      wrapped,
    ]);
    const m = /^\((true|false), '(.*)'\)\s*$/s.exec(r.stdout);
    if (!r.ok || !m) throw new Error(`Eval failed: ${r.stderr || r.stdout}\n${js}`);
    if (m[1] !== 'true') throw new Error(`Eval threw: ${m[2]}\n${js}`);
    return JSON.parse(Buffer.from(m[2], 'base64').toString('utf8'));
  }

  let stopped = false;
  async function stop() {
    if (stopped) return;
    stopped = true;
    // The shell first, on its own, so that it takes Xwayland and its sockets down; then the rest.
    const shellGone = new Promise((ok) => (leader.exitCode !== null || leader.signalCode !== null ? ok() : leader.once('exit', ok)));
    try {
      process.kill(pgid, 'SIGTERM');
    } catch {}
    await Promise.race([shellGone, sleep(5000)]);
    for (const signal of ['SIGTERM', 'SIGKILL']) {
      try {
        process.kill(-pgid, signal);
      } catch {}
      for (const deadline = Date.now() + 3000; groupAlive(pgid) && Date.now() < deadline; ) await sleep(50);
      for (const pid of processesOf(dir)) {
        try {
          process.kill(pid, signal);
        } catch {}
      }
    }
    rmSync(dir, { recursive: true, force: true });
  }

  try {
    const deadline = Date.now() + timeoutMs;
    const ready = async (what, probe) => {
      for (;;) {
        if (leader.exitCode !== null || leader.signalCode !== null)
          throw new Error(`the session ended (${leader.exitCode ?? leader.signalCode}) before ${what}`);
        const value = await probe().catch(() => null);
        if (value) return value;
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
        await sleep(100);
      }
    };
    await ready('org.gnome.Shell on the bus', () => hasOwner('org.gnome.Shell'));
    await ready('the shell to start up', () => evaluate('!imports.ui.main.layoutManager._startingUp'));
    await ready('the StatusNotifierWatcher', () => hasOwner('org.kde.StatusNotifierWatcher'));
    // A desktop as the listener sees it after login: no overview, no start-up banners (the root
    // warning, the test extension's), nothing focused but what the test starts.
    await evaluate('(imports.ui.main.overview.hide(), imports.ui.main.messageTray.getSources().forEach((s) => s.destroy()), true)');
    await ready('the overview closed', () => evaluate('!imports.ui.main.overview.visible'));
    const x = await evaluate("({ display: imports.gi.GLib.getenv('DISPLAY'), xauthority: imports.gi.GLib.getenv('XAUTHORITY') })");
    if (!x.display) throw new Error('the shell has no Xwayland display');
    if (xsettings) {
      // GNOME's X settings daemon, which a session starts along with Xwayland: X clients learn the
      // scale, fonts and theme from it. The shell starts it, so it is a member of the group.
      await evaluate(
        "(() => { const { GLib } = imports.gi; GLib.spawn_async(null, ['/usr/libexec/gsd-xsettings'], null, GLib.SpawnFlags.DEFAULT, null); return true; })()",
      );
      await ready('the X settings daemon', () => hasOwner('org.gnome.SettingsDaemon.XSettings'));
    }
    const env = {
      WAYLAND_DISPLAY: wayland,
      XDG_RUNTIME_DIR: paths.runtime,
      DISPLAY: x.display,
      XAUTHORITY: x.xauthority,
      DBUS_SESSION_BUS_ADDRESS: busAddress,
      DBUS_SYSTEM_BUS_ADDRESS: systemBusAddress,
      XDG_CURRENT_DESKTOP: 'GNOME',
      XDG_SESSION_TYPE: 'wayland',
      XDG_SESSION_DESKTOP: 'gnome',
      XDG_DATA_DIRS: sessionEnv.XDG_DATA_DIRS,
    };
    // What a session manager does once the display server runs: services the bus starts from now on get it.
    const activation = await run(
      'dbus-update-activation-environment',
      Object.entries(env)
        .filter(([k]) => !k.startsWith('DBUS_'))
        .map(([k, v]) => `${k}=${v}`),
      {
        env: sessionEnv,
        timeout: 10_000,
      },
    ).catch((e) => e);
    if (activation instanceof Error) throw new Error(`dbus-update-activation-environment: ${activation.stderr || activation.message}`);

    // The session's virtual pointer and keyboard, made once and kept in the shell.
    const device = (name, type, call) =>
      evaluate(`(() => {
        const { Clutter, GLib } = imports.gi;
        globalThis.${name} ??= Clutter.get_default_backend().get_default_seat().create_virtual_device(Clutter.InputDeviceType.${type});
        ${call ? `globalThis.${name}.${call};` : ''}
        return true;
      })()`);
    const pointer = (call) => device('__sunavellaPointer', 'POINTER_DEVICE', call);
    const keyboard = (call) => device('__sunavellaKeyboard', 'KEYBOARD_DEVICE', call);
    // Both there before the first test needs them: Xwayland takes a moment over a new keyboard's keymap.
    await pointer('notify_absolute_motion(GLib.get_monotonic_time(), 1900, 1060)');
    await keyboard(null);

    const session = {
      dir,
      env,
      busAddress,
      pgid,
      output: () => log,
      eval: evaluate,
      /** `gdbus SUBCOMMAND ARGS` on the session bus: { ok, stdout, stderr }. */
      gdbus: (subcommand, args, timeout) => gdbus([subcommand, ...args], timeout),
      hasOwner,
      /** The bus's names. */
      async names() {
        const r = await gdbus([
          'call',
          '--dest',
          'org.freedesktop.DBus',
          '--object-path',
          '/org/freedesktop/DBus',
          '--method',
          'org.freedesktop.DBus.ListNames',
        ]);
        return [...r.stdout.matchAll(/'([^']+)'/g)].map((m) => m[1]);
      },
      /**
       * The windows the shell manages, bottom to top: { title, wmClass,
       * wmClassInstance, gtkAppId, pid, client ('wayland' | 'x11'), x, y,
       * width, height (the frame), clientRect, bufferRect, decorated,
       * minimized, maximized, above (keep-above), transientFor (the parent's
       * title), focused, stacking, app: { id, name } }.
       */
      windows: () => evaluate(WINDOWS),
      /** The window titled `title`, or null. */
      window: async (title) => (await evaluate(WINDOWS)).find((w) => w.title === title) ?? null,
      /** Gives the window titled `title` the focus and raises it, as a click on it or Alt+Tab would. */
      activate: (title) =>
        evaluate(
          `(() => { const w = global.get_window_actors().map((a) => a.meta_window).find((w) => w.get_title() === ${JSON.stringify(title)}); if (w) imports.ui.main.activateWindow(w); return !!w; })()`,
        ),
      /** The tray's items in the top bar, with the labels of their menus. */
      tray: () => evaluate(TRAY),
      /** The message tray: [{ title, app, notifications: [{ title, body }] }]. */
      messages: () => evaluate(MESSAGES),
      /** The players the shell's media controls show. */
      mediaPlayers: () => evaluate(MEDIA_PLAYERS),
      /**
       * Moves the compositor's pointer to (x, y) in stage coordinates and,
       * once it is there (the window under it has seen it enter), clicks.
       * Every event carries the time it is sent at, as a real device's does:
       * the shell orders focus changes by these times.
       */
      async click(x, y, button = 1) {
        await pointer(`notify_absolute_motion(GLib.get_monotonic_time(), ${x}, ${y})`);
        await sleep(150);
        await pointer(`notify_button(GLib.get_monotonic_time(), ${button}, Clutter.ButtonState.PRESSED)`);
        await sleep(40);
        await pointer(`notify_button(GLib.get_monotonic_time(), ${button}, Clutter.ButtonState.RELEASED)`);
      },
      /** Presses the keys (Clutter key names: 'Control_L', 'w') together, as a chord, on the compositor's keyboard. */
      async press(...keys) {
        for (const key of keys) {
          await keyboard(`notify_keyval(GLib.get_monotonic_time(), Clutter.KEY_${key}, Clutter.KeyState.PRESSED)`);
          await sleep(30);
        }
        for (const key of keys.reverse()) {
          await keyboard(`notify_keyval(GLib.get_monotonic_time(), Clutter.KEY_${key}, Clutter.KeyState.RELEASED)`);
          await sleep(30);
        }
      },
      /**
       * Chooses an item of a tray icon's menu with the pointer, as a person
       * does: a click on the icon in the top bar, then on the item labelled
       * `label` (a string or a RegExp) once the menu is open. `id` picks the
       * icon (its StatusNotifierItem id).
       */
      async chooseTrayItem(id, label) {
        const matches = (l) => (label instanceof RegExp ? label.test(l) : l === label);
        const find = async () => (await evaluate(TRAY)).find((i) => i.id === id);
        const icon = await until(`the tray icon ${id}`, async () => ((await find())?.shown ? find() : null), 10_000);
        if (!icon.menuOpen) await session.click(Math.round(icon.x + icon.width / 2), Math.round(icon.y + icon.height / 2));
        // Where the item is once the menu has slid into place: the same on two looks in a row.
        let last = null;
        const entry = await until(
          `"${label}" in the open menu of ${id}`,
          async () => {
            const now = await find();
            const item = now?.menuOpen ? now.menu.find((m) => matches(m.label) && m.width > 0) : null;
            const settled = item && last && ['x', 'y', 'width', 'height'].every((k) => item[k] === last[k]);
            last = item;
            return settled ? item : null;
          },
          5000,
        );
        await session.click(Math.round(entry.x + entry.width / 2), Math.round(entry.y + entry.height / 2));
        await until('the tray menu closed', async () => !(await find())?.menuOpen, 5000);
      },
      /**
       * The screen (or `area`: { x, y, width, height } in stage coordinates,
       * a window's frame) as the shell paints it, pixel for pixel, into the
       * PNG `path`.
       */
      async screenshot(path, area) {
        // The interface takes an area in the shell's own units, which its scale factor multiplies.
        const scale = area ? await evaluate('imports.gi.St.ThemeContext.get_for_stage(global.stage).scale_factor') : 1;
        const args = area
          ? ['ScreenshotArea', ...[area.x, area.y, area.width, area.height].map((v) => String(Math.round(v / scale))), 'false', path]
          : ['Screenshot', 'false', 'false', path];
        const r = await gdbus([
          'call',
          '--dest',
          'org.gnome.Shell.Screenshot',
          '--object-path',
          '/org/gnome/Shell/Screenshot',
          '--method',
          `org.gnome.Shell.Screenshot.${args[0]}`,
          ...args.slice(1),
        ]);
        if (!r.ok || !r.stdout.startsWith('(true')) throw new Error(`screenshot: ${r.stderr || r.stdout}`);
        return path;
      },
      stop,
    };
    return session;
  } catch (e) {
    await stop();
    e.message += `\n--- session output (tail):\n${log.split('\n').slice(-40).join('\n')}`;
    throw e;
  }
}
