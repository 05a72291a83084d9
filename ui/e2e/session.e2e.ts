// Browser mode serves one page at a time, as the window is one window, and a page whose
// connection ends says so instead of failing every later call in silence.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { makeClipFolder, serveWithDialogs } from './editorPage';
import { shellReady } from './shellPage';
import { expect, serveVantrel, test } from './vantrel';

const ELSEWHERE = 'BelquorVantrel已在另一个标签页或窗口中打开';
const LOST = '与BelquorVantrel的连接已断开';

type Outcome = { ok: unknown } | { err: unknown };

function call(page: Page, cmd: string): Promise<Outcome> {
  return page.evaluate(
    (name) =>
      window.__VANTREL_IPC__!.invoke(name, {}).then(
        (ok) => ({ ok }),
        (err: unknown) => ({ err }),
      ),
    cmd,
  );
}

async function storedMaterials(page: Page): Promise<string[]> {
  const outcome = await call(page, 'bootstrap_project');
  if (!('ok' in outcome)) throw new Error(`bootstrap_project failed: ${String(outcome.err)}`);
  return (outcome.ok as { assets: { name: string }[] }).assets.map((asset) => asset.name);
}

/** Counts the calls a page sends, by name. */
async function countCalls(page: Page): Promise<(cmd: string) => number> {
  const counts = new Map<string, number>();
  await page.routeWebSocket(/\/ipc$/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((text) => {
      const { cmd } = JSON.parse(String(text)) as { cmd: string };
      counts.set(cmd, (counts.get(cmd) ?? 0) + 1);
      server.send(text);
    });
  });
  return (cmd) => counts.get(cmd) ?? 0;
}

test('a second page waits without starting, the first keeps its materials, and taking over moves the page', async ({
  context,
}) => {
  const { app, close } = await serveWithDialogs((workDir) => [
    makeClipFolder(workDir, [{ name: 'kept.mp4', source: 'testsrc', seconds: 1 }]),
  ]);
  try {
    const first = await context.newPage();
    await first.goto(app.url);
    await shellReady(first);
    await first.getByTestId('shot-card').first().getByRole('button', { name: '添加素材' }).click();
    await expect(first.getByTestId('material-chip')).toHaveCount(1);
    expect(await storedMaterials(first)).toEqual(['kept.mp4']);

    const second = await context.newPage();
    const sentBySecond = await countCalls(second);
    await second.goto(app.url);
    await expect(second.getByTestId('session-notice')).toContainText(ELSEWHERE);
    await expect(second.getByTestId('page-editor')).toHaveCount(0);
    expect(sentBySecond('bootstrap_fresh_project_session')).toBe(0);
    // The first page goes on with its materials in place.
    expect(await storedMaterials(first)).toEqual(['kept.mp4']);
    await expect(first.getByTestId('material-chip')).toHaveCount(1);

    await second.getByRole('button', { name: '在此使用' }).click();
    await shellReady(second);
    expect(sentBySecond('bootstrap_fresh_project_session')).toBe(1);
    await expect(first.getByTestId('session-notice')).toContainText(ELSEWHERE);
    await expect(first.getByTestId('page-editor')).toHaveCount(0);
    expect(await call(first, 'bootstrap_project')).toEqual({ err: 'Vantrel is open in another page' });

    // A reload keeps the seat of the page that holds it.
    await second.reload();
    await shellReady(second);
    await expect(second.getByTestId('session-notice')).toHaveCount(0);
  } finally {
    await close();
  }
});

test('an idle page stays connected past the idle limit; when the server goes, the page says so', async ({ page }) => {
  const { app, close } = await serveVantrel({ VANTREL_WS_IDLE_MS: '300' });
  try {
    await page.goto(app.url);
    await shellReady(page);
    // The browser answers the server's pings, so five idle limits pass without a close.
    await page.waitForTimeout(1500);
    await expect(page.getByTestId('session-notice')).toHaveCount(0);
    expect(await call(page, 'bootstrap_project')).toEqual({ ok: expect.anything() });
  } finally {
    await close();
  }
  const notice = page.getByTestId('session-notice');
  await expect(notice).toContainText(LOST);
  await expect(notice.getByRole('button', { name: '重新加载页面' })).toBeVisible();
  expect(await call(page, 'bootstrap_project')).toEqual({ err: 'the connection to Vantrel was closed' });
});

test('a reload keeps the materials and plans of the session; the next start begins fresh', async ({ page }) => {
  const home = mkdtempSync(join(tmpdir(), 'vantrel-e2e-'));
  const stored = async () => {
    const outcome = await call(page, 'bootstrap_project');
    if (!('ok' in outcome)) throw new Error(`bootstrap_project failed: ${String(outcome.err)}`);
    const snapshot = outcome.ok as { assets: unknown[]; combination_plans: unknown[] };
    return { materials: snapshot.assets.length, plans: snapshot.combination_plans.length };
  };
  let close: (() => Promise<void>) | undefined;
  const start = async (script: string) => {
    const { app, close: stop } = await serveVantrel({ VANTREL_DIALOG_SCRIPT: script }, { home });
    close = stop;
    await page.goto(app.url);
    await shellReady(page);
  };
  try {
    const clips = makeClipFolder(home, [
      { name: 'one.mp4', source: 'testsrc', seconds: 1 },
      { name: 'two.mp4', source: 'smptebars', seconds: 1 },
    ]);
    const script = join(home, 'dialogs.json');
    writeFileSync(script, JSON.stringify([clips]));
    await start(script);
    await page.getByTestId('shot-card').first().getByRole('button', { name: '添加素材' }).click();
    await expect(page.getByTestId('material-chip')).toHaveCount(2);
    await page.getByTestId('generate-plans').click();
    await expect(page.getByTestId('plan-card')).toHaveCount(2);
    await page.getByTestId('save-draft').click();
    await expect(page.getByText('草稿已保存到本地数据库')).toBeVisible();
    expect(await stored()).toEqual({ materials: 2, plans: 2 });

    await page.reload();
    await shellReady(page);
    await expect(page.getByTestId('material-chip')).toHaveCount(2);
    expect(await stored()).toEqual({ materials: 2, plans: 2 });
    await page.getByRole('menuitem', { name: '组合计划' }).click();
    await expect(page.getByTestId('plan-card')).toHaveCount(2);
    await close!();

    await start(script);
    await expect(page.getByTestId('material-chip')).toHaveCount(0);
    expect(await stored()).toEqual({ materials: 0, plans: 0 });
  } finally {
    await close?.();
    rmSync(home, { recursive: true, force: true });
  }
});
