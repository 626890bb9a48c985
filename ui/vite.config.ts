import { defineConfig } from 'vite';

// The build output is compiled into the program; the window serves it from its own
// scheme, so every URL stays relative to the entry page.
export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: process.env.TW_UI_OUT_DIR ?? 'dist',
    emptyOutDir: true,
    // Inline data URLs would need a wider policy; keep every asset a file.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
  },
});
