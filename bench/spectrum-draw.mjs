// What one frame of each spectrum the host draws costs its main thread, drawn
// pixel by pixel against the same bars as cairo paths (one fill a bar), in
// the same run (bench/spectrum_draw.cpp). At 60 frames a second, 1 ms a
// frame is 6 % of a core.
//   node bench/spectrum-draw.mjs      (after make build)
import { execFileSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { report } from './table.mjs';

const ROOT = resolve(import.meta.dirname, '..');
const PROGRAM = process.env.SUNAVELLA_TEST_APP
  ? join(dirname(resolve(process.env.SUNAVELLA_TEST_APP)), 'bench/spectrum-draw')
  : join(ROOT, 'build/bench/spectrum-draw');

const rows = execFileSync(PROGRAM, { encoding: 'utf8' })
  .trim()
  .split('\n')
  .map((line) => {
    const [name, paths, pixels] = line.split('\t');
    return {
      figure: `one frame of ${name}, drawn by pixels`,
      value: Number(pixels),
      unit: 'µs',
      baseline: Number(paths),
      base: 'the same bars as cairo paths',
      target: '(figure only: at most the paths)',
    };
  });
report(rows);
