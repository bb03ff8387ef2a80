// The host draws the spectra itself, laid over the web view, where it plays
// the sound: read from outside, in screenshots of the windows under Xvfb and
// in the host's own report of its overlays (SUNAVELLA_SPECTRUM_STATS), the
// spectrum's pixels are where the page's canvases are, follow a resize of the
// window and a display scale of 2, give way to a dialog above them and to a
// tab without the hero spectrum, show in the mini player's strip, draw at the
// display rate, and the page hears no stream-spectrum meanwhile (its own
// canvases stay empty).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startStation } from '../support/station.mjs';
import { startDisplay, x11, MAIN_TITLE, MINI_TITLE } from '../support/display.mjs';
import { inPage, startApp, switchTo, waitInPage } from '../support/app.mjs';
import { readPng } from '../support/png.mjs';
import { until } from '../support/wait.mjs';
import { countSpectrumMessages, litIn, near, overlays, overlaysGone, pageSpectra, placedOver, rates } from '../support/native-spectrum.mjs';

const shots = mkdtempSync(join(tmpdir(), 'native-spectrum-'));
let shotCount = 0;

/** A screenshot of the X window with this title. */
function shoot(display, title) {
  const id = x11(display, 'xdotool', ['search', '--name', `^${title}$`])
    .trim()
    .split('\n')[0];
  const file = join(shots, `shot-${++shotCount}.png`);
  x11(display, 'import', ['-window', id, file]);
  return readPng(file);
}

async function startPlaying(browser) {
  await waitInPage(browser, () => !!document.querySelector('.player-play') && !!window.__sunavella, { message: 'the player bar' });
  await (await browser.$('.player-play')).click();
  await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing' });
}

async function clickSidebar(browser, label) {
  await inPage(
    browser,
    (label) => {
      const item = [...document.querySelectorAll('.sidebar-item')].find(
        (b) => b.querySelector('.sidebar-item-label')?.textContent === label,
      );
      if (!item) throw new Error(`no sidebar item ${label}`);
      item.click();
    },
    label,
  );
}

describe('the host draws the spectra over the view', () => {
  let display, station, app, browser;

  before(async () => {
    display = await startDisplay();
    station = await startStation({ rotateSeconds: 3600 });
    app = await startApp({ display: display.display, stationOrigin: station.origin, env: { SUNAVELLA_SPECTRUM_STATS: '1' } });
    browser = app.browser;
    await startPlaying(browser);
  });

  after(async () => {
    await app?.stop();
    await station?.stop();
    await display?.stop();
  });

  const placed = (count) => placedOver(browser, app.output, count);

  test('the hero and the player bar draw where their canvases are, at the display rate, with no spectrum sent to the page', async () => {
    const { spectra } = await placed(3);
    const [hero, left, right] = spectra;
    for (const s of spectra) assert.equal(s.drawn, 0, `${s.cls}: the page draws nothing itself`);

    await inPage(browser, countSpectrumMessages);
    await sleep(2500);
    assert.equal(await browser.execute(() => window.__spectrumMessages), 0, 'no stream-spectrum reaches the page');
    const perSecond = rates(app.output());
    const counts = Object.entries(perSecond).filter(([id]) => id.startsWith('main/'));
    assert.equal(counts.length, 3, JSON.stringify(perSecond));
    for (const [id, n] of counts) assert.ok(n >= 55, `${id} drew ${n} pictures in a second`);

    const png = shoot(display.display, MAIN_TITLE);
    assert.ok(litIn(png, hero.clip) > 300, 'the hero spectrum shows in its box');
    // The mirrored one: the loud low bins at its right end, the other at its left.
    const half = (b, side) => ({ ...b, x: side === 'left' ? b.x : b.x + b.width / 2, width: b.width / 2 });
    assert.ok(litIn(png, half(left.clip, 'left')) > litIn(png, half(left.clip, 'right')), 'left bar: low bins on the left');
    assert.ok(litIn(png, half(right.clip, 'right')) > litIn(png, half(right.clip, 'left')), 'mirror: low bins on the right');
    // Nothing of it outside: the strip just below the hero box shows no spectrum.
    assert.equal(litIn(png, { x: hero.clip.x, y: hero.clip.y + hero.clip.height + 2, width: hero.clip.width, height: 6 }), 0);
  });

  test('they follow a resize of the window', async () => {
    const id = x11(display.display, 'xdotool', ['search', '--name', `^${MAIN_TITLE}$`])
      .trim()
      .split('\n')[0];
    const before = (await inPage(browser, pageSpectra))[0].clip;
    x11(display.display, 'xdotool', ['windowsize', id, '1100', '720']);
    await waitInPage(browser, () => innerWidth === 1100, { message: 'the new size' });
    const { spectra } = await placed(3);
    assert.notDeepEqual(spectra[0].clip, before, 'the hero box moved or changed size');
    await sleep(300);
    const png = shoot(display.display, MAIN_TITLE);
    assert.ok(litIn(png, spectra[0].clip) > 200, 'the hero spectrum shows in its new box');
    assert.ok(litIn(png, spectra[1].clip) > 10, 'the bar spectrum shows in its new box');
  });

  test('a dialog above them takes them away and the page draws under it; closing it brings them back', async (t) => {
    t.after(() => browser.keys('Escape').catch(() => {}));
    await clickSidebar(browser, 'Sleep Timer');
    await waitInPage(browser, () => !!document.querySelector('.sleep-panel'), { message: 'the sleep dialog' });
    await overlaysGone(app.output);
    await sleep(500);
    // The panel within its rounded corners (16 px).
    const panel = await browser.execute(() => {
      const r = document.querySelector('.sleep-panel').getBoundingClientRect();
      return { x: r.left + 16, y: r.top + 16, width: r.width - 32, height: r.height - 32 };
    });
    const spectra = await inPage(browser, pageSpectra);
    assert.ok(spectra[0].drawn > 0 || spectra[1].drawn > 0, 'the page draws its spectra under the dialog');
    // Where the panel lies over the hero's box, the picture stands still: no
    // live spectrum is drawn over the dialog (the page's own one is under it).
    const over = {
      x: Math.max(panel.x, spectra[0].clip.x),
      y: Math.max(panel.y, spectra[0].clip.y),
    };
    over.width = Math.min(panel.x + panel.width, spectra[0].clip.x + spectra[0].clip.width) - over.x;
    over.height = Math.min(panel.y + panel.height, spectra[0].clip.y + spectra[0].clip.height) - over.y;
    assert.ok(over.width > 50 && over.height > 20, `the dialog lies over the hero box: ${JSON.stringify(over)}`);
    // (A level or two of change may come through the panel's translucent parts.)
    const region = (png) => {
      const values = [];
      for (let y = Math.ceil(over.y); y < over.y + over.height - 1; y++)
        for (let x = Math.ceil(over.x); x < over.x + over.width - 1; x++) values.push(png.at(x, y));
      return values;
    };
    const first = region(shoot(display.display, MAIN_TITLE));
    await sleep(150);
    const second = region(shoot(display.display, MAIN_TITLE));
    const changed = second.filter((v, i) => v.some((c, k) => Math.abs(c - first[i][k]) > 8)).length;
    assert.equal(changed, 0, `the dialog over the hero box stands still (${changed} pixels changed, shots in ${shots})`);
    await browser.keys('Escape');
    await waitInPage(browser, () => !document.querySelector('.sleep-panel'), { message: 'the dialog closed' });
    await placed(3);
  });

  test('a tab without the hero spectrum takes the hero away and keeps the bar', async () => {
    const heroClip = (await placed(3)).spectra[0].clip;
    await clickSidebar(browser, 'Schedule');
    await placed(2);
    await sleep(300);
    const png = shoot(display.display, MAIN_TITLE);
    assert.equal(litIn(png, heroClip), 0, 'nothing left where the hero was');
    await clickSidebar(browser, 'Now Playing');
    await placed(3);
  });

  test("the mini player's strip", async () => {
    await clickSidebar(browser, 'Mini Player');
    await switchTo(browser, 'mini');
    const strip = await until('the strip placed by the host', async () => {
      const [s] = await inPage(browser, pageSpectra);
      const host = overlays(app.output());
      const mine = [...host.values()].find((o) => o.id.startsWith('mini/'));
      // Until the host's drawing is there, the strip draws itself.
      return s && near(mine, s.clip) && s.drawn === 0 ? s : null;
    });
    await sleep(500);
    const png = shoot(display.display, MINI_TITLE);
    assert.ok(litIn(png, strip.clip, 1, true) > 10, 'the strip shows the spectrum');
    assert.equal(
      litIn(png, { x: strip.clip.x, y: strip.clip.y - 12, width: strip.clip.width, height: 8 }, 1, true),
      0,
      'and only in its box',
    );
    // A full second of the host's count (the first one may have started late).
    await sleep(2200);
    const perSecond = rates(app.output());
    const mini = Object.entries(perSecond).find(([id]) => id.startsWith('mini/'));
    assert.ok(mini && mini[1] >= 55, JSON.stringify(perSecond));
  });
});

describe('on a display of scale 2', () => {
  let display, station, app, browser;

  before(async () => {
    display = await startDisplay({ size: '2880x1800' });
    station = await startStation({ rotateSeconds: 3600 });
    app = await startApp({
      display: display.display,
      stationOrigin: station.origin,
      env: { SUNAVELLA_SPECTRUM_STATS: '1', GDK_SCALE: '2' },
    });
    browser = app.browser;
    await startPlaying(browser);
  });

  after(async () => {
    await app?.stop();
    await station?.stop();
    await display?.stop();
  });

  test('the spectra lie over their canvases, in twice the pixels', async () => {
    const spectra = await until('the overlays placed', async () => {
      const s = await inPage(browser, pageSpectra);
      const host = [...overlays(app.output()).values()];
      return s.length === 3 && s.every((x) => host.some((h) => near(h, x.clip))) ? s : null;
    });
    assert.equal(await browser.execute(() => devicePixelRatio), 2);
    await sleep(500);
    const png = shoot(display.display, MAIN_TITLE);
    assert.ok(litIn(png, spectra[0].clip, 2) > 1200, 'the hero spectrum fills its box at scale 2');
    assert.equal(litIn(png, { ...spectra[0].clip, y: spectra[0].clip.y + spectra[0].clip.height + 2, height: 6 }, 2), 0);
  });
});
