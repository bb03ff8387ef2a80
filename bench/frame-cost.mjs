// Per-frame scripting cost of the Now Playing view while playing, in Chromium
// against the demo station: the three spectrum canvases, one analyser read and
// one spectrum relay per frame (to a stand-in host). The baseline is an empty
// animation-frame loop measured the same way in the same browser. Also samples
// the JavaScript heap allocations over the same frames: those made under the
// spectrum drawing, the page's whole, and the functions that allocate most.
// Reports its rows through table.mjs (figure, value, baseline, ratio, target).
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser } from '../tests/support/browser.mjs';
import { REPO, startStation } from '../tests/support/station.mjs';
import { report } from './table.mjs';

const WINDOW_MS = Number(process.env.BENCH_WINDOW_MS ?? 10000);

// A stand-in desktop host that answers every message at once (the platform
// with "linux", everything else with null), so the UI installs its bridge and,
// once a mini player asks for the state, relays the spectrum every frame as it
// does in the app with the mini player open. It counts the relays.
const STAND_IN_HOST = `window.__relays = 0;
window.__sunavellaPost = (text) => {
  if (text.includes('"cmd":"relay_freq_data"')) window.__relays++;
  return Promise.resolve(text.includes('"cmd":"get_platform"') ? '"linux"' : 'null');
};`;

// Counts animation frames from inside the page, beside the page's own loops.
const FRAME_COUNTER = `(() => {
  window.__frames = 0;
  const tick = () => { window.__frames++; requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
})()`;

async function scriptCostPerFrame(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metric = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const script = metrics.find((m) => m.name === 'ScriptDuration').value;
    const [frames, relays] = await page.evaluate(() => [window.__frames, window.__relays ?? 0]);
    return { script, frames, relays };
  };
  const a = await metric();
  await sleep(WINDOW_MS);
  const b = await metric();
  const frames = b.frames - a.frames;
  return {
    msPerFrame: ((b.script - a.script) * 1000) / frames,
    fps: frames / (WINDOW_MS / 1000),
    relaysPerFrame: (b.relays - a.relays) / frames,
    cdp,
    frames,
  };
}

// The spectrum drawing's entry points (the build keeps function names).
const SPECTRUM_DRAWING = /^draw(SpectrumFrame|MiniFrame)$/;

async function allocationsPerFrame(page, cdp) {
  await cdp.send('HeapProfiler.enable');
  await cdp.send('HeapProfiler.startSampling', {
    samplingInterval: 512,
    includeObjectsCollectedByMajorGC: true,
    includeObjectsCollectedByMinorGC: true,
  });
  const f0 = await page.evaluate(() => window.__frames);
  await sleep(WINDOW_MS / 2);
  const f1 = await page.evaluate(() => window.__frames);
  const { profile } = await cdp.send('HeapProfiler.stopSampling');
  const byFunction = new Map();
  let drawing = 0;
  const walk = (node, underDrawing) => {
    const { functionName, url, lineNumber } = node.callFrame;
    const name = `${functionName || '(anonymous)'} ${url.split('/').pop()}:${lineNumber + 1}`;
    byFunction.set(name, (byFunction.get(name) ?? 0) + node.selfSize);
    const inside = underDrawing || SPECTRUM_DRAWING.test(functionName);
    if (inside) drawing += node.selfSize;
    node.children.forEach((child) => walk(child, inside));
  };
  walk(profile.head, false);
  const frames = f1 - f0;
  const total = [...byFunction.values()].reduce((s, v) => s + v, 0);
  const top = [...byFunction.entries()].sort((x, y) => y[1] - x[1]).slice(0, 6);
  return { bytesPerFrame: total / frames, drawingPerFrame: drawing / frames, top: top.map(([n, v]) => [n, v / frames]) };
}

// An unminified build of the UI, so the allocation report names functions.
const UI = join(REPO, 'build/bench-ui');
const build = spawnSync('npx', ['vite', 'build', '--minify', 'false', '--outDir', UI, '--emptyOutDir', '--logLevel', 'error'], {
  cwd: REPO,
  stdio: 'inherit',
});
if (build.status !== 0) throw new Error('the UI build for the benchmark failed');
const station = await startStation({ ui: UI });
const session = await launchBrowser();
const rows = [];
const notes = [];
try {
  // Baseline: an empty animation-frame loop.
  let page = await session.openPage();
  await page.goto(`${station.origin}/covers/1.svg`);
  await page.evaluate(FRAME_COUNTER);
  const empty = await scriptCostPerFrame(page);

  // The player on its home view, playing.
  page = await session.openPage();
  await page.addInitScript(STAND_IN_HOST);
  await page.goto(station.origin + '/');
  await page.waitForSelector('.player-play');
  await page.click('.player-play');
  await page.waitForFunction(() => window.__sunavella?.radio.getState().isPlaying === true, null, { timeout: 20000 });
  // A mini player asks for the state: the spectrum is relayed from now on.
  await page.evaluate(() => window.__sunavellaDispatch('radio-request-state', null));
  await page.evaluate(FRAME_COUNTER);
  await sleep(1000);
  const player = await scriptCostPerFrame(page);
  const alloc = await allocationsPerFrame(page, player.cdp);

  rows.push(
    {
      figure: `scripting per frame, Now Playing view playing (${player.fps.toFixed(0)} fps), against an empty frame loop`,
      value: player.msPerFrame,
      baseline: empty.msPerFrame,
      unit: 'ms',
      ratio: (player.msPerFrame / empty.msPerFrame).toFixed(1),
      target: 'under 2 ms per frame',
    },
    {
      figure: 'JavaScript heap allocated per frame by the spectrum drawing (sampled)',
      value: `${alloc.drawingPerFrame.toFixed(0)} B`,
      baseline: '—',
      ratio: '—',
      target: 'gradients only',
    },
    {
      figure: `JavaScript heap allocated per frame by the whole page, its ${player.relaysPerFrame.toFixed(2)} spectrum relays per frame included (sampled)`,
      value: `${alloc.bytesPerFrame.toFixed(0)} B`,
      baseline: '—',
      ratio: '—',
      target: '—',
    },
  );
  if (player.relaysPerFrame < 0.9) throw new Error(`the page relayed the spectrum on ${player.relaysPerFrame} of its frames`);
  notes.push(
    'largest allocators per frame (sampled, Now Playing view in Chromium):',
    ...alloc.top.map(([name, bytes]) => `    ${bytes.toFixed(0).padStart(7)} B  ${name}`),
  );
} finally {
  await session.close();
  await station.stop();
}

report(rows, notes);
