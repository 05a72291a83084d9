import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from '@playwright/test';
import { serveWithDialogs } from './editorPage';
import { preferences, shellReady } from './shellPage';

const TOOLS = [
  { name: 'Video to GIF', page: 'gif' },
  { name: 'Video to Audio', page: 'videoToAudio' },
  { name: 'Watermark', page: 'watermark' },
  { name: 'Transcription', page: 'copyExtract' },
  { name: 'Compress & Convert', page: 'compressConvert' },
];

function makeClip(folder: string, name: string): string {
  mkdirSync(folder, { recursive: true });
  const path = join(folder, name);
  execFileSync('ffmpeg', [
    '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25:duration=3',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', path,
  ]);
  return path;
}

test('the Video Tools list opens each tool and the tool pages lead back to it', async ({ page }) => {
  const { app, close } = await serveWithDialogs(() => []);
  try {
    await preferences(page, { language: 'en-US' });
    await page.goto(app.url);
    await shellReady(page);
    await page.getByRole('menuitem', { name: 'Video Tools' }).click();
    for (const tool of TOOLS) {
      await page.getByRole('button', { name: `Open ${tool.name}` }).click();
      await expect(page.getByTestId(`page-${tool.page}`)).toBeVisible();
      const back = page.getByRole('button', { name: 'Back to Video Tools' });
      if (await back.count()) await back.click();
      else await page.getByRole('menuitem', { name: 'Video Tools' }).click();
      await expect(page.getByTestId('page-videoTools')).toBeVisible();
    }
  } finally {
    await close();
  }
});

test('a GIF is made through the page from a chosen video', async ({ page }) => {
  let clip = '';
  const { app, close } = await serveWithDialogs((workDir) => {
    clip = makeClip(join(workDir, 'videos'), 'clip.mp4');
    return [clip];
  });
  try {
    await preferences(page, { language: 'en-US' });
    await page.goto(app.url);
    await shellReady(page);
    await page.getByRole('menuitem', { name: 'Video Tools' }).click();
    await page.getByRole('button', { name: 'Open Video to GIF' }).click();
    await page.getByRole('button', { name: 'Select Video Files' }).click();
    await expect(page.getByTestId('gif-facts')).toContainText('clip.mp4');
    await expect(page.getByTestId('gif-facts')).toContainText('320×180');
    await expect(page.getByLabel('Output file name')).toHaveValue('clip_gif');
    await expect(page.locator('video.gif-player')).toBeVisible();
    await page.getByRole('button', { name: 'Convert to GIF' }).click();
    const result = page.getByTestId('gif-result');
    const gif = join(app.workDir, 'videos', 'clip_gif.gif');
    await expect(result).toContainText(gif, { timeout: 30_000 });
    await expect(result).toContainText('File size:');
    expect(existsSync(gif)).toBe(true);
  } finally {
    await close();
  }
});
