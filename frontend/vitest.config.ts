import { defineConfig } from 'vitest/config';

export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  define: {
    __TARV_BUILD_TIME__: JSON.stringify('1970-01-01T00:00:00.000Z'),
    __TARV_PORTAL_BASE_URL__: JSON.stringify('https://portal.example.invalid'),
    __TARV_TAG_PICTURE_BASE_URL__: JSON.stringify('https://tag.example.invalid'),
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
});
