// The tab views in chromium against the demo station: each view in both
// themes (token colours read at known points of a screenshot, the sizes of the
// main boxes), the notices marquee, the carousel, pictures loaded only near
// the viewport, the history page standing in for an empty history, the
// Settings switches and developer options, and the update dialog.
//
// The page gets a stand-in host bridge (platform "linux", a login item kept in
// memory, outside addresses recorded instead of opened) and a recording
// window.open, so what the views hand to the host can be checked.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';

import { ARTIFACTS, stationAndBrowserForFile, testWithEvidence } from '../support/browser.mjs';
import { NOW_PLAYING_PATH, REPO, STATION_CONFIG } from '../support/station.mjs';
import { LATEST_VERSION, UPDATE_FEATURES } from '../../tools/demo-station/documents.mjs';

const ADS = JSON.parse(fs.readFileSync(path.join(REPO, 'ui/public/ads.json'), 'utf8'));
// The built-in values of the player equal the example configuration document.
const CONFIG = JSON.parse(fs.readFileSync(path.join(REPO, 'ui/public/config.json'), 'utf8'));
const VERSION = STATION_CONFIG.version;

// What each theme's tokens look like on screen: the page background, a card
// (--bg-card over the page) and an empty switch track (--border-accent over a card).
const THEMES = {
  dark: {
    page: [14, 10, 20],
    card: [21, 17, 27],
    track: [40, 36, 45],
    heading: 'rgb(255, 255, 255)',
    tertiary: 'rgba(255, 255, 255, 0.3)',
    cardCss: 'rgba(255, 255, 255, 0.03)',
    surface0: 'rgb(10, 6, 16)',
  },
  light: {
    page: [250, 247, 244],
    card: [240, 237, 234],
    track: [206, 204, 201],
    heading: 'rgb(26, 15, 8)',
    tertiary: 'rgb(154, 138, 126)',
    cardCss: 'rgba(0, 0, 0, 0.04)',
    surface0: 'rgb(255, 255, 255)',
  },
};
const SAFFRON = [196, 94, 26];
// The grain layer of the dark theme moves a pixel by a few levels.
const TOLERANCE = 8;

let station;
let session;

function installFakeHost() {
  const calls = { openExternal: [], setAutoStart: [], windowOpen: [] };
  let autoStart = false;
  window.__calls = calls;
  window.electronAPI = {
    platform: 'linux',
    getPlatform: () => 'linux',
    isElectron: false,
    openExternal: async (url) => {
      calls.openExternal.push(url);
      return true;
    },
    getAutoStart: async () => autoStart,
    setAutoStart: async (enabled) => {
      calls.setAutoStart.push(enabled);
      autoStart = enabled;
      return true;
    },
  };
  window.open = (...args) => {
    calls.windowOpen.push(args);
    return null;
  };
}

const page = () => session.page;
const evaluate = (fn, arg) => page().evaluate(fn, arg);
const calls = () => evaluate(() => window.__calls);
const frames = () => evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/** A fresh page (empty local storage) with the first now-playing answer in. */
async function openUi({ colorScheme = 'dark' } = {}) {
  const p = await session.openPage();
  await p.emulateMedia({ colorScheme });
  await p.addInitScript(installFakeHost);
  await p.goto(station.origin + '/');
  await p.waitForFunction(() => window.__sunavella?.radio.getState().history.length > 0, null, { timeout: 20_000 });
  return p;
}

async function showTab(tab, theme) {
  await evaluate(
    ([t, th]) => {
      const prefs = window.__sunavella.prefs.getState();
      if (th) prefs.setTheme(th);
      prefs.setActiveTab(t);
    },
    [tab, theme],
  );
  await frames();
}

/** Bounding boxes of the first element of each selector (null when absent). */
const boxes = (selectors) =>
  evaluate((sels) => {
    const out = {};
    for (const [name, sel] of Object.entries(sels)) {
      const r = document.querySelector(sel)?.getBoundingClientRect();
      out[name] = r ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height } : null;
    }
    return out;
  }, selectors);

const styleOf = (selector, property) =>
  evaluate(([sel, prop]) => getComputedStyle(document.querySelector(sel))[prop], [selector, property]);

/** Saves a screenshot under tests/artifacts and returns the RGB colours at the given points. */
async function screenshotColours(name, points) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const png = await page().screenshot({ path: path.join(ARTIFACTS, `views-${name}.png`) });
  return evaluate(
    async ({ b64, pts }) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + b64;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const out = {};
      for (const [key, [x, y]] of Object.entries(pts))
        out[key] = [...ctx.getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3)];
      return out;
    },
    { b64: png.toString('base64'), pts: points },
  );
}

function assertColour(actual, expected, what) {
  const off = actual.map((v, i) => Math.abs(v - expected[i]));
  assert.ok(Math.max(...off) <= TOLERANCE, `${what}: rgb(${actual}) is not rgb(${expected})`);
}

const near = (a, b, what, tolerance = 1) => assert.ok(Math.abs(a - b) <= tolerance, `${what}: ${a} is not ${b}`);
const centreY = (b) => (b.top + b.bottom) / 2;

const test = testWithEvidence('views-failed', () => session);

stationAndBrowserForFile((shared) => ({ station, session } = shared));

describe('each view in both themes', () => {
  for (const theme of ['dark', 'light']) {
    const t = THEMES[theme];

    test(`Now Playing, ${theme}`, async () => {
      await station.control({ reset: true });
      await openUi();
      await showTab('home', theme);
      await page().waitForSelector('.np-notices');
      const b = await boxes({
        view: '.np-view',
        notices: '.np-notices',
        hero: '.np-hero',
        art: '.np-art',
        info: '.np-info',
        spectrum: '.np-spectrum',
        canvas: '.np-spectrum canvas',
        chip: '.np-chip:last-child',
        play: '.np-play',
        carousel: '.carousel',
      });
      near(b.notices.left, b.view.left + 24, 'view padding');
      near(b.hero.top, b.notices.bottom + 20, 'gap between sections');
      near(b.art.width, 260, 'art width');
      near(b.art.height, 260, 'art height');
      near(b.info.left, b.art.right + 32, 'gap between art and information');
      near(b.spectrum.width, b.info.width, 'spectrum box width');
      assert.ok(b.canvas.width >= 1000 && b.spectrum.width < 1000, 'the 1000 px canvas is cut by its box, not scaled');
      near(b.carousel.height, 180, 'carousel height');
      near(b.carousel.width, b.view.width - 48, 'carousel width');

      const c = await screenshotColours(`home-${theme}`, {
        // right padding beside the carousel heading, clear of every shadow
        page: [b.view.right - 12, b.carousel.top - 20],
        chip: [b.chip.right - 6, centreY(b.chip)],
        play: [b.play.left + 16, centreY(b.play)],
      });
      assertColour(c.page, t.page, 'page background');
      assertColour(c.chip, t.card, 'chip background');
      assert.ok(c.play[0] > 130 && c.play[0] < 205 && c.play[1] > 50 && c.play[1] < 100 && c.play[2] < 40, `play button: rgb(${c.play})`);
      assert.equal(await styleOf('.np-title', 'color'), t.heading);
      assert.equal(await styleOf('.np-heading', 'color'), t.tertiary);
      assert.equal(await styleOf('.np-chip', 'backgroundColor'), t.cardCss);
    });

    test(`Schedule, ${theme}`, async () => {
      await station.control({ reset: true });
      await openUi();
      await showTab('schedule', theme);
      const frame = await page().waitForSelector('.tab-frame');
      const content = await frame.contentFrame();
      await content.waitForLoadState('load');
      assert.match(await content.title(), /Program Schedule/);
      const b = await boxes({
        view: '.tab-view',
        header: '.tab-header',
        box: '.tab-frame-box',
        frame: '.tab-frame',
        button: '.tab-header-button',
      });
      near(b.box.top, b.header.bottom + 20, 'header gap');
      near(b.box.bottom, b.view.bottom - 24, 'frame box reaches the bottom padding');
      near(b.box.left, b.view.left + 24, 'left padding');
      near(b.frame.width, b.box.width - 2, 'frame fills its box');
      assert.equal(await styleOf('.tab-frame-box', 'backgroundColor'), t.surface0);
      assert.equal(await styleOf('.tab-frame', 'colorScheme'), 'dark');

      const c = await screenshotColours(`schedule-${theme}`, {
        page: [b.view.left + 12, b.view.top + 200],
        button: [b.button.right - 4, centreY(b.button)],
        frame: [b.box.left + 12, b.box.top + 8],
      });
      assertColour(c.page, t.page, 'page background');
      assertColour(c.button, t.card, 'header button');
      // The station's page is drawn dark in either theme.
      assertColour(c.frame, THEMES.dark.page, 'embedded page');
    });

    test(`History, ${theme}`, async () => {
      await station.control({ reset: true });
      await openUi();
      await showTab('history', theme);
      await page().waitForSelector('.history-row');
      const doc = await (await fetch(station.url(NOW_PLAYING_PATH))).json();
      const rows = await evaluate(() =>
        [...document.querySelectorAll('.history-row')].map((r) => {
          const { top, bottom } = r.getBoundingClientRect();
          const tile = r.querySelector('.history-tile').getBoundingClientRect();
          return { top, bottom, tile: [tile.width, tile.height], title: r.querySelector('.history-title').textContent };
        }),
      );
      assert.deepEqual(
        rows.map((r) => r.title),
        doc.song_history.slice(0, 20).map((h) => h.song.title),
      );
      near(rows[1].top - rows[0].bottom, 4, 'rows 4 px apart');
      assert.deepEqual(rows[0].tile, [40, 40]);

      const b = await boxes({ view: '.tab-view', button: '.tab-header-button', list: '.history-list' });
      const c = await screenshotColours(`history-${theme}`, {
        page: [b.view.left + 12, b.list.top + 40],
        button: [b.button.right - 4, centreY(b.button)],
      });
      assertColour(c.page, t.page, 'page background');
      assertColour(c.button, t.card, 'header button');
      assert.equal(await styleOf('.tab-title', 'color'), t.heading);
    });

    test(`Settings, ${theme}`, async () => {
      await station.control({ reset: true });
      await openUi();
      await showTab('settings', theme);
      await page().waitForSelector('.update-label');
      const b = await boxes({
        view: '.st-view',
        card: '.st-system-card',
        toggle: '.st-switch',
        knob: '.st-switch-knob',
        icon: '.st-about-icon',
      });
      near(b.toggle.width, 44, 'switch width');
      near(b.toggle.height, 24, 'switch height');
      near(b.knob.left, b.toggle.left + 2, 'knob at the left while off');
      near(b.icon.width, 64, 'about icon');
      const grid = await evaluate(() => [...document.querySelectorAll('.st-contact-card')].map((e) => e.getBoundingClientRect().toJSON()));
      assert.equal(grid.length, 4);
      near(grid[0].top, grid[1].top, 'two contact columns');
      near(grid[0].width, grid[1].width, 'equal contact columns');

      const c = await screenshotColours(`settings-${theme}`, {
        page: [b.view.left + 12, b.card.top + 30],
        card: [b.card.left + 8, b.card.top + 8],
        track: [b.toggle.right - 6, centreY(b.toggle)],
      });
      assertColour(c.page, t.page, 'page background');
      assertColour(c.card, t.card, 'system card');
      assertColour(c.track, t.track, 'switch track while off');
      assert.equal(await styleOf('.update-label', 'color'), t.tertiary);
    });
  }
});

describe('Now Playing on the real page', () => {
  test('the notices marquee reads the active notices twice and scrolls left over 18 s', async () => {
    await station.control({ reset: true });
    await openUi();
    await showTab('home');
    const line = await page().waitForSelector('.np-notices .marquee-text');
    const once = ADS.notices
      .filter((n) => n.active)
      .map((n) => n.text)
      .join(' \u2022 ');
    const text = await line.evaluate((el) => el.textContent.replace(/ +/g, ' '));
    assert.equal(text, once + '\u00a0'.repeat(6) + once);
    const anim = await line.evaluate((el) => {
      const s = getComputedStyle(el);
      return [s.animationName, s.animationDuration, s.animationTimingFunction, s.animationIterationCount];
    });
    // Stepped at 20 a second, on the page's one grid of motion.
    assert.deepEqual(anim, ['marquee-scroll', '18s', 'steps(360)', 'infinite']);
    // Each reading pairs the line's shift with the animation's own time, taken
    // in the same task, so a busy machine cannot skew one against the other.
    const readings = await line.evaluate(async (el) => {
      const [animation] = el.getAnimations();
      const read = () => ({ shift: new DOMMatrix(getComputedStyle(el).transform).m41, ms: animation.currentTime });
      const first = read();
      await new Promise((r) => setTimeout(r, 1000));
      return { width: el.getBoundingClientRect().width, samples: [first, read()] };
    });
    // Half its own width in 18 s, to the left, from no shift at each cycle's
    // start, in 360 steps of 50 ms.
    const { width, samples } = readings;
    assert.ok(samples[1].ms > samples[0].ms, `the animation's time did not move: ${JSON.stringify(samples)}`);
    for (const { shift, ms } of samples) {
      const step = Math.floor((ms % 18000) / 50);
      near(shift, -(step / 360) * (width / 2), `shift at ${ms} ms`, 1);
    }

    // The pointer over the line, or the focus in it, holds it; leaving lets it go on.
    const state = () => line.evaluate((el) => getComputedStyle(el).animationPlayState);
    await page().hover('.np-notices');
    assert.equal(await state(), 'paused');
    await page().mouse.move(0, 0);
    assert.equal(await state(), 'running');
    await page().focus('.np-notices .marquee-container');
    assert.equal(await state(), 'paused');
    await evaluate(() => document.activeElement.blur());
    assert.equal(await state(), 'running');
  });

  test('the carousel: cover, banners and history covers; arrows, dots, link buttons and the 5 s advance', async () => {
    await station.control({ reset: true });
    await openUi();
    await showTab('home');
    await page().waitForSelector('.carousel-slide');
    const doc = await (await fetch(station.url(NOW_PLAYING_PATH))).json();
    const banners = ADS.banners.filter((x) => x.active);
    const expected = [doc.now_playing.song.title, ...banners.map((x) => x.title), ...doc.song_history.slice(0, 4).map((h) => h.song.title)];
    const slides = () =>
      evaluate(() =>
        [...document.querySelectorAll('.carousel-slide')].map((s) => ({
          title: s.querySelector('.carousel-title').textContent,
          current: s.classList.contains('carousel-slide-current'),
          link: !!s.querySelector('.carousel-link'),
          loaded: s.querySelector('img').complete && s.querySelector('img').naturalWidth > 0,
        })),
      );
    await page().waitForFunction(
      () => document.querySelector('.carousel-title')?.textContent === window.__sunavella.radio.getState().nowPlaying?.title,
    );
    const now = await slides();
    assert.deepEqual(
      now.map((s) => s.title),
      expected,
    );
    assert.deepEqual(
      now.map((s) => s.link),
      expected.map((_, i) => i >= 1 && i <= banners.length),
    );
    assert.equal(await evaluate(() => document.querySelectorAll('.carousel-dot').length), expected.length);
    // Every slide is in the page and loads at once: a change of slide loads nothing.
    await page().waitForFunction(() =>
      [...document.querySelectorAll('.carousel-slide img')].every((i) => i.complete && i.naturalWidth > 0),
    );

    // Watch the current slide; manual moves are made right after a timed one,
    // so the next timed move shows whether the clicks restarted the timer.
    await evaluate(() => {
      const log = (window.__slideLog = []);
      const current = () =>
        [...document.querySelectorAll('.carousel-slide')].findIndex((s) => s.classList.contains('carousel-slide-current'));
      let last = current();
      new MutationObserver(() => {
        const now = current();
        if (now !== last) log.push({ index: now, at: performance.now() });
        last = now;
      }).observe(document.querySelector('.carousel'), { subtree: true, attributes: true, attributeFilter: ['class'] });
    });
    await page().waitForFunction(() => window.__slideLog.length === 1, null, { timeout: 6000 });
    const [timed] = await evaluate(() => window.__slideLog);
    assert.equal(timed.index, 1);
    // Well inside the timer's beat, away from its next tick.
    await page().waitForTimeout(1500);

    // Manual moves, each a task of its own like a click, all within a few milliseconds.
    const moves = await evaluate(async () => {
      const current = () =>
        [...document.querySelectorAll('.carousel-slide')].findIndex((s) => s.classList.contains('carousel-slide-current'));
      const seen = [];
      for (const [sel, n] of [
        ['.carousel-dot', 2],
        ['.carousel-prev', 0],
        ['.carousel-prev', 0],
        ['.carousel-prev', 0],
        ['.carousel-next', 0],
        ['.carousel-next', 0],
      ]) {
        document.querySelectorAll(sel)[n].click();
        await new Promise((r) => setTimeout(r, 0));
        seen.push(current());
      }
      return seen;
    });
    assert.deepEqual(moves, [2, 1, 0, expected.length - 1, 0, 1], 'dot, previous and next, wrapping round');

    const seen = await evaluate(() => window.__slideLog.length);
    await page().waitForFunction((n) => window.__slideLog.length > n, seen, { timeout: 6000 });
    const next = (await evaluate(() => window.__slideLog)).at(-1);
    assert.equal(next.index, 2);
    // On the timer's own beat: a restart by the clicks would have put it 6.5 s or more after the first.
    const beat = next.at - timed.at;
    assert.ok(beat > 4700 && beat < 6200, `timed moves ${Math.round(beat)} ms apart`);
    await page().waitForFunction(() => getComputedStyle(document.querySelector('.carousel-slide-current')).opacity === '1');
    assert.equal((await slides()).filter((s) => s.current).length, 1);

    // A real pointer click on the visible banner's link button (the slides above it let it through).
    await evaluate(() => document.querySelectorAll('.carousel-dot')[1].click());
    // Once the slide has stopped growing into place.
    await page().waitForFunction(
      () =>
        getComputedStyle(document.querySelector('.carousel-slide-current')).transform === 'none' ||
        new DOMMatrix(getComputedStyle(document.querySelector('.carousel-slide-current')).transform).a === 1,
    );
    const button = await page().waitForSelector('.carousel-slide-current .carousel-link');
    const box = await button.boundingBox();
    await page().mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    const link = new URL(banners[0].linkUrl);
    assert.equal((await calls()).openExternal.at(-1), station.origin + link.pathname + link.search + link.hash);
    // The pointer stays over the carousel: past the timer's next beat, the slide stays.
    const held = await evaluate(() => window.__slideLog.length);
    await page().waitForTimeout(Math.max(0, next.at + 5600 - (await evaluate(() => performance.now()))));
    assert.equal(await evaluate(() => window.__slideLog.length), held, 'the slide stays under the pointer');
    await page().mouse.move(0, 0);
  });

  test('ads-only mode: banners only under "Promotions", no recently played strip', async () => {
    await station.control({ reset: true });
    await openUi();
    await evaluate(() => window.__sunavella.prefs.getState().setCarouselMode('ads-only'));
    await showTab('home');
    await page().waitForSelector('.carousel-slide');
    const headings = await evaluate(() => [...document.querySelectorAll('.np-heading')].map((h) => h.textContent));
    assert.deepEqual(headings, ['Promotions', 'From Sunavella FM']);
    const titles = await evaluate(() => [...document.querySelectorAll('.carousel-title')].map((t) => t.textContent));
    assert.deepEqual(
      titles,
      ADS.banners.filter((x) => x.active).map((x) => x.title),
    );
    assert.equal(await evaluate(() => document.querySelector('.recent-strip')), null);
  });

  test('pictures below the fold load only when scrolled near; a new cover keeps the old one shown until it loads', async () => {
    await station.control({ reset: true });
    await openUi();
    await showTab('home');
    await page().waitForSelector('.recent-card');
    const recent = () =>
      evaluate(() =>
        [...document.querySelectorAll('.recent-tile img')].map((i) => ({
          src: i.getAttribute('src'),
          loaded: i.complete && i.naturalWidth > 0,
          opacity: getComputedStyle(i).opacity,
        })),
      );
    const before = await recent();
    assert.ok(before.length > 0);
    assert.ok(
      before.every((i) => i.src === null),
      `recent covers loaded while far below the view: ${JSON.stringify(before)}`,
    );

    await evaluate(() => {
      const v = document.querySelector('.np-view');
      v.scrollTop = v.scrollHeight;
    });
    // Loaded and faded in (0.4 s), each one near the view.
    await page().waitForFunction(() =>
      [...document.querySelectorAll('.recent-card')]
        .filter((c) => c.getBoundingClientRect().left < innerWidth + 100)
        .every((c) => {
          const img = c.querySelector('img');
          return img?.complete && img.naturalWidth > 0 && getComputedStyle(img).opacity === '1';
        }),
    );
    const after = (await recent()).filter((i) => i.src !== null);
    assert.ok(after.length > 0 && after.every((i) => i.loaded && i.opacity === '1'), JSON.stringify(after));

    await evaluate(() => {
      document.querySelector('.np-view').scrollTop = 0;
    });
    const cover = await page().waitForSelector('.np-art-frame img');
    await page().waitForFunction(() => {
      const i = document.querySelector('.np-art-frame img');
      return i.complete && i.naturalWidth > 0 && getComputedStyle(i).opacity === '1';
    });
    const oldSrc = await cover.getAttribute('src');
    await station.control({ next: true });
    await evaluate(() => window.__sunavella.radio.getState().fetchNowPlaying());
    await page().waitForFunction((old) => document.querySelector('.np-art-frame img').getAttribute('src') !== old, oldSrc);
    // Same element, never faded out while the new picture loads.
    assert.equal(await cover.evaluate((i) => i.isConnected && getComputedStyle(i).opacity), '1');
    await page().waitForFunction(() => {
      const i = document.querySelector('.np-art-frame img');
      return i.complete && i.naturalWidth > 0;
    });
  });
});

describe('History on the real page', () => {
  test('the station history page stands in until the engine holds history; Refresh brings the list', async () => {
    await station.control({ reset: true, nowplaying: '503' });
    const p = await session.openPage();
    await p.addInitScript(installFakeHost);
    await p.goto(station.origin + '/');
    await p.waitForFunction(() => window.__sunavella?.radio);
    await showTab('history');
    const frame = await p.waitForSelector('.tab-frame');
    assert.equal(await frame.getAttribute('src'), station.origin + `/public/sunavella-fm/history`);
    assert.equal(await frame.getAttribute('title'), 'Play History');
    const content = await frame.contentFrame();
    await content.waitForLoadState('load');
    assert.match(await content.title(), /History/);

    await station.control({ reset: true });
    const answer = p.waitForResponse((r) => r.url().startsWith(station.url(NOW_PLAYING_PATH)));
    await p.click('.tab-header-button');
    await answer;
    await p.waitForSelector('.history-row');
    assert.equal(await evaluate(() => document.querySelector('.tab-frame')), null);
  });
});

describe('Settings on the real page', () => {
  test('start with system follows the host; developer options unlock, choose and hide; Clear empties the storage', async () => {
    await station.control({ reset: true });
    await openUi();
    await showTab('settings');
    const toggle = await page().waitForSelector('.st-switch');
    await toggle.click();
    await page().waitForSelector('.st-switch-on');
    assert.deepEqual((await calls()).setAutoStart, [true]);
    await page().waitForTimeout(350); // the knob's 300 ms move
    const b = await boxes({ toggle: '.st-switch', knob: '.st-switch-knob' });
    near(b.knob.left, b.toggle.left + 22, 'knob at the right while on');
    const c = await screenshotColours('settings-switch-on', { track: [b.toggle.left + 6, centreY(b.toggle)] });
    assertColour(c.track, SAFFRON, 'switch track while on');

    for (let i = 0; i < 10 && !(await evaluate(() => document.querySelector('.dev-section'))); i++) {
      await page().click('.st-version');
    }
    assert.equal(await page().textContent('.st-version'), `\u2699 Version ${VERSION} \u00b7 Dev mode active`);
    const order = await evaluate(() =>
      [...document.querySelector('.st-view').children].map((e) =>
        e.classList.contains('dev-section') ? 'dev' : e.querySelector('.st-heading')?.textContent,
      ),
    );
    assert.deepEqual(order.slice(-3), ['Social', 'dev', 'About']);
    await page().click('.option-card:has-text("Smooth Curve")');
    assert.equal(await evaluate(() => window.__sunavella.prefs.getState().visualizerStyle), 'smooth');
    assert.equal(await page().textContent('.dev-card .dev-active-pill'), 'Smooth Curve');
    await page().click('.dev-hide');
    assert.equal(await evaluate(() => document.querySelector('.dev-section')), null);

    await page().click('.st-social:has-text("Website")');
    assert.equal((await calls()).openExternal.at(-1), station.origin);

    assert.ok(await evaluate(() => localStorage.length > 0));
    await page().click('.st-clear');
    assert.equal(await evaluate(() => localStorage.length), 0);
  });

  test('the referral badge is a plain link whose picture comes from the stream provider', async () => {
    await station.control({ reset: true });
    await openUi();
    await showTab('settings');
    const link = await page().waitForSelector('.st-badge-row a');
    assert.equal(await link.getAttribute('href'), CONFIG.social.hosting);
    assert.equal(await link.getAttribute('target'), null);
    const img = await link.$('img');
    assert.equal(await img.getAttribute('src'), station.origin + '/badges/hosted-by-streamprovider.svg');
    assert.ok((await img.getAttribute('alt')).length > 0);
  });

  it('the referral badge picture loads from the demo station', { timeout: 60_000 }, async () => {
    await station.control({ reset: true });
    await openUi();
    await showTab('settings');
    await page().waitForSelector('.st-badge-row img');
    await page().waitForFunction(
      () => {
        const i = document.querySelector('.st-badge-row img');
        return i.complete && i.naturalWidth > 0;
      },
      null,
      { timeout: 5000 },
    );
  });
});

describe('update check', () => {
  test('an update shows the dialog over the content row only; Download opens the address; Later brings the label back', async () => {
    await station.control({ reset: true, update: 'available' });
    await openUi({ colorScheme: 'dark' });
    await showTab('settings', 'dark');
    await page().waitForSelector('.update-panel');
    assert.equal((await station.stats()).lastUrls['/api/update.php'], `/api/update.php?current_version=${VERSION}&device=linux`);

    const items = await evaluate(() => [...document.querySelectorAll('.update-features li')].map((l) => l.textContent));
    assert.deepEqual(items, UPDATE_FEATURES);
    assert.match(await page().textContent('.update-panel'), new RegExp(`Latest Version: ${LATEST_VERSION.replace(/\./g, '\\.')}`));

    const b = await boxes({ panel: '.update-panel', layout: '.main-layout' });
    near(b.panel.width, 420, 'panel width');
    near((b.panel.left + b.panel.right) / 2, (b.layout.left + b.layout.right) / 2, 'panel centred');
    // The title bar and the player bar stay above the overlay; the sidebar is dimmed under it.
    const hits = await evaluate(() => {
      const overlay = document.querySelector('.update-overlay');
      const at = (x, y) => overlay.contains(document.elementFromPoint(x, y));
      return { titleBar: at(innerWidth / 2, 10), playerBar: at(innerWidth / 2, innerHeight - 10), sidebar: at(100, innerHeight / 2) };
    });
    assert.deepEqual(hits, { titleBar: false, playerBar: false, sidebar: true });
    const c = await screenshotColours('update-dialog-dark', { panel: [b.panel.left + 6, b.panel.top + 12] });
    assertColour(c.panel, [30, 30, 30], 'dark panel');

    await page().click('.update-download');
    const [[url, target]] = (await calls()).windowOpen;
    assert.equal(url, `${station.origin}/download/desktop?version=${LATEST_VERSION}&device=linux`);
    assert.equal(target, '_blank');
    assert.ok(await evaluate(() => document.querySelector('.update-panel')), 'the dialog closed on download');

    await page().click('.update-later');
    assert.equal(await page().textContent('.update-label'), `Version ${VERSION} (Linux)`);

    await showTab('home');
    await showTab('settings');
    await page().waitForSelector('.update-panel');
  });

  test('a light system appearance draws a white dialog over the dark theme; no update keeps the label', async () => {
    await station.control({ reset: true, update: 'available' });
    await openUi({ colorScheme: 'light' });
    await showTab('settings', 'dark');
    await page().waitForSelector('.update-panel');
    const b = await boxes({ panel: '.update-panel' });
    const c = await screenshotColours('update-dialog-light', { panel: [b.panel.left + 6, b.panel.top + 12] });
    assertColour(c.panel, [255, 255, 255], 'light panel');
    assert.equal(await styleOf('.update-panel', 'color'), 'rgb(0, 0, 0)');

    await station.control({ update: 'none' });
    await showTab('home');
    const answer = page().waitForResponse((r) => r.url().includes('/api/update.php'));
    await showTab('settings');
    await answer;
    await frames();
    assert.equal(await evaluate(() => document.querySelector('.update-panel')), null);
    assert.equal(await page().textContent('.update-label'), `Version ${VERSION} (Linux)`);
  });
});
