import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { type Page, test as base, expect } from '@playwright/test';
import { type Clip, type EditorApp, makeClipFolder, serveWithDialogs } from './editorPage';
import { callCommand, preferences, screenshot, shellReady, watchCalls } from './shellPage';

interface Job {
  id: string;
  status: string;
  output_path: string;
}
interface ExportRecord {
  id: string;
  output_file: string;
  manifest_json: string;
}
interface Candidate {
  left_record_id: string;
  right_record_id: string;
  status: string;
}

function appWith(first: Clip[], second: Clip[]) {
  return base.extend<{ editor: EditorApp }>({
    editor: async ({}, use) => {
      const dialogs = (workDir: string) => [
        makeClipFolder(`${workDir}/first`, first),
        ...(second.length > 0 ? [makeClipFolder(`${workDir}/second`, second)] : []),
      ];
      const { app, close } = await serveWithDialogs(dialogs);
      try {
        await use(app);
      } finally {
        await close();
      }
    },
  });
}

/** An ffmpeg of this run's render (its temporary output lies in the run's data folder) is running. */
function renderRunning(dataDir: string): boolean {
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const argv = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      if (argv[0].endsWith('ffmpeg') && argv.some((arg) => arg.startsWith(dataDir) && arg.endsWith('.tmp.mp4'))) return true;
    } catch {
      // Gone while read.
    }
  }
  return false;
}

/** Fills the first shots with the dialogs' clips, generates every plan and confirms them all. */
async function queueEveryPlan(page: Page, editor: EditorApp, clipsPerShot: number[], plans: number, addMaterial = '添加素材') {
  await page.goto(editor.url);
  await shellReady(page);
  const shotCards = page.getByTestId('shot-card');
  for (const [i, count] of clipsPerShot.entries()) {
    await shotCards.nth(i).getByRole('button', { name: addMaterial }).click();
    await expect(shotCards.nth(i).getByTestId('material-chip')).toHaveCount(count);
  }
  await page.getByTestId('generate-plans').click();
  await expect(page.getByTestId('plan-card')).toHaveCount(plans);
  await page.getByTestId('plans-select-current').click();
  await page.getByTestId('plans-queue').click();
  await expect(page.getByTestId('page-jobs')).toBeVisible();
  await expect(page.locator('[data-testid="job-row"][data-job-status="pending"]')).toHaveCount(plans);
}

const mainRoad = appWith(
  [
    { name: 'opening.mp4', source: 'testsrc', seconds: 2 },
    { name: 'street.mp4', source: 'testsrc2', seconds: 2 },
  ],
  [
    { name: 'bars.mp4', source: 'smptebars', seconds: 2 },
    { name: 'rgb.mp4', source: 'rgbtestsrc', seconds: 2 },
  ],
);

mainRoad('four clips in two shots become four rendered videos with manifests and a near-duplicate', async ({ page, editor }) => {
  await queueEveryPlan(page, editor, [2, 2], 4);

  await page.getByTestId('jobs-start').click();
  await expect(page.getByText('队列完成：成功 4，失败 0，跳过 0')).toBeVisible({ timeout: 120_000 });
  await expect(page.locator('[data-testid="job-row"][data-job-status="completed"]')).toHaveCount(4);
  await expect(page.getByTestId('job-row').first()).toContainText('已完成');
  await expect(page.getByTestId('job-row').first().getByTestId('job-open-video')).toBeEnabled();
  await expect(page.getByTestId('job-row').first().getByTestId('job-retry')).toBeDisabled();

  const project = await callCommand<{ project: { id: string } }>(page, 'bootstrap_project');
  const projectId = project.project.id;
  const jobs = await callCommand<Job[]>(page, 'list_render_jobs', { projectId });
  const outputs = jobs.map((job) => job.output_path);
  expect(new Set(outputs).size).toBe(4);
  for (const output of outputs) {
    expect(output.endsWith('.mp4')).toBe(true);
    const probe = JSON.parse(
      execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,width', '-of', 'json', output]).toString(),
    ) as { streams: { codec_type: string; width?: number }[] };
    expect(probe.streams.find((stream) => stream.codec_type === 'video')?.width).toBeGreaterThan(0);
  }

  const folder = dirname(outputs[0]);
  expect(existsSync(join(folder, 'manifest.json'))).toBe(true);
  const csv = readFileSync(join(folder, 'manifest.csv'), 'utf8');
  const lines = csv.split('\n');
  expect(lines.pop()).toBe('');
  expect(lines).toHaveLength(1 + 8);
  expect(lines[0]).toBe(
    '\uFEFFoutput_file,combination_signature,project_name,sequence_number,shot_group_name,asset_name,asset_path,' +
      'trim_start,trim_duration,speed,music_name,title_text,diversity_score,diversity_level,render_status,created_at',
  );

  // Outputs that open on the same material look alike where they start.
  const records = await callCommand<ExportRecord[]>(page, 'list_export_records', { projectId });
  const firstMaterial = new Map(
    records.map((record) => [record.id, (JSON.parse(record.manifest_json) as { shots: { asset_name: string }[] }).shots[0].asset_name]),
  );
  const candidates = await callCommand<Candidate[]>(page, 'list_duplicate_candidates', { projectId });
  const sharingOpening = candidates.filter(
    (c) => c.status === 'suspected' && firstMaterial.get(c.left_record_id) === firstMaterial.get(c.right_record_id),
  );
  expect(sharingOpening.length).toBeGreaterThan(0);
});

const longRenders = appWith(
  [
    { name: 'long-a.mp4', source: 'testsrc2', seconds: 90 },
    { name: 'long-b.mp4', source: 'testsrc', seconds: 90 },
  ],
  [],
);

longRenders('stopping during a long render cancels it and keeps the waiting job', async ({ page, editor }) => {
  await queueEveryPlan(page, editor, [2], 2);
  await page.getByTestId('jobs-start').click();
  await expect(page.getByTestId('jobs-stop')).toBeVisible();
  await expect(page.getByTestId('jobs-clear')).toBeDisabled();
  // The table follows the run by itself: the row shows rendering soon after its ffmpeg
  // starts, and its bar moves on while the render goes on.
  await expect.poll(() => renderRunning(editor.localAppData), { timeout: 60_000, intervals: [50] }).toBe(true);
  const rendering = page.locator('[data-testid="job-row"][data-job-status="rendering"]');
  await expect(rendering).toHaveCount(1, { timeout: 2_000 });
  const shownPercent = async () =>
    Number(await rendering.getByRole('progressbar').getAttribute('aria-valuenow', { timeout: 1_000 }).catch(() => 0));
  await expect.poll(shownPercent, { timeout: 30_000 }).toBeGreaterThan(1);
  await expect(rendering).toHaveCount(1);
  await page.getByTestId('jobs-stop').click();
  await expect(page.getByText('正在停止当前渲染…')).toBeVisible();
  await expect(page.getByText('渲染已停止，已取消 1 个进行中的任务，等待中的任务已保留。')).toBeVisible({ timeout: 30_000 });
  await expect(page.locator('[data-testid="job-row"][data-job-status="canceled"]')).toHaveCount(1);
  await expect(page.locator('[data-testid="job-row"][data-job-status="pending"]')).toHaveCount(1);
  await expect(page.getByTestId('jobs-start')).toBeVisible();
  await expect(page.locator('[data-testid="job-row"][data-job-status="canceled"]').getByTestId('job-retry')).toBeEnabled();
});

longRenders('a reloaded page follows the run it finds going on and stops it', async ({ page, editor }) => {
  await preferences(page, { language: 'en-US' });
  await queueEveryPlan(page, editor, [2], 2, 'Add Material');
  await page.getByTestId('jobs-start').click();
  await expect.poll(() => renderRunning(editor.localAppData), { timeout: 60_000, intervals: [50] }).toBe(true);

  await page.reload();
  await shellReady(page);
  await page.getByRole('menuitem', { name: 'Render Tasks' }).click();
  const rendering = page.locator('[data-testid="job-row"][data-job-status="rendering"]');
  await expect(rendering).toHaveCount(1, { timeout: 5_000 });
  await expect(page.getByTestId('jobs-stop')).toBeVisible();
  await expect(page.getByTestId('jobs-clear')).toBeDisabled();
  // The rows move without Refresh: the bar follows the render.
  const shownPercent = async () =>
    Number(await rendering.getByRole('progressbar').getAttribute('aria-valuenow', { timeout: 1_000 }).catch(() => 0));
  const before = await shownPercent();
  await expect.poll(shownPercent, { timeout: 30_000 }).toBeGreaterThan(before);
  await screenshot(page, 'render-tasks-after-reload');

  await page.getByTestId('jobs-stop').click();
  await expect(page.getByText('Stopping the current render…')).toBeVisible();
  await expect(page.getByText('Rendering stopped. 1 active task(s) canceled; waiting tasks were kept.')).toBeVisible({
    timeout: 30_000,
  });
  await expect(page.locator('[data-testid="job-row"][data-job-status="canceled"]')).toHaveCount(1);
  await expect(page.locator('[data-testid="job-row"][data-job-status="pending"]')).toHaveCount(1);
  await expect(page.getByTestId('jobs-start')).toBeVisible();
  expect(renderRunning(editor.localAppData)).toBe(false);
});

mainRoad('the refusal of a second start is shown in the page language', async ({ page, editor }) => {
  await preferences(page, { language: 'en-US' });
  // The native side's refusal, as a run started elsewhere right before the press gets it.
  await watchCalls(page, { refused: { render_pending_jobs: '当前渲染队列已经在运行' } });
  await queueEveryPlan(page, editor, [2, 2], 4, 'Add Material');
  await page.getByTestId('jobs-start').click();
  await expect(page.getByText('The render queue is already running')).toBeVisible();
  await expect(page.getByText('当前渲染队列已经在运行')).toHaveCount(0);
  await expect(page.getByTestId('jobs-start')).toBeVisible();
});
