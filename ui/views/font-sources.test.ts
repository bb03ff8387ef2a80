// The build keeps only the woff2 face of every bundled font: the font rules
// of the packages the page imports lose their woff entries and keep the rest.
import { describe, expect, it } from 'vitest';
import main from '../main.tsx?raw';
import { dropWoff } from './font-sources';

const rules = import.meta.glob<string>('../../node_modules/@fontsource/*/*.css', { query: '?raw', import: 'default', eager: true });
const imported = main
  .split('\n')
  .map((line) => /^import '(@fontsource\/[^']+\.css)';/.exec(line)?.[1])
  .filter((path): path is string => !!path);

describe('font rules without woff', () => {
  it('the page imports the font rules of both families', () => {
    expect(imported.some((p) => p.startsWith('@fontsource/dm-sans/'))).toBe(true);
    expect(imported.some((p) => p.startsWith('@fontsource/cormorant-garamond/'))).toBe(true);
  });

  it.each(imported)('%s keeps its woff2 source and loses the woff one', (path) => {
    const css = rules[`../../node_modules/${path}`];
    expect(css).toMatch(/\.woff\)/); // the package does offer the fallback
    const kept = dropWoff(css);
    expect(kept).not.toMatch(/\.woff\)|format\(['"]woff['"]\)/);
    const faces = css.match(/@font-face/g)!.length;
    expect(kept.match(/url\([^)]*\.woff2\) format\('woff2'\)/g)).toHaveLength(faces);
  });

  it('leaves other rules alone', () => {
    const css = "@font-face { src: url(a.woff2) format('woff2'); } .x { background: url(b.png); }";
    expect(dropWoff(css)).toBe(css);
  });
});
