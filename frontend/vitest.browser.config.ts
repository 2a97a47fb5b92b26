import { defineConfig } from 'vitest/config';

// Browser tests drive Debian's Chromium against the built dist/ folder.
export default defineConfig({
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60000,
    hookTimeout: 60000,
    fileParallelism: false,
    // Polls wait on a real browser; leave room for slow machines.
    expect: { poll: { timeout: 10000, interval: 50 } },
  },
});
