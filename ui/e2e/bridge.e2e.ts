import { execFileSync } from 'node:child_process';
import { readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { type AddressInfo } from 'node:net';
import { createServer } from 'node:http';
import type { Page } from '@playwright/test';
import { appVersion } from '../scripts/appVersion';
import { rawSocketCall } from './ipcSocket';
import type { ProjectSnapshot } from '../src/records/types';
import { asset } from '../src/testing/snapshots';
import { crashLogText, openSettings } from './shellPage';
import { expect, test } from './vantrel';

type CallOutcome = { ok: unknown } | { err: unknown };

/** Calls a command through the shell's bridge object, as the page's wrappers do. */
function callCommand(page: Page, cmd: string, args?: Record<string, unknown>): Promise<CallOutcome> {
  return page.evaluate(
    ([name, callArgs]) =>
      window.__VANTREL_IPC__!.invoke(name, callArgs ?? {}).then(
        (ok) => ({ ok }),
        (err: unknown) => ({ err: err instanceof Error ? `Error: ${err.message}` : err }),
      ),
    [cmd, args] as const,
  );
}

test('the page loads from the executable and shows the shell answering', async ({ page, vantrel }) => {
  const requested: string[] = [];
  page.on('request', (request) => requested.push(request.url()));
  const response = await page.goto(vantrel.url);
  expect(response?.status()).toBe(200);
  await expect(page).toHaveTitle('BelquorVantrel');
  await expect(page.locator('.window-titlebar')).toBeVisible();
  await openSettings(page);
  await expect(page.getByTestId('app-version')).toHaveText(`v${appVersion()}`);

  const logoWidth = await page.locator('.brand-mark img').evaluate(async (img: HTMLImageElement) => {
    await img.decode();
    return img.naturalWidth;
  });
  expect(logoWidth).toBe(256);
  const icon = await page.request.get(`${vantrel.origin}/favicon.ico`);
  expect(icon.status()).toBe(200);
  expect([...(await icon.body()).subarray(0, 4)]).toEqual([0, 0, 1, 0]);

  // The theme is set before the page script runs, also with the bridge script the server puts in.
  const served = await (await page.request.get(`${vantrel.origin}/index.html`)).text();
  const themeAt = served.indexOf('vantrel.theme-mode');
  expect(themeAt).toBeGreaterThan(0);
  expect(themeAt).toBeLessThan(served.indexOf('type="module"'));

  expect(requested.length).toBeGreaterThan(2);
  for (const url of requested) expect(new URL(url).origin).toBe(vantrel.origin);
});

test('the bridge object marks the desktop shell', async ({ page, vantrel }) => {
  await page.goto(vantrel.url);
  const facts = await page.evaluate(() => ({
    desktop: '__VANTREL_IPC__' in window,
    platform: window.__VANTREL_IPC__?.platform,
  }));
  expect(facts).toEqual({ desktop: true, platform: 'browser' });
});

test('asset files load as media, but as documents they run no script in the page origin', async ({ page, context, vantrel }) => {
  const root = join(vantrel.localAppData, 'FendrimVantrel');
  const thumb = join(root, 'cache', 'thumbnails', 'shot.jpg');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=160x90', '-frames:v', '1', thumb]);
  const html = join(root, 'temp', 'page.html');
  const svg = join(root, 'temp', 'drawing.svg');
  writeFileSync(html, '<!doctype html><script>document.title = "ran " + location.origin</script>');
  writeFileSync(svg, '<svg xmlns="http://www.w3.org/2000/svg"><script>document.title = "ran"</script></svg>');

  await page.goto(vantrel.url);
  const width = await page.evaluate(async (path) => {
    const img = new Image();
    img.src = window.__VANTREL_IPC__!.convertFileSrc(path);
    await img.decode();
    return img.naturalWidth;
  }, thumb);
  expect(width).toBe(160);

  for (const file of [html, svg]) {
    const doc = await context.newPage();
    const assetUrl = await page.evaluate((path) => window.__VANTREL_IPC__!.convertFileSrc(path), file);
    expect((await doc.goto(assetUrl))?.status()).toBe(200);
    await doc.waitForTimeout(200);
    expect(await doc.title()).not.toMatch(/^ran/);
    await doc.close();
  }
});

test('a long reply comes to the page in parts, each taken in on its own, and reaches its call whole', async ({ page, vantrel }) => {
  const fromShell: string[] = [];
  await page.routeWebSocket(/\/ipc$/, (socket) => {
    const shell = socket.connectToServer();
    socket.onMessage((message) => shell.send(message));
    shell.onMessage((message) => {
      fromShell.push(String(message));
      socket.send(message);
    });
  });
  await page.goto(vantrel.url);
  const stored = await callCommand(page, 'bootstrap_project');
  if (!('ok' in stored)) throw new Error(String(stored.err));
  const snapshot = stored.ok as ProjectSnapshot;
  // Over 1 MiB of reply, its names in characters of three bytes.
  const assets = Array.from({ length: 3000 }, (_, i) =>
    asset(`m${i}`, 4000, { name: `夏日镜头素材${i}.mp4`, file_hash: i.toString(16).padStart(64, '0') }),
  );
  const saved = await callCommand(page, 'save_project', { snapshot: { ...snapshot, assets } });
  if (!('ok' in saved)) throw new Error(String(saved.err));
  expect((saved.ok as ProjectSnapshot).assets.map((a) => a.name).sort()).toEqual(assets.map((a) => a.name).sort());

  const head = fromShell.findIndex((text) => /^\{"parts":\d+\}$/.test(text));
  expect(head).toBeGreaterThanOrEqual(0);
  const count = (JSON.parse(fromShell[head]) as { parts: number }).parts;
  expect(count).toBeGreaterThan(1);
  const parts = fromShell.slice(head + 1, head + 1 + count);
  expect(parts.every((text) => text.length <= 1 << 20)).toBe(true);
  expect(JSON.parse(parts.join(''))).toEqual({ id: expect.any(Number), ok: saved.ok });
  // Short replies are one message as ever, and the socket goes on serving.
  expect(await callCommand(page, 'cancel_render_queue', { projectId: 'p' })).toEqual({ ok: false });
  expect(fromShell.at(-1)).toMatch(/^\{"id":\d+,"ok":false\}$/);
});

test.describe('commands', () => {
  const cases: { name: string; cmd: string; args?: Record<string, unknown>; expected: CallOutcome }[] = [
    { name: 'an unknown command', cmd: 'nope', expected: { err: 'Command nope not found' } },
    {
      name: 'a name that differs by its first letter',
      cmd: 'Write_renderer_diagnostic',
      expected: { err: 'Command Write_renderer_diagnostic not found' },
    },
    {
      name: 'a missing required key',
      cmd: 'write_renderer_diagnostic',
      args: {},
      expected: {
        err:
          'invalid args `event` for command `write_renderer_diagnostic`: ' +
          'command write_renderer_diagnostic missing required key event',
      },
    },
  ];
  for (const { name, cmd, args, expected } of cases) {
    test(`${name} answers its error text`, async ({ page, vantrel }) => {
      await page.goto(vantrel.url);
      expect(await callCommand(page, cmd, args)).toEqual(expected);
    });
  }

  test('a command answers, and its work lands in the fresh local-data folder', async ({ page, vantrel }) => {
    await page.goto(vantrel.url);
    const outcome = await callCommand(page, 'write_renderer_diagnostic', {
      event: { event_type: 'e2e', message: 'hello from the page', stack: undefined },
    });
    expect(outcome).toEqual({ ok: expect.stringMatching(/\/crash\/crash-[\d-]+\.log$/) });
    const written = realpathSync((outcome as { ok: string }).ok);
    expect(written.startsWith(realpathSync(vantrel.localAppData))).toBe(true);
    expect(readFileSync(written, 'utf8')).toContain('hello from the page');
  });
});

test.describe('every call settles', () => {
  // What a call of the page came to within a bound: its answer, its error, or still open.
  function outcomeWithin(page: Page, cmd: string, args: Record<string, unknown>): Promise<CallOutcome | 'open'> {
    return page.evaluate(
      ([name, callArgs]) =>
        Promise.race([
          window.__VANTREL_IPC__!.invoke(name, callArgs).then(
            (ok) => ({ ok }),
            (err: unknown) => ({ err }),
          ),
          new Promise<'open'>((resolve) => setTimeout(() => resolve('open'), 3000)),
        ]),
      [cmd, args] as const,
    );
  }

  test('a call whose text the shell cannot read is refused under its own id', async ({ page, vantrel }) => {
    await page.goto(vantrel.url);
    // JSON.stringify writes a broken emoji of a pasted title as a lone surrogate escape.
    const outcome = await outcomeWithin(page, 'cancel_render_queue', { projectId: 'title \ud83d' });
    expect(outcome).toMatchObject({
      err: expect.stringMatching(/^invalid args `projectId` for command `cancel_render_queue`: /),
    });
    expect(await outcomeWithin(page, 'cancel_render_queue', { projectId: 'p' })).toEqual({ ok: false });
  });

  test('a refusal without an id fails every open call, none waits for ever', async ({ page, vantrel }) => {
    // Between page and shell: "held" calls never reach the shell, and "unreadable" is refused
    // as the shell refuses a message it cannot read as far as its id.
    const refusal = 'invalid message: expected {"id","cmd","args"}: not JSON';
    await page.routeWebSocket(/\/ipc$/, (socket) => {
      const shell = socket.connectToServer();
      socket.onMessage((message) => {
        const text = String(message);
        if (text.includes('"cmd":"held"')) return;
        if (text.includes('"cmd":"unreadable"')) return socket.send(JSON.stringify({ id: null, err: refusal }));
        shell.send(message);
      });
    });
    await page.goto(vantrel.url);
    const [held, unreadable] = await Promise.all([outcomeWithin(page, 'held', {}), outcomeWithin(page, 'unreadable', {})]);
    expect({ held, unreadable }).toEqual({ held: { err: refusal }, unreadable: { err: refusal } });
    // The socket still serves the calls after.
    expect(await outcomeWithin(page, 'cancel_render_queue', { projectId: 'p' })).toEqual({ ok: false });
  });
});

test.describe('a page of another origin', () => {
  const foreignPages: { name: string; open: (page: Page) => Promise<() => Promise<void>> }[] = [
    {
      // Same site as the server (only the port differs), so the session cookie does travel.
      name: 'a server on another port',
      open: async (page) => {
        const server = createServer((_req, res) => {
          res.writeHead(200, { 'content-type': 'text/html' });
          res.end('<!doctype html><title>elsewhere</title>');
        });
        await new Promise<void>((ready) => server.listen(0, '127.0.0.1', ready));
        await page.goto(`http://127.0.0.1:${(server.address() as AddressInfo).port}/`);
        return () => new Promise<void>((done) => server.close(() => done()));
      },
    },
    {
      name: 'a data: URL',
      open: async (page) => {
        await page.goto('data:text/html,<!doctype html><title>elsewhere</title>');
        return async () => undefined;
      },
    },
  ];

  for (const { name, open } of foreignPages) {
    test(`${name} cannot call commands`, async ({ page, context, vantrel }) => {
      await page.goto(vantrel.url);
      const call = (message: string) => ({
        id: 7,
        cmd: 'write_renderer_diagnostic',
        args: { event: { event_type: 'e2e', message } },
      });
      // The same raw call from the page's own origin works, so a refusal below is the origin check.
      const own = await rawSocketCall(page, vantrel.origin, call('from the own origin'), true);
      expect(own).toMatch(/^message: .*"ok"/);

      const foreign = await context.newPage();
      const closeForeign = await open(foreign);
      try {
        const outcome = await rawSocketCall(foreign, vantrel.origin, call('from a foreign origin'));
        expect(outcome).not.toMatch(/"ok"/);
        if (outcome.startsWith('message: ')) expect(outcome).toMatch(/not allowed by ACL/);
      } finally {
        await closeForeign();
      }
      const log = crashLogText(vantrel.localAppData);
      expect(log).toContain('from the own origin');
      expect(log).not.toContain('from a foreign origin');
    });
  }
});

test.describe('theme before the page script', () => {
  for (const [stored, expected] of [
    ['dark', 'dark'],
    ['light', 'light'],
    [null, 'light'],
  ] as const) {
    test(`stored ${String(stored)} gives ${expected}`, async ({ page, vantrel }) => {
      if (stored !== null) {
        await page.addInitScript((mode) => localStorage.setItem('vantrel.theme-mode', mode), stored);
      }
      await page.goto(vantrel.url);
      const root = await page.evaluate(() => ({
        theme: document.documentElement.dataset.theme,
        colorScheme: document.documentElement.style.colorScheme,
      }));
      expect(root).toEqual({ theme: expected, colorScheme: expected });
    });
  }
});

test('an event the page sends reaches the page subscriptions its target names', async ({ page, vantrel }) => {
  await page.goto(vantrel.url);
  const received = await page.evaluate(async () => {
    const ipc = window.__VANTREL_IPC__!;
    const got: string[] = [];
    const listen = (name: string, target: Record<string, unknown>) =>
      ipc.invoke('plugin:event|listen', {
        event: 'page-ping',
        target,
        handler: ipc.transformCallback((message) => got.push(`${name} ${JSON.stringify(message.payload)}`)),
      });
    await listen('any', { kind: 'Any' });
    await listen('main', { kind: 'AnyLabel', label: 'main' });
    await listen('other', { kind: 'AnyLabel', label: 'other' });
    await ipc.invoke('plugin:event|emit', { event: 'page-ping', payload: { n: 1 } });
    await ipc.invoke('plugin:event|emit_to', { target: { kind: 'AnyLabel', label: 'main' }, event: 'page-ping', payload: 2 });
    // Events travel before the answer of the call that sent them; one more round trip to be sure.
    await ipc.invoke('plugin:app|version', {});
    return got.sort();
  });
  expect(received).toEqual(['any 2', 'any {"n":1}', 'main 2', 'main {"n":1}', 'other {"n":1}']);
});
