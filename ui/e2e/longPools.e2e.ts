import { type Locator, type Page, test as base, expect } from '@playwright/test';
import { browserEnvironmentReport } from '../src/shell/browserMode';
import { serveDevPage } from './devServer';
import { bigProject, installStandIn } from './standInShell';

// The page alone (the dev server and a stand-in bridge) with three shots of 400 materials each.
const test = base.extend<{ longPools: Page }>({
  longPools: async ({ page }, use) => {
    const server = await serveDevPage();
    try {
      const project = JSON.stringify(bigProject(3, 1200, 0));
      await page.route('**/bench-project.json', (route) => route.fulfill({ body: project, contentType: 'application/json' }));
      await page.addInitScript(installStandIn, { ...browserEnvironmentReport(), warnings: [] });
      await page.goto(server.url);
      await use(page);
    } finally {
      await server.close();
    }
  },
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
