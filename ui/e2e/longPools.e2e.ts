import { type Locator, type Page, test as base, expect } from '@playwright/test';
import type { ProjectSnapshot } from '../src/records/types';
import { browserEnvironmentReport } from '../src/shell/browserMode';
import { asset, group, link, snapshotWith } from '../src/testing/snapshots';
import { serveBuiltPage, serveDevPage } from './devServer';
import { bigProject, installStandIn } from './standInShell';

/** The page alone (the dev server, or the built page, and a stand-in bridge) on `project`. */
async function openAlone(
  page: Page,
  project: ProjectSnapshot,
  use: (page: Page) => Promise<void>,
  serve = serveDevPage,
): Promise<void> {
  const server = await serve();
  try {
    const body = JSON.stringify(project);
    await page.route('**/bench-project.json', (route) => route.fulfill({ body, contentType: 'application/json' }));
    await page.addInitScript(installStandIn, { ...browserEnvironmentReport(), warnings: [] });
    await page.goto(server.url);
    await use(page);
  } finally {
    await server.close();
  }
}

/** A short shot, then two of 400 materials: the second card's chips start within the first view. */
function shortThenLong(): ProjectSnapshot {
  const sizes = [2, 400, 400];
  const groups = sizes.map((_, g) => group(`g${g}`, g));
  const assets = sizes.flatMap((count, g) => Array.from({ length: count }, (_, m) => asset(`g${g}m${m}`)));
  return snapshotWith({ shot_groups: groups, assets, shot_asset_links: assets.map((a) => link(a.id.split('m')[0], a.id)) });
}

const test = base.extend<{ longPools: Page; shortThenLong: Page }>({
  // Three shots of 400 materials each.
  longPools: async ({ page }, use) => openAlone(page, bigProject(3, 1200, 0), use),
  // Built: what the first frame shows depends on effects that development runs twice.
  shortThenLong: async ({ page }, use) => openAlone(page, shortThenLong(), use, serveBuiltPage),
});

const names = (card: Locator) => card.locator('.material-chip-name').allTextContents();
const index = (name: string) => Number(/m(\d+)\.mp4$/.exec(name)![1]);

/** Scrolls the shot panel a view at a time until the chip is mounted, and answers it. */
async function scrollToChip(page: Page, name: string): Promise<Locator> {
  const found = await page.locator('.shot-panel .editor-panel-body').evaluate(async (body, wanted) => {
    const settle = () => new Promise((done) => setTimeout(() => requestAnimationFrame(() => done(null)), 30));
    for (let step = 0; step < 1000; step += 1) {
      const names = [...body.querySelectorAll('.material-chip-name')].map((chip) => chip.textContent);
      if (names.includes(wanted)) return true;
      if (body.scrollTop + body.clientHeight >= body.scrollHeight) return false;
      body.scrollBy(0, body.clientHeight);
      await settle();
    }
    return false;
  }, name);
  expect(found, `${name} mounted while scrolling`).toBe(true);
  const chip = page.getByTestId('material-chip').filter({ hasText: new RegExp(`^${name}$`) });
  await chip.scrollIntoViewIfNeeded();
  return chip;
}

test('a long pool mounts the chips on show, in order, and the rest as the panel scrolls', async ({ longPools: page }) => {
  const first = page.getByTestId('shot-card').first();
  await expect(first.locator('.shot-count')).toHaveText('400 个素材');
  await expect(first.getByTestId('material-chip').first()).toHaveText('g0m0.mp4');
  const shown = await names(first);
  expect(shown.length).toBeLessThan(400);
  expect(shown.map(index)).toEqual(shown.map((_, i) => i));

  const last = await scrollToChip(page, 'g0m399.mp4');
  await expect(last).toBeVisible();
  // The chips around it follow the pool's order with no gap.
  const around = (await names(first)).map(index);
  expect(around).toEqual(around.map((_, i) => around[0] + i));
  await expect(await scrollToChip(page, 'g2m399.mp4')).toBeVisible();
});

test('removing a chip deep in a pool leaves the next one in its place', async ({ longPools: page }) => {
  const first = page.getByTestId('shot-card').first();
  await expect(first.locator('.shot-count')).toHaveText('400 个素材');
  const chip = await scrollToChip(page, 'g0m260.mp4');
  await chip.getByRole('button', { name: /删除/ }).click();
  await expect(first.locator('.shot-count')).toHaveText('399 个素材');
  await expect(page.getByTestId('material-chip').filter({ hasText: /^g0m260\.mp4$/ })).toHaveCount(0);
  const around = (await names(first)).map(index);
  const at = around.indexOf(259);
  expect(around.slice(at, at + 2)).toEqual([259, 261]);
});

/** Put on the page before its script: in each of the shot panel's first frames, its blocks on show and how many are empty. */
function recordBlockFrames() {
  const seen: [number, number][] = [];
  (window as unknown as { __blockFrames: [number, number][] }).__blockFrames = seen;
  const look = () => {
    const body = document.querySelector('.shot-panel .editor-panel-body');
    if (body) {
      const view = body.getBoundingClientRect();
      let onShow = 0;
      let empty = 0;
      for (const block of body.querySelectorAll<HTMLElement>('.material-chip-block')) {
        const box = block.getBoundingClientRect();
        if (box.bottom <= view.top || box.top >= view.bottom) continue;
        onShow += 1;
        if (block.dataset.mounted !== 'true') empty += 1;
      }
      seen.push([onShow, empty]);
    }
    if (seen.length < 20) requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

test('the shot panel paints no empty block on show from its first frame, and unmounts those off show once settled', async ({
  shortThenLong: page,
}) => {
  test.setTimeout(120_000);
  await page.addInitScript(recordBlockFrames);
  await page.reload();
  const frames = () => page.evaluate(() => (window as unknown as { __blockFrames: [number, number][] }).__blockFrames);
  await expect.poll(async () => (await frames()).length).toBe(20);
  const shown = await frames();
  // The short card's block and the first of the next card's.
  expect(shown[0][0], 'blocks on show in the first frame').toBeGreaterThanOrEqual(2);
  expect(shown.filter(([, empty]) => empty > 0), 'frames with an empty block on show').toEqual([]);
  await expect(page.getByTestId('shot-card').nth(1).getByTestId('material-chip').first()).toHaveText('g1m0.mp4');
  // Settled: the blocks well below the view are placeholders.
  await expect.poll(() => page.locator('.material-chip-block:not([data-mounted])').count()).toBeGreaterThan(20);
});
