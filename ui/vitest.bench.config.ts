// Page benchmarks under bench/ (not tests: `vitest run` never picks them up).
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import { versionDefine } from './scripts/appVersion';

const repo = fileURLToPath(new URL('..', import.meta.url));

export default defineConfig({
  esbuild: { jsx: 'automatic' },
  define: versionDefine(),
  // Caches stay in the page folder, not at the repository root the benchmarks run from.
  cacheDir: fileURLToPath(new URL('./node_modules/.vite', import.meta.url)),
  server: { fs: { allow: [repo] } },
  test: {
    root: repo,
    environment: 'node',
    include: [],
    benchmark: { include: ['bench/**/*.bench.ts'] },
  },
});
