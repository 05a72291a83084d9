import { existsSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import {
  LANGUAGES,
  SIZES,
  callCommand,
  crashLogText,
  crashRecords,
  openSettings,
  overflowingTexts,
  preferences,
  screenshot,
  screenshotDir,
  shellReady,
  watchCalls,
} from './shellPage';
import { appVersion } from '../scripts/appVersion';
import { asset } from '../src/testing/snapshots';
import { expect, test } from './vantrel';

async function chooseLanguage(page: Page, label: string) {
  await openSettings(page);
  await page.locator('.settings-language-choice').click();
  await page.locator('.ant-select-item-option', { hasText: label }).click();
}

test('the first screen initialises, then shows the bootstrapped project in the mix editor', async ({ page, vantrel }) => {
  const calls = await watchCalls(page, { held: ['bootstrap_fresh_project_session'] });
  await page.goto(vantrel.url);
  await expect(page.getByText('正在初始化本地项目与环境检测...')).toBeVisible();
  calls.release();
  await shellReady(page);

  const aiMix = page.locator('.ant-menu-submenu', { hasText: 'AI混剪' });
  await expect(aiMix).toHaveClass(/ant-menu-submenu-open/);
  await expect(page.locator('.ant-menu-item-selected')).toHaveText('混剪编辑');
  const opened = await callCommand<{ project: { name: string } }>(page, 'bootstrap_project');
  expect(opened.project.name).not.toBe('');
  await expect(page.getByRole('textbox', { name: '项目名称' })).toHaveValue(opened.project.name);
  await expect(page.getByTestId('planned-outputs')).toHaveText('100');
  await expect(page.getByTestId('estimated-combinations')).toHaveText('0');
  // Without material nothing can be previewed or planned yet.
  await expect(page.getByTestId('estimated-duration')).toHaveText('0 分钟');
  await expect(page.locator('.top-bar-readiness')).toContainText('待补');
  for (const id of ['header-preview', 'generate-plans']) await expect(page.getByTestId(id)).toBeDisabled();

  // A second render of the root must not start the project again.
  await page.getByRole('menuitem', { name: '组合计划' }).click();
  await expect(page.getByTestId('page-plans')).toBeVisible();
  expect(calls.count('bootstrap_fresh_project_session')).toBe(1);
  expect(calls.count('get_environment_report')).toBe(1);
});

test('a start-up repair whose save fails is announced and stays unsaved', async ({ page, vantrel }) => {
  // A lock on a material that is gone makes the start-up repair clear it and save.
  const calls = await watchCalls(page, {
    refused: { save_project: 'database is locked' },
    rewritten: {
      bootstrap_fresh_project_session: (reply) => {
        const snapshot = reply as { shot_groups: { locked_asset_id: string | null }[] };
        snapshot.shot_groups[0].locked_asset_id = 'a-material-that-is-gone';
        return snapshot;
      },
    },
  });
  await page.goto(vantrel.url);
  await shellReady(page);
  await expect(page.locator('.ant-message-warning')).toContainText('项目已修复，但保存失败：database is locked');
  await expect(page.getByTestId('save-draft')).toHaveClass(/ant-btn-primary/);
  // The repair stays in the working copy: the next save sends it again.
  await page.getByTestId('save-draft').click();
  await expect.poll(() => calls.count('save_project')).toBe(2);
  type Sent = { snapshot: { shot_groups: { locked_asset_id: string | null }[] } };
  for (const sent of calls.args('save_project') as unknown as Sent[]) expect(sent.snapshot.shot_groups[0].locked_asset_id).toBeNull();
});

const secretMessage = 'Authorization: Bearer e2e-secret\nvisible line';

test('a failed start shows the error page over the whole shell, writes one redacted crash record and is not retried', async ({
  page,
  context,
  vantrel,
}) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: vantrel.origin });
  const calls = await watchCalls(page, { refused: { bootstrap_fresh_project_session: secretMessage } });
  await page.goto(vantrel.url);
  const errorPage = page.locator('.stability-error-page');
  await expect(errorPage.getByText('软件发生异常')).toBeVisible();
  await expect(errorPage.locator('.stability-error-detail')).toHaveText('错误原因：[redacted sensitive line]\nvisible line');
  await expect(page.locator('.top-bar')).toHaveCount(0);
  await expect(page.locator('.window-titlebar')).toBeVisible();
  expect(calls.count('bootstrap_fresh_project_session')).toBe(1);

  await expect.poll(() => crashRecords(vantrel.localAppData).length).toBe(1);
  expect(crashRecords(vantrel.localAppData)[0]).toMatchObject({
    event_type: 'react_error_boundary',
    message: '[redacted sensitive line]\nvisible line',
  });
  expect(crashLogText(vantrel.localAppData)).not.toContain('e2e-secret');
  await expect.poll(() => page.evaluate(() => localStorage.getItem('vantrel.pending-diagnostic.v1'))).toBeNull();

  await errorPage.getByRole('button', { name: '复制诊断信息' }).click();
  await expect(page.getByText('诊断信息已复制')).toBeVisible();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  expect(copied).toContain('[redacted sensitive line]');
  expect(copied).toContain('visible line');
  expect(copied).not.toContain('e2e-secret');
});

test('English replaces the texts, widens the navigation and is remembered', async ({ page, vantrel }) => {
  await page.goto(vantrel.url);
  await shellReady(page);
  const nav = page.getByTestId('side-nav');
  expect((await nav.boundingBox())!.width).toBe(180);
  await chooseLanguage(page, 'English');
  await expect(page.getByText('AI Remix')).toBeVisible();
  await expect(page.locator('html')).toHaveAttribute('lang', 'en-US');
  expect((await nav.boundingBox())!.width).toBe(220);
  await page.reload();
  await expect(page.getByRole('menuitem', { name: 'Mix Editor' })).toBeVisible();
  await expect(page.locator('html')).toHaveAttribute('lang', 'en-US');
});

test('a stored dark theme is on the document before the page script runs', async ({ page, vantrel }) => {
  await preferences(page, { theme: 'dark' });
  await page.addInitScript(() => {
    const seen: { before: string | null; atModuleScript?: string | null } = {
      // The document may have no root element yet at this point.
      before: document.documentElement?.getAttribute('data-theme') ?? null,
    };
    (window as unknown as { __themeSeen: typeof seen }).__themeSeen = seen;
    new MutationObserver((_records, observer) => {
      if (document.querySelector('script[type="module"]')) {
        seen.atModuleScript = document.documentElement.getAttribute('data-theme');
        observer.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(vantrel.url);
  await shellReady(page);
  const seen = await page.evaluate(() => (window as unknown as { __themeSeen: unknown }).__themeSeen);
  expect(seen).toEqual({ before: null, atModuleScript: 'dark' });
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
});

for (const theme of ['light', 'dark'] as const) {
  test(`the first screen in ${theme} mode takes the component styles from the built sheet and generates none`, async ({ page, vantrel }) => {
    await preferences(page, { theme });
    await page.goto(vantrel.url);
    await shellReady(page);
    // Generated style elements carry a hash; those of the theme's variables also name their token.
    const generated = await page.evaluate(() =>
      [...document.querySelectorAll('style[data-css-hash]:not([data-token-hash])')].map((s) => s.textContent?.slice(0, 80)),
    );
    expect(generated).toEqual([]);
    await expect(page.getByTestId('save-draft')).toHaveCSS('border-radius', '8px');
  });
}

test('switching the theme from the settings stores it and drops the switch marker', async ({ page, vantrel }) => {
  await page.goto(vantrel.url);
  await shellReady(page);
  await openSettings(page);
  await page.getByText('深色模式').click();
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
  await expect(page.locator('html')).not.toHaveAttribute('data-theme-switching', 'true');
  expect(await page.evaluate(() => localStorage.getItem('vantrel.theme-mode'))).toBe('dark');
});

/** A start whose music list is not a list: the mix editor's settings panel fails while rendering. */
const brokenMusicList = {
  rewritten: {
    bootstrap_fresh_project_session: (reply: unknown) => ({ ...(reply as object), music_assets: { broken: true } }),
  },
};

test.describe('page errors', () => {
  test('an error inside a page shows the error page in its place and writes one crash record; the shell outlives it', async ({
    page,
    vantrel,
  }) => {
    await watchCalls(page, brokenMusicList);
    await page.goto(vantrel.url);
    const content = page.locator('.app-content');
    await expect(content.getByText('软件发生异常')).toBeVisible();
    await expect(content.locator('.stability-error-detail')).toContainText('错误原因：');
    await expect.poll(() => crashRecords(vantrel.localAppData).length).toBe(1);
    expect(crashRecords(vantrel.localAppData)[0]).toMatchObject({ event_type: 'react_error_boundary', current_page: null });

    // The header and navigation outlive the failed page.
    await expect(page.locator('.top-bar')).toBeVisible();
    await page.getByRole('menuitem', { name: '渲染任务' }).click();
    await expect(page.getByTestId('page-jobs')).toBeVisible();
    await expect(content.getByText('软件发生异常')).toHaveCount(0);
    await screenshot(page, 'after-page-error');
  });

  test('pages other than the mix editor come in files of their own; one that fails to load shows the error page in its place', async ({
    page,
    vantrel,
  }) => {
    const scripts: { url: string; type: string }[] = [];
    page.on('response', (response) => {
      if (response.url().endsWith('.js')) scripts.push({ url: response.url(), type: response.headers()['content-type'] ?? '' });
    });
    await page.route('**/assets/RenderTasksPage-*.js', (route) => route.abort());
    await page.goto(vantrel.url);
    await shellReady(page);
    // The start loads the shell's script alone, served as JavaScript.
    expect(scripts.map((s) => s.type)).toEqual(['text/javascript']);

    const content = page.locator('.app-content');
    await page.getByRole('menuitem', { name: '组合计划' }).click();
    await expect(page.getByTestId('page-plans')).toBeVisible();
    const plansFile = scripts.find((s) => /\/assets\/PlansPage-[^/]+\.js$/.test(s.url));
    expect(plansFile?.type).toBe('text/javascript');

    await page.getByRole('menuitem', { name: '渲染任务' }).click();
    await expect(content.getByText('软件发生异常')).toBeVisible();
    await expect(content.locator('.stability-error-detail')).toContainText('RenderTasksPage');
    // The shell outlives it, and the other pages still open.
    await page.getByRole('menuitem', { name: '混剪编辑' }).click();
    await expect(page.getByTestId('page-editor')).toBeVisible();
  });

  test('an unhandled rejection is written once with the page it happened on', async ({ page, vantrel }) => {
    await page.goto(vantrel.url);
    await shellReady(page);
    await page.evaluate(() => {
      for (let i = 0; i < 3; i += 1) void Promise.reject('token=abc lost');
    });
    await expect.poll(() => crashRecords(vantrel.localAppData).length).toBe(1);
    expect(crashRecords(vantrel.localAppData)[0]).toMatchObject({
      event_type: 'unhandled_rejection',
      message: '[redacted sensitive line]',
      stack: null,
      current_page: 'editor',
      task_status: 'idle',
    });
  });

  test('a parked record of the last run is written at start and cleared', async ({ page, vantrel }) => {
    const parked = { event_type: 'renderer_error', message: 'parked before the reload', stack: null, current_page: 'plans', task_status: 'idle', signal: null };
    await page.addInitScript((text) => {
      if (!sessionStorage.getItem('parked')) {
        sessionStorage.setItem('parked', '1');
        localStorage.setItem('vantrel.pending-diagnostic.v1', text);
      }
    }, JSON.stringify(parked));
    await page.goto(vantrel.url);
    await shellReady(page);
    await expect.poll(() => crashRecords(vantrel.localAppData).map((r) => r.message)).toEqual(['parked before the reload']);
    expect(await page.evaluate(() => localStorage.getItem('vantrel.pending-diagnostic.v1'))).toBeNull();
  });
});

test('the served page has the title bar without window buttons, and the header and settings answer', async ({ page, vantrel }) => {
  const calls = await watchCalls(page);
  await page.goto(vantrel.url);
  await shellReady(page);
  const bar = page.locator('.window-titlebar');
  await expect(bar).toBeVisible();
  expect((await bar.boundingBox())!.height).toBe(36);
  await expect(page.locator('.window-titlebar-drag')).toHaveAttribute('data-vantrel-drag-region', '');
  await expect(bar.locator('.window-titlebar-title')).toHaveText('BelquorVantrel');
  // A browser tab has no window of ours to minimize, maximize or close.
  await expect(bar.getByRole('button')).toHaveCount(0);
  // The shipped page carries no hook for tests.
  expect(await page.evaluate(() => Object.keys(window).filter((key) => /vantrel/i.test(key)))).toEqual([]);

  // A right click opens no menu of the browser.
  const prevented = await page.evaluate(() => {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.querySelector('.app-content')!.dispatchEvent(event);
    return event.defaultPrevented;
  });
  expect(prevented).toBe(true);

  const save = page.getByTestId('save-draft');
  await expect(save).not.toHaveClass(/ant-btn-primary/);
  await page.getByRole('textbox', { name: '项目名称' }).fill('改名后的项目');
  await expect(save).toHaveClass(/ant-btn-primary/);
  await save.click();
  await expect(page.getByText('草稿已保存到本地数据库')).toBeVisible();
  await expect(save).not.toHaveClass(/ant-btn-primary/);
  await page.reload();
  await expect(page.getByRole('textbox', { name: '项目名称' })).toHaveValue('改名后的项目');

  // Starting with the system belongs to the window: here it is offered as in a plain browser.
  await openSettings(page);
  await expect(page.getByText('仅桌面软件支持')).toBeVisible();
  const toggle = page.getByRole('switch', { name: '开机启动' });
  await expect(toggle).toBeDisabled();
  await expect(toggle).not.toBeChecked();
  await expect(page.getByTestId('app-version')).toHaveText(`v${appVersion()}`);
  expect(calls.count('plugin:autostart|is_enabled') + calls.count('plugin:window|is_maximized')).toBe(0);
  expect(existsSync(join(vantrel.configHome, 'autostart'))).toBe(false);
});

test('leaving the page with unsaved edits asks first; a saved project leaves without asking', async ({ page, vantrel }) => {
  const asked: string[] = [];
  page.on('dialog', (dialog) => {
    asked.push(dialog.type());
    void (asked.length === 1 ? dialog.dismiss() : dialog.accept());
  });
  await page.goto(vantrel.url);
  await shellReady(page);
  const name = page.getByRole('textbox', { name: '项目名称' });
  await name.fill('未保存的名字');

  // Staying keeps the edit.
  void page.reload().catch(() => undefined);
  await expect.poll(() => asked).toEqual(['beforeunload']);
  await expect(name).toHaveValue('未保存的名字');

  await page.getByTestId('save-draft').click();
  await expect(page.getByText('草稿已保存到本地数据库')).toBeVisible();
  await page.reload();
  await shellReady(page);
  expect(asked).toEqual(['beforeunload']);

  await page.getByRole('textbox', { name: '项目名称' }).fill('又一次改名');
  await page.close({ runBeforeUnload: true });
  await expect.poll(() => asked).toEqual(['beforeunload', 'beforeunload']);
});

test('a failed save shows its error and keeps the draft unsaved', async ({ page, vantrel }) => {
  // A voice-over without a length is refused by the native save.
  let groupName = '';
  await watchCalls(page, {
    rewritten: {
      bootstrap_fresh_project_session: (reply) => {
        const snapshot = reply as { shot_groups: { name: string; voiceover_path: string | null; voiceover_duration_ms: number | null }[] };
        Object.assign(snapshot.shot_groups[0], { voiceover_path: '/nowhere/voice.mp3', voiceover_duration_ms: 0 });
        groupName = snapshot.shot_groups[0].name;
        return snapshot;
      },
    },
  });
  await page.goto(vantrel.url);
  await shellReady(page);
  await page.getByRole('textbox', { name: '项目名称' }).fill('改名后的项目');
  await page.getByTestId('save-draft').click();
  await expect(page.locator('.ant-message-error')).toContainText(`镜头“${groupName}”的配音时长无效`);
  await expect(page.getByText('草稿已保存到本地数据库')).toHaveCount(0);
  await expect(page.getByTestId('save-draft')).toHaveClass(/ant-btn-primary/);
});

/**
 * The readiness label as drawn: its text, its font size, and its lines (the text's characters and
 * the hyphens drawn beside them, grouped by where they stand) with their boxes, measured from the
 * circle's centre, beside the radius of the circle's inner edge.
 */
async function readinessLabel(page: Page) {
  return page.locator('.top-bar-readiness').evaluate((circle) => {
    const label = circle.querySelector<HTMLElement>('.top-bar-readiness-text')!;
    const svg = circle.querySelector('svg')!;
    const ring = svg.getBoundingClientRect();
    const stroke = (Number(svg.querySelector('circle')!.getAttribute('stroke-width')) * ring.width) / 100;
    const [cx, cy] = [ring.left + ring.width / 2, ring.top + ring.height / 2];
    const pieces: { text: string; rect: DOMRect }[] = [];
    const walker = document.createTreeWalker(label, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node instanceof Text) {
        for (let i = 0; i < node.length; i += 1) {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          pieces.push({ text: node.data[i], rect: range.getBoundingClientRect() });
        }
      } else {
        const drawn = getComputedStyle(node as Element, '::after').content;
        if (drawn.startsWith('"')) pieces.push({ text: JSON.parse(drawn) as string, rect: (node as Element).getBoundingClientRect() });
      }
    }
    const lines: { text: string; left: number; right: number; top: number; bottom: number }[] = [];
    for (const { text, rect } of pieces) {
      const last = lines.at(-1);
      if (last && Math.abs(rect.top - cy - last.top) <= 2) {
        Object.assign(last, { text: last.text + text, right: rect.right - cx, bottom: Math.max(last.bottom, rect.bottom - cy) });
      } else {
        lines.push({ text, left: rect.left - cx, right: rect.right - cx, top: rect.top - cy, bottom: rect.bottom - cy });
      }
    }
    return {
      text: label.textContent,
      fontSize: parseFloat(getComputedStyle(label).fontSize),
      lines,
      inner: ring.width / 2 - stroke,
    };
  });
}

test.describe('the readiness circle', () => {
  const cases = [
    { language: 'en-US', ready: false, lines: ['Incom-', 'plete'] },
    { language: 'en-US', ready: true, lines: ['Ready'] },
    { language: 'zh-CN', ready: false, lines: ['待补'] },
  ] as const;
  for (const width of [1224, 1440]) {
    for (const { language, ready, lines } of cases) {
      test(`says ${lines.join('')} inside its circle at ${width} px in ${language}`, async ({ page, vantrel }) => {
        await watchCalls(page, {
          rewritten: {
            bootstrap_fresh_project_session: (reply) =>
              ready ? { ...(reply as object), assets: [asset('ready-material')] } : reply,
          },
        });
        await page.setViewportSize({ width, height: width === 1224 ? 760 : 900 });
        await preferences(page, { language });
        await page.goto(vantrel.url);
        await shellReady(page);
        await expect(page.getByTestId('generate-plans')).toBeEnabled({ enabled: ready });
        const whole = lines.join('').replace('-', '');
        // What is read stays the whole word, however it is drawn.
        await expect(page.locator('.top-bar-readiness-text')).toHaveText(whole);
        await expect(page.locator('.top-bar-readiness')).toMatchAriaSnapshot(`- progressbar: ${whole}`);
        await expect.poll(() => readinessLabel(page).then((label) => label.lines.map((line) => line.text))).toEqual(lines);
        const label = await readinessLabel(page);
        expect(label.text).toBe(whole);
        expect(label.fontSize).toBeGreaterThanOrEqual(10);
        for (const line of label.lines) {
          // Centred, and as wide as it is, the line's middle stays within the ring.
          expect(Math.abs(line.left + line.right), line.text).toBeLessThanOrEqual(2);
          const across = Math.max(-line.left, line.right);
          expect(Math.hypot(across, (line.top + line.bottom) / 2), line.text).toBeLessThanOrEqual(label.inner);
        }
        expect(Math.abs(label.lines[0].top + label.lines.at(-1)!.bottom), 'the lines are centred').toBeLessThanOrEqual(3);
        // A line that ends inside the word ends with a hyphen.
        for (const line of label.lines.slice(0, -1)) expect(line.text).toMatch(/-$/);
        await page
          .locator('.top-bar-readiness')
          .screenshot({ path: join(screenshotDir, `readiness-${language}-${ready ? 'ready' : 'incomplete'}-${width}.png`) });
      });
    }
  }
});

test.describe('screenshots and fitting texts', () => {
  for (const theme of ['light', 'dark'] as const) {
    for (const size of SIZES) {
      test(`the ${theme} shell fits ${size.width}×${size.height} without overflow`, async ({ page, vantrel }) => {
        await page.setViewportSize(size);
        await preferences(page, { theme });
        await page.goto(vantrel.url);
        await shellReady(page);
        await expect(page.locator('html')).toHaveAttribute('data-theme', theme);
        const layout = await page.evaluate(() => {
          const parts = ['.window-titlebar', '.top-bar', '[data-testid="side-nav"]', '.app-content'];
          const outside = parts.filter((selector) => {
            const box = document.querySelector(selector)!.getBoundingClientRect();
            return box.width === 0 || box.left < 0 || box.top < 0 || box.right > innerWidth || box.bottom > innerHeight;
          });
          const root = document.scrollingElement!;
          return { outside, scrolls: root.scrollWidth > innerWidth || root.scrollHeight > innerHeight };
        });
        expect(layout).toEqual({ outside: [], scrolls: false });
        expect(await overflowingTexts(page, '.app-shell')).toEqual([]);
        await screenshot(page, `shell-${theme}-${size.width}x${size.height}`);
      });
    }
  }

  for (const language of LANGUAGES) {
    test(`no text overflows at the minimum window size in ${language}`, async ({ page, vantrel }) => {
      const calls = await watchCalls(page);
      await page.setViewportSize({ width: 1224, height: 760 });
      await preferences(page, { language });
      await page.goto(vantrel.url);
      await shellReady(page);
      const closed = page.locator('.side-nav-menu .ant-menu-submenu:not(.ant-menu-submenu-open) > .ant-menu-submenu-title');
      while ((await closed.count()) > 0) await closed.first().click();
      await expect(page.locator('.side-nav-menu .ant-menu-submenu-open')).toHaveCount(4);
      // The groups unfold with an animation that clips them until it ends.
      await expect(page.locator('.side-nav-menu [class*="ant-motion-collapse"]')).toHaveCount(0);
      expect(await overflowingTexts(page, '.app-shell')).toEqual([]);
      // The readiness label wraps rather than shrinking out of reading.
      const readiness = page.locator('.top-bar-readiness-text');
      expect(await readiness.evaluate((label) => parseFloat(getComputedStyle(label).fontSize))).toBeGreaterThanOrEqual(10);
      await screenshot(page, `menu-${language}-1224x760`);

      await openSettings(page);
      const popover = page.locator('.app-settings-popover');
      await expect(popover).toBeVisible();
      expect(await overflowingTexts(page, '.app-settings-popover')).toEqual([]);
      await screenshot(page, `settings-${language}-1224x760`);
      await page.keyboard.press('Escape');
      await expect(popover).toBeHidden();
      await page.locator('.side-nav-support-button').first().click();

      const dialog = page.locator('.ant-modal');
      await expect(dialog).toBeVisible();
      expect(await overflowingTexts(page, '.ant-modal')).toEqual([]);
      await screenshot(page, `support-${language}-1224x760`);
      await dialog.getByRole('button', { name: /关闭|關閉|Close/ }).first().click();
      await expect(dialog).toBeHidden();

      calls.refuse('bootstrap_fresh_project_session', 'e2e fault');
      await page.reload();
      await expect(page.locator('.stability-error-page')).toBeVisible();
      expect(await overflowingTexts(page, '.stability-error-page')).toEqual([]);
      await screenshot(page, `error-${language}-1224x760`);
    });
  }
});
