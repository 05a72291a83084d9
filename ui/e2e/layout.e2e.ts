// The pages a new user meets, at the window's two sizes: what belongs to a card stays
// inside it, a checkbox stands beside its label, and the buttons a page leads with
// fit where they are. Screenshots of each page land in build/screenshots.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { type Locator, type Page, expect, test } from '@playwright/test';
import { serveWithDialogs } from './editorPage';
import { SIZES, animationsDone, preferences, shellReady } from './shellPage';

const shots = resolve(dirname(fileURLToPath(import.meta.url)), '../../build/screenshots');

async function keep(page: Page, name: string): Promise<void> {
  mkdirSync(shots, { recursive: true });
  await animationsDone(page);
  const { width, height } = page.viewportSize()!;
  await page.screenshot({ path: join(shots, `${name}-${width}x${height}.png`) });
}

function makeClip(folder: string, name: string, size = '320x180', source = 'testsrc2'): string {
  mkdirSync(folder, { recursive: true });
  const path = join(folder, name);
  execFileSync('ffmpeg', [
    '-v', 'error', '-y', '-f', 'lavfi', '-i', `${source}=size=${size}:rate=25:duration=2`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', path,
  ]);
  return path;
}

type Box = { x: number; y: number; width: number; height: number };
const box = (locator: Locator): Promise<Box> =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });

/** Every element's box lies within the container's, horizontally. */
async function expectInside(container: Locator, parts: Locator, what: string): Promise<void> {
  const outer = await box(container);
  for (const part of await parts.all()) {
    const inner = await box(part);
    expect(inner.x, `${what} starts inside`).toBeGreaterThanOrEqual(outer.x - 1);
    expect(inner.x + inner.width, `${what} ends inside`).toBeLessThanOrEqual(outer.x + outer.width + 1);
  }
}

/** Each checkbox of the scope has its box on its text's line, left of the text. */
async function expectCheckboxesBesideLabels(scope: Locator): Promise<void> {
  const wrappers = await scope.locator('label.ant-checkbox-wrapper').all();
  expect(wrappers.length).toBeGreaterThan(0);
  for (const wrapper of wrappers) {
    const mark = await box(wrapper.locator('.ant-checkbox').first());
    const text = await box(wrapper.locator('.ant-checkbox + span').first());
    expect(mark.x + mark.width, 'box left of its text').toBeLessThanOrEqual(text.x + 1);
    expect(Math.abs(mark.y + mark.height / 2 - (text.y + text.height / 2)), 'on one line').toBeLessThan(12);
  }
}

/** How many rows the elements stand on (by their tops). */
async function rowsOf(parts: Locator): Promise<number> {
  const tops = new Set<number>();
  for (const part of await parts.all()) tops.add(Math.round((await box(part)).y));
  return tops.size;
}

// A name with nowhere to break: it must not push the file table out of its card.
const LONG_NAME = `${'holiday_clip_without_spaces_'.repeat(5)}final.mp4`;

for (const size of SIZES) {
  test(`tool pages at ${size.width}x${size.height}: cards hold their contents, checkboxes stand beside their labels`, async ({ page }) => {
    await page.setViewportSize(size);
    const { app, close } = await serveWithDialogs((work) => {
      const a = makeClip(join(work, 'videos'), LONG_NAME);
      const b = makeClip(join(work, 'videos'), 'b.mp4');
      return [[a, b]];
    });
    try {
      await preferences(page, { language: 'en-US' });
      await page.goto(app.url);
      await shellReady(page);

      // The editor's preview buttons: two rows at most, inside the panel.
      const controls = page.getByTestId('preview-controls');
      await expect(controls).toBeVisible();
      expect(await rowsOf(controls.getByRole('button'))).toBeLessThanOrEqual(2);
      await expectInside(page.getByTestId('preview-panel'), controls.getByRole('button'), 'a preview button');
      await keep(page, 'editor');

      await page.getByRole('menuitem', { name: 'Video Tools' }).click();
      await page.getByRole('button', { name: 'Open Compress & Convert' }).click();
      const compress = page.getByTestId('page-compressConvert');
      await page.getByRole('button', { name: 'Select Video Files' }).click();
      await expect(compress.getByText('b.mp4')).toBeVisible();
      await expectCheckboxesBesideLabels(compress);
      await keep(page, 'compress');
      const table = compress.locator('.ant-table');
      await table.scrollIntoViewIfNeeded();
      const card = compress.locator('.ant-card', { has: page.locator('.ant-table') });
      await expectInside(card, table.locator('th, td'), 'a file table cell');
      await keep(page, 'compress-table');

      await page.getByRole('menuitem', { name: 'Batch Remix' }).click();
      await page.getByRole('menuitem', { name: 'Material Remix' }).click();
      const remix = page.getByTestId('remix-page');
      await expect(remix).toBeVisible();
      await expectCheckboxesBesideLabels(remix);
      await keep(page, 'remix');
    } finally {
      await close();
    }
  });
}

for (const size of SIZES) {
  test(`a 9:16 project at ${size.width}x${size.height}: the preview's buttons stay in the window`, async ({ page }) => {
    await page.setViewportSize(size);
    const { app, close } = await serveWithDialogs((work) => [
      ['testsrc', 'testsrc2', 'smptebars'].map((source) => makeClip(join(work, 'portrait'), `${source}.mp4`, '360x640', source)),
    ]);
    try {
      await preferences(page, { language: 'en-US' });
      await page.goto(app.url);
      await shellReady(page);
      await page.getByTestId('shot-card').first().getByRole('button', { name: 'Add Material' }).click();
      await expect(page.getByTestId('shot-card').first().getByTestId('material-chip')).toHaveCount(3);
      await expect(page.getByTestId('preview-canvas')).toHaveClass(/portrait/);
      const window = { x: 0, y: 0, ...size };
      for (const button of await page.getByTestId('preview-controls').getByRole('button').all()) {
        const b = await box(button);
        expect(b.y + b.height, 'a preview button above the bottom of the window').toBeLessThanOrEqual(window.height);
      }
      await keep(page, 'editor-portrait');
    } finally {
      await close();
    }
  });
}
