// The tray's middle click is its Play item, in the real app on a private
// session bus, in a legacy XEmbed tray and under a StatusNotifier host (its
// secondary activation): it starts the stream as the item does, and while
// the stream starts (the item disabled) it does nothing: no second start,
// no stop.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDisplay } from '../support/display.mjs';
import { startStation } from '../support/station.mjs';
import { startApp, waitInPage } from '../support/app.mjs';
import { startSessionBus } from '../support/session-bus.mjs';
import { startStatusNotifierWatcher, statusNotifierItem } from '../support/desktop-stand-ins.mjs';
import { clickIcon, startTrayHost, trayIcon } from '../support/tray.mjs';
import { until } from '../support/wait.mjs';

let display, station;

before(async () => {
  display = await startDisplay();
  station = await startStation({ rotateSeconds: 3600 });
});

after(async () => {
  await station?.stop();
  await display?.stop();
});

/**
 * The player on a session bus of its own, with its icon in a StatusNotifier
 * host (the panel there before the player, so the icon goes to it at once)
 * or in a legacy XEmbed tray.
 */
async function startPlayer(tray) {
  const bus = await startSessionBus();
  const host = tray === 'statusNotifier' ? await startStatusNotifierWatcher(bus.address) : await startTrayHost(display.display);
  const app = await startApp({ display: display.display, stationOrigin: station.origin, sessionBus: bus.address });
  const browser = app.browser;
  await waitInPage(browser, () => !!window.__sunavella?.radio.getState().nowPlaying && !!window.electronAPI, {
    message: 'the first now-playing record',
  });
  return {
    bus,
    host,
    browser,
    async stop() {
      await app.stop();
      await host.stop();
      bus.stop();
      await station.control({ reset: true });
    },
  };
}

const engineOf = (browser) => () =>
  browser.execute(() => {
    const s = window.__sunavella.radio.getState();
    return { isPlaying: s.isPlaying, isLoading: s.isLoading, isReconnecting: s.isReconnecting };
  });
const streamRequests = async () => (await station.stats()).streamLog.length;

describe('the tray during a start: XEmbed', () => {
  let player;
  before(async () => {
    player = await startPlayer('xembed');
  });
  after(async () => {
    await player?.stop();
  });

  test('a middle click on the icon starts the stream; during the start it does nothing', async () => {
    const { browser } = player;
    const engine = engineOf(browser);
    const icon = await trayIcon(display.display);
    await station.control({ stream: 'stall' });
    const before = await streamRequests();
    clickIcon(display.display, icon, { button: 2 });
    await waitInPage(browser, () => window.__sunavella.radio.getState().isLoading, { message: 'the start', timeout: 5000 });
    await until('the one stream request', async () => (await streamRequests()) === before + 1, 5000);

    clickIcon(display.display, icon, { button: 2 });
    await sleep(1500);
    assert.equal(await streamRequests(), before + 1, 'no second start');
    assert.deepEqual(await engine(), { isPlaying: false, isLoading: true, isReconnecting: false }, 'still starting, not stopped');
  });
});

describe('the tray during a start: StatusNotifier', () => {
  let player;
  before(async () => {
    player = await startPlayer('statusNotifier');
  });
  after(async () => {
    await player?.stop();
  });

  test('secondary activation starts the stream as Play does; during the start, while Play is disabled, it does nothing', async () => {
    const { bus, host: watcher, browser } = player;
    const item = await until('the item registered', () => watcher.calls().find((c) => c.method === 'RegisterStatusNotifierItem'), 10000);
    const { call, firstItem: playItem } = statusNotifierItem(bus, item);
    const engine = engineOf(browser);

    assert.deepEqual(playItem(), { label: 'Play', enabled: true });
    // The station answers the stream's headers, then nothing: the start goes on.
    await station.control({ stream: 'stall' });
    const before = await streamRequests();
    call('org.kde.StatusNotifierItem', 'SecondaryActivate', '0', '0');
    await waitInPage(browser, () => window.__sunavella.radio.getState().isLoading, { message: 'the start', timeout: 5000 });
    await until(
      'the Play item disabled during the start',
      () => {
        const p = playItem();
        return p.label === 'Pause' && !p.enabled;
      },
      5000,
    );
    await until('the one stream request', async () => (await streamRequests()) === before + 1, 5000);

    for (let i = 0; i < 3; i++) call('org.kde.StatusNotifierItem', 'SecondaryActivate', '0', '0');
    await sleep(1500);
    assert.equal(await streamRequests(), before + 1, 'no second start');
    assert.deepEqual(await engine(), { isPlaying: false, isLoading: true, isReconnecting: false }, 'still starting, not stopped');
    assert.deepEqual(playItem(), { label: 'Pause', enabled: false });
  });
});
