// Test helper: Debian's chromium driven through playwright-core, headless,
// with a 1280×800 page.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { after, before, it } from 'node:test';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { DEFAULT_UI, REPO, startStation } from './station.mjs';

export const CHROMIUM = '/usr/bin/chromium';
export const ARTIFACTS = path.join(REPO, 'tests/artifacts');
export const VIEWPORT = { width: 1280, height: 800 };

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--autoplay-policy=no-user-gesture-required',
];

/**
 * Launches chromium with one page. Returns { browser, page, consoleLines,
 * openPage(), screenshot(name), close() }.
 * - page: the current page (replaced by openPage).
 * - openPage(): closes the current page's context and opens a fresh one (empty
 *   local storage), which becomes `page`.
 * - consoleLines: the current page's console output and uncaught errors.
 */
export async function launchBrowser({ viewport = VIEWPORT } = {}) {
  if (!fs.existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing (Debian: apt-get install chromium)`);
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  const session = {
    browser,
    context: null,
    page: null,
    consoleLines: [],
    async openPage() {
      await session.context?.close();
      session.context = await browser.newContext({ viewport });
      // As the host does under its benchmark switch: the page's handles for tests.
      await session.context.addInitScript('window.__SUNAVELLA_BENCH__ = true;');
      session.page = await session.context.newPage();
      session.consoleLines = [];
      session.page.on('console', (msg) => session.consoleLines.push(`[${msg.type()}] ${msg.text()}`));
      session.page.on('pageerror', (err) => session.consoleLines.push(`[pageerror] ${err.message}`));
      return session.page;
    },
    /** Saves a screenshot of the page to tests/artifacts/NAME.png; never throws. */
    async screenshot(name) {
      try {
        fs.mkdirSync(ARTIFACTS, { recursive: true });
        const file = path.join(ARTIFACTS, `${name.replace(/[^\w.-]+/g, '_')}.png`);
        await session.page.screenshot({ path: file });
        return file;
      } catch {
        return null;
      }
    },
    close: () => browser.close(),
  };
  await session.openPage();
  return session;
}

/** Builds the UI into dist/renderer unless it is there already. */
export function ensureUiBuilt(ui = DEFAULT_UI) {
  if (fs.existsSync(path.join(ui, 'index.html'))) return;
  const build = spawnSync(process.execPath, [path.join(REPO, 'node_modules/vite/bin/vite.js'), 'build'], { cwd: REPO, encoding: 'utf8' });
  if (build.status !== 0) throw new Error(`the UI did not build:\n${build.stdout}\n${build.stderr}`);
}

/**
 * An it() whose failures carry a screenshot (named PREFIX-test name) and the
 * page's last console lines. `session` is read when a test fails.
 */
export function testWithEvidence(prefix, getSession) {
  return (name, fn) =>
    it(name, { timeout: 120_000 }, async () => {
      try {
        await fn();
      } catch (err) {
        const session = getSession();
        const shot = await session.screenshot(`${prefix}-${name}`);
        err.message += `\n  screenshot: ${shot}\n  console:\n  ${session.consoleLines.slice(-15).join('\n  ')}`;
        throw err;
      }
    });
}

/**
 * For a test file: before its tests, the built UI served by a demo station
 * (its playlist turning once an hour, so the record stays put) and one
 * browser; after them, both stopped. `use` receives { station, session }.
 */
export function stationAndBrowserForFile(use) {
  let station;
  let session;
  before(async () => {
    ensureUiBuilt();
    station = await startStation({ ui: DEFAULT_UI, rotateSeconds: 3600 });
    session = await launchBrowser();
    use({ station, session });
  });
  after(async () => {
    await session?.close();
    await station?.stop();
  });
}
