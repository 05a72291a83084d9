import { test as base, expect } from '@playwright/test';
import { appVersion } from '../scripts/appVersion';
import { serveDevPage } from './devServer';
import { openSettings, shellReady } from './shellPage';

// The page from the Vite dev server, with no desktop shell behind it.
const test = base.extend<{ devPage: string }>({
  devPage: async ({}, use) => {
    const server = await serveDevPage();
    try {
      await use(server.url);
    } finally {
      await server.close();
    }
  },
});

test('a plain browser shows the sample project without the window frame', async ({ page, devPage }) => {
  const failures: string[] = [];
  page.on('pageerror', (err) => failures.push(String(err)));
  await page.goto(devPage);
  await shellReady(page);
  await expect(page.getByRole('textbox', { name: '项目名称' })).toHaveValue('BelquorVantrel示例项目');
  const names = page.getByTestId('shot-card').getByRole('textbox', { name: '镜头名称' });
  await expect(names).toHaveCount(4);
  expect(await names.evaluateAll((inputs) => inputs.map((input) => (input as HTMLInputElement).value))).toEqual([
    '镜头A',
    '镜头B',
    '镜头C',
    '镜头D',
  ]);
  await expect(page.locator('.window-titlebar')).toHaveCount(0);
  expect(failures).toEqual([]);
});

test('the settings say what needs the desktop app', async ({ page, devPage }) => {
  await page.goto(devPage);
  await shellReady(page);
  await openSettings(page);
  await expect(page.getByText('仅桌面软件支持')).toBeVisible();
  const toggle = page.getByRole('switch', { name: '开机启动' });
  await expect(toggle).toBeDisabled();
  await expect(toggle).not.toBeChecked();
  await expect(page.getByTestId('app-version')).toHaveText(`v${appVersion()}`);
});

test('the support dialog copes with an unconfigured group', async ({ page, devPage }) => {
  await page.goto(devPage);
  await shellReady(page);
  await page.getByRole('button', { name: '服务与帮助' }).click();
  const dialog = page.locator('.ant-modal');
  await expect(dialog.getByText('QQ群：暂未配置')).toBeVisible();
  // The library's space between two Chinese characters would change the texts.
  await expect(dialog.locator('.ant-modal-footer button')).toHaveText(['关闭', '打开QQ加群', '复制群号']);
  await dialog.getByRole('button', { name: '复制群号' }).click();
  await expect(page.getByText('QQ群号暂未配置')).toBeVisible();
});
