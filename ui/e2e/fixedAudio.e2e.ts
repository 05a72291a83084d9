import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { type Page, expect, test } from '@playwright/test';
import { makeClipFolder, serveWithDialogs } from './editorPage';
import { shellReady } from './shellPage';

function tone(root: string, seconds: number): string {
  const path = join(root, 'voice.wav');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=330:duration=${seconds}`, path]);
  return path;
}

function frameCount(path: string): number {
  const out = execFileSync('ffprobe', [
    '-v', 'error', '-count_frames', '-select_streams', 'v:0',
    '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', path,
  ]);
  return Number(String(out).trim());
}

async function openEditor(page: Page): Promise<void> {
  await page.getByRole('menuitem', { name: '固音混剪' }).click();
  await page.getByRole('menuitem', { name: '固音编辑' }).click();
  await expect(page.getByTestId('page-fixedAudioEditor')).toBeVisible();
}

test('a voice-over and two shots become two rendered videos of its length, kept across a reload', async ({ page }) => {
  test.setTimeout(150_000);
  let out = '';
  const { app, close } = await serveWithDialogs((work) => {
    const voice = tone(work, 6);
    const [first, second] = makeClipFolder(work, [
      { name: 'first.mp4', source: 'testsrc2', seconds: 4 },
      { name: 'second.mp4', source: 'smptebars', seconds: 4 },
    ]);
    out = join(work, 'out');
    execFileSync('mkdir', ['-p', out]);
    return [voice, [first], [second], out];
  });
  try {
    await page.goto(app.url);
    await shellReady(page);
    await openEditor(page);
    const editor = page.getByTestId('page-fixedAudioEditor');

    await editor.getByTestId('fixed-audio-add-audio').click();
    await expect(editor.getByTestId('fixed-audio-audio')).toContainText('voice.wav');
    await expect(editor.getByTestId('fixed-audio-audio')).toContainText('00:06.000');

    await editor.getByTestId('fixed-audio-add-shot').click();
    const shots = editor.getByTestId('fixed-audio-shot');
    await expect(shots).toHaveCount(2);
    for (const [i, name] of ['first.mp4', 'second.mp4'].entries()) {
      await shots.nth(i).getByRole('button', { name: '添加视频' }).click();
      await expect(shots.nth(i).getByTestId('fixed-audio-material')).toContainText(name);
    }

    await editor.getByTestId('fixed-audio-auto-allocate').click();
    await expect(page.getByText('已自动分配镜头时长')).toBeVisible();
    await expect(editor.getByTestId('fixed-audio-shot-duration')).toHaveCount(2);
    await expect(editor.getByTestId('fixed-audio-difference')).toHaveText('剩余 00:00.000');

    const count = editor.getByTestId('fixed-audio-generate-count');
    await count.fill('2');
    await count.press('Tab');
    await editor.getByTestId('fixed-audio-generate').click();
    await expect(page.getByText('已生成 2 个方案')).toBeVisible();
    await expect(editor.getByTestId('fixed-audio-plan')).toHaveText([
      '方案 1 · 2 个片段 · 00:06.000',
      '方案 2 · 2 个片段 · 00:06.000',
    ]);

    await expect(editor.getByTestId('fixed-audio-start')).toBeEnabled();
    await editor.getByTestId('fixed-audio-start').click();
    await expect(page.getByText('请先选择输出目录。')).toBeVisible();
    await editor.getByTestId('fixed-audio-output-pick').click();
    await expect(editor.getByTestId('fixed-audio-output-dir')).toHaveValue(out);
    await editor.getByTestId('fixed-audio-project-save').click();
    await expect(editor.getByTestId('fixed-audio-project-state')).toHaveText('现有项目 · 已保存');

    await editor.getByTestId('fixed-audio-start').click();
    await expect(page.getByText('已加入 2 个任务')).toBeVisible();
    const rows = page.locator('.ant-table-tbody tr.ant-table-row');
    await expect(rows).toHaveCount(2);
    await expect(rows.getByText('已完成')).toHaveCount(2, { timeout: 120_000 });
    for (const name of ['固音混剪_001.mp4', '固音混剪_002.mp4']) expect(frameCount(join(out, name))).toBe(180);

    await page.reload();
    await shellReady(page);
    await page.getByRole('menuitem', { name: '固音混剪' }).click();
    await page.getByRole('menuitem', { name: '生成任务' }).click();
    await expect(page.locator('.ant-table-tbody tr.ant-table-row').getByText('已完成')).toHaveCount(2);
    await page.getByRole('menuitem', { name: '固音编辑' }).click();
    await expect(editor.getByTestId('fixed-audio-project-state')).toHaveText('现有项目 · 已保存');
    await expect(editor.getByTestId('fixed-audio-shot')).toHaveCount(2);
    await expect(editor.getByTestId('fixed-audio-output-dir')).toHaveValue(out);

    // An unsaved edit: a new project is only made after the user agrees to drop it.
    await editor.getByTestId('fixed-audio-add-shot').click();
    await expect(editor.getByTestId('fixed-audio-project-state')).toHaveText('现有项目 · 未保存');
    await editor.getByTestId('fixed-audio-project-new').click();
    const ask = page.getByRole('dialog').filter({ hasText: '放弃未保存的修改？' });
    await expect(ask).toBeVisible();
    await ask.getByRole('button', { name: '取 消' }).or(ask.getByRole('button', { name: '取消' })).click();
    await expect(editor.getByTestId('fixed-audio-project')).toHaveCount(1);
    await editor.getByTestId('fixed-audio-project-new').click();
    await page.getByRole('dialog').filter({ hasText: '放弃未保存的修改？' }).getByRole('button', { name: '放弃并继续' }).click();
    const naming = page.getByRole('dialog').filter({ hasText: '新建项目' });
    await expect(naming.getByTestId('fixed-audio-project-name')).toHaveValue('项目 2');
    await naming.getByTestId('fixed-audio-project-name').press('Enter');
    await expect(editor.getByTestId('fixed-audio-project')).toHaveCount(2);
    await expect(editor.getByTestId('fixed-audio-project-state')).toHaveText('项目 2 · 已保存');
    await expect(editor.getByTestId('fixed-audio-shot')).toHaveCount(1);

    // Switching back with an unsaved edit asks too; declining stays, agreeing loads the saved project.
    await editor.getByTestId('fixed-audio-add-shot').click();
    await editor.getByTestId('fixed-audio-project').filter({ hasText: '现有项目' }).click();
    const again = page.getByRole('dialog').filter({ hasText: '放弃未保存的修改？' });
    await again.getByRole('button', { name: '取 消' }).or(again.getByRole('button', { name: '取消' })).click();
    await expect(editor.getByTestId('fixed-audio-project-state')).toHaveText('项目 2 · 未保存');
    await expect(editor.getByTestId('fixed-audio-shot')).toHaveCount(2);
    await editor.getByTestId('fixed-audio-project').filter({ hasText: '现有项目' }).click();
    await page.getByRole('dialog').filter({ hasText: '放弃未保存的修改？' }).getByRole('button', { name: '放弃并继续' }).click();
    await expect(editor.getByTestId('fixed-audio-project-state')).toHaveText('现有项目 · 已保存');
    await expect(editor.getByTestId('fixed-audio-material')).toHaveCount(2);
  } finally {
    await close();
  }
});
