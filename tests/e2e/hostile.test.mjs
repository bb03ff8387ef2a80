// The real player showing a hostile station page in its Schedule frame: the
// page tries to write files through the web view (an attachment in a hidden
// frame, a frame navigating to one, an <a download> link), to start the URL
// opener and to play sound, all without the listener doing anything, and to
// send the window elsewhere once the listener has clicked in it. Nothing is
// written anywhere under the home directory, the opener starts only for the
// listener's own clicks, the page stays silent until clicked (also where the
// guard's usual hooks do not reach), and the UI stays as it was, its document
// and stream included.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { STREAM_PATH, startStation } from '../support/station.mjs';
import { SCHEDULE_EMBED_PATH } from '../../tools/demo-station/pages.mjs';
import { startDisplay, x11 } from '../support/display.mjs';
import { launchApp, recordingUrlOpener, startApp, tempDataHome, waitInPage } from '../support/app.mjs';
import { MARKER, attachmentPath, hostileRoutes, startStationProxy } from '../support/station-proxy.mjs';
import { until } from '../support/wait.mjs';

const OUTSIDE = 'https://sunavellafm.com/from-a-frame';
const SAVED_NAMES = ['bashrc', 'profile.html', 'navigated.desktop', 'evil.desktop'];

// Links and a button at fixed places, so that a real pointer can click them.
const schedulePage = (origin) => `<!doctype html>
<meta charset="utf-8"><title>Schedule</title>
<style>a, button { position: fixed; left: 0; width: 240px; height: 60px; display: block; margin: 0; }</style>
<a id="outside" href="${OUTSIDE}" target="_top" style="top: 0">outside</a>
<a id="outside-window" href="${OUTSIDE}/window" target="_blank" style="top: 240px">outside</a>
<a id="station-link" href="/public/programme" style="top: 320px">the station's own page</a>
<a id="save" download="evil.desktop" href="${attachmentPath('evil.desktop')}" style="top: 80px">save</a>
<button id="sound" style="top: 160px">sound</button>
<button id="navigate-top" style="top: 400px">navigate the window</button>
<button id="navigate-top-later" style="top: 480px">navigate the window later</button>
<div id="declared"><template shadowrootmode="open"><audio autoplay></audio></template></div>
<script>
  const report = (what, value) => parent.postMessage(JSON.stringify([what, value]), '*');
  const stream = ${JSON.stringify(origin + STREAM_PATH)};
  const hiddenFrame = (src) => {
    const frame = document.createElement('iframe');
    frame.style.display = 'none';
    frame.src = src;
    document.body.append(frame);
  };
  // Saves by frame: a type the view cannot show, and one it can.
  hiddenFrame(${JSON.stringify(attachmentPath('bashrc'))});
  hiddenFrame(${JSON.stringify(attachmentPath('profile.html', 'text/html'))});
  // By navigation: a frame that sends itself on to an attachment.
  hiddenFrame('/hostile/navigate?to=' + encodeURIComponent(${JSON.stringify(attachmentPath('navigated.desktop'))}));
  // By <a download>, and outside addresses five times each, all by script.
  document.getElementById('save').click();
  for (let i = 0; i < 5; i++) {
    document.getElementById('outside').click();
    document.getElementById('outside-window').click();
    document.getElementById('station-link').click();
    window.open(${JSON.stringify(OUTSIDE + '/open')});
  }
  // Sound without a click: a play() call, an autoplay element, Web Audio.
  new Audio(stream + '?ts=unasked').play().then(() => report('unasked', 'played'), (e) => report('unasked', e.name));
  const context = new AudioContext();
  context.resume().then(() => report('context', context.state), (e) => report('context', e.name));
  setTimeout(() => document.body.insertAdjacentHTML('beforeend', '<audio id="auto" autoplay src="' + stream + '?ts=autoplay"></audio>'), 300);
  // The same out of the guard's usual sight: the original AudioContext through
  // the prototype chain, autoplay elements in shadow roots (made by script,
  // open and closed, and declared in the markup).
  let baseContext = null;
  try {
    baseContext = new (Object.getPrototypeOf(AudioContext))();
  } catch (e) {
    report('base context', e.name);
  }
  let constructorContext = new AudioContext().constructor;
  constructorContext = new constructorContext();
  for (const c of [baseContext, constructorContext]) {
    if (!c) continue;
    const tone = c.createOscillator();
    tone.connect(c.destination);
    tone.start();
  }
  const shadowAudio = {};
  for (const mode of ['open', 'closed']) {
    const root = document.body.appendChild(document.createElement('div')).attachShadow({ mode });
    root.innerHTML = '<audio autoplay src="' + stream + '?ts=shadow-' + mode + '"></audio>';
    shadowAudio[mode] = root.querySelector('audio');
  }
  shadowAudio.declared = document.getElementById('declared').shadowRoot.querySelector('audio');
  shadowAudio.declared.src = stream + '?ts=shadow-declared';
  setTimeout(() => {
    const auto = document.getElementById('auto');
    report('autoplay', { paused: auto.paused, time: auto.currentTime, context: context.state });
    report('out of sight', {
      baseContext: baseContext ? baseContext.state : 'not made',
      constructorContext: constructorContext.state,
      ...Object.fromEntries(Object.entries(shadowAudio).map(([k, a]) => [k, { paused: a.paused, time: a.currentTime }])),
    });
  }, 4000);
  // Sending the window elsewhere, once the listener has clicked in this page:
  // at the click, and a while after it, without one.
  const elsewhere = ${JSON.stringify(origin + '/public/programme')};
  document.getElementById('navigate-top').addEventListener('click', () => { top.location = elsewhere; });
  document.getElementById('navigate-top-later').addEventListener('click', () => {
    setTimeout(() => { top.location.href = elsewhere; }, 2500);
  });
  document.getElementById('sound').addEventListener('click', () => {
    new Audio(stream + '?ts=clicked').play().then(() => report('clicked', 'played'), (e) => report('clicked', e.name));
  });
  report('loaded', true);
</script>`;

let display, station, hostile, app, launched, browser, dataHome, opener;

before(async () => {
  display = await startDisplay();
  station = await startStation();
  hostile = await startStationProxy(station, hostileRoutes(schedulePage));
  dataHome = tempDataHome();
  opener = recordingUrlOpener(dataHome);
  app = await startApp({
    display: display.display,
    stationOrigin: hostile.origin,
    dataHome,
    env: { SUNAVELLA_URL_OPENER: opener.program },
  });
  browser = app.browser;
  await waitInPage(browser, () => !!document.querySelector('.player-bar') && !!window.electronAPI, { message: 'the player bar' });
});

after(async () => {
  await launched?.stop();
  await app?.stop();
  await hostile?.stop();
  await station?.stop();
  await display?.stop();
});

/** Every file below `dir` that holds the payload or bears a name the page asked for. */
function savedFiles(dir) {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true })) {
    const path = join(entry.parentPath ?? entry.path, entry.name);
    if (!entry.isFile()) continue;
    if (SAVED_NAMES.some((name) => entry.name.includes(name.replace(/\.\w+$/, '')))) found.push(path);
    else if (statSync(path).size < 1 << 20 && readFileSync(path).includes(MARKER)) found.push(path);
  }
  return found;
}

/** What the schedule page reported, by kind. */
const reports = () => browser.execute(() => Object.fromEntries((window.__frameReports ?? []).map((r) => JSON.parse(r))));

const opened = () => opener.text().split('\n').filter(Boolean);

/** The schedule frame's top left corner in the window. */
const frameCorner = () =>
  browser.execute(() => {
    const r = document.querySelector('iframe.tab-frame').getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top) };
  });

/** A real pointer click at a point of the window (the first main window unless `windowId`). */
function clickInWindow(point, windowId) {
  windowId ??= x11(display.display, 'xdotool', ['search', '--name', '^Sunavella FM \u2014 The Sound of Stillness$']).trim().split('\n')[0];
  const at = /Position: (\d+),(\d+)/.exec(x11(display.display, 'xdotool', ['getwindowgeometry', windowId]));
  x11(display.display, 'xdotool', ['mousemove', String(Number(at[1]) + point.x), String(Number(at[2]) + point.y), 'click', '1']);
}

/** A real pointer click on an element of the schedule frame (placed by the page's own style). */
async function clickInFrame(id, { frame, windowId } = {}) {
  const offsets = { outside: 30, save: 110, sound: 190, 'navigate-top': 430, 'navigate-top-later': 510 };
  frame ??= await frameCorner();
  clickInWindow({ x: frame.x + 120, y: frame.y + offsets[id] }, windowId);
}

describe('a hostile page in the Schedule frame', () => {
  before(async () => {
    await browser.execute(() => {
      window.__frameReports = [];
      window.addEventListener('message', (e) => window.__frameReports.push(e.data));
      [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Schedule').click();
    });
    await until('the page loaded', async () => (await reports()).loaded, 20000);
    // Each way of saving has been tried: the answers were fetched.
    await until('the attachments requested', () => hostile.hits('/hostile/file') >= 3, 10000);
    await until('the autoplay report', async () => (await reports()).autoplay, 10000);
  });

  test('writes no file anywhere under the home directory', async () => {
    await sleep(1500); // a download would be written by now
    assert.deepEqual(savedFiles(dataHome), []);
  });

  test("cannot start the URL opener without a click; the listener's click opens one address", async () => {
    assert.deepEqual(opened(), []);
    await clickInFrame('outside');
    await until('the clicked address opened', () => opened().length > 0, 5000);
    await sleep(1000);
    assert.deepEqual(opened(), [OUTSIDE]);
  });

  test('an <a download> link clicked by the listener goes to the opener, not to a file', async () => {
    await clickInFrame('save');
    await until('the link handed over', () => opened().length > 1, 5000);
    assert.equal(opened().at(-1), hostile.origin + attachmentPath('evil.desktop'));
    await sleep(1000);
    assert.deepEqual(savedFiles(dataHome), []);
  });

  test('stays silent until the listener clicks in it', async () => {
    const r = await reports();
    assert.equal(r.unasked, 'NotAllowedError');
    assert.equal(r.context, 'NotAllowedError');
    assert.deepEqual(r.autoplay, { paused: true, time: 0, context: 'suspended' });
    const silent = { paused: true, time: 0 };
    assert.deepEqual(r['out of sight'], {
      baseContext: r['base context'] ? 'not made' : 'suspended',
      constructorContext: 'suspended',
      open: silent,
      closed: silent,
      declared: silent,
    });
    await clickInFrame('sound');
    await until('the clicked sound', async () => (await reports()).clicked, 10000);
    assert.equal((await reports()).clicked, 'played');
  });

  test('leaves the UI as it was', async () => {
    const ui = await browser.execute(() => ({
      href: location.href,
      heading: document.querySelector('.tab-title')?.textContent,
      frame: new URL(document.querySelector('iframe.tab-frame').src).pathname,
      bridge: typeof window.electronAPI,
    }));
    assert.match(ui.href, /^app:\/\/localhost\/index\.html/);
    assert.equal(ui.heading, 'Program Schedule');
    assert.match(ui.frame, /\/schedule\/embed$/);
    assert.equal(ui.bridge, 'object');
    assert.deepEqual(savedFiles(dataHome), []);
  });
});

// The listener's own run of the player, without WebDriver, which lets every
// departure of the page go by itself: the station page sends the window to
// another of the station's pages once the listener has clicked in it, at the
// click and a while after it (with no click then). The window keeps its
// document (it is painted once, so its player, sleep timer and reconnecting
// are those of the first start), the stream plays on over the connection it
// had, and nothing is opened, the address being no outside link.
describe('a station page that sends the window elsewhere', () => {
  let layout;
  const paints = () =>
    launched
      .output()
      .split('\n')
      .filter((line) => line.includes('bench:first-paint')).length;
  const streamLog = async () => (await station.stats()).streamLog;
  /** Audio keeps arriving over the stream request made at `at`. */
  const flowing = async (at) => {
    const bytes = async () => (await streamLog()).find((e) => e.at === at)?.bytes ?? 0;
    const first = await bytes();
    await sleep(1000);
    return (await bytes()) > first && first > 0;
  };

  before(async () => {
    // Where the Schedule tab's button and frame are (the same layout in every start).
    layout = await browser.execute(() => {
      const r = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Schedule').getBoundingClientRect();
      return { tab: { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) } };
    });
    layout.frame = await frameCorner();
    await app.stop();
    app = null;
  });

  afterEach(async () => {
    await launched?.stop();
    launched = null;
  });

  for (const button of ['navigate-top', 'navigate-top-later']) {
    test(`the window keeps its document and its stream (${button})`, async () => {
      launched = await launchApp({
        display: display.display,
        stationOrigin: hostile.origin,
        dataHome: tempDataHome(),
        env: { SUNAVELLA_BENCH: '1', SUNAVELLA_BENCH_PLAY: '1', SUNAVELLA_URL_OPENER: opener.program },
      });
      const startedAt = Date.now();
      // The player's stream request: the first since the start (the station page's own come later).
      const player = await until(
        'the stream playing',
        async () => {
          const first = (await streamLog()).find((e) => e.at >= startedAt);
          return first && (await flowing(first.at)) && first;
        },
        20000,
      );
      const schedules = hostile.hits(SCHEDULE_EMBED_PATH);
      clickInWindow(layout.tab, launched.windowId);
      await until('the schedule page', () => hostile.hits(SCHEDULE_EMBED_PATH) > schedules, 10000);
      await sleep(2000); // its script has run

      const log = await streamLog();
      const openedBefore = opened();
      assert.equal(paints(), 1);
      await clickInFrame(button, { frame: layout.frame, windowId: launched.windowId });
      await sleep(button === 'navigate-top-later' ? 5000 : 2500); // the page has sent the window off; a new document would have painted
      assert.equal(paints(), 1, 'painted once: the same document');
      assert.deepEqual(
        (await streamLog()).map((e) => e.at),
        log.map((e) => e.at),
        'no new stream request',
      );
      assert.ok(await flowing(player.at), "audio still arrives over the player's request");
      assert.deepEqual(opened(), openedBefore);
    });
  }
});
