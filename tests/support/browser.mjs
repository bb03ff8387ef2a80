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
 * newContext(options), openPage(), screenshot(name), close() }.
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
    /** A fresh context whose pages get the handles the host gives under its benchmark switch. */
    async newContext(options = { viewport }) {
      const context = await browser.newContext(options);
      await context.addInitScript('window.__SUNAVELLA_BENCH__ = true;');
      return context;
    },
    async openPage() {
      await session.context?.close();
      session.context = await session.newContext();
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

// --- accessibility checks (axe-core) -------------------------------------------

/** axe-core's browser build, to be run in a page as script text. */
export const AXE_SOURCE = fs.readFileSync(path.join(REPO, 'node_modules/axe-core/axe.min.js'), 'utf8');

/** The impacts that fail the check; colour contrast is reported apart, never failed. */
export const BLOCKING_IMPACTS = ['critical', 'serious'];
export const CONTRAST_RULE = 'color-contrast';

/**
 * Runs in the page (as source text, so it closes over nothing): axe-core over
 * the document with every rule it runs by default, leaving out the frames of
 * the station's own pages, and answers the violations in short:
 * [{ id, impact, help, nodes: [{ target, html, summary, contrast }] }], where
 * contrast is { ratio, fg, bg, fontSize, expected } for the contrast rule.
 */
export function axeInPage() {
  return window.axe.run(document, { iframes: false, resultTypes: ['violations'] }).then((results) =>
    results.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.map((n) => {
        const data = n.any.find((c) => c.data && c.data.contrastRatio !== undefined)?.data;
        return {
          target: n.target.join(' '),
          html: n.html.slice(0, 160),
          summary: n.failureSummary,
          contrast: data
            ? {
                ratio: data.contrastRatio,
                fg: data.fgColor,
                bg: data.bgColor,
                fontSize: data.fontSize,
                expected: data.expectedContrastRatio,
              }
            : null,
        };
      }),
    })),
  );
}

/**
 * Splits axe's answer: `blocking` holds the violations of impact critical or
 * serious other than colour contrast, `contrast` the contrast findings, one
 * per element.
 */
export function axeVerdict(violations) {
  const blocking = violations.filter((v) => v.id !== CONTRAST_RULE && BLOCKING_IMPACTS.includes(v.impact));
  const contrast = violations.filter((v) => v.id === CONTRAST_RULE).flatMap((v) => v.nodes);
  return { blocking, contrast };
}

/** Violations as text for a failure message. */
export function describeViolations(violations) {
  return violations
    .map(
      (v) =>
        `${v.impact} ${v.id}: ${v.help}\n${v.nodes.map((n) => `    ${n.target}  ${n.html}\n      ${(n.summary ?? '').replace(/\n/g, '\n      ')}`).join('\n')}`,
    )
    .join('\n');
}

/** Contrast findings as lines: ratio, colours, size, where. */
export function describeContrast(nodes) {
  return nodes
    .map((n) =>
      n.contrast
        ? `${n.contrast.ratio}:1 (needs ${n.contrast.expected}) ${n.contrast.fg} on ${n.contrast.bg}, ${n.contrast.fontSize}  ${n.target}`
        : `?  ${n.target}`,
    )
    .join('\n');
}

/** Runs axe-core in a playwright page; answers the violations as axeInPage does. */
export async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(axeInPage);
}
