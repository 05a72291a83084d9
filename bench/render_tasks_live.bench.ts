// Render Tasks following a live run at 50k jobs, the real page in Debian's chromium through
// browser mode on the real executable: the bytes that reach the page over its socket per second
// and the page's own task time per second (chromium's TaskDuration), with its longest task, over
// a window of a run rendering a long job; next to them, the floor: the same page on the same 50k
// jobs with no run, over the same window.
// Run: cd ui && npm run bench -- render_tasks_live   (VANTREL_EXE=<another build> measures it;
// LIVE_BENCH_JOBS other sizes, LIVE_BENCH_SECONDS the window)
import { execFileSync } from 'node:child_process';
import { readdirSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import type { Browser, CDPSession, Page } from 'playwright-core';
import { afterAll, bench, describe } from 'vitest';
import { makeClipFolder, serveWithDialogs } from '../ui/e2e/editorPage';
import { callCommand, shellReady } from '../ui/e2e/shellPage';
import { vantrelExecutable } from '../ui/e2e/vantrel';
// @ts-expect-error: a plain module shared with the e2e tests
import { chromiumLaunchOptions } from '../ui/e2e/chromium.mjs';

const uiDir = fileURLToPath(new URL('../ui', import.meta.url));
const fromUi = (name: string) => import(pathToFileURL(createRequire(join(uiDir, 'package.json')).resolve(name)).href);
const JOBS = Number(process.env.LIVE_BENCH_JOBS ?? 50_000);
const SECONDS = Number(process.env.LIVE_BENCH_SECONDS ?? 10);
const lines: string[] = [];

function databaseOf(dir: string): string {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      const found = databaseOf(path);
      if (found) return found;
    } else if (name.endsWith('.db')) return path;
  }
  return '';
}

/** Earlier finished jobs of the project, written straight into its database. */
function addFinishedJobs(database: string, projectId: string, count: number) {
  execFileSync('sqlite3', [
    database,
    `PRAGMA busy_timeout = 10000; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count}) ` +
      `INSERT INTO render_jobs(id, project_id, plan_id, status, progress, output_path, ffmpeg_log, diversity_score, ` +
      `diversity_level, created_at, started_at, finished_at) SELECT 'job-old-' || i, '${projectId}', 'plan-old-' || i, ` +
      `'completed', 100, '/home/user/Videos/outputs/夏日_' || i || '.mp4', 'encoder=libx264' || char(10) || 'duration=12.000', ` +
      `88, '低重复', '2025-05-01T00:00:00.000Z', '2025-05-01T00:00:00.000Z', '2025-05-01T00:00:00.000Z' FROM n;`,
  ]);
}

interface Window {
  bytesPerSecond: number;
  taskMsPerSecond: number;
  longestTaskMs: number;
}

/** What reaches the page and what it costs the page, over SECONDS from now. */
async function measure(page: Page, cdp: CDPSession): Promise<Window> {
  let bytes = 0;
  const onFrame = (e: { response: { payloadData: string } }) => (bytes += Buffer.byteLength(e.response.payloadData));
  cdp.on('Network.webSocketFrameReceived', onFrame);
  const taskSeconds = async () =>
    ((await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration')?.value ?? 0) as number;
  await page.evaluate(() => {
    const w = window as unknown as { __longest: number };
    w.__longest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) w.__longest = Math.max(w.__longest, entry.duration);
    }).observe({ type: 'longtask' });
  });
  const startTask = await taskSeconds();
  const start = Date.now();
  await page.waitForTimeout(SECONDS * 1000);
  const seconds = (Date.now() - start) / 1000;
  const task = (await taskSeconds()) - startTask;
  cdp.off('Network.webSocketFrameReceived', onFrame);
  const longestTaskMs = await page.evaluate(() => (window as unknown as { __longest: number }).__longest);
  return { bytesPerSecond: bytes / seconds, taskMsPerSecond: (task * 1000) / seconds, longestTaskMs };
}

const text = (w: Window) =>
  `${(w.bytesPerSecond / 1024).toFixed(1)} KB/s over the socket, page tasks ${w.taskMsPerSecond.toFixed(1)} ms/s, longest task ${w.longestTaskMs.toFixed(0)} ms`;

afterAll(() => {
  lines.push(`load at the end: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  console.log(`\n${lines.join('\n')}\n`);
});

describe(`Render Tasks during a run at ${JOBS} jobs (chromium, browser mode, ${vantrelExecutable()})`, () => {
  bench(
    'live run',
    async () => {
      lines.push(`load at the start: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
      const { chromium } = await fromUi('playwright-core');
      const browser = (await chromium.launch(chromiumLaunchOptions())) as Browser;
      const { app, close } = await serveWithDialogs((dir) => [
        makeClipFolder(dir, [
          { name: 'long-a.mp4', source: 'testsrc2', seconds: 300 },
          { name: 'long-b.mp4', source: 'testsrc', seconds: 300 },
        ]),
      ]);
      try {
        const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
        page.setDefaultTimeout(120_000);
        await page.goto(app.url);
        await shellReady(page);
        await page.getByTestId('shot-card').first().getByRole('button', { name: '添加素材' }).click();
        await page.getByTestId('material-chip').nth(1).waitFor();
        await page.getByTestId('generate-plans').click();
        await page.getByTestId('plan-card').nth(1).waitFor();
        await page.getByTestId('plans-select-current').click();
        await page.getByTestId('plans-queue').click();
        await page.locator('[data-testid="job-row"][data-job-status="pending"]').nth(1).waitFor();
        const project = await callCommand<{ project: { id: string } }>(page, 'bootstrap_project');
        addFinishedJobs(databaseOf(app.localAppData), project.project.id, JOBS);
        await page.getByTestId('jobs-refresh').click();
        await page.locator('.ant-pagination-item').last().waitFor();
        await page.waitForFunction(() => document.querySelectorAll('.ant-pagination-item').length > 3);

        const cdp = await page.context().newCDPSession(page);
        await cdp.send('Network.enable');
        await cdp.send('Performance.enable');
        const idle = await measure(page, cdp);
        await page.getByTestId('jobs-start').click();
        await page.getByTestId('jobs-stop').waitFor();
        // Rendering: its row is the newest but one, on the first page of the table.
        await page.locator('[data-testid="job-row"][data-job-status="rendering"]').waitFor({ timeout: 120_000 });
        const live = await measure(page, cdp);
        await page.getByTestId('jobs-stop').click();
        await page.getByTestId('jobs-start').waitFor({ timeout: 120_000 });
        lines.push(`live run: ${text(live)}`);
        lines.push(`  floor, the same page with no run: ${text(idle)}`);
      } finally {
        await close();
        await browser.close();
      }
    },
    { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 },
  );
});
