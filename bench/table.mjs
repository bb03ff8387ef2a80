// The rows of the benchmark table, shared by every script of bench/.
//
// A row is { figure, value, baseline, unit, target, ratio?, base? }: value and
// baseline are numbers (printed with the unit) or ready-made texts; ratio
// defaults to value / baseline; base names the baseline when it is not
// obvious from the figure.
//
// Run alone, a script prints its own table. Under bench/collect.mjs
// (BENCH_ROWS=1) it prints each row, and each note, as one JSON line instead,
// and the collector prints the single table of every script.

const ROW = 'bench-row ';
const NOTE = 'bench-note ';

const number = (x) =>
  Number.isInteger(x) ? String(x) : Math.abs(x) >= 100 ? x.toFixed(0) : Math.abs(x) >= 1 ? x.toFixed(1) : x.toFixed(3);

function cell(x, unit) {
  if (typeof x === 'number') return Number.isFinite(x) ? `${number(x)} ${unit ?? ''}`.trim() : '—';
  return x ?? '—';
}

function ratioOf(row) {
  if (row.ratio !== undefined) return typeof row.ratio === 'number' ? (Number.isFinite(row.ratio) ? row.ratio.toFixed(2) : '—') : row.ratio;
  if (typeof row.value !== 'number' || typeof row.baseline !== 'number' || row.baseline === 0) return '—';
  return (row.value / row.baseline).toFixed(2);
}

/** The rows as one Markdown table. */
export function formatTable(rows) {
  return [
    '| figure | player | baseline | ratio | target |',
    '|---|---|---|---|---|',
    ...rows.map((r) => {
      const base = cell(r.baseline, r.unit) + (r.base ? ` (${r.base})` : '');
      return `| ${r.figure} | ${cell(r.value, r.unit)} | ${base} | ${ratioOf(r)} | ${r.target ?? '(figure only)'} |`;
    }),
  ].join('\n');
}

/** Reports a script's rows (and free-text notes printed under the table). */
export function report(rows, notes = []) {
  if (process.env.BENCH_ROWS === '1') {
    for (const r of rows) console.log(ROW + JSON.stringify(r));
    for (const n of notes) console.log(NOTE + JSON.stringify(n));
    return;
  }
  console.log(formatTable(rows));
  if (notes.length) console.log('\n' + notes.join('\n'));
}

/** Sorts one line of a script's output: a row, a note, or anything else. */
export function parseLine(line) {
  if (line.startsWith(ROW)) return { row: JSON.parse(line.slice(ROW.length)) };
  if (line.startsWith(NOTE)) return { note: JSON.parse(line.slice(NOTE.length)) };
  return { other: line };
}
