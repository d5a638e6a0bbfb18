// Two pages: the main window's shell and the secondary window's Actions page. The output goes where the
// program's build asks (VORTIQ_FRONTEND_OUT) and is compiled into the program from there.
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { resolve } from 'node:path';

export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: process.env.VORTIQ_FRONTEND_OUT ?? 'dist',
    emptyOutDir: true,
    // The pages run in the program's own web views: no polyfills, no source maps, no size report.
    target: 'es2022',
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, 'index.html'),
        secondary: resolve(import.meta.dirname, 'secondary.html'),
      },
    },
  },
});
