import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { type Plugin, runnerImport } from 'vite';
import { defineConfig } from 'vitest/config';
import { versionDefine } from './scripts/appVersion';

/**
 * The component library's styles as one static sheet, made once per build (see src/shell/antdStaticStyle.tsx),
 * linked ahead of the page's own styles as the library's run-time styles were placed.
 */
function antdStaticStyle(): Plugin {
  const src = fileURLToPath(new URL('./src', import.meta.url));
  // The page's own sources: which components it imports decides what the sheet holds.
  const sources = () =>
    readdirSync(src, { recursive: true, encoding: 'utf8' })
      .filter((file) => /\.tsx?$/.test(file) && !/\.test\.tsx?$/.test(file))
      .map((file) => readFileSync(join(src, file), 'utf8'));
  let sheet: Promise<{ css: string; fileName: string }> | undefined;
  const generate = () =>
    (sheet ??= runnerImport<{ antdStaticStyle: (sources: string[]) => string }>(
      join(src, 'shell/antdStaticStyle.tsx'),
      { configFile: false, esbuild: { jsx: 'automatic' }, logLevel: 'error' },
    ).then(({ module }) => {
      const css = module.antdStaticStyle(sources());
      const hash = createHash('sha256').update(css).digest('hex').slice(0, 8);
      return { css, fileName: `assets/antd-${hash}.css` };
    }));
  let base = '/';
  let building = false;
  return {
    name: 'vantrel-antd-static-style',
    configResolved(config) {
      base = config.base;
      building = config.command === 'build';
    },
    async transformIndexHtml() {
      const { css, fileName } = await generate();
      return building
        ? [{ tag: 'link', attrs: { rel: 'stylesheet', href: `${base}${fileName}` }, injectTo: 'head-prepend' }]
        : [{ tag: 'style', children: css, injectTo: 'head-prepend' }];
    },
    async generateBundle() {
      const { css, fileName } = await generate();
      this.emitFile({ type: 'asset', fileName, source: css });
    },
  };
}

export default defineConfig({
  // JSX goes through esbuild's automatic runtime, so the build needs no React plugin.
  esbuild: { jsx: 'automatic' },
  define: versionDefine(),
  plugins: [antdStaticStyle()],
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
