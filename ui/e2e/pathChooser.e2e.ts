// Browser mode on a machine without a display: the file dialogs are the page's own path chooser,
// which lists a folder as the native dialog would (its folders, and the files the filters admit)
// and answers with the chosen paths.
import { mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test } from '@playwright/test';
import { makeClipFolder, makeVoiceFile } from './editorPage';
import { screenshot, shellReady } from './shellPage';
import { serveVantrel } from './vantrel';

test('without a display two clips and a music file are imported through the page chooser', async ({ page }) => {
  const home = realpathSync(mkdtempSync(join(tmpdir(), 'vantrel-chooser-e2e-')));
  // No display, no scripted answers: nothing but the page can ask. The chooser starts in HOME.
  const { app, close } = await serveVantrel({ DISPLAY: '', WAYLAND_DISPLAY: '', VANTREL_DIALOG_SCRIPT: '', HOME: home });
  try {
    makeClipFolder(home, [
      { name: 'one.mp4', source: 'testsrc', seconds: 1 },
      { name: 'two.mp4', source: 'smptebars', seconds: 1 },
    ]);
    writeFileSync(join(home, 'clips', 'notes.txt'), 'not a clip');
    const voice = makeVoiceFile(home);
    await page.goto(app.url);
    await shellReady(page);

    const chooser = page.getByRole('dialog');
    const entries = chooser.getByTestId('path-chooser-entry');
    await page.getByTestId('shot-card').first().getByRole('button', { name: '添加素材' }).click();
    await expect(chooser.getByTestId('path-chooser-folder')).toHaveText(home);
    // The music file is no video: only the folder is offered.
    await expect(entries).toHaveText(['clips']);
    await entries.filter({ hasText: 'clips' }).click();
    await expect(chooser.getByTestId('path-chooser-folder')).toHaveText(join(home, 'clips'));
    // The video filter admits the clips and leaves the text file out.
    await expect(entries).toHaveText(['one.mp4', 'two.mp4']);
    await entries.filter({ hasText: 'one.mp4' }).click();
    await entries.filter({ hasText: 'two.mp4' }).click();
    await expect(chooser.getByTestId('path-chooser-input')).toHaveValue(
      `${join(home, 'clips', 'one.mp4')}\n${join(home, 'clips', 'two.mp4')}`,
    );
    await screenshot(page, 'path-chooser');
    await chooser.getByRole('button', { name: '打开' }).click();
    await expect(chooser).toHaveCount(0);
    await expect(page.getByTestId('material-chip')).toHaveCount(2);

    // The music pool's dialog opens where the last one was; a typed path that its filter
    // refuses is named, and the music file's own path is taken.
    await page.getByTestId('music-pool').getByRole('button', { name: '添加背景音乐' }).click();
    await expect(chooser.getByTestId('path-chooser-folder')).toHaveText(join(home, 'clips'));
    await expect(entries).toHaveCount(0);
    const input = chooser.getByTestId('path-chooser-input');
    await input.fill('one.mp4');
    await chooser.getByRole('button', { name: '打开' }).click();
    await expect(chooser.getByTestId('path-chooser-error')).toHaveText(`找不到可接受类型的文件：${join(home, 'clips', 'one.mp4')}`);
    await input.fill(voice);
    await chooser.getByRole('button', { name: '打开' }).click();
    await expect(chooser).toHaveCount(0);
    await expect(page.getByTestId('music-row')).toHaveCount(1);
    await expect(page.getByTestId('music-row')).toContainText('voice');
  } finally {
    await close();
    rmSync(home, { recursive: true, force: true });
  }
});
