// The sources the page keeps of its bundled fonts. The font packages offer
// each face as woff2 and then woff; WebKit takes the woff2, so the build drops
// the woff entries from the font rules (vite.config.ts) and the woff files,
// half of the embedded UI, are never collected.

/** A style sheet's font rules without their plain woff sources. */
export function dropWoff(css: string): string {
  return css.replace(/,\s*url\([^)]*\.woff\)\s*format\(['"]woff['"]\)/g, '');
}
