import { defineConfig } from 'vitest/config';

// Browser tests: Node drives Debian's Chromium through playwright-core. globalSetup builds the
// page and the engine harness and serves them with the generated fixtures on 127.0.0.1.
export default defineConfig({
  test: {
    name: 'web-browser',
    environment: 'node',
    include: ['tests/browser/**/*.test.js'],
    globalSetup: ['tests/browser/global-setup.js'],
    testTimeout: 30000,
    hookTimeout: 60000,
    maxWorkers: 2,
  },
});
