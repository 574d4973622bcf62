import { defineConfig } from 'vitest/config';

// The built folder is packed into the executable's asset table, which serves
// every page with a strict content security policy: no inline script (so no
// module-preload polyfill), no data: script or style, and the style element of
// the entry page carries the style nonce placeholder the table's server fills.
// The account service's address, which browser preview calls directly: the
// build setting PYRROX_API_BASE_URL, handed over by CMake (its default here).
const apiBaseUrl = process.env.PYRROX_API_BASE_URL || 'https://api.pyrrox.example/';
// The search site the header's button opens: the first of the build's public
// site origins (PYRROX_PUBLIC_SITE_ORIGINS), handed over by CMake likewise.
const searchSiteUrl = process.env.PYRROX_SEARCH_SITE_URL || 'https://search.example';
// The eight host labels of the validation test cases, in table order: the
// build setting PYRROX_VALIDATION_TARGET_LABELS (comma-separated), handed over
// by CMake likewise (its default here).
const validationTargetLabels = (
  process.env.PYRROX_VALIDATION_TARGET_LABELS ||
  'regional-search.example,regional-portal.example,regional-video.example,regional-shop.example,search.example,video.example,video-media.example,code-host.example'
).split(',');

export default defineConfig({
  base: '/',
  define: {
    __PYRROX_API_BASE_URL__: JSON.stringify(apiBaseUrl),
    __PYRROX_SEARCH_SITE_URL__: JSON.stringify(searchSiteUrl),
    __PYRROX_VALIDATION_TARGET_LABELS__: JSON.stringify(validationTargetLabels),
  },
  json: { stringify: true },
  build: {
    outDir: process.env.PYRROX_FRONTEND_OUT ?? 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    // The document window's page ships beside the main page; its one inline
    // script is hashed into the page's policy by the asset packer.
    rollupOptions: { input: { index: 'index.html', 'document-viewer': 'document-viewer.html' } },
  },
  test: {
    // Worker threads rather than child processes: on two processors the
    // forked workers spent more time in the system than in the tests.
    pool: 'threads',
    environment: 'happy-dom',
    include: ['tests/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/support/noNetwork.ts'],
  },
});
