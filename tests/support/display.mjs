// An Xvfb display (with the openbox window manager where installed) for tests
// of real windows. Reuses $DISPLAY when the caller already has one.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { until } from './wait.mjs';

function has(command) {
  return spawnSync('sh', ['-c', `command -v ${command}`]).status === 0;
}

export async function startDisplay({ windowManager = true, size = '1920x1080' } = {}) {
  if (process.env.SUNAVELLA_TEST_DISPLAY) {
    return { display: process.env.SUNAVELLA_TEST_DISPLAY, stop: async () => {} };
  }
  let number = 90 + Math.floor(Math.random() * 400);
  while (existsSync(`/tmp/.X${number}-lock`)) number++;
  const display = `:${number}`;
  const xvfb = spawn('Xvfb', [display, '-screen', '0', `${size}x24`, '-nolisten', 'tcp'], {
    stdio: 'ignore',
  });
  const deadline = Date.now() + 10000;
  while (!existsSync(`/tmp/.X11-unix/X${number}`)) {
    if (xvfb.exitCode !== null) throw new Error(`Xvfb ${display} exited with ${xvfb.exitCode}`);
    if (Date.now() > deadline) throw new Error(`Xvfb ${display} did not start`);
    await sleep(50);
  }
  let wm = null;
  if (windowManager && has('openbox')) {
    wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore', env: { ...process.env, DISPLAY: display } });
    await sleep(300);
  }
  return {
    display,
    async stop() {
      for (const p of [wm, xvfb]) if (p && p.exitCode === null) p.kill('SIGTERM');
    },
  };
}

/** Runs an X11 tool (xdotool, xwininfo, wmctrl, import) on the display. */
export function x11(display, command, args) {
  const r = spawnSync(command, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${r.stderr || r.status}`);
  return r.stdout;
}

/** Output of an X11 tool, or null when it fails (a window that just went away). */
export function tryX(display, command, args) {
  const r = spawnSync(command, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  return r.status === 0 ? r.stdout : null;
}

/** The titles of the app's two windows. */
export const MAIN_TITLE = 'Sunavella FM \u2014 The Sound of Stillness';
export const MINI_TITLE = 'Sunavella FM \u2014 Mini Player';

/**
 * The app's own windows with this title (only mapped ones with `visible`).
 * The tray icon may carry the main window's title too, but never the
 * program's class ("Com.sunavellafm.desktop") that GTK gives the app's own windows.
 */
export function appWindows(display, title, { visible = false } = {}) {
  const ids = tryX(display, 'xdotool', ['search', ...(visible ? ['--onlyvisible'] : []), '--name', `^${title}$`]);
  return (ids?.trim().split('\n').filter(Boolean) ?? []).filter((id) =>
    tryX(display, 'xprop', ['-id', id, 'WM_CLASS'])?.includes('"com.sunavellafm.desktop", "Com.sunavellafm.desktop"'),
  );
}

/** "IsViewable" or "IsUnMapped". */
export function mapState(display, id) {
  if (!id) throw new Error('no window id'); // xwininfo without one waits for a click
  return /Map State: (\w+)/.exec(x11(display, 'xwininfo', ['-id', id]))[1];
}

/** Gives the window the keyboard, as a click on it would, and waits until it has it. */
export async function activate(display, id) {
  x11(display, 'xdotool', ['windowactivate', '--sync', id]);
  await until('the window active', () => tryX(display, 'xdotool', ['getactivewindow'])?.trim() === id, 5000);
}

/** Gives the window the keyboard and presses `keys` (xdotool's names) there. */
export async function pressIn(display, id, ...keys) {
  await activate(display, id);
  for (const key of keys) x11(display, 'xdotool', ['key', '--clearmodifiers', key]);
}
