import { defineConfig, type Plugin } from 'vite';
import preact from '@preact/preset-vite';

// The font packages offer each face as woff2 and then woff; WebKit takes the
// woff2, so the woff fallbacks (half of the embedded UI) are left out of the
// build: their entries go from the font rules before the files are collected.
export function woff2Only(): Plugin {
  return {
    name: 'woff2-only',
    enforce: 'pre',
    transform(code, id) {
      if (!/[\\/]@fontsource[\\/].*\.css$/.test(id)) return null;
      return { code: dropWoff(code), map: null };
    },
  };
}

/** A font rule's sources without its plain woff entries. */
export function dropWoff(css: string): string {
  return css.replace(/,\s*url\([^)]*\.woff\)\s*format\(['"]woff['"]\)/g, '');
}

// The UI lives in ui/; its build is embedded into the host executable.
export default defineConfig({
  root: 'ui',
  base: './',
  publicDir: 'public',
  plugins: [preact(), woff2Only()],
  build: {
    outDir: '../dist/renderer',
    emptyOutDir: true,
    assetsDir: 'assets',
    target: 'es2020',
    modulePreload: { polyfill: false },
  },
  test: {
    root: '.',
    include: ['ui/**/*.test.{ts,tsx}'],
    environment: 'jsdom',
  },
});
