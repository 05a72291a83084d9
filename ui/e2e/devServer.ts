// The page from the Vite dev server, without the desktop shell: a plain browser.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build, createServer, preview } from 'vite';

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');

export async function serveDevPage(): Promise<{ url: string; close: () => Promise<void> }> {
  const server = await createServer({
    root: uiDir,
    configFile: resolve(uiDir, 'vite.config.ts'),
    logLevel: 'error',
    // Any free port: tests run side by side.
    server: { host: '127.0.0.1', port: 0, strictPort: false },
  });
  await server.listen();
  const url = server.resolvedUrls?.local[0];
  if (!url) {
    await server.close();
    throw new Error('the Vite dev server reported no address');
  }
  return { url, close: () => server.close() };
}

/**
 * The page built as the app ships it (React's production build, whose effects run once, not twice
 * as in development), served by Vite's preview. A build takes a while: one per test file at most.
 */
export async function serveBuiltPage(): Promise<{ url: string; close: () => Promise<void> }> {
  const outDir = mkdtempSync(join(tmpdir(), 'vantrel-built-page-'));
  const configFile = resolve(uiDir, 'vite.config.ts');
  const runnerEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    await build({ root: uiDir, configFile, mode: 'production', logLevel: 'error', build: { outDir, emptyOutDir: true } });
  } catch (err) {
    rmSync(outDir, { recursive: true, force: true });
    throw err;
  } finally {
    process.env.NODE_ENV = runnerEnv;
  }
  const server = await preview({ root: uiDir, configFile, logLevel: 'error', build: { outDir }, preview: { host: '127.0.0.1', port: 0 } });
  const close = async () => {
    await server.close();
    rmSync(outDir, { recursive: true, force: true });
  };
  const url = server.resolvedUrls?.local[0];
  if (!url) {
    await close();
    throw new Error('the Vite preview server reported no address');
  }
  return { url, close };
}
