// Benchmark of the stream outliving its page, and of the player left alone in
// the tray. The app plays with the host's own player into a private PulseAudio
// null sink (tests/support/pulse.mjs), heard on the sink from -54 dBFS
// (bench/sink-monitor.mjs):
//  - the longest silence heard around a reload of the main page while it
//    plays, and around a crash of its web process (median of 5 each), beside
//    a listener's own press of play to the first sound (median of 5);
//  - the CPU of the whole process tree while the window is closed to the tray
//    and the player plays a stock Icecast mount, beside gst-launch-1.0's
//    playbin playing the same mount into the same sink.
// Reports its rows through table.mjs (figure, value, baseline, ratio, target).
//   node bench/takeover.mjs   (after make build)
import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { NOW_PLAYING_PATH, startStation } from '../tests/support/station.mjs';
import { MAIN_TITLE, appWindows, startDisplay, x11 } from '../tests/support/display.mjs';
import { APP, appEnvironment, startApp, tempDataHome, waitInPage } from '../tests/support/app.mjs';
import { startPulse } from '../tests/support/pulse.mjs';
import { startIcecast } from '../tests/support/icecast.mjs';
import { startSessionBus } from '../tests/support/session-bus.mjs';
import { startStationProxy, streamRoutes } from '../tests/support/station-proxy.mjs';
import { startTrayHost } from '../tests/support/tray.mjs';
import { killedAtExit, webProcessesOf } from '../tests/support/children.mjs';
import { until } from '../tests/support/wait.mjs';
import { cpuPercent } from './proc.mjs';
import { watchSink } from './sink-monitor.mjs';
import { report } from './table.mjs';

const TIMES = 5;
const AFTER_MS = 4000; // the stretch after a reload or a crash in which a silence counts
const CPU_MS = Number(process.env.BENCH_CPU_MS ?? 30000);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const display = await startDisplay();
const station = await startStation({ rotateSeconds: 3600 });
const pulse = await startPulse();
const sink = await watchSink(pulse);
const rows = [];
const notes = [];
const stops = [];

/** The longest silence heard within [from, from + AFTER_MS], in ms; 0 when none. */
async function longestSilence(from) {
  const to = from + AFTER_MS;
  await sleep(Math.max(0, to - Date.now()));
  await until('the sink recorded to the end', () => sink.recordedUntil() > to + 50, 5000, 20);
  return Math.max(0, ...sink.silences(from, to, { minMs: 5 }).map((s) => s.to - s.from));
}

try {
  // --- a listener's start, and reloads ------------------------------------------------
  {
    const app = await startApp({ display: display.display, stationOrigin: station.origin, env: pulse.env });
    stops.push(() => app.stop());
    const { browser } = app;
    await waitInPage(browser, () => !!document.querySelector('.player-bar') && !!window.__sunavella?.radio.getState().player, {
      message: 'the player bar',
    });
    if (!(await browser.execute(() => window.__SUNAVELLA_PLAYER__?.host === true)))
      throw new Error("the app does not play through the host's player");
    const engine = (op) => browser.execute((op) => window.__sunavella.radio.getState()[op](), op);

    const presses = [];
    for (let i = 0; i < TIMES; i++) {
      await sink.quietAfter(Date.now(), { quietMs: 500 });
      const pressed = Date.now();
      await engine('play');
      presses.push((await sink.soundAfter(pressed)) - pressed);
      await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing' });
      await sleep(1500);
      await engine('pause');
      await sleep(800);
    }

    await engine('play');
    await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing' });
    await sleep(2000);
    const reloads = [];
    for (let i = 0; i < TIMES; i++) {
      const at = Date.now();
      await browser.refresh();
      await waitInPage(browser, () => window.__sunavella?.radio.getState().isPlaying === true, { message: 'the new page playing' });
      reloads.push(await longestSilence(at));
      await sleep(500);
    }
    await engine('pause');
    rows.push({
      figure: "a listener's press of play to the first sound (median of 5)",
      value: median(presses),
      unit: 'ms',
      baseline: '—',
      ratio: '—',
      target: '—',
    });
    rows.push({
      figure: 'silence heard at a reload while playing (longest in 4 s, median of 5)',
      value: median(reloads),
      unit: 'ms',
      baseline: median(presses),
      base: 'press of play to sound',
      target: '≤ 300 ms',
    });
    notes.push(
      `Reloads: longest silences ${reloads.map((x) => x.toFixed(0)).join(', ')} ms; presses ${presses.map((x) => x.toFixed(0)).join(', ')} ms.`,
    );
    await app.stop();
    stops.pop();
  }

  // --- crashes ---------------------------------------------------------------------
  {
    const bus = await startSessionBus();
    stops.push(() => bus.stop());
    const polls = async () => (await station.stats()).requests[NOW_PLAYING_PATH] ?? 0;
    const spawnPlayer = async () => {
      const before = new Set(appWindows(display.display, MAIN_TITLE));
      const child = spawn(APP, [], {
        env: {
          ...appEnvironment({ display: display.display, stationOrigin: station.origin, dataHome: tempDataHome(), env: pulse.env }),
          DBUS_SESSION_BUS_ADDRESS: bus.address,
        },
        stdio: 'ignore',
      });
      killedAtExit(child);
      await until('its main window', () => appWindows(display.display, MAIN_TITLE).some((id) => !before.has(id)), 20000);
      await until('the player on the bus', () => bus.names().includes('org.mpris.MediaPlayer2.sunavellafm'), 20000);
      const played = bus.playerctl(['play']);
      if (played.status !== 0) throw new Error(`playerctl play: ${played.stderr}`);
      await sink.soundAfter(Date.now(), { timeoutMs: 20000 });
      await sleep(2500);
      return child;
    };
    const quit = async (child) => {
      child.kill('SIGTERM');
      await Promise.race([new Promise((ok) => child.once('exit', ok)), sleep(5000)]);
      if (child.exitCode === null) child.kill('SIGKILL');
      await until('the name given back', () => !bus.names().includes('org.mpris.MediaPlayer2.sunavellafm'), 10000);
    };
    const crashes = [];
    let child = await spawnPlayer();
    for (let i = 0; i < TIMES; i++) {
      // Three deaths a minute at most: more and the player gives up reloading.
      if (i === 3) {
        await quit(child);
        child = await spawnPlayer();
      }
      const [page] = webProcessesOf(child.pid);
      if (!page) throw new Error('no web process');
      const before = await polls();
      const at = Date.now();
      process.kill(page, 'SIGKILL');
      await until('the UI back', async () => (await polls()) > before, 10000);
      crashes.push(await longestSilence(at));
    }
    await quit(child);
    rows.push({
      figure: "silence heard at a crash of the main page's web process while playing (longest in 4 s, median of 5)",
      value: median(crashes),
      unit: 'ms',
      baseline: rows[0].value,
      base: 'press of play to sound',
      target: '≤ 300 ms',
    });
    notes.push(`Crashes: longest silences ${crashes.map((x) => x.toFixed(0)).join(', ')} ms.`);
  }

  // --- hidden in the tray against gst-launch ------------------------------------------------
  {
    const icecast = await startIcecast();
    stops.push(() => icecast.stop());
    const proxy = await startStationProxy(station, streamRoutes(station, { primary: icecast.url }));
    stops.push(() => proxy.stop());
    const tray = await startTrayHost(display.display);
    stops.push(() => tray.stop());

    const gst = spawn('gst-launch-1.0', ['-q', 'playbin', `uri=${icecast.url}`], {
      env: { ...process.env, ...pulse.env },
      stdio: 'ignore',
    });
    killedAtExit(gst);
    await sink.soundAfter(Date.now(), { timeoutMs: 20000 });
    await sleep(3000);
    const gstCpu = await cpuPercent(gst.pid, CPU_MS);
    gst.kill('SIGTERM');
    await sink.quietAfter(Date.now(), { quietMs: 500 });

    const app = await startApp({ display: display.display, stationOrigin: proxy.origin, env: pulse.env });
    stops.push(() => app.stop());
    const { browser } = app;
    await waitInPage(browser, (url) => window.__sunavella?.config.getState().stream?.primary === url, {
      message: 'the Icecast mount configured',
      args: [icecast.url],
    });
    const [windowId] = appWindows(display.display, MAIN_TITLE);
    const pid = Number(x11(display.display, 'xdotool', ['getwindowpid', windowId]).trim());
    await browser.execute(() => window.__sunavella.radio.getState().play());
    await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing', timeout: 20000 });
    await browser.execute(() => window.electronAPI.closeWindow());
    await waitInPage(browser, () => document.visibilityState === 'hidden', { message: 'the page hidden' });
    await sleep(5000);
    const appCpu = await cpuPercent(pid, CPU_MS);
    rows.push({
      figure: 'CPU hidden in the tray, playing an Icecast mount (whole process tree, % of a core)',
      value: appCpu,
      unit: '%',
      baseline: gstCpu,
      base: 'gst-launch-1.0 playbin, same mount and sink',
      target: '≤ 1.3 ×',
    });
  }
} finally {
  for (const stop of stops.reverse()) {
    try {
      await stop();
    } catch {}
  }
  await sink.stop();
  await pulse.stop();
  await station.stop();
  await display.stop();
}

report(rows, notes);
