// The Debian package: its control data, its files, the launcher entry and the
// AppStream description as the desktop's own validators see them, and the
// program unpacked into a fresh directory tree, started under Xvfb against the
// demo station. tools/test-package.sh builds the package first and passes its
// path in SUNAVELLA_DEB.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, relative } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { REPO, STATION_CONFIG, NOW_PLAYING_PATH, startStation } from '../support/station.mjs';
import { startDisplay } from '../support/display.mjs';

const ID = STATION_CONFIG.identifier;
const EXECUTABLE = 'sunavella-fm';

function run(command, args, options = {}) {
  const r = spawnSync(command, args, { encoding: 'utf8', ...options });
  if (r.error) throw r.error;
  return r;
}
function ok(command, args, options) {
  const r = run(command, args, options);
  assert.equal(r.status, 0, `${command} ${args.join(' ')} failed:\n${r.stdout}${r.stderr}`);
  return r.stdout;
}

const arch = ok('dpkg', ['--print-architecture']).trim();
const DEB = process.env.SUNAVELLA_DEB || join(REPO, 'build', `${STATION_CONFIG.packageName}_${STATION_CONFIG.version}_${arch}.deb`);

// Every regular file below `root`, as paths relative to it.
function filesBelow(root) {
  const out = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else out.push(relative(root, path));
    }
  };
  walk(root);
  return out.sort();
}

// A desktop entry's keys of its main group.
function desktopKeys(text) {
  const keys = {};
  let group = null;
  for (const line of text.split('\n')) {
    const header = /^\[(.+)\]$/.exec(line);
    if (header) group = header[1];
    else if (group === 'Desktop Entry' && /^[A-Za-z0-9-]+=/.test(line)) {
      const at = line.indexOf('=');
      keys[line.slice(0, at)] = line.slice(at + 1);
    }
  }
  return keys;
}

// Width and height from a PNG's header chunk.
function pngSize(path) {
  const bytes = readFileSync(path);
  assert.equal(bytes.toString('latin1', 1, 4), 'PNG', `${path} is not a PNG`);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

// What the package installs below /usr.
const EXPECTED_FILES = [
  `bin/${EXECUTABLE}`,
  `share/applications/${ID}.desktop`,
  `share/icons/hicolor/128x128/apps/${ID}.png`,
  `share/icons/hicolor/256x256/apps/${ID}.png`,
  `share/icons/hicolor/32x32/apps/${ID}.png`,
  `share/icons/hicolor/scalable/apps/${ID}.svg`,
  `share/metainfo/${ID}.metainfo.xml`,
].sort();

let root, usr;
before(() => {
  assert.ok(statSync(DEB).isFile(), `no package at ${DEB}`);
  root = mkdtempSync(join(tmpdir(), 'sunavella-package-'));
  ok('dpkg', ['-x', DEB, root]);
  usr = join(root, 'usr');
});
after(() => {
  if (root) rmSync(root, { recursive: true, force: true });
});

describe('control data', () => {
  const field = (name) => ok('dpkg-deb', ['-f', DEB, name]).trim();
  const depends = () =>
    field('Depends')
      .split(',')
      .map((d) => d.trim().split(/[\s(]/)[0]);

  test('names the package from station.json', () => {
    assert.equal(field('Package'), STATION_CONFIG.packageName);
    assert.equal(field('Version'), STATION_CONFIG.version);
    assert.equal(field('Architecture'), arch);
    assert.equal(field('Homepage'), STATION_CONFIG.website);
    assert.equal(field('Description').split('\n')[0], STATION_CONFIG.description);
  });

  test('depends on what the player loads at run time', () => {
    const declared = depends();
    for (const p of ['gstreamer1.0-plugins-base', 'gstreamer1.0-plugins-good', 'librsvg2-common', 'xdg-utils']) {
      assert.ok(declared.includes(p), `${p} missing from Depends: ${declared.join(', ')}`);
    }
  });

  test('depends on the package of every library the executable links', () => {
    const declared = depends();
    const linked = ok('ldd', [join(usr, 'bin', EXECUTABLE)]);
    const needed = ok('objdump', ['-p', join(usr, 'bin', EXECUTABLE)])
      .split('\n')
      .map((l) => /^\s*NEEDED\s+(\S+)/.exec(l)?.[1])
      .filter(Boolean);
    assert.ok(needed.includes('libwebkit2gtk-4.1.so.0'), `unexpected link list: ${needed}`);
    for (const library of needed) {
      const resolved = new RegExp(`^\\s*${library.replace(/[.+]/g, '\\$&')} => (\\S+)`, 'm').exec(linked)?.[1];
      assert.ok(resolved, `${library} does not resolve:\n${linked}`);
      // The multiarch directory and the file name, whatever the /usr merge made of the path.
      const owner = ok('dpkg', ['-S', `*/${basename(dirname(resolved))}/${library}`]).split(':')[0];
      assert.ok(declared.includes(owner), `${library} comes from ${owner}, not in Depends: ${declared.join(', ')}`);
    }
  });
});

describe('files', () => {
  test('the package holds exactly the player, its launcher entry, icons and description', () => {
    assert.deepEqual(filesBelow(usr), EXPECTED_FILES);
    assert.deepEqual(readdirSync(root), ['usr']);
    assert.ok(statSync(join(usr, 'bin', EXECUTABLE)).mode & 0o111, 'the executable is not executable');
  });

  test('each hicolor size directory holds an icon of that size', () => {
    for (const size of [32, 128, 256]) {
      assert.deepEqual(pngSize(join(usr, `share/icons/hicolor/${size}x${size}/apps/${ID}.png`)), [size, size]);
    }
    assert.equal(
      readFileSync(join(usr, `share/icons/hicolor/scalable/apps/${ID}.svg`), 'utf8'),
      readFileSync(join(REPO, 'icons/icon.svg'), 'utf8'),
    );
  });

  test('make install lays out the same files', () => {
    const prefix = mkdtempSync(join(tmpdir(), 'sunavella-install-'));
    try {
      ok('cmake', ['--install', join(REPO, 'build'), '--prefix', prefix]);
      assert.deepEqual(filesBelow(prefix), EXPECTED_FILES);
      for (const file of EXPECTED_FILES.filter((f) => !f.startsWith('bin/'))) {
        assert.deepEqual(readFileSync(join(prefix, file)), readFileSync(join(usr, file)), file);
      }
    } finally {
      rmSync(prefix, { recursive: true, force: true });
    }
  });
});

describe('launcher entry', () => {
  const path = () => join(usr, `share/applications/${ID}.desktop`);

  test('passes desktop-file-validate without a remark', () => {
    const r = run('desktop-file-validate', [path()]);
    assert.equal(r.status, 0, r.stdout + r.stderr);
    assert.equal((r.stdout + r.stderr).trim(), '');
  });

  test('starts the packaged executable and names the packaged icon', () => {
    const keys = desktopKeys(readFileSync(path(), 'utf8'));
    assert.equal(keys.Type, 'Application');
    assert.equal(keys.Name, STATION_CONFIG.productName);
    // Exec is looked up on PATH: /usr/bin holds it once the package is installed.
    assert.equal(keys.Exec.split(' ')[0], EXECUTABLE);
    assert.ok(statSync(join(usr, 'bin', keys.Exec.split(' ')[0])).isFile());
    assert.equal(keys.Icon, ID);
    assert.deepEqual(keys.Categories.split(';').filter(Boolean), ['Audio', 'AudioVideo', 'Player']);
    assert.ok(keys.Keywords.split(';').includes('radio'), keys.Keywords);
  });
});

describe('AppStream description', () => {
  const path = () => join(usr, `share/metainfo/${ID}.metainfo.xml`);

  test('passes appstreamcli validate', () => {
    const r = run('appstreamcli', ['validate', '--no-net', '--pedantic', path()]);
    assert.equal(r.status, 0, r.stdout + r.stderr);
  });

  test('describes this application: its id, launcher entry, executable and version', () => {
    const xml = readFileSync(path(), 'utf8');
    const one = (pattern) => pattern.exec(xml)?.[1];
    assert.equal(one(/<id>([^<]*)<\/id>/), ID);
    assert.equal(one(/<name>([^<]*)<\/name>/), STATION_CONFIG.productName);
    assert.equal(one(/<launchable type="desktop-id">([^<]*)</), `${ID}.desktop`);
    assert.ok(statSync(join(usr, 'share/applications', one(/<launchable type="desktop-id">([^<]*)</))).isFile());
    assert.equal(one(/<binary>([^<]*)<\/binary>/), EXECUTABLE);
    assert.equal(one(/<url type="homepage">([^<]*)</), STATION_CONFIG.website);
    assert.equal(one(/<release version="([^"]*)"/), STATION_CONFIG.version);
  });
});

describe('the unpacked program', () => {
  let display, station, app, dataHome;
  const xtool = (command, args) => run(command, args, { env: { ...process.env, DISPLAY: display.display } });

  before(async () => {
    display = await startDisplay();
    station = await startStation();
    dataHome = mkdtempSync(join(tmpdir(), 'sunavella-package-home-'));
    app = spawn('dbus-run-session', ['--', join(usr, 'bin', EXECUTABLE)], {
      cwd: dataHome,
      env: {
        PATH: process.env.PATH,
        // A desktop session's UTF-8 locale: without one GTK leaves WM_NAME unset
        // (the title holds an em dash), and window searches by name find nothing.
        LANG: 'C.UTF-8',
        DISPLAY: display.display,
        HOME: dataHome,
        XDG_DATA_HOME: join(dataHome, 'data'),
        XDG_CACHE_HOME: join(dataHome, 'cache'),
        XDG_CONFIG_HOME: join(dataHome, 'config'),
        SUNAVELLA_STATION_ORIGIN: station.origin,
        NO_AT_BRIDGE: '1',
      },
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true, // its own process group: the bus and the player end together
    });
    app.output = '';
    app.stdout.on('data', (d) => (app.output += d));
    app.stderr.on('data', (d) => (app.output += d));
  });

  after(async () => {
    if (app && app.exitCode === null) {
      const exited = new Promise((resolve) => app.once('exit', resolve));
      process.kill(-app.pid, 'SIGTERM');
      await Promise.race([exited, sleep(5000)]);
      try {
        process.kill(-app.pid, 'SIGKILL');
      } catch {}
    }
    await station?.stop();
    await display?.stop();
    if (dataHome) rmSync(dataHome, { recursive: true, force: true });
  });

  async function until(what, probe, timeout = 30000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await probe();
      if (value) return value;
      if (app.exitCode !== null) assert.fail(`the player exited (${app.exitCode}) before ${what}:\n${app.output}`);
      if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}:\n${app.output}`);
      await sleep(200);
    }
  }

  test('shows its main window, named for the launcher entry', async () => {
    const id = await until('the main window', () => {
      // The main window's title; other windows of GTK's carry the bare application name.
      const r = xtool('xdotool', ['search', '--name', `^${STATION_CONFIG.productName} \u2014 `]);
      const found = r.status === 0 && r.stdout.trim().split('\n')[0];
      return found && /Map State: IsViewable/.test(xtool('xwininfo', ['-id', found]).stdout) && found;
    });
    // Docks match the window to the launcher entry through StartupWMClass.
    const entry = desktopKeys(readFileSync(join(usr, `share/applications/${ID}.desktop`), 'utf8'));
    const wmClass = /WM_CLASS\(STRING\) = (.*)/.exec(xtool('xprop', ['-id', id, 'WM_CLASS']).stdout)?.[1];
    assert.ok(wmClass?.split(', ').includes(`"${entry.StartupWMClass}"`), `WM_CLASS ${wmClass}`);
  });

  test('runs its embedded UI, which polls the station', async () => {
    const polls = await until('a now-playing request', async () => (await station.stats()).requests[NOW_PLAYING_PATH]);
    assert.ok(polls >= 1);
  });
});
