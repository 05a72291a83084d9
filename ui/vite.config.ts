import { defineConfig } from 'vitest/config';
import { versionDefine } from './scripts/appVersion';

export default defineConfig({
  // JSX goes through esbuild's automatic runtime, so the build needs no React plugin.
  esbuild: { jsx: 'automatic' },
  define: versionDefine(),
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // antd makes one large module script on purpose: the page is served from memory.
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      onwarn(warning, warn) {
        // antd marks its modules "use client"; that means nothing to a plain bundle.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
  },
});
