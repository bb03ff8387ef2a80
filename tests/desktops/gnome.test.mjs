// The real player inside a headless GNOME Shell 43 session (Wayland), once on
// Xwayland, as it runs there by default, and once as a native Wayland client:
// what the shell itself shows of it (its windows, their state and stacking,
// the app it names them after, the tray's icon and menu, the message tray,
// the media controls) while a person's pointer and keyboard (the compositor's
// own virtual devices) use the page, the tray and the windows.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { APP, appEnvironment, exitRecordingBinary, inPage, startApp, switchTo, tempDataHome, waitInPage } from '../support/app.mjs';
import { killedAtExit } from '../support/children.mjs';
import { MAIN_TITLE, MINI_TITLE } from '../support/display.mjs';
import { DESKTOP_ID, startGnomeSession } from '../support/gnome-session.mjs';
import { readPng } from '../support/png.mjs';
import { startPulse } from '../support/pulse.mjs';
import { startStation } from '../support/station.mjs';
import { litIn, overlaysGone, placedOver, rates } from '../support/native-spectrum.mjs';
import { until } from '../support/wait.mjs';

const PLAYER_NAME = 'org.mpris.MediaPlayer2.sunavellafm';
const TRAY_ID = 'sunavella-fm'; // the StatusNotifierItem's id
const APP_NAME = 'Sunavella FM';
const SHOW = `Show ${APP_NAME}`;
// The demo music at full volume is far above this (-50 dBFS); a silent sink records nothing.
const HEARD_RMS = 0.003;

// Where the modes differ. A native Wayland client of GTK 3 has no keep-above:
// there the mini player stays above the main window as its transient child.
// It may raise a minimised window only with an activation token, which the
// tray (libayatana-appindicator) does not pass on.
const MODES = [
  { name: 'on Xwayland (the default)', env: {}, client: 'x11', keepsAbove: true, restoresMinimised: true },
  {
    name: 'as a native Wayland client (SUNAVELLA_WAYLAND=1)',
    env: { SUNAVELLA_WAYLAND: '1' },
    client: 'wayland',
    keepsAbove: false,
    restoresMinimised: false,
  },
];

let session, station, pulse;

before(async () => {
  // Tracks change only when a test says so.
  const started = await Promise.allSettled([startGnomeSession(), startStation({ rotateSeconds: 3600 }), startPulse()]);
  [session, station, pulse] = started.map((s) => s.value);
  const failed = started.find((s) => s.status === 'rejected');
  if (failed) throw failed.reason; // `after` stops the others
});

after(async () => {
  for (const stop of [() => session?.stop(), () => station?.stop(), () => pulse?.stop()]) {
    try {
      await stop();
    } catch {}
  }
});

/** The shell's windows of the player, by title. */
async function playerWindows() {
  const all = await session.windows();
  return { main: all.find((w) => w.title === MAIN_TITLE) ?? null, mini: all.find((w) => w.title === MINI_TITLE) ?? null, all };
}

/** Waits until the shell's view of the player's windows satisfies `wanted`; answers it. */
function windowsWhere(what, wanted, timeout = 10_000) {
  return until(
    what,
    async () => {
      const w = await playerWindows();
      return wanted(w) ? w : null;
    },
    timeout,
  );
}

const brief = (w) =>
  w && {
    client: w.client,
    x: w.x,
    y: w.y,
    width: w.width,
    height: w.height,
    above: w.above,
    transientFor: w.transientFor,
    focused: w.focused,
    stacking: w.stacking,
    minimized: w.minimized,
    maximized: w.maximized,
  };

/** Mean red, green, blue and luminance of an area of a decoded PNG. */
function meanColour(png, { x, y, width, height }) {
  let [r, g, b] = [0, 0, 0];
  for (let j = y; j < y + height; j++)
    for (let i = x; i < x + width; i++) {
      const p = png.at(i, j);
      r += p[0];
      g += p[1];
      b += p[2];
    }
  const n = width * height;
  [r, g, b] = [r / n, g / n, b / n];
  return { r, g, b, luminance: 0.2126 * r + 0.7152 * g + 0.0722 * b };
}

for (const mode of MODES) {
  describe(`the player ${mode.name}`, () => {
    let app, browser, recorder, dataHome;

    const appEnv = () => ({ ...session.env, ...pulse.env, ...mode.env, GDK_BACKEND: undefined, SUNAVELLA_SPECTRUM_STATS: '1' });

    /** The page element's centre on the screen: `selector`, the one whose text includes `text` if given. */
    async function centreOf(which, selector, text) {
      await switchTo(browser, which);
      const rect = await browser.execute(
        (selector, text) => {
          const e = [...document.querySelectorAll(selector)].find((e) => !text || e.textContent.includes(text));
          if (!e) return null;
          const r = e.getBoundingClientRect();
          return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
        },
        selector,
        text ?? null,
      );
      assert.ok(rect, `${selector} ${text ?? ''} in the ${which} page`);
      const w = (await playerWindows())[which];
      assert.ok(w, `the ${which} window in the shell`);
      return { x: Math.round(w.x + rect.x), y: Math.round(w.y + rect.y) };
    }

    /** Clicks the element with the compositor's pointer, as a person would. */
    async function clickIn(which, selector, text) {
      const { x, y } = await centreOf(which, selector, text);
      await session.click(x, y);
    }

    const hidden = () => windowsWhere('the main window gone from the screen', (w) => !w.main);
    const shownAndFocused = () => windowsWhere('the main window back and focused', (w) => w.main?.focused && !w.main.minimized);

    async function explained(e) {
      e.message += `\n--- app output (tail):\n${app?.output().split('\n').slice(-25).join('\n')}`;
      try {
        if (await session.hasOwner('org.gnome.Shell')) {
          // The screen at the failure, kept for the one who reads the report.
          const file = await session.screenshot(join(tmpdir(), `sunavella-gnome-failure-${Date.now()}.png`));
          e.message += `\n--- the screen: ${file}\n--- the shell's windows: ${JSON.stringify((await playerWindows()).all.map((w) => ({ title: w.title, ...brief(w) })))}`;
        } else {
          e.message += `\n--- the shell is gone; its output (tail):\n${session.output().split('\n').slice(-40).join('\n')}`;
        }
      } catch (why) {
        e.message += `\n--- no more from the shell: ${why.message}`;
      }
      return e;
    }

    before(async () => {
      dataHome = tempDataHome();
      recorder = exitRecordingBinary(dataHome);
      app = await startApp({
        display: session.env.DISPLAY,
        stationOrigin: station.origin,
        sessionBus: session.busAddress,
        dataHome,
        binary: recorder.binary,
        env: appEnv(),
      });
      browser = app.browser;
      await waitInPage(
        browser,
        () => !!document.querySelector('.player-bar') && !!window.electronAPI && !!window.__sunavella?.radio.getState().nowPlaying,
        {
          message: 'the player bar and the first now-playing record',
        },
      );
      await windowsWhere('the main window on screen', (w) => w.main?.width > 0);
    });

    after(async () => {
      await app?.stop();
      // The next player on this bus is a first instance again, with a tray icon of its own.
      await until(
        'the player gone from the session',
        async () => !(await session.hasOwner(PLAYER_NAME)) && !(await playerWindows()).main && !(await session.tray()).length,
        15_000,
      );
    });

    test(`maps as a ${mode.client} client that the shell names "${APP_NAME}", at its own size, painted, under its own title bar alone`, async () => {
      try {
        const { main } = await playerWindows();
        assert.equal(main.client, mode.client);
        assert.deepEqual(main.app, { id: DESKTOP_ID, name: APP_NAME }, 'the window tracker maps it to the installed desktop file');
        const page = await browser.execute(() => ({ width: innerWidth, height: innerHeight }));
        assert.deepEqual({ width: main.width, height: main.height }, { width: 1280, height: 800 });
        assert.deepEqual(page, { width: 1280, height: 800 }, 'the page fills the window');
        // No frame of the shell's around the client, no shadow margin around the frame.
        assert.deepEqual(
          main.clientRect,
          { x: main.x, y: main.y, width: main.width, height: main.height },
          'the shell draws no title bar or border',
        );
        assert.deepEqual(main.bufferRect, main.clientRect);
        assert.equal(main.decorated, false);

        const file = await session.screenshot(join(session.dir, `main-${mode.client}.png`), main);
        const png = readPng(file);
        assert.deepEqual([png.width, png.height], [main.width, main.height]);
        const colours = new Set();
        for (let i = 0; i < png.rgba.length; i += 4 * 97) colours.add(png.rgba.readUInt32BE(i) >>> 8);
        assert.ok(colours.size > 200, `${colours.size} colours in the window's picture: blank or uniform (${file})`);
        // The page's own title bar on top (dark), its play button where the page has it (the accent).
        const bar = await browser.execute(() => document.querySelector('.title-bar').getBoundingClientRect().toJSON());
        const top = meanColour(png, { x: 200, y: 2, width: 600, height: Math.round(bar.height) - 4 });
        assert.ok(bar.y === 0 && top.luminance < 40, `the page's dark title bar at the top: ${JSON.stringify({ bar, top })} (${file})`);
        const play = await browser.execute(() => document.querySelector('.player-play').getBoundingClientRect().toJSON());
        const accent = meanColour(png, {
          x: Math.round(play.x + play.width * 0.15),
          y: Math.round(play.y + play.height * 0.4),
          width: 4,
          height: Math.round(play.height * 0.2),
        });
        assert.ok(
          accent.r > accent.b + 80 && accent.r > 150,
          `the orange play button at ${JSON.stringify(play)}: ${JSON.stringify(accent)} (${file})`,
        );
      } catch (e) {
        throw await explained(e);
      }
    });

    test("play, clicked in the page, sounds at the sound server; the bus and the shell's media controls list the player", async () => {
      try {
        await clickIn('main', '.player-play');
        await waitInPage(browser, () => window.__sunavella.radio.getState().isPlaying, { message: 'playing', timeout: 20_000 });
        const heard = await until(
          'the music at the null sink',
          async () => {
            const l = await pulse.listen(0.5);
            return l.rms > HEARD_RMS ? l : null;
          },
          20_000,
          0,
        );
        assert.ok(heard.rms > HEARD_RMS);
        const from = pulse.sinkInputs().map((i) => i.properties['application.process.binary']);
        assert.deepEqual([...new Set(from)], ['sunavella-fm'], `the sink's inputs come from ${JSON.stringify(from)}`);

        assert.ok((await session.names()).includes(PLAYER_NAME), `${PLAYER_NAME} on the session bus`);
        const title = await browser.execute(() => window.__sunavella.radio.getState().nowPlaying.title);
        const player = await until('the player in the media controls, playing', async () =>
          (await session.mediaPlayers()).find((p) => p.busName === PLAYER_NAME && p.status === 'Playing' && p.title === title),
        );
        assert.equal(player.title, title);
      } catch (e) {
        throw await explained(e);
      }
    });

    test("a reload of the page while it plays takes the stream over: no new request, the sound goes on, the shell's media controls say Playing", async () => {
      try {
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
        await until('Playing in the media controls', async () =>
          (await session.mediaPlayers()).find((p) => p.busName === PLAYER_NAME && p.status === 'Playing'),
        );
      } catch (e) {
        throw await explained(e);
      }
    });

    /** The shell's picture of the main window, with the host's spectra placed over the page's `count` canvases. */
    async function spectraOnScreen(count, name) {
      await switchTo(browser, 'main');
      const { spectra } = await placedOver(browser, app.output, count);
      await sleep(300);
      const { main } = await playerWindows();
      return { spectra, png: readPng(await session.screenshot(join(session.dir, `spectra-${mode.client}-${name}.png`), main)) };
    }

    test("while it plays, the host's spectra show where the page's canvases are, in the shell's picture, at the display rate; a tab and a dialog take them away and give them back", async (t) => {
      try {
        const { spectra, png } = await spectraOnScreen(3, 'playing');
        const [hero, left, right] = spectra;
        for (const s of spectra) assert.equal(s.drawn, 0, `${s.cls}: the page draws nothing itself`);
        assert.ok(litIn(png, hero.clip) > 300, `the hero spectrum in its box ${JSON.stringify(hero.clip)}`);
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
        for (const [id, n] of perSecond) assert.ok(n >= 55, `${id} drew ${n} pictures in a second inside the shell`);

        await clickIn('main', '.sidebar-item', 'Schedule');
        const onSchedule = await spectraOnScreen(2, 'schedule');
        assert.equal(litIn(onSchedule.png, hero.clip), 0, 'nothing left where the hero was');
        await clickIn('main', '.sidebar-item', 'Now Playing');
        await placedOver(browser, app.output, 3);

        t.after(() => browser.keys('Escape').catch(() => {}));
        await clickIn('main', '.sidebar-item', 'Sleep Timer');
        await waitInPage(browser, () => !!document.querySelector('.sleep-panel'), { message: 'the sleep dialog' });
        await overlaysGone(app.output);
        await session.press('Escape');
        await waitInPage(browser, () => !document.querySelector('.sleep-panel'), { message: 'the dialog closed' });
        const back = await spectraOnScreen(3, 'after-dialog');
        assert.ok(litIn(back.png, back.spectra[0].clip) > 300, 'the hero spectrum back after the dialog');
      } catch (e) {
        throw await explained(e);
      }
    });

    test('the top bar shows the tray icon, its menu Pause, Show, Mini Player, Quit', async () => {
      const icon = await until('the tray icon', async () => (await session.tray()).find((i) => i.id === TRAY_ID && i.menu.length));
      assert.equal(icon.shown, true, 'mapped in the top bar');
      assert.equal(icon.status, 'Active');
      assert.ok(icon.width > 0 && icon.y < 40, `in the top bar: ${JSON.stringify(icon)}`);
      assert.deepEqual(
        icon.menu.map((m) => m.label),
        ['Pause', SHOW, 'Mini Player', 'Quit'],
      );
      assert.ok(icon.menu.every((m) => m.sensitive));
    });

    // Each way of closing hides the window; the tray's Show brings it back.
    const closers = [
      ['the Close button of its title bar', () => clickIn('main', 'button[title="Close"]')],
      ['Ctrl+W', () => session.press('Control_L', 'w')],
    ];
    for (const [how, close] of closers) {
      test(`${how} hides the main window and playing goes on; the tray's Show brings it back, focused`, async () => {
        try {
          await shownAndFocused();
          await close();
          await hidden();
          await waitInPage(browser, () => document.visibilityState === 'hidden', { message: 'the page hidden' });
          assert.equal(await browser.execute(() => window.__sunavella.radio.getState().isPlaying), true);
          await session.chooseTrayItem(TRAY_ID, SHOW);
          const { main } = await shownAndFocused();
          assert.deepEqual([main.width, main.height], [1280, 800]);
        } catch (e) {
          throw await explained(e);
        }
      });
    }

    test("a new track while the window is hidden reaches the shell's message tray, under the app's name", async () => {
      try {
        await clickIn('main', 'button[title="Close"]');
        await hidden();
        const earlier = await browser.execute(() => window.__sunavella.radio.getState().nowPlaying.title);
        await station.control({ next: true });
        await inPage(browser, () => window.__sunavella.radio.getState().fetchNowPlaying());
        const now = await until('the next track in the page', async () => {
          const n = await browser.execute(() => window.__sunavella.radio.getState().nowPlaying);
          return n?.title !== earlier ? n : null;
        });
        const source = await until('the notification in the message tray', async () =>
          (await session.messages()).find((s) => s.notifications.some((n) => n.title === now.title)),
        );
        assert.equal(source.title, APP_NAME);
        assert.equal(source.app, DESKTOP_ID, 'the shell matched the desktop-entry hint to the installed app');
        assert.equal(source.notifications.find((n) => n.title === now.title).body, now.artist);
        await session.chooseTrayItem(TRAY_ID, SHOW);
        await shownAndFocused();
      } catch (e) {
        throw await explained(e);
      }
    });

    test(`the title bar's Minimize minimises the window in the shell${mode.restoresMinimised ? "; the tray's Show restores it, focused" : ''}`, async (t) => {
      try {
        await shownAndFocused();
        await clickIn('main', 'button[title="Minimize"]');
        await windowsWhere('the main window minimised', (w) => w.main?.minimized);
        try {
          await session.chooseTrayItem(TRAY_ID, SHOW);
          if (mode.restoresMinimised) {
            await windowsWhere('the main window restored and focused', (w) => w.main && !w.main.minimized && w.main.focused, 5000).catch(
              async (e) => {
                e.message += `\n--- the shell: ${JSON.stringify(brief((await playerWindows()).main))}; message tray: ${JSON.stringify(await session.messages())}`;
                throw e;
              },
            );
          } else {
            await sleep(2000); // what Show does, it has done by now
            t.diagnostic(
              `after the tray's Show: ${JSON.stringify(brief((await playerWindows()).main))}; message tray: ${JSON.stringify(await session.messages())}`,
            );
          }
        } finally {
          // The next tests start from a window on screen, whatever Show did.
          await session.eval(
            `(() => { const w = global.get_window_actors().map((a) => a.meta_window).find((w) => w.get_title() === ${JSON.stringify(MAIN_TITLE)}); w.unminimize(); imports.ui.main.activateWindow(w); return true; })()`,
          );
          await shownAndFocused();
        }
      } catch (e) {
        throw await explained(e);
      }
    });

    test("the title bar's Maximize maximises the window in the shell, and restores it when pressed again", async () => {
      try {
        await shownAndFocused();
        await clickIn('main', 'button[title="Maximize"]');
        // The shell flags the window maximised at once; the client's new size follows.
        const { main: big } = await windowsWhere(
          'the main window maximised, across the 1920 × 1080 monitor',
          (w) => w.main?.maximized && w.main.width === 1920,
        );
        assert.ok(big.height > 1000 && big.x === 0, `maximised on the 1920 × 1080 monitor: ${JSON.stringify(brief(big))}`);
        await waitInPage(browser, (w, h) => innerWidth === w && innerHeight === h, {
          args: [big.width, big.height],
          message: 'the page filling the maximised window',
        });
        const wide = await spectraOnScreen(3, 'maximised');
        assert.ok(
          litIn(wide.png, wide.spectra[0].clip) > 300,
          `the hero spectrum in its maximised box ${JSON.stringify(wide.spectra[0].clip)}`,
        );
        await clickIn('main', 'button[title="Maximize"]');
        await windowsWhere(
          'the main window back to its 1280 × 800',
          (w) => w.main && !w.main.maximized && w.main.width === 1280 && w.main.height === 800,
        );
      } catch (e) {
        throw await explained(e);
      }
    });

    test('the mini player opens from the tray and from the page, and stays above the main window shown and raised', async (t) => {
      const openers = [
        ['the tray', () => session.chooseTrayItem(TRAY_ID, 'Mini Player')],
        ['the page', () => clickIn('main', '.sidebar-item', 'Mini Player')],
      ];
      try {
        for (const [from, open] of openers) {
          await shownAndFocused();
          await open();
          const { mini } = await windowsWhere(
            `the mini player opened from ${from}, the main window hidden`,
            (w) => w.mini?.width > 0 && !w.main,
          );
          assert.deepEqual([mini.width, mini.height, mini.client], [340, 120, mode.client]);
          assert.deepEqual(mini.app, { id: DESKTOP_ID, name: APP_NAME });

          await session.chooseTrayItem(TRAY_ID, SHOW);
          await shownAndFocused();
          await session.activate(MAIN_TITLE);
          const raised = await windowsWhere('the main window raised and focused beside the mini player', (w) => w.main?.focused && w.mini);
          t.diagnostic(
            `opened from ${from}, the main window raised: main ${JSON.stringify(brief(raised.main))}, mini ${JSON.stringify(brief(raised.mini))}`,
          );
          if (mode.keepsAbove) assert.equal(raised.mini.above, true, 'the shell keeps the mini player above all');
          else assert.equal(raised.mini.transientFor, MAIN_TITLE, "the mini player is the main window's child");
          assert.ok(
            raised.mini.stacking > raised.main.stacking,
            `the mini player stacked above the raised main window: ${JSON.stringify({ main: brief(raised.main), mini: brief(raised.mini) })}`,
          );
          await clickIn('mini', 'button[title="Close"]');
          await windowsWhere('the mini player closed', (w) => !w.mini && w.main);
        }
      } catch (e) {
        throw await explained(e);
      }
    });

    test('after the mini player opened and closed ten times, from the tray and the page in turn, the player answers on the bus and its window is there', async () => {
      try {
        for (let i = 0; i < 10; i++) {
          await shownAndFocused();
          if (i % 2 === 0) await session.chooseTrayItem(TRAY_ID, 'Mini Player');
          else await clickIn('main', '.sidebar-item', 'Mini Player');
          await windowsWhere(`the mini player, time ${i + 1}`, (w) => w.mini?.width > 0 && !w.main);
          await clickIn('mini', 'button[title="Close"]');
          await windowsWhere(`the mini player closed, time ${i + 1}`, (w) => !w.mini && w.main);
        }
        const r = await session.gdbus(
          'call',
          [
            '--dest',
            PLAYER_NAME,
            '--object-path',
            '/org/mpris/MediaPlayer2',
            '--timeout',
            '5',
            '--method',
            'org.freedesktop.DBus.Properties.Get',
            'org.mpris.MediaPlayer2',
            'Identity',
          ],
          5,
        );
        assert.equal(r.ok, true, `MPRIS Get: ${r.stderr}`);
        assert.match(r.stdout, /'Sunavella FM'/);
        const { main } = await shownAndFocused();
        assert.deepEqual([main.width, main.height], [1280, 800]);
      } catch (e) {
        throw await explained(e);
      }
    });

    test('a second start on the same bus exits 0 and brings the hidden main window back', async () => {
      let second;
      try {
        await shownAndFocused();
        const { main: first } = await playerWindows();
        await session.press('Control_L', 'w');
        await hidden();
        second = killedAtExit(
          spawn(APP, [], {
            env: appEnvironment({ display: appEnv().DISPLAY, stationOrigin: station.origin, dataHome, env: appEnv() }),
            stdio: ['ignore', 'pipe', 'pipe'],
            detached: true,
          }),
        );
        let output = '';
        second.stdout.on('data', (d) => (output += d));
        second.stderr.on('data', (d) => (output += d));
        const code = await Promise.race([
          new Promise((ok) => second.once('exit', (c, s) => ok(c ?? s))),
          sleep(15_000).then(() => 'still running after 15 s'),
        ]);
        assert.equal(code, 0, output);
        const { main, all } = await shownAndFocused();
        assert.equal(all.filter((w) => w.title === MAIN_TITLE).length, 1, 'one main window');
        assert.equal(main.pid, first.pid, "the first player's window");
        assert.equal((await session.tray()).filter((i) => i.id === TRAY_ID).length, 1, 'one tray icon');
      } catch (e) {
        throw await explained(e);
      } finally {
        if (second?.exitCode === null)
          try {
            process.kill(-second.pid, 'SIGKILL');
          } catch {}
      }
    });

    test("the tray's Quit ends the player with 0, and its icon and player leave the shell", async () => {
      try {
        await session.chooseTrayItem(TRAY_ID, 'Quit');
        await until('the player to end', () => recorder.exitCode() !== null, 15_000);
        assert.equal(recorder.exitCode(), 0);
        await until('the tray icon gone from the top bar', async () => !(await session.tray()).some((i) => i.id === TRAY_ID), 10_000);
        await until(
          'the player gone from the media controls',
          async () => !(await session.mediaPlayers()).some((p) => p.busName === PLAYER_NAME),
          10_000,
        );
        assert.equal((await playerWindows()).main, null);
      } catch (e) {
        throw await explained(e);
      }
    });
  });
}
