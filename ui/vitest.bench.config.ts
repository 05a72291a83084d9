// Page benchmarks under bench/ (not tests: `vitest run` never picks them up).
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

const repo = fileURLToPath(new URL('..', import.meta.url));

export default defineConfig({
  esbuild: { jsx: 'automatic' },
  // The bench files sit outside the page folder; their imports still resolve from it.
  resolve: { alias: { vitest: fileURLToPath(new URL('./node_modules/vitest/dist/index.js', import.meta.url)) } },
  server: { fs: { allow: [repo] } },
  test: {
    root: repo,
    environment: 'node',
    include: [],
    benchmark: { include: ['bench/**/*.bench.ts'] },
  },
});
