import { defineConfig, type Plugin } from 'vite';
import preact from '@preact/preset-vite';
import { dropWoff } from './ui/views/font-sources';

// Only the woff2 faces of the bundled fonts (see ui/views/font-sources.ts).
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
    // The font rules are read as text by font-sources.test.ts.
    css: { include: [/@fontsource\/.*\.css/] },
  },
});
