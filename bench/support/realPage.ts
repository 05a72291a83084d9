// The real page in Debian's chromium through browser mode on the real executable, holding a big
// project: what the page benches measure beside their unit figures. The page is watched from
// before its script runs: chromium's long tasks, and a setTimeout(0) watcher's longest gap.
// Beside it, the bare floor of a reply: a blank page taking the same text over a bare WebSocket.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Duplex } from 'node:stream';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import type { Browser, Page } from 'playwright-core';
import type { ProjectSnapshot } from '../../ui/src/records/types';
import { bigProject } from '../../ui/e2e/standInShell';
import { callCommand, shellReady } from '../../ui/e2e/shellPage';
import { serveVantrel } from '../../ui/e2e/vantrel';
// @ts-expect-error: a plain module shared with the e2e tests
import { chromiumLaunchOptions } from '../../ui/e2e/chromium.mjs';

const uiDir = fileURLToPath(new URL('../../ui', import.meta.url));
const fromUi = (name: string) => import(pathToFileURL(createRequire(join(uiDir, 'package.json')).resolve(name)).href);
const WAIT_MS = 10 * 60_000;
/** Work the page leaves for after a step counts too. */
const SETTLE_MS = 1500;

export const launchChromium = async (): Promise<Browser> =>
  (await (await fromUi('playwright-core')).chromium.launch(chromiumLaunchOptions())) as Browser;

/** One step of the page: how long it took, its longest task and the watcher's longest gap. */
export interface StepFigures {
  ms: number;
  longestTaskMs: number;
  longestGapMs: number;
}

/** Several runs of a step: the median time, the longest task and gap of any. */
export function worstOf(runs: StepFigures[]): StepFigures {
  const sorted = runs.map((r) => r.ms).sort((a, b) => a - b);
  return {
    ms: sorted[Math.floor(sorted.length / 2)],
    longestTaskMs: Math.max(...runs.map((r) => r.longestTaskMs)),
    longestGapMs: Math.max(...runs.map((r) => r.longestGapMs)),
  };
}

/** A longest task in words: chromium reports only tasks of 50 ms and over. */
export const taskText = (ms: number) => (ms > 0 ? `${ms.toFixed(0)} ms` : 'none of 50 ms or over');

export const stepText = (f: StepFigures) =>
  `${f.ms.toFixed(0)} ms, longest task ${taskText(f.longestTaskMs)}, ` +
  `longest setTimeout(0) gap ${f.longestGapMs.toFixed(0)} ms`;

interface Watch {
  tasks: [number, number][];
  gaps: [number, number][];
}

/** Put on every document before its script: the long tasks and the watcher's gaps, from the start. */
function installWatch() {
  const watch: Watch = { tasks: [], gaps: [] };
  (window as unknown as { __watch: Watch }).__watch = watch;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) watch.tasks.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    // Gaps of a frame or less are the watcher's own pace.
    if (now - last > 16) watch.gaps.push([last, now - last]);
    last = now;
    setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
}

/** The longest task and gap that overlap [from, to] of the page's clock. */
async function worstBetween(page: Page, from: number, to: number): Promise<{ task: number; gap: number }> {
  const { tasks, gaps } = await page.evaluate(() => (window as unknown as { __watch: Watch }).__watch);
  const worst = (list: [number, number][]) =>
    Math.max(0, ...list.filter(([start, length]) => start + length >= from && start <= to).map(([, length]) => length));
  return { task: worst(tasks), gap: worst(gaps) };
}

/** `ready` polled for until it answers the page's clock. */
async function pageTime(page: Page, ready: (arg: number) => number | false, arg: number): Promise<number> {
  const handle = await page.waitForFunction(ready, arg, { polling: 50, timeout: WAIT_MS });
  return (await handle.jsonValue()) as number;
}

export interface ProjectSize {
  pools: number;
  materials: number;
  plans: number;
  /** The project's generate count: how many plans Generate Plans makes. */
  generateCount: number;
}

/** The bench project as the app's own: its stored project and settings, every material its own file hash. */
function projectFor(stored: ProjectSnapshot, size: ProjectSize): ProjectSnapshot {
  const big = bigProject(size.pools, size.materials, size.plans);
  const projectId = stored.project.id;
  return {
    ...big,
    project: stored.project,
    global_settings: { ...stored.global_settings, generate_count: size.generateCount },
    combination_rule_config: stored.combination_rule_config,
    shot_groups: big.shot_groups.map((g) => ({ ...g, project_id: projectId })),
    assets: big.assets.map((a, i) => ({ ...a, file_hash: i.toString(16).padStart(64, '0') })),
    combination_plans: big.combination_plans.map((p) => ({ ...p, project_id: projectId })),
  };
}

export interface RealPage {
  /** The page reloaded, as a reload (every open of a session after its first) loads the stored project. */
  open(): Promise<StepFigures>;
  /** Generate Plans pressed on the editor, until the page says the plans were made. */
  generate(): Promise<StepFigures>;
  /** The reply of the page's project load, as its message's text. */
  loadReply(): Promise<string>;
}

/**
 * The app served in browser mode (VANTREL_EXE: another build) holding a project of `size`, saved
 * through the page's own socket after the page's first open began the session; `work` drives the page.
 */
export async function withRealPage<T>(browser: Browser, size: ProjectSize, work: (page: RealPage) => Promise<T>): Promise<T> {
  const { app, close } = await serveVantrel();
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  try {
    page.setDefaultTimeout(WAIT_MS);
    await page.addInitScript(installWatch);
    await page.goto(app.url);
    await shellReady(page);
    const stored = await callCommand<ProjectSnapshot>(page, 'bootstrap_project');
    for (const g of stored.shot_groups) await callCommand(page, 'delete_shot_group', { shotGroupId: g.id });
    await callCommand(page, 'save_project', { snapshot: projectFor(stored, size) });
    const open = async (): Promise<StepFigures> => {
      await page.reload({ waitUntil: 'commit' });
      // Loaded: every shot card out, the first with its chips (the page mounts those on show).
      const end = await pageTime(
        page,
        (groups) =>
          document.querySelectorAll('[data-testid="shot-card"]').length === groups &&
          document.querySelector('[data-testid="shot-card"] [data-testid="material-chip"]') !== null &&
          performance.now(),
        size.pools,
      );
      await page.waitForTimeout(SETTLE_MS);
      const { task, gap } = await worstBetween(page, 0, end + SETTLE_MS);
      return { ms: end, longestTaskMs: task, longestGapMs: gap };
    };
    const generate = async (): Promise<StepFigures> => {
      await page.getByTestId('page-editor').waitFor();
      const toasts = await page.locator('.ant-message-success').count();
      const start = await page.evaluate(() => performance.now());
      await page.getByTestId('generate-plans').click();
      const end = await pageTime(
        page,
        (seen) => document.querySelectorAll('.ant-message-success').length > seen && performance.now(),
        toasts,
      );
      await page.waitForTimeout(SETTLE_MS);
      const { task, gap } = await worstBetween(page, start, end + SETTLE_MS);
      return { ms: end - start, longestTaskMs: task, longestGapMs: gap };
    };
    const loadReply = async () =>
      JSON.stringify({ id: 1, ok: await callCommand(page, 'bootstrap_fresh_project_session') });
    return await work({ open, generate, loadReply });
  } finally {
    await page.close();
    await close();
  }
}

/** One unmasked WebSocket frame of the server. */
function wsFrame(payload: Buffer, opcode: number): Buffer {
  const n = payload.length;
  const head =
    n < 126
      ? Buffer.from([0x80 | opcode, n])
      : n < 65536
        ? Buffer.from([0x80 | opcode, 126, n >> 8, n & 255])
        : Buffer.concat([Buffer.from([0x80 | opcode, 127]), Buffer.alloc(8)]);
  if (n >= 65536) head.writeBigUInt64BE(BigInt(n), 2);
  return Buffer.concat([head, payload]);
}

/**
 * The bare floor of taking `reply` in: a blank page of a bare WebSocket server, answered the
 * text as one message and as the app's parts (of at most `partBytes` bytes), parsing it as the
 * bridge does. The longest task of each.
 */
export async function bareSocketReply(
  browser: Browser,
  reply: string,
  partBytes: number,
): Promise<{ wholeTaskMs: number; partsTaskMs: number }> {
  const bytes = Buffer.from(reply);
  const parts: Buffer[] = [];
  for (let from = 0; from < bytes.length; ) {
    let to = Math.min(bytes.length, from + partBytes);
    while (to < bytes.length && (bytes[to] & 0xc0) === 0x80) --to;
    parts.push(bytes.subarray(from, to));
    from = to;
  }
  const server = createServer((_req, res) => res.end('<!doctype html><title>blank</title>'));
  const sockets = new Set<Duplex>();
  server.on('upgrade', (req, socket) => {
    sockets.add(socket);
    const accept = createHash('sha1')
      .update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`)
      .digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.on('error', () => undefined);
    socket.once('data', () => {
      if (req.url === '/whole') return socket.write(wsFrame(bytes, 1));
      socket.write(wsFrame(Buffer.from(`{"parts":${parts.length}}`), 1));
      for (const part of parts) socket.write(wsFrame(part, 1));
    });
  });
  await new Promise<void>((ready) => server.listen(0, '127.0.0.1', ready));
  const page = await browser.newPage();
  try {
    await page.goto(`http://127.0.0.1:${(server.address() as AddressInfo).port}/`);
    const longest = (path: string) =>
      page.evaluate(async (url) => {
        const tasks: number[] = [];
        const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => tasks.push(e.duration)));
        observer.observe({ type: 'longtask' });
        const socket = new WebSocket(url);
        socket.onopen = () => socket.send('{}');
        await new Promise<void>((done, fail) => {
          setTimeout(() => fail(new Error(`no reply from ${url} within a minute`)), 60_000);
          let texts: string[] | null = null;
          let count = 0;
          socket.onmessage = (ev) => {
            if (texts) {
              texts.push(ev.data as string);
              if (texts.length < count) return;
              void JSON.parse(texts.join(''));
              return done();
            }
            const message = JSON.parse(ev.data as string) as { parts?: number };
            if (typeof message.parts !== 'number') return done();
            texts = [];
            count = message.parts;
          };
        });
        socket.close();
        // Long tasks are reported after they end: a turn of the event loop and a frame later.
        await new Promise((done) => setTimeout(done, 200));
        observer.disconnect();
        return Math.max(0, ...tasks);
      }, `ws://127.0.0.1:${(server.address() as AddressInfo).port}${path}`);
    return { wholeTaskMs: await longest('/whole'), partsTaskMs: await longest('/parts') };
  } finally {
    await page.close();
    // A socket taken over from the server is no longer its to close.
    for (const socket of sockets) socket.destroy();
    server.closeAllConnections();
    await new Promise((done) => server.close(done));
  }
}
