import { readFileSync } from 'node:fs';
import { type Locator, type Page, test as base, expect } from '@playwright/test';
import { type Clip, type EditorApp, makeClipFolder, serveWithDialogs } from './editorPage';
import { LANGUAGES, callCommand, overflowingTexts, preferences, screenshot, shellReady } from './shellPage';

/** Two clips for the first shot, three for the second: six combinations. */
const FIRST: Clip[] = [
  { name: 'opening.mp4', source: 'testsrc', seconds: 2 },
  { name: 'street.mp4', source: 'testsrc2', seconds: 2 },
];
const SECOND: Clip[] = [
  { name: 'bars.mp4', source: 'smptebars', seconds: 2 },
  { name: 'rgb.mp4', source: 'rgbtestsrc', seconds: 2 },
  { name: 'hd.mp4', source: 'smptehdbars', seconds: 2 },
];

const test = base.extend<{ editor: EditorApp }>({
  editor: async ({}, use) => {
    const { app, close } = await serveWithDialogs((workDir) => [
      makeClipFolder(`${workDir}/first`, FIRST),
      makeClipFolder(`${workDir}/second`, SECOND),
    ]);
    try {
      await use(app);
    } finally {
      await close();
    }
  },
});

interface SavedPlan {
  id: string;
  sequence_number: number;
  signature: string;
  locked: boolean;
  shots: { shot_group_name: string; asset_name: string }[];
}

function cards(page: Page): Locator {
  return page.getByTestId('plan-card');
}

async function planNumbers(page: Page): Promise<string[]> {
  return (await cards(page).getByTestId('plan-number').allTextContents()).sort();
}

test('generated plans are reviewed, deduplicated, edited, exported and kept', async ({ page, editor }) => {
  await page.goto(editor.url);
  await shellReady(page);
  const shotCards = page.getByTestId('shot-card');
  await shotCards.nth(0).getByRole('button', { name: '添加素材' }).click();
  await expect(shotCards.nth(0).getByTestId('material-chip')).toHaveCount(2);
  await shotCards.nth(1).getByRole('button', { name: '添加素材' }).click();
  await expect(shotCards.nth(1).getByTestId('material-chip')).toHaveCount(3);

  // Generate Plans opens the plans page with every combination once.
  await page.getByTestId('generate-plans').click();
  await expect(page.getByTestId('page-plans')).toBeVisible();
  await expect(cards(page)).toHaveCount(6);
  await expect(page.getByText('组合计划已生成，请先审核后加入渲染队列')).toBeVisible();
  await expect(page.getByTestId('plans-category')).toContainText('全部 (6)');
  await expect(page.getByTestId('plans-category')).toContainText('普通 (6)');
  expect(await planNumbers(page)).toEqual(['#0001', '#0002', '#0003', '#0004', '#0005', '#0006']);
  // Thumbnails of the first shot's material come through the asset protocol.
  const thumb = cards(page).first().locator('img.plan-card-thumb');
  await expect.poll(() => thumb.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(320);

  // Smart deduplication scores them and says how it went.
  await page.getByTestId('plans-dedup').click();
  await expect(page.getByText(/^智能去重完成，平均组合差异：\d+$/)).toBeVisible();
  const summary = page.getByTestId('plans-summary');
  await expect(summary).toContainText(/已生成 6 条 · 平均组合差异：\d+/);
  await expect(summary).toContainText('完整重复 0 条');
  await expect(summary).toContainText('种子：smart-dedup-strict-v1');
  await expect(cards(page)).toHaveCount(6);
  await expect(cards(page).first()).toContainText('高差异');

  // A locked plan cannot be rerolled.
  const first = cards(page).first();
  const firstId = await first.getAttribute('data-plan-id');
  const locked = page.locator(`[data-plan-id="${firstId}"]`);
  await expect(locked.getByTestId('plan-reroll')).toBeEnabled();
  await locked.getByTestId('plan-lock').click();
  await expect(locked.getByTestId('plan-reroll')).toBeDisabled();

  // With every combination taken, a replaced material would copy another plan: refused, plainly.
  await locked.getByTestId('plan-lock').click();
  await locked.getByTestId('plan-detail').click();
  const secondShot = page.getByTestId('plan-detail-shot').nth(1);
  const before = await secondShot.locator('.ant-select').textContent();
  await secondShot.locator('.ant-select').click();
  await page.locator('.ant-select-dropdown:visible .ant-select-item-option').filter({ hasNotText: before! }).first().click();
  await expect(page.locator('.ant-message-error')).toHaveText('其他计划已使用相同组合，请选择其他素材。');
  await expect(secondShot.locator('.ant-select')).toHaveText(before!);
  await page.locator('.plan-detail .ant-drawer-close').click();
  await expect(page.locator('.plan-detail .ant-drawer-content')).toBeHidden();
  await locked.getByTestId('plan-lock').click();
  await expect(locked.getByTestId('plan-reroll')).toBeDisabled();

  // Deleting plan 2 numbers the rest 1 to 5.
  await cards(page).filter({ has: page.getByTestId('plan-number').getByText('#0002', { exact: true }) }).getByTestId('plan-delete').click();
  await expect(cards(page)).toHaveCount(5);
  expect(await planNumbers(page)).toEqual(['#0001', '#0002', '#0003', '#0004', '#0005']);

  // The export downloads the shown plans as CSV under today's UTC date.
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('plans-export').click()]);
  expect(download.suggestedFilename()).toBe(`combination_plans_${new Date().toISOString().slice(0, 10)}.csv`);
  const csv = readFileSync((await download.path())!, 'utf8');
  const rows = csv.split('\n');
  expect(rows[0]).toBe('\uFEFF"序号","标题","音乐","组合差异","差异等级","组合签名","规则结果","镜头素材"');
  expect(rows).toHaveLength(6);
  const exported = rows.slice(1).map((row) => row.split('","')[5]);

  // Saved, the plans read back as they were.
  await page.getByTestId('save-draft').click();
  await expect(page.getByText('草稿已保存到本地数据库')).toBeVisible();
  const saved = await callCommand<{ combination_plans: SavedPlan[] }>(page, 'bootstrap_project');
  const plans = saved.combination_plans;
  expect(plans.map((plan) => plan.sequence_number).sort()).toEqual([1, 2, 3, 4, 5]);
  expect(plans.map((plan) => plan.signature).sort()).toEqual([...exported].sort());
  expect(plans.find((plan) => plan.id === firstId)!.locked).toBe(true);
  for (const plan of plans) expect(plan.shots.map((shot) => shot.shot_group_name)).toEqual(['镜头A', '镜头B']);
  await expect(cards(page)).toHaveCount(5);

  // Sent to the render queue, they wait there as jobs.
  await page.getByTestId('plans-select-current').click();
  await expect(page.getByTestId('plans-selected-count')).toHaveText('已选择 5 个组合');
  await page.getByTestId('plans-queue').click();
  await expect(page.getByText('已将 5 个组合加入渲染队列')).toBeVisible();
  await expect(page.getByTestId('page-jobs')).toBeVisible();
  await expect(page.getByTestId('job-row')).toHaveCount(5);
  await expect(page.locator('[data-testid="job-row"][data-job-status="pending"]')).toHaveCount(5);
});

for (const language of LANGUAGES) {
  test(`no plans page text overflows in ${language}`, async ({ page, editor }) => {
    await page.setViewportSize({ width: 1224, height: 760 });
    await preferences(page, { language });
    await page.goto(editor.url);
    await shellReady(page);
    const shotCards = page.getByTestId('shot-card');
    await shotCards.nth(0).locator('.shot-actions .ant-btn-primary').click();
    await expect(shotCards.nth(0).getByTestId('material-chip')).toHaveCount(2);
    await shotCards.nth(1).locator('.shot-actions .ant-btn-primary').click();
    await expect(shotCards.nth(1).getByTestId('material-chip')).toHaveCount(3);
    await page.getByTestId('generate-plans').click();
    await expect(cards(page)).toHaveCount(6);
    await page.getByTestId('plans-dedup').click();
    await expect(page.getByTestId('plans-summary')).toBeVisible();
    await page.locator('.ant-message-notice').first().waitFor({ state: 'detached', timeout: 10_000 }).catch(() => undefined);
    expect(await overflowingTexts(page, '[data-testid="page-plans"]')).toEqual([]);
    await screenshot(page, `plans-${language}-1224x760`);
    await cards(page).first().getByTestId('plan-detail').click();
    await expect(page.getByTestId('plan-detail-shot')).toHaveCount(2);
    expect(await overflowingTexts(page, '.plan-detail')).toEqual([]);
  });
}
