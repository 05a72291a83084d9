import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { type Page, expect, test } from '@playwright/test';
import { serveWithDialogs } from './editorPage';
import { shellReady } from './shellPage';

function clip(folder: string, name: string, seconds: number): string {
  mkdirSync(folder, { recursive: true });
  const path = join(folder, name);
  execFileSync('ffmpeg', [
    '-v', 'error', '-y',
    '-f', 'lavfi', '-i', `testsrc2=size=160x120:rate=25:duration=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', path,
  ]);
  return path;
}

async function openPage(page: Page, url: string, item: string): Promise<void> {
  await page.goto(url);
  await shellReady(page);
  await page.getByRole('menuitem', { name: '批量混剪' }).click();
  await page.getByRole('menuitem', { name: item }).click();
}

test('a folder of two clips is split into the planned files', async ({ page }) => {
  let out = '';
  const { app, close } = await serveWithDialogs((work) => {
    clip(join(work, 'long'), 'first.mp4', 4);
    clip(join(work, 'long'), 'second.mp4', 5);
    out = join(work, 'out');
    return [join(work, 'long'), out];
  });
  try {
    await openPage(page, app.url, '素材拆分');
    await page.getByRole('button', { name: '添加文件夹' }).click();
    await expect(page.getByTestId('split-video-tile')).toHaveCount(2);
    const seconds = page.getByTestId('split-fixed-seconds');
    await seconds.fill('2');
    await seconds.press('Tab');
    await expect(page.getByTestId('split-batch-estimate')).toHaveText('预计输出 5 个片段');
    await page.getByRole('button', { name: '选择输出目录' }).click();
    await expect(page.getByTestId('split-output-folder')).toHaveValue(out);
    await page.getByRole('button', { name: '开始批量拆分' }).click();
    await expect(page.getByTestId('split-progress-dialog')).toBeVisible();
    await expect(page.getByText('拆分完成：成功 5，失败 0')).toBeVisible({ timeout: 45_000 });
    await expect(page.getByTestId('split-progress-dialog')).toBeHidden();
    expect(readdirSync(join(out, 'first')).sort()).toEqual(['first_001.mp4', 'first_002.mp4']);
    expect(readdirSync(join(out, 'second')).sort()).toEqual(['second_001.mp4', 'second_002.mp4', 'second_003.mp4']);
    await expect(page.getByTestId('split-video-status')).toHaveText(['完成', '完成']);
  } finally {
    await close();
  }
});

test('remix: added clips become planned videos on disk', async ({ page }) => {
  let out = '';
  const { app, close } = await serveWithDialogs((work) => {
    const paths = [clip(join(work, 'src'), 'a.mp4', 6), clip(join(work, 'src'), 'b.mp4', 7)];
    out = join(work, 'remixed');
    return [paths, out];
  });
  try {
    await openPage(page, app.url, '素材重组');
    await page.getByRole('button', { name: '添加素材' }).click();
    await expect(page.getByTestId('remix-material')).toHaveCount(2);
    await expect(page.getByTestId('remix-analysis')).toContainText('素材分析完成');
    await page.getByText('自定义数量').click();
    const row = (label: string) => page.locator('.remix-row', { hasText: label }).locator('input.ant-input-number-input');
    await row('生成数量').fill('2');
    await row('目标时长').nth(1).fill('7');
    await row('目标时长').nth(1).press('Tab');
    await row('目标时长').nth(0).fill('5');
    await row('目标时长').nth(0).press('Tab');
    await page.getByTestId('remix-page').getByRole('button', { name: '生成计划' }).click();
    await expect(page.getByText('已生成 2 个计划')).toBeVisible();
    await page.getByRole('button', { name: '选择输出目录' }).click();
    await expect(page.getByTestId('remix-output-folder')).toHaveValue(out);
    await page.getByRole('button', { name: '开始批量生成' }).click();
    await expect(page.getByText('批量生成完成：成功 2，失败 0')).toBeVisible({ timeout: 45_000 });
    expect(existsSync(join(out, '重组视频_001.mp4'))).toBe(true);
    expect(existsSync(join(out, '重组视频_002.mp4'))).toBe(true);
  } finally {
    await close();
  }
});
