// The page from the Vite dev server, without the desktop shell: a plain browser.
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';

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
