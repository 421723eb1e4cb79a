/// <reference types="vitest/config" />
// The page is built into one classic script, one style sheet and index.html with fixed names,
// so the build tree can hand the files to the compressor without knowing hashes, and the
// embedded scheme serves them like any other same-origin file.
import { defineConfig, type Plugin } from 'vite';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('.', import.meta.url));

// A classic deferred script: module scripts are fetched in CORS mode, which a private URI
// scheme does not take part in.
function classicScript(): Plugin {
  return {
    name: 'corvane-classic-script',
    apply: 'build',
    enforce: 'post',
    transformIndexHtml(html) {
      return html
        .replace(/<script type="module" crossorigin/g, '<script defer')
        .replace(/ crossorigin(?=[ >])/g, '');
    },
  };
}

export default defineConfig({
  root,
  base: './',
  logLevel: 'warn',
  // Caches stay with the installed packages, out of the source tree.
  cacheDir: `${root}/../node_modules/.vite-frontend`,
  plugins: [classicScript()],
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir: process.env.CORVANE_FRONTEND_OUT ?? `${root}/dist`,
    emptyOutDir: true,
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    rolldownOptions: {
      // The development page with made-up answers has its own entry, so nothing of it can
      // reach the embedded page.
      ...(process.env.VITE_CORVANE_FIXTURES ? { input: `${root}/dev/index.html` } : {}),
      output: {
        format: 'iife',
        entryFileNames: 'app.js',
        assetFileNames: '[name][extname]',
      },
    },
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
});
