// The web view's page processes and the desktop's session bus. With the page
// playing through its own media element (SUNAVELLA_PLAYER=web), WebKit's page
// process would announce a media player of its own there: the desktop sees the
// host's player only, and the page processes do not complain of a missing bus
// at every media load, the reconnects' included.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startStation } from '../support/station.mjs';
import { startDisplay } from '../support/display.mjs';
import { startSessionBus } from '../support/session-bus.mjs';
import { startApp, tempDataHome, waitInPage } from '../support/app.mjs';
import { until } from '../support/wait.mjs';

const HOST_PLAYER = 'org.mpris.MediaPlayer2.sunavellafm';

let display, station, bus, app, browser;

before(async () => {
  display = await startDisplay();
  station = await startStation();
  bus = await startSessionBus();
  app = await startApp({
    display: display.display,
    stationOrigin: station.origin,
    dataHome: tempDataHome(),
    sessionBus: bus.address,
    env: { SUNAVELLA_PLAYER: 'web' },
  });
  browser = app.browser;
  await waitInPage(browser, () => !!document.querySelector('.player-play') && !!window.__sunavella, { message: 'the player bar' });
});

after(async () => {
  await app?.stop();
  bus?.stop();
  await station?.stop();
  await display?.stop();
});

const mprisNames = () => bus.names().filter((n) => n.startsWith('org.mpris.MediaPlayer2.'));
const playing = () => browser.execute(() => window.__sunavella.radio.getState().isPlaying);

describe('page processes and the session bus', () => {
  test("while the page plays and reconnects, the bus shows the host's player alone and no page process complains of the bus", async () => {
    await browser.execute(() => document.querySelector('.player-play').click());
    await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing', timeout: 20000 });
    // Each cut makes the page load the stream again: a new media load each time.
    for (let cut = 0; cut < 3; cut++) {
      const droppedAt = (await station.control({ drop: true })).drops.at(-1);
      await until('a new stream request', async () => (await station.stats()).streamLog.some((e) => e.at > droppedAt), 10000);
      await until('playing again', playing, 20000);
      await sleep(1000);
    }
    await until("the host's player on the bus", () => mprisNames().includes(HOST_PLAYER), 10000);
    assert.deepEqual(mprisNames(), [HOST_PLAYER]);
    const complaints = app
      .output()
      .split('\n')
      .filter((line) => /Unable to connect to D-Bus session bus/.test(line));
    assert.deepEqual(complaints, []);
  });
});
