// Runs every benchmark of bench/ one after the other and prints the single
// table of all their rows (also written to build/bench/table.md). Each script
// runs with BENCH_ROWS=1 and prints its rows as JSON lines (see table.mjs);
// everything else it prints goes on to stderr as progress. A script that fails
// does not stop the others: the table holds what was measured and the run
// ends with an error.
//   node bench/collect.mjs [script.mjs ...]   (default: every benchmark)
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { formatTable, parseLine } from './table.mjs';

const ROOT = resolve(import.meta.dirname, '..');
const SCRIPTS = process.argv.slice(2).length
  ? process.argv.slice(2)
  : [
      'run.mjs',
      'frame-cost.mjs',
      'paint.mjs',
      'spectrum-draw.mjs',
      'mini.mjs',
      'first-sound.mjs',
      'stream-forms.mjs',
      'reconnect.mjs',
      'takeover.mjs',
      'soak.mjs',
    ];
const OUT = join(ROOT, 'build/bench/table.md');

function runScript(script) {
  return new Promise((done) => {
    const rows = [];
    const notes = [];
    const child = spawn(process.execPath, [join(ROOT, 'bench', script)], {
      cwd: ROOT,
      env: { ...process.env, BENCH_ROWS: '1' },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    createInterface({ input: child.stdout }).on('line', (line) => {
      const { row, note, other } = parseLine(line);
      if (row) rows.push(row);
      else if (note !== undefined) notes.push(note);
      else process.stderr.write(`[${script}] ${other}\n`);
    });
    child.on('close', (code, signal) => done({ script, rows, notes, ok: code === 0, exit: code ?? signal }));
  });
}

const started = new Date();
const load = loadavg()[0];
const results = [];
for (const script of SCRIPTS) {
  process.stderr.write(`== ${script}\n`);
  const t0 = Date.now();
  const result = await runScript(script);
  process.stderr.write(`== ${script}: ${result.ok ? 'done' : `failed (${result.exit})`} in ${((Date.now() - t0) / 1000).toFixed(0)} s\n`);
  results.push(result);
}

const rows = results.flatMap((r) => r.rows);
const notes = results.flatMap((r) => r.notes);
const failed = results.filter((r) => !r.ok);
const text = [
  `Measured ${started.toISOString().slice(0, 16).replace('T', ' ')} UTC on ${cpus().length} cores ` +
    `(load average ${load.toFixed(2)} at the start; other work on the machine moves the figures).`,
  '',
  formatTable(rows),
  ...(notes.length ? ['', ...notes] : []),
  ...failed.map((r) => `\n${r.script} failed (${r.exit}): its figures are missing.`),
].join('\n');

console.log(text);
mkdirSync(join(ROOT, 'build/bench'), { recursive: true });
writeFileSync(OUT, text + '\n');
process.stderr.write(`written to ${OUT}\n`);
if (failed.length) process.exit(1);
