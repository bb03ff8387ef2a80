// The real player inside a headless KDE Plasma 5 session (KWin on Wayland,
// plasmashell's panel, tray and notifications), once on Xwayland (what it
// chooses by itself in a Wayland session) and once as a native Wayland
// client: its windows as KWin sees them, sound at a private PulseAudio null
// sink, the tray through plasmashell's StatusNotifier host, a track
// notification shown by plasmashell, MPRIS, one instance, and the mini
// player opened and closed over and over.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { APP, appEnvironment, inPage, pressCardButton, startApp, switchTo, tempDataHome, waitInPage } from '../support/app.mjs';
import { MAIN_TITLE, MINI_TITLE } from '../support/display.mjs';
import { startKdeSession } from '../support/kde-session.mjs';
import { startPulse } from '../support/pulse.mjs';
import { startStation } from '../support/station.mjs';
import { litIn, overlaysGone, placedOver, rates } from '../support/native-spectrum.mjs';
import { until } from '../support/wait.mjs';

const APP_ID = 'com.sunavellafm.desktop';
const PLAYER_NAME = 'org.mpris.MediaPlayer2.sunavellafm';
const MPRIS_PATH = '/org/mpris/MediaPlayer2';
// The demo music is far above this (about -20 dBFS); a silent sink records nothing.
const HEARD_RMS = 0.003;

// The default start must pick Xwayland by itself: nothing in its environment
// says which. Only on Xwayland can GTK 3 keep a window above the others.
const MODES = [
  { name: 'on Xwayland (the default)', env: {}, x11: true, keepsAbove: true },
  { name: 'as a native Wayland client (SUNAVELLA_WAYLAND=1)', env: { SUNAVELLA_WAYLAND: '1' }, x11: false, keepsAbove: false },
];

let kde, pulse, station;

before(async () => {
  kde = await startKdeSession();
  pulse = await startPulse();
  // Tracks change only when a test says so.
  station = await startStation({ rotateSeconds: 3600 });
});

after(async () => {
  for (const stop of [() => station?.stop(), () => pulse?.stop(), () => kde?.stop()]) {
    try {
      await stop();
    } catch {}
  }
});

// --- the desktop's view --------------------------------------------------------

// KWin adds to a caption what it knows of the window (" (Not Responding)").
const ours = (w, title) => (w.caption === title || w.caption.startsWith(`${title} `)) && w.resourceClass === APP_ID;
const windowTitled = async (title) => (await kde.windows()).find((w) => ours(w, title)) ?? null;
const shown = (title) => until(`"${title}" on the desktop`, () => windowTitled(title), 15_000);
const gone = (title) => until(`"${title}" gone from the desktop`, async () => !(await windowTitled(title)), 15_000);

/** The player's tray item among those plasmashell's tray was told of. */
function playerTrayItem(pid) {
  return kde.trayItems().find((item) => kde.pidOf(item.slice(0, item.indexOf('/'))) === pid) ?? null;
}

/** An MPRIS property, asked with a deadline: null when the player does not answer in time. */
function mprisGet(iface, property, seconds = 5) {
  const r = kde.gdbus('call', [
    '--timeout',
    String(seconds),
    '--dest',
    PLAYER_NAME,
    '--object-path',
    MPRIS_PATH,
    '--method',
    'org.freedesktop.DBus.Properties.Get',
    iface,
    property,
  ]);
  return r.status === 0 ? r.stdout.trim() : null;
}

/** The screenshot's pixels: how many distinct colours, and the commonest one with its share. */
function colours({ rgba }) {
  const counts = new Map();
  for (let i = 0; i < rgba.length; i += 4) {
    const key = (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2];
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  let top = 0;
  let topCount = 0;
  for (const [key, count] of counts) if (count > topCount) [top, topCount] = [key, count];
  return { distinct: counts.size, commonest: [top >> 16, (top >> 8) & 255, top & 255], share: topCount / (rgba.length / 4) };
}

/** The root mean square difference of two pictures of one size (0 the same, 1 black against white), by ImageMagick. */
function rmse(a, b) {
  const r = spawnSync('compare', ['-metric', 'RMSE', a, b, 'null:'], { encoding: 'utf8', timeout: 30_000 });
  const m = /\(([\d.e+-]+)\)/.exec(r.stderr);
  if (!m) throw new Error(`compare ${a} ${b}: ${r.stderr || r.error}`);
  return Number(m[1]);
}

/** CPU seconds (user + system) so far of the process and all its descendants, by pid. */
function cpuOfTree(root) {
  const children = new Map();
  const times = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ppid = Number(fields[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
      times.set(Number(entry), (Number(fields[11]) + Number(fields[12])) / 100); // utime, stime in clock ticks
    } catch {} // gone meanwhile
  }
  const tree = new Map();
  for (const stack = [root]; stack.length; ) {
    const pid = stack.pop();
    if (times.has(pid)) tree.set(pid, times.get(pid));
    stack.push(...(children.get(pid) ?? []));
  }
  return tree;
}

/** The CPU share (of one core) of these processes over `seconds`, counting those that ran all along. */
async function cpuShare(pidsOf, seconds) {
  const before = pidsOf();
  await sleep(seconds * 1000);
  const after = pidsOf();
  let used = 0;
  for (const [pid, t] of after) if (before.has(pid)) used += t - before.get(pid);
  return used / seconds;
}

/** The pid of a session process by its command name (KWin, Xwayland), from those of this session. */
function sessionProcess(name) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/comm`, 'utf8').trim() !== name) continue;
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').includes(kde.dir)) return Number(entry);
    } catch {}
  }
  return null;
}

// --- the page's side ----------------------------------------------------------

const clickTitleButton = (browser, title) =>
  inPage(browser, (title) => document.querySelector(`.title-bar button[title="${title}"]`).click(), title);

const clickSidebar = (browser, label) =>
  inPage(browser, (label) => [...document.querySelectorAll('.sidebar-item')].find((b) => b.textContent.includes(label)).click(), label);

const engine = (browser) =>
  browser.execute(() => {
    const s = window.__sunavella.radio.getState();
    return { isPlaying: s.isPlaying, title: s.nowPlaying?.title ?? null, artist: s.nowPlaying?.artist ?? null };
  });

// --------------------------------------------------------------------------------

for (const mode of MODES) {
  describe(`the player ${mode.name}`, () => {
    let app, browser, pid, dataHome;

    const explained = (e) => {
      e.message += `\n--- app output (tail):\n${app?.output().split('\n').slice(-25).join('\n')}`;
      return e;
    };
    // Each test, with the app's last words when it fails.
    const check = (name, options, body) =>
      test(name, options, async (t) => {
        try {
          await body(t);
        } catch (e) {
          throw explained(e);
        }
      });

    /** Hides the main window from its page's Close button, as a click there does. */
    async function closeMain() {
      await switchTo(browser, 'main');
      await clickTitleButton(browser, 'Close');
      await gone(MAIN_TITLE);
      await waitInPage(browser, () => document.visibilityState === 'hidden', { message: 'the page hidden' });
    }

    /** Opens the mini player from the tray or from the page's sidebar and waits until KWin shows it. */
    async function openMini(from) {
      try {
        if (from === 'tray') kde.chooseTrayEntry(playerTrayItem(pid), /^Mini Player$/);
        else {
          await switchTo(browser, 'main');
          await clickSidebar(browser, 'Mini Player');
        }
        return await shown(MINI_TITLE);
      } catch (e) {
        if (!mprisGet('org.mpris.MediaPlayer2', 'Identity')) e.message += ' (and the player has stopped answering on the session bus)';
        throw e;
      }
    }

    /** Closes the mini player from its own Close button; the main window comes back. */
    async function closeMini() {
      await switchTo(browser, 'mini');
      await pressCardButton(browser, 'Close');
      await gone(MINI_TITLE);
      await switchTo(browser, 'main');
      return shown(MAIN_TITLE);
    }

    before(async () => {
      dataHome = tempDataHome();
      const { DISPLAY, ...env } = kde.env;
      app = await startApp({
        display: DISPLAY,
        stationOrigin: station.origin,
        dataHome,
        sessionBus: kde.busAddress,
        env: { ...env, ...pulse.env, ...mode.env, SUNAVELLA_SPECTRUM_STATS: '1' },
      });
      browser = app.browser;
      await waitInPage(
        browser,
        () => !!window.__sunavella?.radio.getState().nowPlaying && !!window.electronAPI && !!document.querySelector('.player-play'),
        {
          message: 'the first now-playing record',
        },
      );
      pid = await until('the player on the bus', () => kde.pidOf(PLAYER_NAME));
    });

    after(async () => {
      await app?.stop();
    });

    check('the main window maps, paints and has one title bar, its own', { timeout: 30_000 }, async (t) => {
      const w = await shown(MAIN_TITLE);
      assert.equal(w.x11, mode.x11, `KWin sees ${w.x11 ? 'an X11' : 'a Wayland'} window`);
      assert.equal(w.pid, pid, "the player's own window");
      assert.equal(w.minimized, false);
      // The work area of this 1920 × 1080 screen (above plasmashell's panel) holds 1280 × 800.
      assert.deepEqual([w.client.width, w.client.height], [1280, 800], 'its own size');
      assert.deepEqual(w.frame, w.client, 'no frame of KWin around it: frame and client geometry are one');
      if (mode.x11) assert.equal(w.noBorder, true, 'KWin draws no decoration');

      // Painted: what KWin shows there is what the page drew (WebKit's own
      // picture of the view, through the driver), and far more than one colour.
      await sleep(500);
      const name = mode.x11 ? 'x11' : 'wayland';
      // Kept beside the app's data, to look at when this fails.
      const onScreen = kde.screenshot(join(dataHome, `main-${name}-screen.png`), w.client);
      const drawn = join(dataHome, `main-${name}-page.png`);
      await browser.saveScreenshot(drawn);
      const seen = colours(onScreen);
      assert.ok(
        seen.distinct > 200,
        `${seen.distinct} colours in the window (${(seen.share * 100).toFixed(0)} % of one): not painted (${onScreen.path})`,
      );
      const difference = rmse(onScreen.path, drawn);
      t.diagnostic(`the window on screen and the page's own picture differ by ${difference.toFixed(4)} (RMSE)`);
      assert.ok(
        difference < 0.08,
        `the window on screen differs from the page's picture by ${difference} (RMSE, 1 = all): ${onScreen.path}, ${drawn}`,
      );
    });

    check("its MPRIS player is on the session bus and names the app's desktop entry", { timeout: 15_000 }, async () => {
      assert.ok(kde.names().includes(PLAYER_NAME), `${PLAYER_NAME} on the bus`);
      assert.equal(mprisGet('org.mpris.MediaPlayer2', 'DesktopEntry'), `(<'${APP_ID}'>,)`);
    });

    check('play in the player bar: the music reaches the null sink', { timeout: 45_000 }, async () => {
      await switchTo(browser, 'main');
      await (await browser.$('.player-play')).click();
      await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing', timeout: 20_000 });
      const heard = await until(
        'sound at the null sink',
        async () => {
          const l = await pulse.listen(0.5);
          return l.rms > HEARD_RMS ? l : null;
        },
        20_000,
        0,
      );
      assert.ok(heard.rms > HEARD_RMS, `${heard.dbfs.toFixed(1)} dBFS`);
      const inputs = pulse.sinkInputs().filter((i) => Number(i.properties['application.process.id']) === pid && !i.corked);
      assert.ok(
        inputs.length >= 1,
        `a playing sink input of the player: ${JSON.stringify(pulse.sinkInputs().map((i) => i.properties['application.process.id']))}`,
      );
    });

    check(
      'a reload of the page while it plays takes the stream over: no new request, the sound goes on, MPRIS says Playing',
      { timeout: 30_000 },
      async () => {
        await switchTo(browser, 'main');
        const last = (await station.stats()).streamLog.at(-1)?.at;
        await browser.refresh();
        await waitInPage(browser, () => window.__sunavella?.radio.getState().isPlaying === true, {
          message: 'the new page playing',
          timeout: 10_000,
        });
        assert.equal((await station.stats()).streamLog.at(-1)?.at, last, 'no new stream request');
        const heard = await pulse.listen(0.5);
        assert.ok(heard.rms > HEARD_RMS, `the music goes on (${heard.dbfs.toFixed(1)} dBFS)`);
        assert.equal(mprisGet('org.mpris.MediaPlayer2.Player', 'PlaybackStatus'), "(<'Playing'>,)");
      },
    );

    /** KWin's picture of the main window, with the host's spectra placed over the page's `count` canvases. */
    async function spectraOnScreen(count, name) {
      await switchTo(browser, 'main');
      const { spectra } = await placedOver(browser, app.output, count);
      await sleep(300);
      const w = await shown(MAIN_TITLE);
      return { spectra, png: kde.screenshot(join(dataHome, `spectra-${mode.x11 ? 'x11' : 'wayland'}-${name}.png`), w.client) };
    }

    check(
      "while it plays, the host's spectra show where the page's canvases are, in KWin's picture, at the display rate; a tab and a dialog take them away and give them back",
      { timeout: 45_000 },
      async (t) => {
        const { spectra, png } = await spectraOnScreen(3, 'playing');
        const [hero, left, right] = spectra;
        for (const s of spectra) assert.equal(s.drawn, 0, `${s.cls}: the page draws nothing itself`);
        assert.ok(litIn(png, hero.clip) > 300, `the hero spectrum in its box ${JSON.stringify(hero.clip)} (${png.path})`);
        // The player bar's spectra are small: a quiet moment of the music lights
        // few of their pixels, so the next pictures are looked at too.
        await until(
          "the player bar's two spectra",
          async () => {
            const shot = (await spectraOnScreen(3, 'bars')).png;
            return (litIn(shot, left.clip) > 10 && litIn(shot, right.clip) > 10) || null;
          },
          10_000,
        );
        assert.equal(litIn(png, { ...hero.clip, y: hero.clip.y + hero.clip.height + 2, height: 6 }), 0, 'nothing below the hero box');
        await sleep(2200);
        const perSecond = Object.entries(rates(app.output())).filter(([id]) => id.startsWith('main/'));
        assert.equal(perSecond.length, 3);
        for (const [id, n] of perSecond) assert.ok(n >= 55, `${id} drew ${n} pictures in a second inside KWin`);

        await clickSidebar(browser, 'Schedule');
        const onSchedule = await spectraOnScreen(2, 'schedule');
        assert.equal(litIn(onSchedule.png, hero.clip), 0, 'nothing left where the hero was');
        await clickSidebar(browser, 'Now Playing');
        await placedOver(browser, app.output, 3);

        t.after(() => browser.keys('Escape').catch(() => {}));
        await clickSidebar(browser, 'Sleep Timer');
        await waitInPage(browser, () => !!document.querySelector('.sleep-panel'), { message: 'the sleep dialog' });
        await overlaysGone(app.output);
        await browser.keys('Escape');
        await waitInPage(browser, () => !document.querySelector('.sleep-panel'), { message: 'the dialog closed' });
        const back = await spectraOnScreen(3, 'after-dialog');
        assert.ok(litIn(back.png, back.spectra[0].clip) > 300, 'the hero spectrum back after the dialog');
      },
    );

    check("Close hides the main window; its icon is in plasmashell's tray, whose Show brings it back", { timeout: 30_000 }, async () => {
      await closeMain();
      const item = await until("the player's item registered with plasmashell's tray", () => playerTrayItem(pid));
      assert.ok(
        kde.names().some((n) => n.startsWith('org.kde.StatusNotifierHost-')),
        'a tray host',
      );
      assert.equal(kde.pidOf('org.kde.StatusNotifierWatcher'), kde.pidOf('org.kde.kded5'), "kded5's watcher");
      const labels = kde.trayMenu(item).map((e) => e.label);
      assert.equal(labels.length, 4, `the menu: ${labels}`);
      assert.equal(labels[0], 'Pause', 'playing');
      assert.match(labels[1], /^Show/);
      assert.equal(labels[2], 'Mini Player');
      assert.equal(labels[3], 'Quit');

      kde.chooseTrayEntry(item, /^Show/);
      const w = await shown(MAIN_TITLE);
      assert.equal(w.minimized, false);
      assert.deepEqual(w.frame, w.client, 'still no frame of KWin around it');
      await waitInPage(browser, () => document.visibilityState === 'visible', { message: 'the page visible again' });
    });

    check("the title bar's Minimize and Maximize change KWin's window state", { timeout: 30_000 }, async () => {
      await switchTo(browser, 'main');
      const before = await shown(MAIN_TITLE);
      await clickTitleButton(browser, 'Minimize');
      await until('minimised in KWin', async () => (await windowTitled(MAIN_TITLE))?.minimized, 10_000);
      // Back as from the taskbar.
      await kde.actOn(before.id, { minimized: false, activate: true });
      await until('restored in KWin', async () => (await windowTitled(MAIN_TITLE))?.minimized === false, 10_000);

      await clickTitleButton(browser, 'Maximize');
      const maximized = await until(
        'maximised in KWin',
        async () => {
          const w = await windowTitled(MAIN_TITLE);
          return w?.maximized.horizontally && w.maximized.vertically && w.frame.width === 1920 ? w : null;
        },
        10_000,
      );
      assert.deepEqual(maximized.frame, maximized.client, 'maximised without a frame of KWin');
      assert.ok(maximized.frame.height > 800 && maximized.frame.height <= 1080, `the work area's height: ${maximized.frame.height}`);
      await waitInPage(browser, () => window.electronAPI.isWindowMaximized(), { message: 'the page told it is maximised' });

      await clickTitleButton(browser, 'Maximize');
      const restored = await until(
        'restored to its size in KWin',
        async () => {
          const w = await windowTitled(MAIN_TITLE);
          return w && !w.maximized.horizontally && !w.maximized.vertically && w.frame.width === 1280 ? w : null;
        },
        10_000,
      );
      assert.deepEqual([restored.frame.width, restored.frame.height], [1280, 800]);
    });

    check("a new track is announced through plasmashell's notification service", { timeout: 30_000 }, async () => {
      assert.equal((await engine(browser)).isPlaying, true, 'playing');
      assert.equal(kde.pidOf('org.freedesktop.Notifications'), kde.pidOf('org.kde.plasmashell'), 'plasmashell serves notifications');
      const owner = kde
        .call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.GetNameOwner', 'org.freedesktop.Notifications')
        .match(/'([^']+)'/)[1];
      const traffic = await kde.monitor(
        "type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
        `type='method_return',sender='${owner}'`,
      );
      try {
        await closeMain(); // a track is announced only while the main window is hidden
        const previous = (await engine(browser)).title;
        await station.control({ next: true });
        await inPage(browser, () => window.__sunavella.radio.getState().fetchNowPlaying());
        const track = await until('the next track in the page', async () => {
          const s = await engine(browser);
          return s.title && s.title !== previous ? s : null;
        });
        // The call, and plasmashell's answer to it: a notification id.
        const call = await until('the Notify call', () => {
          const blocks = traffic.text().split(/\n(?=method |signal |error )/);
          const i = blocks.findIndex(
            (b) => b.startsWith('method call') && b.includes('member=Notify') && b.includes(`string "${track.title}"`),
          );
          return i >= 0 ? blocks[i] : null;
        });
        const serial = /serial=(\d+)/.exec(call)[1];
        const answer = await until("plasmashell's answer", () =>
          traffic
            .text()
            .split(/\n(?=method |signal |error )/)
            .find((b) => b.startsWith('method return') && b.includes(`reply_serial=${serial}`) && b.includes(`sender=${owner}`)),
        );
        assert.ok(Number(/uint32 (\d+)/.exec(answer)?.[1]) > 0, `a notification id: ${answer}`);
        assert.ok(call.includes(`string "${track.artist}"`), `the artist in ${call}`);
        const sender = /sender=(\S+)/.exec(call)[1];
        assert.equal(kde.pidOf(sender), pid, 'sent by the player');
        // And plasmashell puts it on screen: a notification window of its own.
        const plasma = kde.pidOf('org.kde.plasmashell');
        await until(
          'the notification on screen',
          async () => (await kde.windows()).some((w) => w.pid === plasma && w.notification),
          10_000,
        );
      } finally {
        traffic.stop();
      }
    });

    check('a second start on the same bus ends with 0 and brings the main window back', { timeout: 30_000 }, async () => {
      assert.equal(await windowTitled(MAIN_TITLE), null, 'hidden before');
      const second = spawn(APP, [], {
        env: appEnvironment({ display: kde.env.DISPLAY, stationOrigin: station.origin, dataHome, env: { ...kde.env, ...mode.env } }),
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      let output = '';
      second.stdout.on('data', (d) => (output += d));
      second.stderr.on('data', (d) => (output += d));
      const timer = setTimeout(() => second.kill('SIGKILL'), 15_000);
      const code = await new Promise((ok) => second.once('exit', (c, signal) => ok(c ?? signal)));
      clearTimeout(timer);
      assert.equal(code, 0, output);
      const w = await shown(MAIN_TITLE);
      assert.equal(w.pid, pid, 'the first player shows its window');
      assert.equal((await kde.windows()).filter((x) => ours(x, MAIN_TITLE)).length, 1, 'one main window');
      assert.equal((await engine(browser)).isPlaying, true, 'it plays on');
    });

    check('the mini player opens from the tray and from the page, and stays above the main window', { timeout: 60_000 }, async (t) => {
      for (const from of ['tray', 'page']) {
        const mini = await openMini(from);
        assert.equal(mini.pid, pid);
        assert.equal(mini.x11, mode.x11);
        assert.deepEqual([mini.client.width, mini.client.height], [340, 120], `opened from the ${from}`);
        assert.deepEqual(mini.frame, mini.client, 'no frame of KWin around the card');
        await gone(MAIN_TITLE);
        assert.ok(mprisGet('org.mpris.MediaPlayer2', 'Identity'), 'the player answers with the mini player open');

        // The main window shown and activated beside it, as from the tray and a click on it.
        kde.chooseTrayEntry(playerTrayItem(pid), /^Show/);
        const main = await shown(MAIN_TITLE);
        await kde.actOn(main.id, { activate: true });
        const [m, card] = await until(
          'both windows settled, the main one active',
          async () => {
            const all = await kde.windows();
            const m = all.find((w) => ours(w, MAIN_TITLE));
            const card = all.find((w) => ours(w, MINI_TITLE));
            return m?.active && card ? [m, card] : null;
          },
          10_000,
        );
        t.diagnostic(
          `from the ${from}: the mini player keepAbove=${card.keepAbove} layer=${card.layer} stacking ${card.stackingOrder} vs the active main window's ${m.stackingOrder} (layer ${m.layer})`,
        );
        // On Xwayland it is kept above every window; a native Wayland client
        // is the main window's transient child, which KWin never stacks under it.
        if (mode.keepsAbove) assert.equal(card.keepAbove, true, 'kept above');
        assert.ok(
          card.stackingOrder > m.stackingOrder,
          `the card (${card.stackingOrder}) above the active main window (${m.stackingOrder})`,
        );
        await closeMini();
      }
    });

    check(
      'ten openings and closings of the mini player later the player still answers and its window is there',
      { timeout: 120_000 },
      async () => {
        for (let i = 0; i < 10; i++) {
          const from = i % 2 ? 'page' : 'tray';
          await openMini(from);
          await closeMini();
        }
        // KWin pings a window it activates and marks it within a second when no answer comes.
        await kde.actOn((await shown(MAIN_TITLE)).id, { activate: true });
        const identity = mprisGet('org.mpris.MediaPlayer2', 'Identity', 5);
        await sleep(1500);
        const w = await shown(MAIN_TITLE);
        assert.equal(identity, "(<'Sunavella FM'>,)", 'an MPRIS property within 5 s');
        assert.equal(w.caption, MAIN_TITLE, 'KWin does not mark it "Not Responding"');
        assert.equal(w.unresponsive, false);
        assert.equal(w.active, true);
        assert.equal(await browser.execute(() => document.visibilityState), 'visible');
        assert.equal((await engine(browser)).isPlaying, true, 'it plays on');
      },
    );

    check('CPU while playing with the main window shown (measured, not judged)', { timeout: 60_000 }, async (t) => {
      const w = await shown(MAIN_TITLE);
      await kde.actOn(w.id, { activate: true });
      assert.equal((await engine(browser)).isPlaying, true, 'playing');
      await sleep(1000);
      const seconds = 20;
      const kwin = sessionProcess('kwin_wayland');
      const xwayland = sessionProcess('Xwayland');
      const [player, compositor, xserver] = await Promise.all([
        cpuShare(() => cpuOfTree(pid), seconds),
        cpuShare(() => cpuOfTree(kwin), seconds), // KWin with its Xwayland
        cpuShare(() => cpuOfTree(xwayland), seconds),
      ]);
      t.diagnostic(
        `CPU over ${seconds} s ${mode.name}: the player's processes ${(player * 100).toFixed(1)} % of a core; KWin with Xwayland ${(compositor * 100).toFixed(1)} %, Xwayland alone ${(xserver * 100).toFixed(1)} %`,
      );
    });
  });
}
