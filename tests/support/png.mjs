// A picture file's pixels, through ImageMagick (as the paint tests read theirs).
import { execFileSync } from 'node:child_process';

/** Decodes an image file into { width, height, rgba (8-bit RGBA rows), at(x, y) → [r, g, b, a] }. */
export function readPng(file) {
  const [width, height] = execFileSync('identify', ['-format', '%w %h', `${file}[0]`], { encoding: 'utf8' })
    .trim()
    .split(' ')
    .map(Number);
  const rgba = execFileSync('convert', [`${file}[0]`, '-depth', '8', 'rgba:-'], { maxBuffer: 1 << 28 });
  if (rgba.length !== width * height * 4) throw new Error(`${file}: ${rgba.length} bytes for ${width} x ${height} pixels`);
  return { width, height, rgba, at: (x, y) => [...rgba.subarray((y * width + x) * 4, (y * width + x) * 4 + 4)] };
}
