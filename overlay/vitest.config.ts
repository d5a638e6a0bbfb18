import { defineConfig } from 'vitest/config';

// The renderers' tests: each widget type drawn into a document of jsdom.
export default defineConfig({
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    pool: 'threads',
  },
});
