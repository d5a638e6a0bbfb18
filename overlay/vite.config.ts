import { defineConfig } from 'vite';

// Served under "/widgets/": every address in the page is relative. CMake passes the output folder.
export default defineConfig({
  base: './',
  build: {
    outDir: process.env.VORTIQ_OVERLAY_OUT ?? 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    target: 'es2020',
  },
});
