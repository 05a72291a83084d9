import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { type Page, test as base, expect } from '@playwright/test';
import { type Clip, type EditorApp, makeClipFolder, serveWithDialogs } from './editorPage';
import { screenshot, shellReady } from './shellPage';

/** Two clips of different pictures for the first shot: each preview shows one of them. */
const CLIPS: Clip[] = [
  { name: 'opening.mp4', source: 'testsrc', seconds: 2 },
  { name: 'bars.mp4', source: 'smptebars', seconds: 2 },
];

const test = base.extend<{ editor: EditorApp }>({
  editor: async ({}, use) => {
    const { app, close } = await serveWithDialogs((workDir) => [makeClipFolder(workDir, CLIPS)]);
    try {
      await use(app);
    } finally {
      await close();
    }
  },
});

interface Probe {
  streams: { codec_type: string; codec_name: string; width?: number; height?: number }[];
  format: { duration: string };
}

function probe(path: string): Probe {
  const out = execFileSync(
    'ffprobe',
    ['-v', 'error', '-show_entries', 'format=duration:stream=codec_type,codec_name,width,height', '-of', 'json', path],
    { encoding: 'utf8' },
  );
  return JSON.parse(out) as Probe;
}

function player(page: Page) {
  return page.getByTestId('preview-video').evaluate((video: HTMLVideoElement) => ({
    src: video.currentSrc,
    ready: video.readyState,
    width: video.videoWidth,
    duration: video.duration,
    time: video.currentTime,
  }));
}

/** The material the strip names for the first shot. */
function shownMaterial(page: Page): Promise<string> {
  return page.getByTestId('preview-chip').first().locator('.preview-chip-name').innerText();
}

test('a random preview is a real MP4 that plays; previous and next step through the previews', async ({ page, editor }) => {
  await page.goto(editor.url);
  await shellReady(page);
  const panel = page.getByTestId('preview-panel');
  const controls = panel.getByTestId('preview-controls');
  const random = panel.getByTestId('preview-random');
  const again = panel.getByTestId('preview-again');
  const previous = panel.getByTestId('preview-previous');
  const next = panel.getByTestId('preview-next');
  const play = panel.getByTestId('preview-play');

  await expect(panel).toContainText('请先至少添加一条可用素材');
  await expect(random).toBeDisabled();
  const card = page.getByTestId('shot-card').first();
  await card.getByRole('button', { name: '添加素材' }).click();
  await expect(card.getByTestId('material-chip')).toHaveCount(2);
  await expect(panel).toContainText('当前预览组合');
  for (const button of [previous, next, play]) await expect(button).toBeDisabled();

  await random.click();
  await expect(controls).toHaveAttribute('data-count', '1');
  await expect(page.locator('.ant-message')).toContainText('低清预览已生成');
  await expect.poll(async () => (await player(page)).ready).toBeGreaterThanOrEqual(2);
  const first = await player(page);
  // The bytes came through the command, not a file address.
  expect(first.src).toMatch(/^blob:/);
  expect(first.width).toBeGreaterThan(0);
  expect(first.duration).toBeGreaterThan(1.8);
  expect(first.duration).toBeLessThan(2.2);

  // The cache holds the rendered file under its 64-digit signature.
  const previews = join(editor.localAppData, 'FendrimVantrel', 'cache', 'previews');
  const files = readdirSync(previews);
  expect(files).toHaveLength(1);
  expect(files[0]).toMatch(/^[0-9a-f]{64}\.mp4$/);
  const probed = probe(join(previews, files[0]));
  expect(probed.streams.find((stream) => stream.codec_type === 'video')?.codec_name).toBe('h264');
  expect(probed.streams.some((stream) => stream.codec_type === 'audio')).toBe(true);
  expect(Number(probed.format.duration)).toBeGreaterThan(1.8);

  await play.click();
  await expect(play).toHaveText('暂停');
  await expect.poll(async () => (await player(page)).time).toBeGreaterThan(0.3);
  await play.click();
  await expect(play).toHaveText('播放');
  await screenshot(page, 'preview-shown');

  // Randomize again until the other clip is drawn; the header's button makes previews too.
  const names = [await shownMaterial(page)];
  for (let made = 2; names.at(-1) === names[0] && made <= 16; made += 1) {
    await (made === 2 ? page.getByTestId('header-preview') : again).click();
    await expect(controls).toHaveAttribute('data-count', String(made));
    names.push(await shownMaterial(page));
  }
  const [before, latest] = names.slice(-2);
  expect(latest).not.toBe(before);
  expect(new Set(names)).toEqual(new Set(CLIPS.map((clip) => clip.name)));
  await expect(next).toBeDisabled();
  const latestSrc = (await player(page)).src;

  await previous.click();
  await expect(controls).toHaveAttribute('data-index', String(names.length - 2));
  await expect.poll(() => shownMaterial(page)).toBe(before);
  await expect.poll(async () => (await player(page)).src).not.toBe(latestSrc);
  await expect.poll(async () => (await player(page)).ready).toBeGreaterThanOrEqual(2);
  await expect(next).toBeEnabled();

  await next.click();
  await expect(controls).toHaveAttribute('data-index', String(names.length - 1));
  await expect.poll(() => shownMaterial(page)).toBe(latest);
  await expect.poll(async () => (await player(page)).ready).toBeGreaterThanOrEqual(2);
  await expect(next).toBeDisabled();
  await expect(previous).toBeEnabled();
});
