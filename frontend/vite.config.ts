import { defineConfig } from 'vitest/config';

// The built folder is packed into the executable's asset table, which serves
// every page with a strict content security policy: no inline script (so no
// module-preload polyfill), no data: script or style, and the style element of
// the entry page carries the style nonce placeholder the table's server fills.
export default defineConfig({
  base: '/',
  json: { stringify: true },
  build: {
    outDir: process.env.PYRROX_FRONTEND_OUT ?? 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.{ts,tsx}'],
  },
});
