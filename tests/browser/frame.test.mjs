// The main window's frame in chromium against the demo station: the theme
// tokens and the frame's sizes in both themes, read back from the layout and
// from the pixels of screenshots; the theme switch surviving a reload; the
// sleep-timer dialog starting, showing and cancelling a timer, and a timer that
// runs out pausing the stream; the mini-player page drawing its card.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe } from 'node:test';

import { stationAndBrowserForFile, testWithEvidence } from '../support/browser.mjs';
import { spectrumAgainstRecipe } from '../support/spectrum.mjs';
import { until } from '../support/wait.mjs';
import { REPO, STREAM_PATH } from '../support/station.mjs';

// The colour tokens of the two themes, as the listener's page must carry them.
const TOKENS = {
  dark: {
    '--saffron': '#C45E1A',
    '--saffron-deep': '#8B3A0E',
    '--gold': '#D4A853',
    '--maroon': '#8B1A1A',
    '--surface-0': '#0A0610',
    '--surface-3': '#1E1A24',
    '--bg-main': '#0E0A14',
    '--bg-sidebar': 'rgba(10, 6, 16, .5)',
    '--bg-player': 'rgba(10, 6, 16, .9)',
    '--bg-card': 'rgba(255, 255, 255, .03)',
    '--bg-card-hover': 'rgba(255, 255, 255, .06)',
    '--border': 'rgba(255, 255, 255, .06)',
    '--border-accent': 'rgba(255, 255, 255, .08)',
    '--text-primary': '#F0EAE0',
    '--text-secondary': 'rgba(255, 255, 255, .55)',
    '--text-tertiary': 'rgba(255, 255, 255, .3)',
    '--text-heading': '#FFFFFF',
    '--tag-bg': 'rgba(196, 94, 26, .12)',
    '--icon-muted': 'rgba(255, 255, 255, .4)',
  },
  light: {
    '--saffron': '#C45E1A',
    '--saffron-deep': '#8B3A0E',
    '--gold': '#B8922F',
    '--maroon': '#8B1A1A',
    '--surface-0': '#FFFFFF',
    '--surface-3': '#EDE6DE',
    '--bg-main': '#FAF7F4',
    '--bg-sidebar': '#F5F0EB',
    '--bg-player': 'rgba(245, 240, 235, .97)',
    '--bg-card': 'rgba(0, 0, 0, .04)',
    '--bg-card-hover': 'rgba(0, 0, 0, .07)',
    '--border': 'rgba(0, 0, 0, .1)',
    '--border-accent': 'rgba(0, 0, 0, .14)',
    '--text-primary': '#2C1810',
    '--text-secondary': '#6B5B50',
    '--text-tertiary': '#9A8A7E',
    '--text-heading': '#1A0F08',
    '--tag-bg': 'rgba(196, 94, 26, .1)',
    '--icon-muted': 'rgba(44, 24, 16, .4)',
  },
};

/** "rgba(10, 6, 16, .5)" or "#0E0A14" → [r, g, b, a]. */
function parseColour(text) {
  const t = text.trim().toLowerCase();
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/.exec(t);
  if (hex) return [parseInt(hex[1], 16), parseInt(hex[2], 16), parseInt(hex[3], 16), 1];
  const fn = /^rgba?\(([^)]+)\)$/.exec(t);
  if (!fn) throw new Error(`not a colour: ${text}`);
  const [r, g, b, a = '1'] = fn[1].split(',').map((p) => p.trim());
  return [Number(r), Number(g), Number(b), Number(a)];
}

/** `top` (with alpha) laid over the opaque colour `under`. */
function over(top, under) {
  const [r, g, b, a] = typeof top === 'string' ? parseColour(top) : top;
  const [ur, ug, ub] = typeof under === 'string' ? parseColour(under) : under;
  return [r * a + ur * (1 - a), g * a + ug * (1 - a), b * a + ub * (1 - a), 1];
}

/** The pixels of a PNG at the given points, decoded by the browser itself. */
async function pixelsAt(png, points) {
  const page = await session.browser.newPage();
  try {
    return await page.evaluate(
      async ({ data, points }) => {
        const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const ctx = canvas.getContext('2d');
        ctx.drawImage(bitmap, 0, 0);
        return points.map(([x, y]) => [...ctx.getImageData(Math.round(x), Math.round(y), 1, 1).data]);
      },
      { data: png.toString('base64'), points },
    );
  } finally {
    await page.close();
  }
}

/** Asserts a screenshot pixel is `expected` within a small tolerance (the grain adds a little noise). */
function assertPixel(actual, expected, what, tolerance = 6) {
  const off = [0, 1, 2].map((i) => Math.abs(actual[i] - expected[i]));
  assert.ok(
    off.every((d) => d <= tolerance),
    `${what}: got rgb(${actual.slice(0, 3)}), expected about rgb(${expected.slice(0, 3).map(Math.round)})`,
  );
}

let station;
let session;

const engine = (page = session.page) =>
  page.evaluate(() => {
    const { isPlaying, isLoading, sleepTimer } = window.__sunavella.radio.getState();
    return { isPlaying, isLoading, sleepTimer };
  });

/** A fresh page (empty local storage, or the given theme stored) showing the main window. */
async function openMain({ theme } = {}) {
  const page = await session.openPage();
  if (theme) await page.addInitScript((t) => localStorage.setItem('sunavella_theme', t), theme);
  await page.goto(station.origin + '/');
  await page.waitForFunction(() => window.__sunavella?.radio.getState().audioElement && document.querySelector('.player-bar'));
  return page;
}

/** Waits until the page background has finished its fade to the theme's colour. */
async function settledOn(page, theme) {
  const want = TOKENS[theme]['--bg-main'];
  await page.waitForFunction((hex) => {
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    return getComputedStyle(document.body).backgroundColor === `rgb(${r}, ${g}, ${b})`;
  }, want);
}

const sidebarButton = (page, label) => page.locator('aside button', { hasText: label }).first();

const test = testWithEvidence('frame', () => session);

stationAndBrowserForFile((shared) => ({ station, session } = shared));

describe('main window frame', () => {
  for (const theme of ['dark', 'light']) {
    test(`${theme} theme: tokens, frame sizes and colours on screen`, async () => {
      await station.control({ reset: true });
      const page = await openMain({ theme });
      await settledOn(page, theme);
      await page.waitForFunction(() => document.getAnimations().every((a) => !a.transitionProperty || a.playState === 'finished'));
      // The grain tile is drawn once after the first frame, in either theme.
      await page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--grain-tile').includes('blob:'));

      const frame = await page.evaluate((expected) => {
        const root = document.documentElement;
        const css = getComputedStyle(root);
        const box = (el) => {
          const r = el.getBoundingClientRect();
          return { x: r.x, y: r.y, width: r.width, height: r.height };
        };
        const layout = document.querySelector('.grain-overlay');
        const tab = [...document.querySelectorAll('aside button')].find((b) => b.textContent.includes('Now Playing'));
        const track = document.querySelector('[role="switch"] .theme-track');
        return {
          classes: [...root.classList],
          // Each token and its expected value, both resolved by the browser, so the
          // built style sheet's shorter spellings compare equal.
          tokens: Object.fromEntries(
            Object.entries(expected).map(([n, want]) => {
              const probe = document.createElement('i');
              document.body.append(probe);
              probe.style.color = `var(${n})`;
              const got = getComputedStyle(probe).color;
              probe.style.color = want;
              const norm = getComputedStyle(probe).color;
              probe.remove();
              return [n, { got, want: norm, raw: css.getPropertyValue(n).trim() }];
            }),
          ),
          titleBar: box(document.querySelector('header')),
          sidebar: box(document.querySelector('aside')),
          content: box(document.querySelector('main')),
          playerBar: box(document.querySelector('.player-bar')),
          tab: box(tab),
          track: box(track),
          caption: document.querySelector('header').innerText.trim(),
          switchText: document.querySelector('[role="switch"]').innerText.trim(),
          grain: getComputedStyle(layout, '::after').backgroundImage,
          bodyTransition: getComputedStyle(document.body).transition,
        };
      }, TOKENS[theme]);

      assert.ok(frame.classes.includes(`theme-${theme}`), `root classes: ${frame.classes}`);
      assert.ok(!frame.classes.includes(`theme-${theme === 'dark' ? 'light' : 'dark'}`));
      for (const [name, { got, want, raw }] of Object.entries(frame.tokens)) {
        assert.ok(raw !== '', `${name} is not set in the ${theme} theme`);
        assert.equal(got, want, `${name} in the ${theme} theme (${raw})`);
      }

      assert.deepEqual(frame.titleBar, { x: 0, y: 0, width: 1280, height: 36 });
      assert.deepEqual(frame.sidebar, { x: 0, y: 36, width: 200, height: 800 - 36 - 72 });
      assert.deepEqual(frame.content, { x: 200, y: 36, width: 1080, height: 800 - 36 - 72 });
      assert.deepEqual(frame.playerBar, { x: 0, y: 728, width: 1280, height: 72 });
      assert.equal(frame.caption, 'SUNAVELLA FM - LINUX');
      assert.equal(frame.switchText, theme === 'dark' ? 'Dark' : 'Light');
      assert.match(frame.bodyTransition, /background-color 0\.3s( ease)?,.*\bcolor 0\.3s/);
      if (theme === 'dark') assert.match(frame.grain, /^url\("blob:/);
      else assert.equal(frame.grain, 'none');

      const png = await page.screenshot();
      fs.mkdirSync(path.join(REPO, 'tests/artifacts'), { recursive: true });
      fs.writeFileSync(path.join(REPO, `tests/artifacts/frame-${theme}.png`), png);
      const t = TOKENS[theme];
      const main = parseColour(t['--bg-main']);
      const sidebar = over(t['--bg-sidebar'], main);
      const card = over(t['--bg-card'], sidebar);
      const points = {
        'title bar': { at: [700, 4], want: over(theme === 'dark' ? 'rgba(10,6,16,0.8)' : 'rgba(245,240,235,0.9)', main) },
        sidebar: { at: [4, 400], want: sidebar },
        'player bar': { at: [1000, 734], want: over(t['--bg-player'], main) },
        'selected tab': { at: [frame.tab.x + 120, frame.tab.y + 3], want: over('rgba(196, 94, 26, 0.12)', sidebar) },
        'switch track': {
          at: theme === 'dark' ? [frame.track.x + 6, frame.track.y + 10] : [frame.track.x + 32, frame.track.y + 10],
          want: theme === 'dark' ? parseColour(t['--saffron']) : over('rgba(0,0,0,0.15)', card),
        },
      };
      const got = await pixelsAt(
        png,
        Object.values(points).map((p) => p.at),
      );
      Object.entries(points).forEach(([what, { want }], i) => assertPixel(got[i], want, `${what} (${theme})`));
    });
  }

  test('the theme switch fades the page to the light theme and is remembered across a reload', async () => {
    const page = await openMain();
    await settledOn(page, 'dark');
    // The switch starts 0.3 s transitions of the page's background and text colour.
    const fades = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const root = document.documentElement;
          new MutationObserver((_, observer) => {
            if (!root.classList.contains('theme-light')) return;
            observer.disconnect();
            getComputedStyle(document.body).backgroundColor; // the style change starts the transitions
            resolve(
              document
                .getAnimations()
                .filter((a) => a.transitionProperty && ['HTML', 'BODY'].includes(a.effect.target.tagName))
                .map((a) => `${a.effect.target.tagName.toLowerCase()} ${a.transitionProperty} ${a.effect.getTiming().duration}`)
                .sort(),
            );
          }).observe(root, { attributes: true, attributeFilter: ['class'] });
          document.querySelector('[role="switch"]').click();
        }),
    );
    for (const fade of ['body background-color 300', 'body color 300', 'html background-color 300']) {
      assert.ok(fades.includes(fade), `no fade "${fade}" among ${JSON.stringify(fades)}`);
    }
    await settledOn(page, 'light');
    assert.equal(await page.evaluate(() => localStorage.getItem('sunavella_theme')), 'light');

    await page.reload();
    await page.waitForFunction(() => document.querySelector('[role="switch"]'));
    const after = await page.evaluate(() => ({
      classes: [...document.documentElement.classList],
      switchText: document.querySelector('[role="switch"]').innerText.trim(),
    }));
    assert.deepEqual(after, { classes: ['theme-light'], switchText: 'Light' });

    await page.locator('[role="switch"]').click();
    await settledOn(page, 'dark');
    assert.equal(await page.evaluate(() => localStorage.getItem('sunavella_theme')), 'dark');
  });

  test('a tab selected in the sidebar replaces the content and moves the highlight', async () => {
    const page = await openMain();
    await sidebarButton(page, 'Schedule').click();
    const state = await page.evaluate(() => ({
      tab: window.__sunavella.prefs.getState().activeTab,
      current: [...document.querySelectorAll('aside [aria-current="page"]')].map((b) => b.innerText.trim()),
    }));
    assert.deepEqual(state, { tab: 'schedule', current: ['Schedule'] });
  });
});

describe('sleep timer', () => {
  test('the dialog starts a timer, shows its count, and cancels it', async () => {
    const page = await openMain();
    const pill = () => page.evaluate(() => document.querySelector('aside .sidebar-pill')?.textContent ?? null);
    assert.equal(await pill(), null);

    await sidebarButton(page, 'Sleep Timer').click();
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    const panel = await dialog.boundingBox();
    assert.equal(panel.width, 380);
    assert.equal(await dialog.getByRole('status').count(), 0, 'a status box while no timer runs');
    assert.equal(await dialog.locator('input[type=range]').inputValue(), '30');

    await dialog.getByRole('button', { name: '15 min', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    const started = await engine(page);
    assert.equal(started.sleepTimer.active, true);
    assert.ok(started.sleepTimer.remainingSeconds > 890 && started.sleepTimer.remainingSeconds <= 900);
    assert.match(await pill(), /^1[45]m$/);

    // The count moves on once a second in the dialog's status box.
    await sidebarButton(page, 'Sleep Timer').click();
    const status = page.getByRole('dialog').getByRole('status');
    const first = await status.locator('div').nth(1).textContent();
    assert.match(first, /^(15m 0s|14m \d{1,2}s)$/);
    await until('the count to move on', async () => (await status.locator('div').nth(1).textContent()) !== first);

    const shot = await page.screenshot();
    const box = await page.getByRole('dialog').boundingBox();
    const [panelPixel, backdropPixel] = await pixelsAt(shot, [
      [box.x + 8, box.y + box.height - 8],
      [1270, 400],
    ]);
    assertPixel(panelPixel, parseColour('#1E1A24'), 'panel');
    assert.ok(
      backdropPixel.slice(0, 3).every((c) => c < 14),
      `backdrop not darkened: ${backdropPixel}`,
    );

    await page.getByRole('button', { name: 'Cancel Timer' }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    assert.equal((await engine(page)).sleepTimer.active, false);
    assert.equal(await pill(), null);
  });

  test('a timer that runs out pauses the stream', async () => {
    await station.control({ reset: true });
    const page = await session.openPage();
    await page.clock.install();
    await page.goto(station.origin + '/');
    await page.waitForFunction(() => window.__sunavella?.radio.getState().audioElement && document.querySelector('.player-play'));

    await page.locator('.player-play').click();
    await page.waitForFunction(() => window.__sunavella.radio.getState().isPlaying, null, { timeout: 30_000 });
    await until('the station to count the listener', async () => (await station.stats()).listeners === 1);

    await sidebarButton(page, 'Sleep Timer').click();
    const dialog = page.getByRole('dialog');
    await dialog.locator('input[type=range]').fill('1');
    assert.equal(await dialog.locator('.sleep-minutes').textContent(), '1');
    await dialog.getByRole('button', { name: 'Set', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.querySelector('aside .sidebar-pill')?.textContent), '1m');
    assert.equal((await engine(page)).isPlaying, true);

    await page.clock.fastForward('01:01');
    await page.waitForFunction(() => !window.__sunavella.radio.getState().sleepTimer.active);
    const state = await engine(page);
    assert.deepEqual([state.isPlaying, state.isLoading], [false, false]);
    assert.equal(await page.evaluate(() => document.querySelector('aside .sidebar-pill')), null);
    await until('the station to lose its listener', async () => (await station.stats()).listeners === 0);
    assert.ok((await station.stats()).lastUrls[STREAM_PATH], 'the stream was never requested');
  });
});

describe('mini player page', () => {
  test('at #/mini a 340 × 120 page draws the dark card in the stopped look', async () => {
    const context = await session.newContext({ viewport: { width: 340, height: 120 } });
    try {
      const page = await context.newPage();
      await page.goto(station.origin + '/#/mini');
      await page.waitForSelector('.mini-card');
      // The page drops the theme's background (after its short fade) so only the card shows.
      await page.waitForFunction(() =>
        ['html', 'body', '#root'].every((s) => getComputedStyle(document.querySelector(s)).backgroundColor === 'rgba(0, 0, 0, 0)'),
      );

      const view = await page.evaluate(() => {
        const r = document.querySelector('.mini-card').getBoundingClientRect();
        const canvas = document.querySelector('.mini-card canvas');
        const mid = canvas.getContext('2d').getImageData(0, canvas.height / 2, canvas.width, 1).data;
        let idle = 0;
        for (let i = 3; i < mid.length; i += 4) if (mid[i] > 0) idle++;
        return {
          card: [r.x, r.y, r.width, r.height],
          text: document
            .querySelector('.mini-card')
            .innerText.split('\n')
            .map((l) => l.trim())
            .filter(Boolean),
          buttons: [...document.querySelectorAll('.mini-card button[title]')].map((b) => b.title),
          playerBar: document.querySelector('.player-bar') !== null,
          idleLine: idle / canvas.width,
        };
      });
      assert.deepEqual(view.card, [0, 0, 340, 120]);
      assert.deepEqual(view.text, ['LIVE', 'Sunavella FM', 'The Sound of Stillness']);
      assert.deepEqual(view.buttons, ['Expand', 'Close']);
      assert.equal(view.playerBar, false);
      assert.ok(view.idleLine > 0.9, 'the spectrum strip draws no idle line');

      const play = await page.locator('.mini-play').boundingBox();
      const art = await page.locator('.mini-art').boundingBox();
      assert.deepEqual([art.width, art.height, play.width, play.height], [68, 68, 30, 30]);
      const png = await page.screenshot();
      fs.writeFileSync(path.join(REPO, 'tests/artifacts/frame-mini.png'), png);
      const [card, button, gradient] = await pixelsAt(png, [
        [200, 40],
        [play.x + 4, play.y + play.height / 2],
        [art.x + 6, art.y + art.height - 12],
      ]);
      // The card over the page's (white) screenshot background.
      assertPixel(card, over('rgba(12, 8, 18, 0.92)', [255, 255, 255]), 'card', 4);
      assertPixel(button, parseColour('#C45E1A'), 'play button', 4);
      assert.ok(gradient[0] > 120 && gradient[1] < 70 && gradient[2] < 40, `art gradient: ${gradient}`);

      // Playing, the strip draws each bar with its own translucent gradient and a 1 px floor.
      const [strip] = await page.evaluate(spectrumAgainstRecipe, [{ selector: '.mini-card canvas', recipe: 'mini' }]);
      assert.ok(strip.lit > 0 && strip.maxDifference <= 2, `mini strip against the recipe: ${JSON.stringify(strip)}`);
    } finally {
      await context.close();
    }
  });
});
