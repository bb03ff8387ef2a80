import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';

// The UI lives in ui/; its build is embedded into the host executable.
export default defineConfig({
  root: 'ui',
  base: './',
  publicDir: 'public',
  plugins: [preact()],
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
