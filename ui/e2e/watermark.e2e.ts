import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from '@playwright/test';
import { serveWithDialogs } from './editorPage';
import { preferences, shellReady } from './shellPage';

function makeClip(folder: string, name: string): string {
  mkdirSync(folder, { recursive: true });
  const path = join(folder, name);
  execFileSync('ffmpeg', [
    '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25:duration=1',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', path,
  ]);
  return path;
}

test('a text watermark is placed on the first frame and rendered into a new file', async ({ page }) => {
  const { app, close } = await serveWithDialogs((workDir) => [makeClip(join(workDir, 'videos'), 'clip.mp4')]);
  try {
    await preferences(page, { language: 'en-US' });
    await page.goto(app.url);
    await shellReady(page);
    await page.getByRole('menuitem', { name: 'Video Tools' }).click();
    await page.getByRole('button', { name: 'Open Watermark' }).click();
    await expect(page.getByTestId('page-watermark')).toBeVisible();
    await page.getByRole('button', { name: 'Select Video' }).click();
    await expect(page.getByText('Resolution: 320 × 180')).toBeVisible();
    await expect(page.getByTestId('watermark-stage').locator('img.wm-frame')).toBeVisible();
    await expect(page.getByTestId('watermark-output-name')).toHaveValue('clip_wm');

    await page.getByRole('button', { name: 'Add Text' }).click();
    const editor = page.getByTestId('watermark-layer-editor');
    await editor.getByPlaceholder('Enter the watermark text').fill('50% off 水印');
    const layer = page.getByTestId('watermark-layer');
    await expect(layer).toHaveText('50% off 水印');
    // Dragged on the preview, the layer lands in video pixels.
    const box = (await layer.boundingBox())!;
    await page.mouse.move(box.x + 4, box.y + 4);
    await page.mouse.down();
    await page.mouse.move(box.x + 44, box.y + 24, { steps: 4 });
    await page.mouse.up();
    await expect(editor.getByText(/^Position: /)).not.toHaveText('Position: 9, 9');

    await page.getByRole('button', { name: 'Add Watermark' }).click();
    const result = page.getByTestId('watermark-result');
    const file = join(app.workDir, 'videos', 'clip_wm.mp4');
    await expect(result).toContainText(file, { timeout: 30_000 });
    await expect(result).toContainText('File size:');
    expect(existsSync(file)).toBe(true);
    await page.getByRole('dialog').getByRole('button', { name: 'Close', exact: true }).last().click();
    await expect(page.getByText(`Last output: ${file}`)).toBeVisible();
  } finally {
    await close();
  }
});
