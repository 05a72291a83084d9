// The page opening a big project and showing its Combination Plans page, in Debian's chromium
// on the production build: start-up load with 5k and 20k materials (the 5k page is the floor)
// and the plans page with 1,000 plans at 5k and 20k materials, each with the longest task.
// The native side is a stand-in bridge that answers the start-up commands from memory
// (the project as JSON text, parsed as a real reply is), so the figures are the page's own; next
// to them, the bare floor of that reply: a blank page fetching and parsing the same text.
// Beside these unit figures, the real page: the built executable in browser mode holding the same
// project, the page reloaded over its socket, with its longest task and a setTimeout(0) watcher's
// longest gap; next to it, the floor of its reply: a blank page taking the same text over a bare
// WebSocket, as one message and in the app's parts.
// Run: cd ui && npm run bench -- page_load   (PAGE_BENCH_SIZES=48,5000 other sizes, the first the floor;
// PAGE_BENCH_RUNS runs of each; PAGE_BENCH_UI=<copy of ui/> measures another version of the stand-in's
// page, VANTREL_EXE=<another build> the real page of another build)
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import type { Browser } from 'playwright-core';
import type { PreviewServer } from 'vite';
import { afterAll, bench, describe } from 'vitest';
import { browserEnvironmentReport } from '../ui/src/shell/browserMode';
import { bigProject, installStandIn } from '../ui/e2e/standInShell';
import { type StepFigures, bareSocketReply, launchChromium, stepText, taskText, withRealPage, worstOf } from './support/realPage';
// @ts-expect-error: a plain module shared with the e2e tests
import { chromiumLaunchOptions } from '../ui/e2e/chromium.mjs';

const uiDir = fileURLToPath(new URL('../ui', import.meta.url));
/** The page built and measured: PAGE_BENCH_UI names another copy of ui/ (an earlier version, say). */
const pageDir = resolve(process.env.PAGE_BENCH_UI ?? uiDir);
// The page's own packages: the bench folder has no node_modules of its own.
const fromUi = (name: string) => import(pathToFileURL(createRequire(join(uiDir, 'package.json')).resolve(name)).href);
const POOLS = 12;
const PLANS = 1000;
const SIZES = (process.env.PAGE_BENCH_SIZES ?? '5000,20000').split(',').map(Number);
/** Runs of each size: PAGE_BENCH_RUNS, 2 by default (one is enough where a run takes minutes). */
const RUNS = Number(process.env.PAGE_BENCH_RUNS ?? 2);
const WAIT_MS = 30 * 60_000;
const SETTLE_MS = 1500;

interface Figures {
  /** The longest task from the page's start to its call for the project: the first screen. */
  firstLongestTask: number;
  loadMs: number;
  loadLongestTask: number;
  plansMs: number;
  plansLongestTask: number;
  unknown: string[];
}

async function openProject(browser: Browser, url: string, project: string): Promise<Figures> {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.setDefaultTimeout(WAIT_MS);
  // A page that fails ends the run at once rather than leaving it waiting.
  const failed = new Promise<never>((_, reject) => page.on('pageerror', (err) => reject(err)));
  const waitFor: typeof page.waitForFunction = (...args) => Promise.race([page.waitForFunction(...args), failed]);
  try {
    await page.route('**/bench-project.json', (route) => route.fulfill({ body: project, contentType: 'application/json' }));
    await page.addInitScript(installStandIn, { ...browserEnvironmentReport(), ffmpeg_ok: true, ffprobe_ok: true, warnings: [] });
    await page.goto(url);
    // Loaded: every shot card out, the first with its chips (the page mounts those on show).
    const loaded = await waitFor(
      (groups) =>
        document.querySelectorAll('[data-testid="shot-card"]').length === groups &&
        document.querySelector('[data-testid="shot-card"] [data-testid="material-chip"]') !== null &&
        performance.now(),
      POOLS,
      { polling: 50, timeout: WAIT_MS },
    );
    const loadEnd = (await loaded.jsonValue()) as number;
    // Work the page left for after that point counts too.
    await page.waitForTimeout(SETTLE_MS);
    const plansStart = await page.evaluate(() => performance.now());
    await page.getByRole('menuitem', { name: '组合计划' }).click();
    const shown = await waitFor(
      () => document.querySelectorAll('[data-testid="plan-card"]').length === 100 && performance.now(),
      undefined,
      { polling: 50, timeout: WAIT_MS },
    );
    const plansEnd = (await shown.jsonValue()) as number;
    await page.waitForTimeout(SETTLE_MS);
    const bench = await page.evaluate(
      () => (window as unknown as { __bench: { tasks: { start: number; duration: number }[]; unknown: string[]; marks: Record<string, number> } }).__bench,
    );
    const longest = (from: number, to: number) =>
      Math.max(0, ...bench.tasks.filter((t) => t.start + t.duration >= from && t.start <= to).map((t) => t.duration));
    const from = bench.marks.bootstrap ?? 0;
    return {
      firstLongestTask: longest(0, from),
      loadMs: loadEnd - from,
      loadLongestTask: longest(from, loadEnd + SETTLE_MS),
      plansMs: plansEnd - plansStart,
      plansLongestTask: longest(plansStart, plansEnd + SETTLE_MS),
      unknown: [...new Set(bench.unknown)],
    };
  } finally {
    await page.close();
  }
}

/**
 * The bare floor of receiving the project: a blank page of the same server fetching the same
 * text and parsing it, as the stand-in does for the page. Its longest task is the reply's own.
 */
async function bareReply(browser: Browser, url: string, project: string): Promise<number> {
  const page = await browser.newPage();
  try {
    await page.route('**/bench-project.json', (route) => route.fulfill({ body: project, contentType: 'application/json' }));
    await page.route('**/bench-blank', (route) => route.fulfill({ body: '<!doctype html><title>blank</title>', contentType: 'text/html' }));
    await page.goto(new URL('bench-blank', url).href);
    return await page.evaluate(async () => {
      const tasks: number[] = [];
      new PerformanceObserver((list) => list.getEntries().forEach((entry) => tasks.push(entry.duration))).observe({ type: 'longtask' });
      const text = await (await fetch('/bench-project.json')).text();
      await new Promise((done) => setTimeout(done, 0));
      void JSON.parse(text);
      // Long tasks are reported after they end: a turn of the event loop and a frame later.
      await new Promise((done) => setTimeout(done, 200));
      return Math.max(0, ...tasks);
    });
  } finally {
    await page.close();
  }
}

let out = '';
let server: PreviewServer | undefined;
let browser: Browser | undefined;
const runs = new Map<number, Figures[]>();
const bare = new Map<number, number[]>();
const realRuns = new Map<number, StepFigures[]>();
const realBare = new Map<number, { bytes: number; wholeTaskMs: number; partsTaskMs: number }>();
/** The app's parts of a long reply (src/shell/server.cpp). */
const REPLY_PART_BYTES = 1 << 20;

/** The production build served, and chromium started, once for every run. */
let started: Promise<string> | undefined;
function page(): Promise<string> {
  started ??= (async () => {
    const { build, preview } = await fromUi('vite');
    const { chromium } = await fromUi('playwright-core');
    out = mkdtempSync(join(tmpdir(), 'vantrel-page-bench-'));
    const configFile = resolve(pageDir, 'vite.config.ts');
    // The test runner's NODE_ENV would otherwise give React's development build.
    const runnerEnv = process.env.NODE_ENV;
    process.env.NODE_ENV = 'production';
    try {
      await build({ root: pageDir, configFile, mode: 'production', logLevel: 'error', build: { outDir: out, emptyOutDir: true } });
    } finally {
      process.env.NODE_ENV = runnerEnv;
    }
    server = (await preview({
      root: pageDir,
      configFile,
      logLevel: 'error',
      build: { outDir: out },
      preview: { host: '127.0.0.1', port: 0 },
    })) as PreviewServer;
    browser = (await chromium.launch(chromiumLaunchOptions())) as Browser;
    return server.resolvedUrls!.local[0];
  })();
  return started;
}

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (out) rmSync(out, { recursive: true, force: true });
  const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const lines = [`load at the end: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`];
  const floor = runs.get(SIZES[0]);
  for (const size of SIZES) {
    const all = runs.get(size);
    if (!all?.length || !floor?.length) continue;
    const load = median(all.map((r) => r.loadMs));
    const plans = median(all.map((r) => r.plansMs));
    const floorLoad = median(floor.map((r) => r.loadMs));
    const floorPlans = median(floor.map((r) => r.plansMs));
    lines.push(
      `${size} materials: start-up load ${load.toFixed(0)} ms (${(load / floorLoad).toFixed(2)}× the ${SIZES[0]}-material page, ` +
        `materials ×${(size / SIZES[0]).toFixed(0)}), longest task ${Math.max(...all.map((r) => r.loadLongestTask)).toFixed(0)} ms ` +
        `(first screen before it ${Math.max(...all.map((r) => r.firstLongestTask)).toFixed(0)} ms); ` +
        `plans page ${plans.toFixed(0)} ms (${(plans / floorPlans).toFixed(2)}× the ${SIZES[0]}-material page), ` +
        `longest task ${Math.max(...all.map((r) => r.plansLongestTask)).toFixed(0)} ms (median of ${all.length})`,
    );
    lines.push(`  bare floor: a blank page fetching and parsing the same reply, longest task ${Math.max(...(bare.get(size) ?? [0])).toFixed(0)} ms`);
    const unknown = [...new Set(all.flatMap((r) => r.unknown))];
    if (unknown.length > 0) lines.push(`  commands the stand-in answered with null: ${unknown.join(', ')}`);
    const real = realRuns.get(size);
    if (real?.length) {
      lines.push(`  the real page in browser mode, reloaded: ${stepText(worstOf(real))} (open from navigation, median of ${real.length})`);
    }
    const socketFloor = realBare.get(size);
    if (socketFloor) {
      lines.push(
        `  bare floor of its reply (${(socketFloor.bytes / (1 << 20)).toFixed(1)} MiB): a blank page taking it over a bare WebSocket, ` +
          `longest task ${taskText(socketFloor.wholeTaskMs)} as one message, ${taskText(socketFloor.partsTaskMs)} in the app's parts`,
      );
    }
  }
  console.log(`\n${lines.join('\n')}\n`);
}, 60_000);

describe(`the page with ${SIZES.join(' / ')} materials and ${PLANS} plans (chromium, production build)`, () => {
  for (const size of SIZES) {
    const project = JSON.stringify(bigProject(POOLS, size, PLANS));
    bench(
      `${size} materials${size === SIZES[0] ? ' (floor)' : ' (ours)'}`,
      async () => {
        const url = await page();
        const figures = await openProject(browser!, url, project);
        runs.set(size, [...(runs.get(size) ?? []), figures]);
        bare.set(size, [...(bare.get(size) ?? []), await bareReply(browser!, url, project)]);
      },
      { iterations: RUNS, warmupIterations: 0, time: 0, warmupTime: 0 },
    );
  }
});

describe(`the real page with ${SIZES.join(' / ')} materials and ${PLANS} plans (chromium, browser mode, the built executable)`, () => {
  for (const size of SIZES) {
    bench(
      `${size} materials, the real page`,
      async () => {
        const chromium = await launchChromium();
        try {
          await withRealPage(chromium, { pools: POOLS, materials: size, plans: PLANS, generateCount: PLANS }, async (page) => {
            for (let r = 0; r < RUNS; r++) realRuns.set(size, [...(realRuns.get(size) ?? []), await page.open()]);
            const reply = await page.loadReply();
            realBare.set(size, { bytes: Buffer.byteLength(reply), ...(await bareSocketReply(chromium, reply, REPLY_PART_BYTES)) });
          });
        } finally {
          await chromium.close();
        }
      },
      { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 },
    );
  }
});
