// The browser-mode server against other pages and other local processes.
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { type AddressInfo, type Socket, connect } from 'node:net';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { rawSocketCall } from './ipcSocket';
import { callCommand, shellReady } from './shellPage';
import { expect, serveVantrel, test } from './vantrel';

/** A page server of its own on another port of 127.0.0.1: the same site as ours, so the cookie travels. */
async function serveOnAnotherPort(html: string): Promise<{ url: string; close: () => Promise<void> }> {
  const server = createServer((_req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(html);
  });
  await new Promise<void>((ready) => server.listen(0, '127.0.0.1', ready));
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/`,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}

function loadImage(page: Page, src: string): Promise<string> {
  return page.evaluate(async (url) => {
    const img = new Image();
    img.src = url;
    try {
      await img.decode();
      return `loaded ${img.naturalWidth}`;
    } catch {
      return 'refused';
    }
  }, src);
}

test('a page on another loopback port can neither frame the page, load an asset nor open the socket', async ({
  page,
  context,
  vantrel,
}) => {
  const thumb = join(vantrel.localAppData, 'FendrimVantrel', 'cache', 'thumbnails', 'shot.jpg');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=160x90', '-frames:v', '1', thumb]);
  const call = { id: 7, cmd: 'plugin:app|version', args: {} };

  // Our page first, so the browser holds the session cookie.
  const own = await page.goto(vantrel.url);
  expect(own?.headers()['x-frame-options']).toBe('DENY');
  expect(own?.headers()['content-security-policy']).toContain("frame-ancestors 'none'");
  const assetUrl = await page.evaluate((path) => window.__VANTREL_IPC__!.convertFileSrc(path), thumb);

  const other = await serveOnAnotherPort(`<!doctype html><title>elsewhere</title><iframe src="${vantrel.origin}/"></iframe>`);
  try {
    const hostile = await context.newPage();
    const answers: string[] = [];
    hostile.on('response', (response) => {
      if (new URL(response.url()).origin === vantrel.origin) answers.push(`${response.status()} ${new URL(response.url()).pathname}`);
    });
    await hostile.goto(other.url, { waitUntil: 'load' });
    // The frame is refused before any of our scripts load, so its start-up never runs.
    expect(answers).toEqual(['403 /']);
    expect(await loadImage(hostile, assetUrl)).toBe('refused');
    // Chromium sends no fetch metadata with a WebSocket handshake: the Origin check refuses it.
    expect(await rawSocketCall(hostile, vantrel.origin, call)).toMatch(/^(closed: \d+|message: .*not allowed by ACL.*)$/);
    await hostile.close();
  } finally {
    await other.close();
  }

  // Our own page goes on working.
  expect(await loadImage(page, assetUrl)).toBe('loaded 160');
  expect(await rawSocketCall(page, vantrel.origin, call, true)).toMatch(/^message: \{"id":7,"ok":"/);
});

test('with few file handles, 1,100 idle connections leave the page loading and commands answering', async ({ page }) => {
  const { app, close } = await serveVantrel({}, { fileHandles: 512 });
  const idle: Socket[] = [];
  try {
    await Promise.all(
      Array.from(
        { length: 1100 },
        () =>
          new Promise<void>((connected, failed) => {
            const socket = connect(app.port, '127.0.0.1', () => connected());
            socket.once('error', failed);
            idle.push(socket);
          }),
      ),
    );
    // The server may drop them from here on.
    for (const socket of idle) socket.on('error', () => undefined);

    await page.goto(app.url, { timeout: 20_000 });
    await shellReady(page);
    const outcome = await callCommand<string>(page, 'write_renderer_diagnostic', {
      event: { event_type: 'e2e', message: 'under 1,100 idle connections' },
    });
    expect(outcome).toMatch(/\/crash\/crash-[\d-]+\.log$/);
  } finally {
    for (const socket of idle) socket.destroy();
    await close();
  }
});
