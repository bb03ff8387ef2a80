// A legacy XEmbed system tray (trayer) on a test display, and the player's
// icon in it driven with xdotool: clicks on the icon, items of its menu.
import { spawn, spawnSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { x11 } from './display.mjs';

/** The X class name of the player's tray icon window (its status icon name). */
export const TRAY_ICON_CLASS = 'sunavella-fm-tray';
/** The menu's items in order; separators are skipped by the keyboard. */
export const TRAY_ITEMS = ['play', 'show', 'mini', 'quit'];

function search(display, args) {
  const r = spawnSync('xdotool', ['search', ...args], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim().split('\n').filter(Boolean) : [];
}

async function waitFor(what, probe, timeout = 10000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Starts trayer at the bottom right of the display; resolves once its panel is mapped. */
export async function startTrayHost(display) {
  const child = spawn(
    'trayer',
    ['--edge', 'bottom', '--align', 'right', '--widthtype', 'request', '--height', '32', '--SetDockType', 'true', '--transparent', 'false'],
    { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' },
  );
  await waitFor('the trayer panel', () => {
    if (child.exitCode !== null) throw new Error(`trayer exited with ${child.exitCode}`);
    return search(display, ['--onlyvisible', '--classname', '^panel$']).length > 0;
  });
  return {
    // Resolves once the tray has gone: a player started next must not find it still there.
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise((ok) => child.once('exit', ok));
      child.kill('SIGTERM');
      await Promise.race([exited, sleep(5000)]);
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    },
  };
}

/** The player's icon window in the tray, once it is embedded. */
export function trayIcon(display, timeout) {
  return waitFor('the tray icon', () => search(display, ['--onlyvisible', '--classname', `^${TRAY_ICON_CLASS}$`])[0], timeout);
}

/** The popup menu of the icon, if one is open: a visible window named after the application (as the icon is). */
export function openMenu(display) {
  const icons = new Set(search(display, ['--classname', `^${TRAY_ICON_CLASS}$`]));
  return search(display, ['--onlyvisible', '--name', '^Sunavella FM$']).find((id) => !icons.has(id)) ?? null;
}

/** Clicks the icon `count` times with `button` (1 left, 3 right). */
export function clickIcon(display, icon, { button = 1, count = 1 } = {}) {
  x11(display, 'xdotool', ['mousemove', '--window', icon, '8', '8', 'click', '--repeat', String(count), '--delay', '80', String(button)]);
}

/** Turns the scroll wheel over the icon: `notches` up (positive) or down (negative). */
export function scrollIcon(display, icon, notches) {
  const button = notches > 0 ? '4' : '5';
  x11(display, 'xdotool', [
    'mousemove',
    '--window',
    icon,
    '8',
    '8',
    'click',
    '--repeat',
    String(Math.abs(notches)),
    '--delay',
    '80',
    button,
  ]);
}

/** Opens the menu with a left click and waits until it is on screen. */
export async function popUpMenu(display, icon) {
  clickIcon(display, icon);
  return waitFor('the tray menu', () => openMenu(display), 5000);
}

/** Chooses a menu item by id: opens the menu, moves down to the item and activates it. */
export async function chooseItem(display, id) {
  const index = TRAY_ITEMS.indexOf(id);
  if (index < 0) throw new Error(`no tray item ${id}`);
  const icon = await trayIcon(display);
  await popUpMenu(display, icon);
  x11(display, 'xdotool', ['key', '--delay', '60', ...Array(index + 1).fill('Down'), 'Return']);
  await waitFor('the menu to close', () => !openMenu(display), 5000);
}
