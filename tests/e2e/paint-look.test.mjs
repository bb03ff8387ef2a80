// The home view's look against WebKit's own drawing of the look as it was
// first built, in the same run of the real app: the grain as a live SVG
// turbulence filter, the cover's glow as a live 64 px blur, the playing bars
// as four spans animating their height. The cheaper stand-ins (a raster grain
// tile drawn once, the glow's blurred gradient, one element painting the
// bars) must give the same pixels: with every animation stopped at the same
// moment and the spectrum canvases hidden, screenshots of the window differ
// by at most 2 levels per channel on average, over the whole window and over
// each stand-in's own area. The mini player's live dot pulses on the same
// curve as before, held to steps of 1/16 of opacity.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startStation, REPO } from '../support/station.mjs';
import { startDisplay, x11 } from '../support/display.mjs';
import { inPage, runInPage, startApp, switchTo, waitInPage } from '../support/app.mjs';
import { ORIGINAL_LOOK } from '../support/original-look.mjs';

// Both looks: the canvases hidden (they draw the live spectrum), the
// carousel held on its first slide (its timer turns it every 5 s).
const STILL = `canvas { visibility: hidden !important; }
.carousel-slide { transition: none !important; opacity: 0 !important; }
.carousel-slide:first-child { opacity: 1 !important; transform: none !important; }
.carousel-dots { visibility: hidden !important; }`;
const NO_GRAIN = '.grain-overlay::after { display: none !important; }';
const NO_GLOW = '.np-art-glow { display: none !important; }';

let display, station, app, browser, windowId;
const ARTIFACTS = join(REPO, 'tests/artifacts');

before(async () => {
  display = await startDisplay();
  station = await startStation({ rotateSeconds: 3600 });
  // The canvases are hidden for the comparison; so is the host's drawing over them.
  app = await startApp({ display: display.display, stationOrigin: station.origin, env: { SUNAVELLA_NATIVE_SPECTRUM: '0' } });
  browser = app.browser;
  await waitInPage(browser, () => !!document.querySelector('.player-play') && !!window.__sunavella, { message: 'the player bar' });
  await (await browser.$('.player-play')).click();
  await waitInPage(browser, () => !!document.querySelector('.np-badge-bars') && !!document.querySelector('.player-art .playing-bars'), {
    message: 'the playing look',
  });
  await waitInPage(browser, () => getComputedStyle(document.documentElement).getPropertyValue('--grain-tile').includes('blob:'), {
    message: 'the grain tile',
  });
  windowId = x11(display.display, 'xdotool', ['search', '--name', '^Sunavella FM \u2014 The Sound of Stillness$']).trim().split('\n')[0];
  mkdirSync(ARTIFACTS, { recursive: true });
});

after(async () => {
  await app?.stop();
  await station?.stop();
  await display?.stop();
});

/** Sets the test's style block, then stops every animation at `ms` into it. */
async function still(css, ms) {
  const r = await runInPage(
    browser,
    (css, ms) => {
      let style = document.getElementById('look-test');
      if (!style) {
        style = document.createElement('style');
        style.id = 'look-test';
        document.head.append(style);
      }
      style.textContent = css;
      getComputedStyle(document.body).color; // the new rules' animations exist from here
      for (const a of document.getAnimations()) {
        a.pause();
        a.currentTime = ms;
      }
      return new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    },
    css,
    ms,
  );
  assert.equal(r.error, undefined, r.error);
  await sleep(400);
}

/** The window's pixels (RGB) under a style block, animations stopped at `ms`. */
async function shot(name, css, ms) {
  await still(css, ms);
  const file = join(ARTIFACTS, `paint-look-${name}.png`);
  x11(display.display, 'import', ['-window', windowId, file]);
  const width = Number(x11(display.display, 'identify', ['-format', '%w', file]));
  return { width, rgb: execFileSync('convert', [file, '-depth', '8', 'rgb:-'], { maxBuffer: 1 << 28 }) };
}

/** Mean absolute difference and mean difference per channel of a against b over a box. */
function compare(a, b, { x, y, w, h }) {
  const mad = [0, 0, 0];
  const shift = [0, 0, 0];
  for (let row = y; row < y + h; row++) {
    for (let col = x; col < x + w; col++) {
      const i = (row * a.width + col) * 3;
      for (let c = 0; c < 3; c++) {
        const d = a.rgb[i + c] - b.rgb[i + c];
        mad[c] += Math.abs(d);
        shift[c] += d;
      }
    }
  }
  const n = w * h;
  return { mad: mad.map((v) => v / n), shift: shift.map((v) => v / n) };
}

const boxOf = (selector, grow = 0) =>
  browser.execute(
    (selector, grow) => {
      const r = document.querySelector(selector).getBoundingClientRect();
      const x = Math.max(0, Math.floor(r.left - grow));
      const y = Math.max(0, Math.floor(r.top - grow));
      return { x, y, w: Math.min(innerWidth, Math.ceil(r.right + grow)) - x, h: Math.min(innerHeight, Math.ceil(r.bottom + grow)) - y };
    },
    selector,
    grow,
  );

const fmt = (xs) => xs.map((v) => v.toFixed(2)).join('/');

describe('the look of the home view and the mini player', () => {
  test('the stand-ins draw what the live filters and the animated spans drew', async (t) => {
    const whole = await browser.execute(() => ({ x: 0, y: 0, w: innerWidth, h: innerHeight }));
    // The glow's area: where the blur reached, inside the content area.
    const art = await boxOf('.np-art');
    const content = await boxOf('.content-area');
    const glow = {
      x: Math.max(content.x, art.x - 120),
      y: art.y,
      w: Math.min(content.x + content.w, art.x + art.w + 120) - Math.max(content.x, art.x - 120),
      h: art.h + 120,
    };
    // The playing bars, with their 16 px travel above the lower containers.
    const badge = await boxOf('.np-badge-bars', 6);
    const cover = await boxOf('.player-art .playing-bars', 8);
    // Plain grain on the page background: right of the chips and the play
    // button, beyond the glow's reach, where nothing else is drawn.
    const grain = await browser.execute(() => {
      const chips = [...document.querySelectorAll('.np-chip')].map((c) => c.getBoundingClientRect());
      const play = document.querySelector('.np-play').getBoundingClientRect();
      const content = document.querySelector('.content-area').getBoundingClientRect();
      const x = Math.ceil(Math.max(...chips.map((c) => c.right), play.right)) + 16;
      const y = Math.ceil(Math.min(...chips.map((c) => c.top)));
      return { x, y, w: Math.floor(content.right) - 24 - x, h: Math.floor(play.bottom) - y };
    });

    // The bars' phases are now whole steps of the page's shared clock apart
    // (0.2 s; first built 0.15 s): the spans get the same delays, so that what
    // is compared is the drawing; and the moments are on that clock's steps.
    const sameDelays = [2, 3, 4].map((n) => `.playing-bars > span:nth-child(${n}) { animation-delay: ${(n - 1) * 200}ms; }`).join('\n');
    for (const ms of [300, 900]) {
      const mine = await shot(`new-${ms}`, STILL, ms);
      const original = await shot(`original-${ms}`, STILL + ORIGINAL_LOOK + sameDelays, ms);
      for (const [what, box] of Object.entries({ whole, glow, badge, cover })) {
        const { mad, shift } = compare(mine, original, box);
        t.diagnostic(`${ms} ms ${what} ${box.w}x${box.h}: mad ${fmt(mad)} shift ${fmt(shift)}`);
        assert.ok(
          mad.every((v) => v <= 2),
          `${what} at ${ms} ms differs by ${fmt(mad)} per channel on average`,
        );
      }
    }
    // The grain itself: same strength as the live filter, and really there.
    const mine = await shot('grain-new', STILL, 900);
    const original = await shot('grain-original', STILL + ORIGINAL_LOOK, 900);
    const bare = await shot('grain-none', STILL + NO_GRAIN, 900);
    const lift = compare(mine, bare, grain).shift;
    const liveLift = compare(original, bare, grain).shift;
    t.diagnostic(
      `grain ${grain.w}x${grain.h}: lift by the tile ${fmt(lift)}, by the live filter ${fmt(liveLift)}; tile against live filter: mad ${fmt(compare(mine, original, grain).mad)}`,
    );
    for (let c = 0; c < 3; c++) {
      assert.ok(liveLift[c] > 0.3, `the live grain lifts the page by ${fmt(liveLift)}: the comparison is void`);
      assert.ok(Math.abs(lift[c] - liveLift[c]) <= 0.25, `the tile lifts by ${fmt(lift)}, the live filter by ${fmt(liveLift)}`);
    }
    // The glow is there too: without it the area is darker in red.
    // The glow is there too: in the gap under the cover it lifts the red.
    const under = { x: art.x, y: art.y + art.h + 2, w: art.w, h: 16 };
    const noGlow = await shot('glow-none', STILL + NO_GLOW, 900);
    const glowLift = compare(mine, noGlow, under).shift;
    const liveGlowLift = compare(original, noGlow, under).shift;
    t.diagnostic(`glow under the cover: lift by the gradient ${fmt(glowLift)}, by the live blur ${fmt(liveGlowLift)}`);
    assert.ok(glowLift[0] > 2, `the glow lifts the red under the cover by ${fmt(glowLift)} only`);
  });

  test("the mini player's live dot pulses on the same curve, in steps of 1/16", async (t) => {
    await inPage(browser, () => window.electronAPI.openMiniPlayer());
    await switchTo(browser, 'mini');
    try {
      await waitInPage(browser, () => !!document.querySelector('.mini-live-dot'), { message: 'the mini player' });
      // The dot's opacity over one cycle, every 20 ms, today and with the
      // opacity animated as before.
      const { today, before } = await inPage(browser, () => {
        const dot = document.querySelector('.mini-live-dot');
        const cycle = () => {
          getComputedStyle(dot).opacity; // the current rules' animation exists from here
          const [pulse] = dot.getAnimations();
          pulse.pause();
          const out = [];
          for (let t = 0; t <= 2000; t += 20) {
            pulse.currentTime = t;
            out.push(Number(getComputedStyle(dot).opacity));
          }
          return out;
        };
        const today = cycle();
        const style = document.createElement('style');
        style.textContent = `@keyframes original-mini-pulse { 0%, 100% { opacity: 1; } 50% { opacity: 0.35; } }
.mini-live-dot { animation-name: original-mini-pulse; }`;
        document.head.append(style);
        const before = cycle();
        style.remove();
        for (const a of dot.getAnimations()) a.play();
        return { today, before };
      });
      const off = Math.max(...today.map((v, i) => Math.abs(v - before[i])));
      const levels = new Set(today).size;
      t.diagnostic(`${levels} opacities in a cycle (${new Set(before).size} before), ${off.toFixed(4)} from the curve at most`);
      assert.ok(Math.min(...before) < 0.4, `the pulse as before reaches ${Math.min(...before)} only: the comparison is void`);
      assert.ok(off <= 1 / 32 + 1e-4, `the dot is ${off} away from the pulse as it was`);
      // from 1 down to 0.35: about 11 levels, changing about 10 times a second
      assert.ok(levels >= 9 && levels <= 13, `the dot takes ${levels} opacities in a cycle`);
    } finally {
      await switchTo(browser, 'main');
    }
  });
});
