import { defineConfig } from 'vite';

// The build time shown in the settings screen. SOURCE_DATE_EPOCH (seconds)
// makes a build reproducible when set.
function buildTimestamp(): string {
  const epoch = process.env.SOURCE_DATE_EPOCH;
  const ms = epoch && /^\d+$/.test(epoch) ? Number(epoch) * 1000 : Date.now();
  return new Date(ms).toISOString();
}

// Billing-portal and tag-picture hosts are build settings; the defaults sit
// under the reserved domain example.invalid so an unconfigured build reaches
// nothing real.
function originSetting(name: string, fallback: string): string {
  const value = (process.env[name] ?? fallback).replace(/\/+$/, '');
  if (!/^https?:\/\/[^\s/?#]+(\/[^\s?#]*)?$/.test(value)) {
    throw new Error(`${name} must be an http(s) URL without query or fragment`);
  }
  return value;
}

export default defineConfig({
  // Relative references only: the files are served from an embedded table
  // under whatever origin the window shell gives them.
  base: './',
  esbuild: {
    jsx: 'automatic',
    jsxImportSource: 'preact',
  },
  define: {
    __TARV_BUILD_TIME__: JSON.stringify(buildTimestamp()),
    __TARV_PORTAL_BASE_URL__: JSON.stringify(originSetting('TARV_PORTAL_BASE_URL', 'https://portal.example.invalid')),
    __TARV_TAG_PICTURE_BASE_URL__: JSON.stringify(
      originSetting('TARV_TAG_PICTURE_BASE_URL', 'https://tag.example.invalid'),
    ),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    rollupOptions: {
      // The flag loader is its own entry until a screen imports it, so the
      // flag modules are always part of the output.
      input: { index: 'index.html', flags: 'src/flags/flagLoader.ts' },
      preserveEntrySignatures: 'exports-only',
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
});
