// The real player showing a hostile station page in its Schedule frame: the
// page tries to write files through the web view (an attachment in a hidden
// frame, a frame navigating to one, an <a download> link), to start the URL
// opener and to play sound, all without the listener doing anything. Nothing
// is written anywhere under the home directory, the opener starts only for
// the listener's own clicks, the page stays silent until clicked, and the UI
// stays as it was.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { STREAM_PATH, startStation } from '../support/station.mjs';
import { startDisplay, x11 } from '../support/display.mjs';
import { recordingUrlOpener, startApp, tempDataHome, waitInPage } from '../support/app.mjs';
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
  setTimeout(() => {
    const auto = document.getElementById('auto');
    report('autoplay', { paused: auto.paused, time: auto.currentTime, context: context.state });
  }, 4000);
  document.getElementById('sound').addEventListener('click', () => {
    new Audio(stream + '?ts=clicked').play().then(() => report('clicked', 'played'), (e) => report('clicked', e.name));
  });
  report('loaded', true);
</script>`;

let display, station, hostile, app, browser, dataHome, opener;

before(async () => {
  display = await startDisplay();
  station = await startStation();
  hostile = await startStationProxy(station, hostileRoutes(schedulePage));
  dataHome = tempDataHome();
  opener = recordingUrlOpener(dataHome);
  app = await startApp({ display: display.display, stationOrigin: hostile.origin, dataHome, env: { SUNAVELLA_URL_OPENER: opener.program } });
  browser = app.browser;
  await waitInPage(browser, () => !!document.querySelector('.player-bar') && !!window.electronAPI, { message: 'the player bar' });
});

after(async () => {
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

/** A real pointer click on an element of the schedule frame (placed by the page's own style). */
async function clickInFrame(id) {
  const offsets = { outside: 30, save: 110, sound: 190 };
  const frame = await browser.execute(() => {
    const r = document.querySelector('iframe.tab-frame').getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top) };
  });
  const windowId = x11(display.display, 'xdotool', ['search', '--name', '^Sunavella FM']).trim().split('\n')[0];
  const at = /Position: (\d+),(\d+)/.exec(x11(display.display, 'xdotool', ['getwindowgeometry', windowId]));
  x11(display.display, 'xdotool', ['mousemove', String(Number(at[1]) + frame.x + 120), String(Number(at[2]) + frame.y + offsets[id]), 'click', '1']);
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

  test('cannot start the URL opener without a click; the listener\'s click opens one address', async () => {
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
