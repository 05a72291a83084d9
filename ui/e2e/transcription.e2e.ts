// Transcription through the real page and executable, with the stand-ins for yt-dlp and
// whisper-cli of tests/fakes answering from files this test writes.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { type Page, expect, test } from '@playwright/test';
import { makeClipFolder, serveWithDialogs } from './editorPage';
import { preferences, shellReady } from './shellPage';

const fakes = resolve(dirname(fileURLToPath(import.meta.url)), '../../tests/fakes');

const SUBTITLED = 'https://video.example/watch?v=sub1';
const SPOKEN = 'https://video.example/watch?v=speech2';
const SLOW = 'https://video.example/watch?v=slow3';
const WHISPER_VARIABLES = ['BELQUOR_WHISPER_EXE', 'VANTREL_WHISPER', 'WHISPER_CLI', 'BELQUOR_WHISPER_MODEL', 'VANTREL_WHISPER_MODEL', 'WHISPER_MODEL'];

/** The folder the fake yt-dlp answers one link from. */
function site(bin: string, url: string): string {
  return join(bin, 'yt-dlp.d', url.replace(/[^A-Za-z0-9]/g, '_'));
}

function put(path: string, text: string): void {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}

function fakeTools(workDir: string): Record<string, string> {
  const bin = join(workDir, 'bin');
  mkdirSync(bin, { recursive: true });
  symlinkSync(join(fakes, 'yt-dlp'), join(bin, 'yt-dlp'));
  symlinkSync(join(fakes, 'whisper-cli'), join(bin, 'whisper-cli'));
  put(join(workDir, 'models', 'ggml-tiny.bin'), 'model');

  const sub = site(bin, SUBTITLED);
  put(join(sub, 'metadata', 'stdout'), JSON.stringify({ id: 'sub1', title: 'Uploader clip', duration: 2, subtitles: { en: [{ ext: 'vtt' }] } }));
  put(join(sub, 'subs', 'file.vtt'), 'WEBVTT\n\n00:00.000 --> 00:01.000\nHello there\n\n00:01.000 --> 00:02.000\nGeneral greetings\n');

  const spoken = site(bin, SPOKEN);
  put(join(spoken, 'metadata', 'stdout'), JSON.stringify({ id: 'speech2', title: 'Spoken clip', duration: 1 }));
  mkdirSync(join(spoken, 'audio'), { recursive: true });
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=300:duration=1', join(spoken, 'audio', 'file.wav')]);
  put(join(bin, 'whisper-cli.d', 'txt'), '第一句话\n第二句话\n');
  put(join(bin, 'whisper-cli.d', 'srt'), '1\n00:00:00,000 --> 00:00:00,600\n第一句话\n\n2\n00:00:00,600 --> 00:00:01,000\n第二句话\n');

  put(join(site(bin, SLOW), 'metadata', 'sleep'), '30');

  return {
    VANTREL_YT_DLP: join(bin, 'yt-dlp'),
    VANTREL_WHISPER: join(bin, 'whisper-cli'),
    VANTREL_WHISPER_MODEL: join(workDir, 'models', 'ggml-tiny.bin'),
  };
}

/** The Transcription page of the app at `url`, in English. */
async function openTranscription(page: Page, url: string): Promise<void> {
  await preferences(page, { language: 'en-US' });
  await page.goto(url);
  await shellReady(page);
  await page.getByRole('menuitem', { name: 'Video Tools' }).click();
  await page.getByRole('button', { name: 'Open Transcription' }).click();
}

test('links with and without subtitles, exports, a local file, and Cancel', async ({ page, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  let video = '';
  const { app, close } = await serveWithDialogs(
    (workDir) => {
      video = makeClipFolder(workDir, [{ name: 'talk.mp4', source: 'testsrc2', seconds: 1 }])[0];
      return [join(workDir, 'exports'), video, join(workDir, 'local-out')];
    },
    fakeTools,
  );
  try {
    await openTranscription(page, app.url);
    await expect(page.getByTestId('page-copyExtract')).toBeVisible();
    await expect(page.getByText('Paste video links or full share text to extract the spoken content automatically.')).toBeVisible();

    const panel = page.getByTestId('link-extract-panel');
    const start = panel.getByRole('button', { name: 'Extract Transcript' });
    await expect(start).toBeDisabled();
    await panel.getByRole('textbox', { name: 'Video Links' }).fill(`看看这个 ${SUBTITLED}，还有这个：\n${SPOKEN} 复制链接`);
    await expect(panel.getByTestId('link-detected')).toHaveText('2 valid links detected');
    await panel.getByRole('button', { name: 'Select Output Folder' }).click();
    const exports = join(app.workDir, 'exports');
    await expect(panel.getByRole('textbox', { name: 'Output Folder' })).toHaveValue(exports);

    await start.click();
    const tasks = panel.getByTestId('link-task');
    await expect(tasks).toHaveCount(2);
    await expect(panel.getByText('2 total')).toBeVisible();
    const first = tasks.nth(0);
    const second = tasks.nth(1);
    await expect(first).toHaveAttribute('data-stage', 'completed', { timeout: 20_000 });
    await expect(first).toContainText('Uploader clip');
    await expect(first.getByRole('textbox')).toHaveValue('Hello there\nGeneral greetings');
    await expect(first).toContainText('Characters: 29');
    await expect(second).toHaveAttribute('data-stage', 'completed', { timeout: 30_000 });
    await expect(second).toContainText('Spoken clip');
    await expect(second.getByRole('textbox')).toHaveValue('第一句话\n第二句话');

    await first.getByRole('button', { name: 'Copy Transcript' }).click();
    await expect(page.getByText('Text copied to the clipboard')).toBeVisible();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('Hello there\nGeneral greetings');

    await first.getByRole('button', { name: 'Export TXT' }).click();
    const txt = join(exports, 'Uploader clip_文案.txt');
    await expect(page.getByText(`Exported to: ${txt}`)).toBeVisible();
    expect(readFileSync(txt, 'utf8')).toBe('Hello there\nGeneral greetings');
    await second.getByRole('button', { name: 'Export SRT' }).click();
    const srt = join(exports, 'Spoken clip_文案.srt');
    await expect(page.getByText(`Exported to: ${srt}`)).toBeVisible();
    expect(readFileSync(srt, 'utf8')).toBe('1\r\n00:00:00,000 --> 00:00:00,600\r\n第一句话\r\n\r\n2\r\n00:00:00,600 --> 00:00:01,000\r\n第二句话\r\n');

    // Cancel stops a running task at once, and the panel is free for the next run.
    const input = panel.getByRole('textbox', { name: 'Video Links' });
    await input.fill(SLOW);
    await start.click();
    await expect(tasks).toHaveCount(1);
    await expect(tasks.first()).toHaveAttribute('data-stage', 'parsing_link');
    const children = join(app.workDir, 'bin', 'yt-dlp.children');
    await expect.poll(() => existsSync(children)).toBe(true);
    const cancelledAt = Date.now();
    await tasks.first().getByRole('button', { name: 'Cancel' }).click();
    await expect(tasks.first()).toContainText('Task cancelled.');
    await expect(input).toBeEnabled({ timeout: 3_000 });
    expect(Date.now() - cancelledAt).toBeLessThan(3_000);
    const sleeper = Number(readFileSync(children, 'utf8').trim());
    expect(existsSync(`/proc/${sleeper}`) && !readFileSync(`/proc/${sleeper}/stat`, 'utf8').includes(') Z ')).toBe(false);

    // The Local File tab: a generated video transcribed, its text exported.
    await page.getByRole('tab', { name: 'Local File' }).click();
    await expect(page.getByText('Choose a local video to transcribe its speech on this computer.')).toBeVisible();
    await expect(page.getByText('Paste video links or full share text to extract the spoken content automatically.')).toBeHidden();
    const local = page.getByTestId('local-file-panel');
    await local.getByRole('button', { name: 'Select Video' }).click();
    await expect(local.getByTestId('local-video-facts')).toContainText('File: talk.mp4');
    await expect(local.getByTestId('local-video-facts')).toContainText('Duration: 0:01');
    await local.getByRole('button', { name: 'Extract Transcript' }).click();
    await expect(local.getByTestId('local-result').getByRole('textbox')).toHaveValue('第一句话\n第二句话', { timeout: 30_000 });
    await expect(local).toContainText('Characters: 9');
    await local.getByRole('button', { name: 'Select Output Folder' }).click();
    await local.getByRole('button', { name: 'Export TXT' }).click();
    const localTxt = join(app.workDir, 'local-out', 'talk_文案.txt');
    await expect(page.getByText(`Exported to: ${localTxt}`)).toBeVisible();
    expect(readFileSync(localTxt, 'utf8')).toBe('第一句话\n第二句话');

    // The link tab kept its tasks while hidden.
    await page.getByRole('tab', { name: 'Video Link' }).click();
    await expect(panel.getByTestId('link-task')).toHaveCount(1);
    expect(readdirSync(exports).sort()).toEqual(['Spoken clip_文案.srt', 'Uploader clip_文案.txt']);
  } finally {
    await close();
  }
});

test('a missing recogniser names the folder it is looked for in, and is found once put there', async ({ page }) => {
  let video = '';
  const { app, close } = await serveWithDialogs(
    (workDir) => {
      video = makeClipFolder(workDir, [{ name: 'talk.mp4', source: 'testsrc2', seconds: 1 }])[0];
      return [video];
    },
    // Nothing named by the environment: the recogniser is looked for in folders only.
    () => Object.fromEntries(WHISPER_VARIABLES.map((name) => [name, ''])),
  );
  try {
    await openTranscription(page, app.url);
    await page.getByRole('tab', { name: 'Local File' }).click();
    const local = page.getByTestId('local-file-panel');
    await local.getByRole('button', { name: 'Select Video' }).click();
    await expect(local.getByTestId('local-video-facts')).toContainText('File: talk.mp4');
    const extract = local.getByRole('button', { name: 'Extract Transcript' });
    await extract.click();
    const failure = local.locator('.ant-alert-error');
    await expect(failure).toContainText('A recognition component is missing. Reinstall the complete version.', { timeout: 30_000 });
    const named = /models\/ggml-\*\.bin in (\/.+)\.$/.exec((await failure.textContent()) ?? '');
    expect(named, 'the hint names a folder').not.toBeNull();
    const folder = named![1];
    // The app's own folder, not the data folder inside it that the environment report lists.
    expect(folder).toBe(join(app.localAppData, 'FendrimVantrel'));

    // Put where the hint says, the recogniser is found.
    mkdirSync(join(folder, 'binaries'), { recursive: true });
    symlinkSync(join(fakes, 'whisper-cli'), join(folder, 'binaries', 'whisper-cli'));
    put(join(folder, 'binaries', 'whisper-cli.d', 'txt'), '找到了\n');
    put(join(folder, 'models', 'ggml-tiny.bin'), 'model');
    await extract.click();
    await expect(local.getByTestId('local-result').getByRole('textbox')).toHaveValue('找到了', { timeout: 30_000 });
  } finally {
    await close();
  }
});
