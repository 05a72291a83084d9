// The beat remix end to end: a generated 120 BPM click track is analysed, a marker moved, a folder
// of clips added, three beat-cut videos rendered one at a time on Output Tasks and one cancelled while it renders.
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { type Page, expect, test } from '@playwright/test';
import { makeClipFolder, serveWithDialogs } from './editorPage';
import { screenshot, shellReady } from './shellPage';

const TRACK_SECONDS = 20;

/** 15-ms 1500-Hz bursts on every beat at 120 BPM. */
function clickTrack(root: string): string {
  const path = join(root, 'clicks.wav');
  execFileSync('ffmpeg', [
    '-v', 'error', '-y', '-f', 'lavfi',
    '-i', `aevalsrc=if(lt(mod(t\\,0.5)\\,0.015)\\,0.8*sin(2*PI*1500*t)\\,0):s=44100:d=${TRACK_SECONDS}`,
    '-c:a', 'pcm_s16le', path,
  ]);
  return path;
}

function frameCount(path: string): number {
  const out = execFileSync('ffprobe', [
    '-v', 'error', '-select_streams', 'v:0', '-count_frames',
    '-show_entries', 'stream=nb_read_frames', '-of', 'default=nokey=1:noprint_wrappers=1', path,
  ]);
  return Number(String(out).trim());
}

const statuses = (page: Page) =>
  page.getByTestId('task-row').evaluateAll((rows) => rows.map((row) => row.getAttribute('data-task-status') ?? ''));

test('a song becomes three beat-cut videos, rendered one by one, one of them cancelled', async ({ page }) => {
  test.setTimeout(240_000);
  let out = '';
  const { app, close } = await serveWithDialogs((work) => {
    const track = clickTrack(work);
    makeClipFolder(work, [
      { name: 'a.mp4', source: 'testsrc2', seconds: 6 },
      { name: 'b.mp4', source: 'smptebars', seconds: 6 },
      { name: 'c.mp4', source: 'rgbtestsrc', seconds: 6 },
    ]);
    out = join(work, 'videos');
    return [track, join(work, 'clips'), out];
  });
  try {
    await page.goto(app.url);
    await shellReady(page);
    await page.getByRole('menuitem', { name: '节拍混剪' }).click();
    await page.getByRole('menuitem', { name: '节拍编辑' }).click();

    await page.getByTestId('beat-choose-music').click();
    await expect(page.getByTestId('beat-track')).toContainText('clicks.wav');
    await page.getByTestId('beat-analyze').click();
    await expect(page.getByTestId('beat-bpm')).toHaveText('120.0 BPM', { timeout: 30_000 });
    await expect(page.getByText('分析完成，请检查卡点标记。')).toBeVisible();
    const markerCount = await page.getByTestId('beat-marker').count();
    expect(markerCount).toBeGreaterThan(10);
    await expect(page.getByTestId('beat-clip-count')).toHaveText(`预计 ${markerCount + 1} 个片段`);

    // Move the second marker 0.1 s later: the list keeps its length and turns manual.
    const second = page.getByTestId('beat-marker-row').nth(1).locator('input');
    const moved = (Number(await second.inputValue()) + 0.1).toFixed(2);
    // Typed key by key, as a person would: the field keeps its focus while the marker moves.
    await second.click();
    await second.press('ControlOrMeta+A');
    await second.pressSequentially(moved);
    await second.press('Tab');
    await expect(page.getByTestId('beat-marker-row').nth(1).locator('input')).toHaveValue(moved);
    await expect(page.getByTestId('beat-reset-cuts')).toBeEnabled();
    await expect(page.getByTestId('beat-marker')).toHaveCount(markerCount);

    await page.getByTestId('beat-add-folder').click();
    await expect(page.getByTestId('beat-material')).toHaveCount(3);
    await page.locator('.beat-field', { hasText: '画面比例' }).locator('.ant-select').click();
    await page.locator('.ant-select-dropdown:visible .ant-select-item-option', { hasText: '原始比例' }).click();
    await page.getByTestId('beat-choose-output').click();
    await expect(page.getByTestId('beat-output-dir')).toHaveValue(out);
    await screenshot(page, 'beat-editor');

    await page.getByTestId('beat-start-video').click();
    await expect(page.getByTestId('page-generation-tasks-beat')).toBeVisible();
    await expect(page.getByTestId('task-row')).toHaveCount(3);

    // Sample the rows until the run is over: never two renders at once, each waiting for the one before.
    // The second video is cancelled while it renders.
    const seen: string[][] = [];
    let cancelled = false;
    await expect
      .poll(
        async () => {
          const now = await statuses(page);
          seen.push(now);
          if (!cancelled && now[1] === 'rendering') {
            cancelled = true;
            await page.getByTestId('task-row').nth(1).getByTestId('task-cancel').click();
          }
          return now;
        },
        { timeout: 180_000, intervals: [100] },
      )
      .toEqual(['completed', 'canceled', 'completed']);
    expect(cancelled).toBe(true);
    expect(seen.every((row) => row.filter((status) => status === 'rendering').length <= 1)).toBe(true);
    expect(seen.some((row) => row[0] === 'rendering' && row[1] === 'pending' && row[2] === 'pending')).toBe(true);
    await screenshot(page, 'beat-output-tasks');

    // The cancelled render left nothing behind: no file, no temporary, no work folder.
    expect(readdirSync(out).sort()).toEqual(['节拍混剪_001.mp4', '节拍混剪_003.mp4']);
    expect(frameCount(join(out, '节拍混剪_001.mp4'))).toBe(TRACK_SECONDS * 30);

    await page.reload();
    await shellReady(page);
    if (!(await page.locator('[data-menu-id$="-beatMixTasks"]').isVisible())) {
      await page.getByRole('menuitem', { name: '节拍混剪' }).click();
    }
    await page.locator('[data-menu-id$="-beatMixTasks"]').click();
    await expect.poll(() => statuses(page)).toEqual(['completed', 'canceled', 'completed']);
  } finally {
    await close();
  }
});
