// Accessibility of the built UI in chromium against the demo station.
//
// axe-core runs on each view (Now Playing, Schedule, History, Settings) in
// both themes, on the states that add controls (playing, the sleep-timer
// dialog, the developer options, the update dialog) and on the mini player:
// no violation of impact critical or serious may remain. Colour contrast is
// left out of that verdict (the theme's colours are fixed); its findings are
// printed, and gathered into one list at the end.
//
// Then the keyboard: Tab from the top of the window reaches the title bar,
// the sidebar, the content and the player bar in that order, every stop
// shows the focus ring (2 px solid saffron, outside the control) uncut, and
// nothing hidden takes the focus; the sleep-timer dialog takes the focus,
// keeps it and gives it back.

import assert from 'node:assert/strict';
import { after, describe } from 'node:test';

import {
  axeVerdict,
  axeViolations,
  describeContrast,
  describeViolations,
  stationAndBrowserForFile,
  testWithEvidence,
} from '../support/browser.mjs';

let station;
let session;

const page = () => session.page;
const evaluate = (fn, arg) => page().evaluate(fn, arg);
const frames = () => evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/** Contrast findings of every check: element and colours → { line, views }. */
const contrastSeen = new Map();

/** A fresh page (empty local storage) at `route`, with the first now-playing answer in for the main window. */
async function openUi(route = '/') {
  const p = await session.openPage();
  await p.goto(station.origin + route);
  if (route.startsWith('/#/mini')) await p.waitForSelector('.mini-card');
  else await p.waitForFunction(() => window.__sunavella?.radio.getState().history.length > 0, null, { timeout: 20_000 });
  return p;
}

async function showTab(tab, theme) {
  await evaluate(
    ([t, th]) => {
      const prefs = window.__sunavella.prefs.getState();
      prefs.setTheme(th);
      prefs.setActiveTab(t);
    },
    [tab, theme],
  );
  await frames();
  await settled();
}

/**
 * Waits for the page's transitions and animations that end (a theme switch
 * fades the colours over 0.3 s, the dialog fades in), leaving the endless ones.
 */
function settled() {
  return evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    ),
  );
}

// What each view waits for before it is checked: its content in, the feed loaded.
const READY = {
  home: ['.np-notices', '.carousel-slide', '.ad-card', '.recent-card'],
  schedule: ['.tab-frame'],
  history: ['.history-row'],
  settings: ['.update-label'],
};

/**
 * Runs axe-core on the page as it is, prints and records its contrast
 * findings under `name`, and fails on every other critical or serious
 * violation.
 */
async function check(name) {
  await frames();
  await settled();
  const { blocking, contrast } = axeVerdict(await axeViolations(page()));
  if (contrast.length > 0) {
    console.log(`colour contrast, ${name}: ${contrast.length} element(s)\n${describeContrast(contrast)}`);
    for (const n of contrast) {
      // One entry for the rows of a list: their place in it does not matter.
      const line = describeContrast([{ ...n, target: n.target.replace(/:nth-child\(\d+\)/g, '') }]);
      const seen = contrastSeen.get(line) ?? { line, views: new Set() };
      seen.views.add(name);
      contrastSeen.set(line, seen);
    }
  }
  assert.deepEqual(
    blocking.map((v) => v.id),
    [],
    `${name}:\n${describeViolations(blocking)}`,
  );
}

const test = testWithEvidence('a11y-failed', () => session);

stationAndBrowserForFile((shared) => ({ station, session } = shared));

after(() => {
  if (contrastSeen.size === 0) return;
  const lines = [...contrastSeen.values()].map(({ line, views }) => `${line}\n    in: ${[...views].join(' | ')}`);
  console.log(`colour contrast below the WCAG AA ratio, all checks together (${contrastSeen.size} elements):\n${lines.join('\n')}`);
});

describe('the check itself', () => {
  test('finds a nameless button, an unlabelled slider and focusable content hidden from screen readers', async () => {
    await station.control({ reset: true });
    await openUi();
    await evaluate(() => {
      const bad = document.createElement('div');
      bad.innerHTML =
        '<button type="button" class="bad-button"><svg aria-hidden="true"></svg></button>' +
        '<input type="range" class="bad-slider">' +
        '<div aria-hidden="true"><button type="button">hidden</button></div>';
      document.querySelector('.np-view').append(bad);
    });
    const { blocking } = axeVerdict(await axeViolations(page()));
    const ids = blocking.map((v) => v.id).sort();
    assert.deepEqual(ids, ['aria-hidden-focus', 'button-name', 'label'], describeViolations(blocking));
    assert.ok(blocking.find((v) => v.id === 'button-name').nodes.some((n) => n.target.includes('bad-button')));
  });
});

describe('axe-core on every view', () => {
  for (const theme of ['dark', 'light']) {
    for (const tab of ['home', 'schedule', 'history', 'settings']) {
      test(`${tab}, ${theme} theme`, async () => {
        await station.control({ reset: true });
        await openUi();
        await showTab(tab, theme);
        for (const selector of READY[tab]) await page().waitForSelector(selector, { timeout: 20_000 });
        await check(`${tab} ${theme}`);
      });
    }
  }

  test('home while playing: the pause button, the playing badge and the live region', async () => {
    await station.control({ reset: true });
    await openUi();
    await showTab('home', 'dark');
    await evaluate(() => window.__sunavella.radio.getState().togglePlay());
    await page().waitForFunction(() => window.__sunavella.radio.getState().isPlaying, null, { timeout: 20_000 });
    await page().waitForSelector('.np-playing-badge');
    assert.equal(await page().getAttribute('.player-play', 'aria-label'), 'Pause');
    assert.equal(await page().textContent('.player-bar [role="status"]'), 'Playing');
    await check('home dark, playing');
  });

  for (const theme of ['dark', 'light']) {
    test(`the sleep-timer dialog with a timer running, ${theme} theme`, async () => {
      await station.control({ reset: true });
      await openUi();
      await showTab('home', theme);
      await evaluate(() => {
        window.__sunavella.radio.getState().setSleepTimer(30);
        window.__sunavella.prefs.getState().setShowSleepModal(true);
      });
      await page().waitForSelector('.sleep-status');
      await check(`sleep-timer dialog ${theme}`);
    });
  }

  test('Settings with the developer options shown', async () => {
    await station.control({ reset: true });
    await openUi();
    await showTab('settings', 'dark');
    await evaluate(() => {
      const prefs = window.__sunavella.prefs.getState();
      for (let i = 0; i < 10 && !window.__sunavella.prefs.getState().devModeUnlocked; i++) prefs.tapVersion();
    });
    await page().waitForSelector('.dev-section');
    await check('settings dark, developer options');
  });

  test('Settings with the update dialog open', async () => {
    await station.control({ reset: true, update: 'available' });
    await openUi();
    await showTab('settings', 'light');
    await page().waitForSelector('.update-panel', { timeout: 20_000 });
    await check('settings light, update dialog');
    await station.control({ reset: true });
  });

  test('the mini player, at rest and mirroring a playing record', async () => {
    await station.control({ reset: true });
    await openUi('/#/mini');
    await check('mini player at rest');
    const cover = station.origin + '/assets/icon.png';
    await evaluate((artUrl) => {
      window.__sunavella.radio.setState({
        isPlaying: true,
        nowPlaying: {
          title: 'Karaniya Metta Sutta',
          artist: 'Ven. Dhammika',
          album: '',
          artUrl,
          isLive: true,
          listeners: 3,
          stationName: 'Sunavella FM',
        },
      });
    }, cover);
    await page().waitForSelector('.mini-art-image');
    assert.equal(await page().getAttribute('.mini-play', 'aria-label'), 'Pause');
    assert.equal(await page().getAttribute('.mini-art-image', 'alt'), 'Karaniya Metta Sutta');
    await check('mini player playing');
  });
});

// --- the keyboard ----------------------------------------------------------------

/**
 * Runs in the page: the focused element as a Tab stop — its part of the
 * window, its name, whether it is hidden from sight or from screen readers,
 * its focus ring and whether that ring is cut by a box that clips it.
 */
function describeFocus() {
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  const part = el.closest('.title-bar')
    ? 'title bar'
    : el.closest('.sidebar')
      ? 'sidebar'
      : el.closest('.content-area')
        ? 'content'
        : el.closest('.player-bar')
          ? 'player bar'
          : 'elsewhere';
  const name =
    el.getAttribute('aria-label') ||
    (el.getAttribute('aria-labelledby') && document.getElementById(el.getAttribute('aria-labelledby'))?.textContent) ||
    el.textContent.trim() ||
    el.getAttribute('title') ||
    el.tagName.toLowerCase();
  const s = getComputedStyle(el);
  const r = el.getBoundingClientRect();
  const reach = parseFloat(s.outlineOffset) + parseFloat(s.outlineWidth);
  const ring = { left: r.left - reach, top: r.top - reach, right: r.right + reach, bottom: r.bottom + reach };
  const cutBy = [];
  if (ring.left < -0.5 || ring.top < -0.5 || ring.right > innerWidth + 0.5 || ring.bottom > innerHeight + 0.5) cutBy.push('the window');
  for (let box = el.parentElement; box; box = box.parentElement) {
    const o = getComputedStyle(box);
    if (o.overflowX === 'visible' && o.overflowY === 'visible') continue;
    const b = box.getBoundingClientRect();
    const clipsX =
      o.overflowX !== 'visible' &&
      (ring.left < b.left + box.clientLeft - 0.5 || ring.right > b.left + box.clientLeft + box.clientWidth + 0.5);
    const clipsY =
      o.overflowY !== 'visible' && (ring.top < b.top + box.clientTop - 0.5 || ring.bottom > b.top + box.clientTop + box.clientHeight + 0.5);
    if (clipsX || clipsY) cutBy.push(box.className || box.tagName);
  }
  return {
    part,
    name: name.replace(/\s+/g, ' ').slice(0, 40),
    visible: r.width > 0 && r.height > 0 && s.visibility !== 'hidden',
    hidden: !!el.closest('[aria-hidden="true"], [inert]'),
    focusVisible: el.matches(':focus-visible'),
    ring: `${s.outlineWidth} ${s.outlineStyle} ${s.outlineColor}`,
    offset: parseFloat(s.outlineOffset),
    cutBy,
    key: el.outerHTML.slice(0, 120) + r.left + ',' + r.top,
  };
}

/** Presses Tab from the top of the window until the focus comes round again; answers the stops. */
async function tabRound(limit = 80) {
  await evaluate(() => {
    document.activeElement?.blur();
    window.focus();
  });
  const stops = [];
  for (let i = 0; i < limit; i++) {
    await page().keyboard.press('Tab');
    await settled(); // controls whose every property transitions grow their ring over 150–200 ms
    const stop = await evaluate(describeFocus);
    if (stop === null) {
      if (stops.length > 0) break; // past the last stop: the focus left the page
      continue;
    }
    if (stops.some((s) => s.key === stop.key)) break;
    stops.push(stop);
  }
  return stops;
}

const PART_ORDER = ['title bar', 'sidebar', 'content', 'player bar'];
const SAFFRON_RING = '2px solid rgb(196, 94, 26)';

describe('the keyboard', () => {
  // The Tab stops each view must offer (with the title bar's, the sidebar's and the player bar's).
  const WALKS = [
    {
      tab: 'home',
      theme: 'dark',
      names: [
        'Minimize',
        'Maximize',
        'Close',
        'Now Playing',
        'Sleep Timer',
        'Mini Player',
        'Play Live',
        'Previous slide',
        'Next slide',
        'Slide 1',
        'Recently Played',
        'Play',
        'Mute',
        'Volume',
      ],
    },
    { tab: 'home', theme: 'light', names: ['Dark theme', 'Play Live', 'Next slide', 'Recently Played', 'Play'] },
    { tab: 'history', theme: 'dark', names: ['Refresh', 'Play History', 'Play'] },
    { tab: 'settings', theme: 'light', names: ['Start with System', 'Play'] },
  ];

  for (const { tab, theme, names } of WALKS) {
    test(`Tab goes from the title bar through the sidebar and the view to the player bar, each stop ringed: ${tab}, ${theme} theme`, async () => {
      await station.control({ reset: true });
      await openUi();
      await showTab(tab, theme);
      for (const selector of READY[tab]) await page().waitForSelector(selector, { timeout: 20_000 });
      const stops = await tabRound();
      const parts = stops.map((s) => s.part);
      const table = stops.map((s) => `${s.part}: ${s.name}`).join('\n');

      // The order of the window's parts, and each part reached.
      assert.deepEqual([...new Set(parts)], PART_ORDER, table);
      assert.deepEqual(
        parts,
        [...parts].sort((a, b) => PART_ORDER.indexOf(a) - PART_ORDER.indexOf(b)),
        table,
      );
      // What the listener needs most, where it is expected.
      const reached = stops.map((s) => s.name);
      for (const name of names) assert.ok(reached.includes(name), `no Tab stop named ${name}:\n${table}`);

      const faults = [];
      for (const s of stops) {
        const at = `${s.part} "${s.name}"`;
        if (!s.visible) faults.push(`${at}: focused but not on screen`);
        if (s.hidden) faults.push(`${at}: focused inside something hidden or inert`);
        if (!s.focusVisible) faults.push(`${at}: no :focus-visible after Tab`);
        if (s.ring !== SAFFRON_RING) faults.push(`${at}: ring ${s.ring}`);
        // Outside the control; the window buttons, flush with the window's edge, hold theirs inside.
        if (s.part === 'title bar' ? s.offset !== -2 : s.offset < 2) faults.push(`${at}: ring offset ${s.offset} px`);
        if (s.cutBy.length > 0) faults.push(`${at}: ring cut by ${s.cutBy.join(', ')}`);
      }
      assert.deepEqual(faults, [], `${faults.join('\n')}\n--- the Tab stops:\n${table}`);
    });
  }

  test('the sleep-timer dialog takes the focus, keeps Tab inside, closes on Escape and gives the focus back', async () => {
    await station.control({ reset: true });
    await openUi();
    await showTab('home', 'dark');
    await page().focus('.sidebar-item:has-text("Sleep Timer")');
    await page().keyboard.press('Enter');
    await page().waitForSelector('.sleep-panel');
    await frames();
    assert.equal(await evaluate(() => document.activeElement.getAttribute('role')), 'dialog');
    assert.equal(
      await evaluate(
        () =>
          document.activeElement.getAttribute('aria-labelledby') &&
          document.getElementById(document.activeElement.getAttribute('aria-labelledby')).textContent,
      ),
      'Sleep Timer',
    );

    // Twice round the dialog's nine stops (Close, six quick sets, the slider, Set) and on to Close: never outside it.
    const seen = [];
    for (let i = 0; i < 19; i++) {
      await page().keyboard.press('Tab');
      seen.push(
        await evaluate(() =>
          document.activeElement.closest('.sleep-panel')
            ? document.activeElement.getAttribute('aria-label') || document.activeElement.textContent.trim() || 'slider'
            : `outside: ${document.activeElement.outerHTML.slice(0, 80)}`,
        ),
      );
    }
    assert.deepEqual(seen.slice(0, 10), [
      'Close',
      '5 min',
      '15 min',
      '30 min',
      '45 min',
      '1 hour',
      '2 hours',
      'Custom minutes',
      'Set',
      'Close',
    ]);
    assert.ok(
      seen.every((s) => !s.startsWith('outside')),
      seen.join('\n'),
    );
    assert.equal(seen.at(-1), 'Close');
    await page().keyboard.press('Shift+Tab');
    assert.equal(await evaluate(() => document.activeElement.textContent.trim()), 'Set');

    await page().keyboard.press('Escape');
    await page().waitForSelector('.sleep-panel', { state: 'detached' });
    const back = await evaluate(() => ({
      text: document.activeElement.textContent.trim(),
      ring: document.activeElement.matches(':focus-visible'),
    }));
    assert.deepEqual(back, { text: 'Sleep Timer', ring: true });
    // Nothing of the window stays inert; only the carousel's hidden slides are.
    const inert = await evaluate(() => [...document.querySelectorAll('[inert]')].map((el) => el.className));
    assert.ok(
      inert.every((c) => c === 'carousel-slide'),
      inert.join('\n'),
    );
  });
});
