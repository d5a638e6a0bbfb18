import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { TEST_LIMIT_MS } from './src/test/bounds.ts';

export default defineConfig({
  plugins: [react()],
  test: {
    environment: 'jsdom',
    setupFiles: ['src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    testTimeout: TEST_LIMIT_MS,
    // Worker threads start faster than child processes (a tenth or so off the suite's time); every file
    // still runs in a fresh environment of its own.
    pool: 'threads',
  },
});
