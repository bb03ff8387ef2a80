// The real player under WebKitWebDriver: starts the driver (inside its own
// session bus) and a WebDriver session whose browser is build/sunavella-fm.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before } from 'node:test';
import { remote } from 'webdriverio';
import { MAIN_TITLE, appWindows, pressIn, startDisplay, tryX } from './display.mjs';
import { startStation } from './station.mjs';
import { until } from './wait.mjs';

// SUNAVELLA_TEST_APP runs the tests against another build of the player.
export const APP = process.env.SUNAVELLA_TEST_APP || resolve(import.meta.dirname, '../../build/sunavella-fm');

export function freePort() {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
    server.on('error', fail);
  });
}

export function tempDataHome() {
  return mkdtempSync(join(tmpdir(), 'sunavella-e2e-'));
}

async function waitForPort(port, child, what) {
  const deadline = Date.now() + 15000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`${what} exited with ${child.exitCode}`);
    try {
      const r = await fetch(`http://127.0.0.1:${port}/status`);
      if (r.ok) return;
    } catch {}
    if (Date.now() > deadline) throw new Error(`${what} did not answer on port ${port}`);
    await sleep(100);
  }
}

/**
 * A stand-in for the app's executable (pass it as startApp's `binary`) that
 * runs the app and writes its exit code to a file, since the driver, not the
 * test, is the app's parent. `exitCode()` is null while the app runs.
 */
export function exitRecordingBinary(dir = tempDataHome()) {
  const file = join(dir, 'exit-code');
  const binary = join(dir, 'sunavella-fm-recorded');
  writeFileSync(binary, `#!/bin/sh\n'${APP}' "$@"\necho $? > '${file}.part' && mv '${file}.part' '${file}'\n`);
  chmodSync(binary, 0o755);
  return {
    binary,
    exitCode: () => (existsSync(file) ? Number(readFileSync(file, 'utf8').trim()) : null),
  };
}

/** The app's environment: this display and station, a home of its own, then `env`. */
export function appEnvironment({ display, stationOrigin, dataHome, env }) {
  return {
    ...process.env,
    DISPLAY: display,
    SUNAVELLA_STATION_ORIGIN: stationOrigin,
    XDG_DATA_HOME: join(dataHome, 'data'),
    XDG_CACHE_HOME: join(dataHome, 'cache'),
    XDG_CONFIG_HOME: join(dataHome, 'config'),
    HOME: dataHome,
    NO_AT_BRIDGE: '1',
    ...env,
  };
}

/**
 * Quits the app started under `recorder` (exitRecordingBinary) the way a
 * listener does, with Ctrl+Q in its main window, and returns its exit code.
 * Unlike killing every process at once, this lets the web side put the last
 * moment's local storage writes on disk, as it does for a listener.
 */
export async function quitByKeyboard(display, recorder) {
  const id = appWindows(display, MAIN_TITLE)[0];
  if (!id) throw new Error('no main window to quit from');
  await pressIn(display, id, 'ctrl+q');
  await until('the program to end', () => recorder.exitCode() !== null, 15000);
  return recorder.exitCode();
}

/**
 * Starts the app. `env` is added to the app's environment (the driver passes
 * its own environment on to the program it starts). With `sessionBus` (an
 * address) the driver and the app use that session bus instead of one of
 * their own, so that a test can reach the app on it.
 */
export async function startApp({ display, stationOrigin, dataHome = tempDataHome(), env = {}, args = [], binary = APP, sessionBus }) {
  const appEnv = appEnvironment({
    display,
    stationOrigin,
    dataHome,
    // The page's handles (window.__sunavella), which tests read and drive.
    env: { SUNAVELLA_AUTOMATION: '1', SUNAVELLA_BENCH: '1', ...env },
  });
  let port, driver;
  let output = '';
  const killAll = (signal) => {
    try {
      process.kill(-driver.pid, signal);
    } catch {}
  };
  // The port is free when asked for, but another program may take it (an
  // outgoing connection's own port, say) before the driver binds it: the
  // driver then exits at once, and starts again on another.
  for (let attempt = 1; ; attempt++) {
    port = await freePort();
    const driverCommand = sessionBus
      ? ['WebKitWebDriver', [`--port=${port}`]]
      : ['dbus-run-session', ['--', 'WebKitWebDriver', `--port=${port}`]];
    driver = spawn(driverCommand[0], driverCommand[1], {
      env: sessionBus ? { ...appEnv, DBUS_SESSION_BUS_ADDRESS: sessionBus } : appEnv,
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true, // its own process group: the bus, the driver and the app end together
    });
    driver.stdout.on('data', (d) => (output += d));
    driver.stderr.on('data', (d) => (output += d));
    try {
      await waitForPort(port, driver, 'WebKitWebDriver');
      break;
    } catch (e) {
      if (driver.exitCode === null || attempt === 3) {
        killAll('SIGKILL');
        throw new Error(`${e.message}:\n${output}`);
      }
    }
  }
  let browser;
  try {
    browser = await remote({
      hostname: '127.0.0.1',
      port,
      logLevel: 'error',
      connectionRetryCount: 0,
      capabilities: {
        'webkitgtk:browserOptions': { binary, args },
      },
    });
  } catch (e) {
    killAll('SIGKILL');
    throw new Error(`${e.message}\n--- driver and app output:\n${output}`);
  }
  return {
    browser,
    dataHome,
    output: () => output,
    async stop() {
      try {
        await browser.deleteSession();
      } catch {}
      const exited = new Promise((ok) => (driver.exitCode !== null ? ok() : driver.once('exit', ok)));
      killAll('SIGTERM');
      await Promise.race([exited, sleep(5000)]);
      killAll('SIGKILL');
      driver.stdout.destroy();
      driver.stderr.destroy();
    },
  };
}

/**
 * Starts the app without a WebDriver, in a session bus of its own, for tests
 * in which a page dies: the driver ends its session with a crashed page and
 * takes the app with it. Such a test reaches the app through the X display,
 * the tray and the demo station only. Resolves once the main window is there
 * (with `shown` false, at once: an app started in the tray shows none).
 */
export async function launchApp({ display, stationOrigin, dataHome = tempDataHome(), env = {}, shown = true }) {
  // A window of an app stopped just before may not be gone yet: only a new one is this app's.
  const earlier = new Set(appWindows(display, MAIN_TITLE));
  const child = spawn('dbus-run-session', ['--', APP], {
    env: appEnvironment({ display, stationOrigin, dataHome, env }),
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const deadline = Date.now() + 20000;
  let windowId;
  // An app that starts without showing a window (in the tray) is waited for by the caller.
  while (shown && !(windowId = appWindows(display, MAIN_TITLE, { visible: true }).find((id) => !earlier.has(id)))) {
    if (child.exitCode !== null) throw new Error(`the app exited with ${child.exitCode}:\n${output}`);
    if (Date.now() > deadline) throw new Error(`no main window:\n${output}`);
    await sleep(100);
  }
  const pid = windowId ? Number(tryX(display, 'xdotool', ['getwindowpid', windowId])) : undefined;
  return {
    pid,
    windowId,
    dataHome,
    output: () => output,
    async stop() {
      const exited = new Promise((ok) => (child.exitCode !== null ? ok() : child.once('exit', ok)));
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {}
      await Promise.race([exited, sleep(5000)]);
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {}
      // The bus runner may end before the app it ran: wait for the app itself
      // (and whatever else of its process group is left).
      for (const deadline = Date.now() + 5000; (alive(pid) || alive(-child.pid)) && Date.now() < deadline; ) await sleep(50);
    },
  };
}

/** Whether the process (or, given a negative id, any process of the group) is still there. */
function alive(pid) {
  if (!pid) return false;
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** Polls fn in the page until it returns a truthy value. */
export async function waitInPage(browser, fn, { timeout = 15000, message = 'condition', args = [] } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await browser.execute(fn, ...args);
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${message} (last: ${JSON.stringify(last)})`);
    await sleep(200);
  }
}

/**
 * A stand-in for the app's executable (pass it as startApp's `binary`) under
 * which file permissions hold even for root: as root it runs the app without
 * the capabilities that override them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH),
 * so a file made unreadable or a directory made read-only stops the app as it
 * would stop a normal user. Other users get the app as it is.
 */
export function permissionBoundBinary(dir = tempDataHome()) {
  if (process.getuid?.() !== 0) return APP;
  const binary = join(dir, 'sunavella-fm-bounded');
  writeFileSync(binary, `#!/bin/sh\nexec setpriv --bounding-set -dac_override,-dac_read_search -- '${APP}' "$@"\n`);
  chmodSync(binary, 0o755);
  return binary;
}

/**
 * Runs fn (its source is sent, so it must not close over test variables) in
 * the driver's current page with the given arguments and waits for its
 * promise. Answers { value } (undefined comes back as null) or { error }.
 */
export function runInPage(browser, fn, ...args) {
  return browser.executeAsync(
    (source, args, done) => {
      // eslint-disable-next-line no-new-func
      Promise.resolve()
        .then(() => new Function(`return (${source})(...arguments)`)(...args))
        .then(
          (value) => done({ value: value === undefined ? null : value }),
          (error) => done({ error: String(error?.message ? error.message : error) }),
        );
    },
    fn.toString(),
    args,
  );
}

/** As runInPage, but answers the value and throws the page's error. */
export async function inPage(browser, fn, ...args) {
  const r = await runInPage(browser, fn, ...args);
  if ('error' in r) throw new Error(r.error);
  return r.value;
}

/** Switches the driver to the page of the mini player or of the main window ('mini' | 'main'). */
export function switchTo(browser, which) {
  return until(`the ${which} window's page`, async () => {
    for (const handle of await browser.getWindowHandles()) {
      try {
        await browser.switchToWindow(handle);
        const mini = await browser.execute(() => location.hash.startsWith('#/mini'));
        if (mini === (which === 'mini')) return handle;
      } catch {} // a page still loading, or one going away: look again
    }
    return null;
  });
}

/**
 * A stand-in for the system's URL opener (pass `program` as
 * SUNAVELLA_URL_OPENER): it appends each address it gets to a file in `dir`.
 * `text()` is everything recorded so far ("" before the first call).
 */
export function recordingUrlOpener(dir) {
  const log = join(dir, 'opened.txt');
  const program = join(dir, 'opener.sh');
  writeFileSync(program, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${log}'; done\n`);
  chmodSync(program, 0o755);
  return { program, text: () => (existsSync(log) ? readFileSync(log, 'utf8') : '') };
}

/**
 * For a test file: before its tests, an X display and a demo station; after
 * them, both stopped. `use` receives { display, station }.
 */
export function displayAndStationForFile(use) {
  let display;
  let station;
  before(async () => {
    display = await startDisplay();
    station = await startStation();
    use({ display, station });
  });
  after(async () => {
    await station?.stop();
    await display?.stop();
  });
}

/**
 * Runs axe-core in the driver's current page of the real app (the same check
 * as in chromium, see browser.mjs's axeInPage); answers the violations.
 */
export async function axeViolationsInApp(browser) {
  const { AXE_SOURCE, axeInPage } = await import('./browser.mjs');
  if (!(await browser.execute(() => typeof window.axe === 'object'))) await browser.execute(AXE_SOURCE);
  const answer = await runInPage(browser, axeInPage);
  if ('error' in answer) throw new Error(`axe-core in the app: ${answer.error}`);
  return answer.value;
}

/**
 * Presses a button of the mini player's card by its title. The click runs
 * after the driver's script has returned: the page goes away with its window.
 */
export async function pressCardButton(browser, title) {
  const found = await browser.execute((title) => {
    const button = document.querySelector(`button[title="${title}"]`);
    if (button) setTimeout(() => button.click(), 50);
    return !!button;
  }, title);
  if (!found) throw new Error(`no button titled ${title} in the mini player`);
}
