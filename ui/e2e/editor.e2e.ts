import { join } from 'node:path';
import { type Locator, type Page, test as base, expect } from '@playwright/test';
import { type Clip, type DialogAnswer, type EditorApp, makeClipFolder, makeVoiceFile, serveWithDialogs } from './editorPage';

/**
 * What each file dialog of a test answers, in the order they open: clips made into one folder
 * (with names of files that are not there after them), or a voice file.
 */
type DialogMedia = { clips: Clip[]; missing?: string[] } | { voice: true };

function answersFor(media: DialogMedia[], workDir: string): DialogAnswer[] {
  return media.map((entry) =>
    'clips' in entry
      ? [...makeClipFolder(workDir, entry.clips), ...(entry.missing ?? []).map((name) => join(workDir, name))]
      : makeVoiceFile(workDir),
  );
}
import {
  LANGUAGES,
  animationsDone,
  callCommand,
  crashRecords,
  overflowingTexts,
  preferences,
  screenshot,
  shellReady,
  watchCalls,
} from './shellPage';

const test = base.extend<{ dialogs: DialogMedia[]; editor: EditorApp }>({
  dialogs: [[], { option: true }],
  editor: async ({ dialogs }, use) => {
    const { app, close } = await serveWithDialogs((workDir) => answersFor(dialogs, workDir));
    try {
      await use(app);
    } finally {
      await close();
    }
  },
});

const CLIPS: Clip[] = [
  { name: 'opening.mp4', source: 'testsrc', seconds: 2 },
  { name: 'street.mp4', source: 'testsrc2', seconds: 3 },
  { name: 'bars.mp4', source: 'smptebars', seconds: 4 },
];

interface SavedSnapshot {
  shot_groups: { id: string; name: string; sort_order: number; shot_duration_enabled: boolean; shot_duration_ms: number | null; trim_mode: string; audio_mode: string; transition_type: string }[];
  assets: { id: string; name: string; thumbnail_path: string | null }[];
  shot_asset_links: { shot_group_id: string; asset_id: string; enabled: boolean }[];
  global_settings: { quality: string; hardware_accel: boolean };
}

function firstCard(page: Page): Locator {
  return page.getByTestId('shot-card').first();
}

// Opens the select and picks the option until the select shows it: on a loaded
// machine a click can land while the previous dropdown is still closing.
async function choose(page: Page, select: Locator, option: string): Promise<void> {
  await expect(async () => {
    await select.click();
    await page.locator('.ant-select-dropdown:visible .ant-select-item-option', { hasText: option }).click({ timeout: 5000 });
    await expect(select).toContainText(option, { timeout: 1000 });
  }).toPass({ timeout: 30000 });
}

function field(card: Locator, label: string): Locator {
  return card.locator('.shot-field', { hasText: label }).locator('.ant-select');
}

function audioSelect(card: Locator): Locator {
  return card.locator('.ant-select', { has: card.page().getByRole('combobox', { name: '声音设置' }) });
}

function settingsField(page: Page, label: string): Locator {
  return page.getByTestId('settings-panel').locator('.settings-field', { hasText: label });
}

async function openSections(card: Locator): Promise<void> {
  const heads = card.locator('.shot-sections .ant-collapse-header');
  for (let i = 0; i < (await heads.count()); i += 1) await heads.nth(i).click();
}

test.describe('importing a folder of clips into the first shot', () => {
  test.use({ dialogs: [{ clips: CLIPS }] });

  test('shows the clips with thumbnails; shot settings survive save and reload', async ({ page, editor }) => {
    await page.goto(editor.url);
    await shellReady(page);
    const card = firstCard(page);
    await card.getByRole('button', { name: '添加素材' }).click();

    const chips = card.getByTestId('material-chip');
    await expect(chips).toHaveCount(3);
    await expect(chips).toHaveText(CLIPS.map((clip) => clip.name));
    await expect(card.locator('.shot-count')).toHaveText('3 个素材');
    await expect(page.getByTestId('import-progress')).toHaveCount(0);
    // Thumbnails come through the asset protocol and are 320 pixels wide.
    const thumbs = chips.locator('img.material-chip-thumb');
    await expect(thumbs).toHaveCount(3);
    for (const thumb of await thumbs.all()) {
      expect(await thumb.getAttribute('src')).toMatch(/\.jpg$/);
      await expect.poll(() => thumb.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(320);
    }
    await expect(page.getByTestId('shot-card').nth(1).getByTestId('material-chip')).toHaveCount(0);

    // Change the shot and two global settings.
    await card.getByRole('textbox', { name: '镜头名称' }).fill('开场镜头');
    await openSections(card);
    await card.getByRole('switch', { name: '镜头时长' }).click();
    // The shortest clip (2 s) bounds the length that switching on fills in.
    const seconds = card.getByRole('spinbutton', { name: '镜头时长' });
    await expect(seconds).toHaveValue('2.0');
    await expect(card.getByText('最长 2.0 秒')).toBeVisible();
    await seconds.fill('1.5');
    await seconds.press('Tab');
    await choose(page, field(card, '截取位置'), '随机片段（推荐）');
    await choose(page, audioSelect(card), '静音');
    await choose(page, field(card, '画面转场'), '叠化');
    await choose(page, settingsField(page, '画质').locator('.ant-select'), '高画质');
    await settingsField(page, '编码方式').getByRole('switch').click();
    await expect(settingsField(page, '编码方式')).toContainText('硬件加速');

    await page.getByTestId('save-draft').click();
    await expect(page.getByText('草稿已保存到本地数据库')).toBeVisible();

    // What was stored: the three materials in the first shot's pool, and the settings.
    const saved = await callCommand<SavedSnapshot>(page, 'bootstrap_project');
    const first = [...saved.shot_groups].sort((a, b) => a.sort_order - b.sort_order)[0];
    expect(first).toMatchObject({
      name: '开场镜头',
      shot_duration_enabled: true,
      shot_duration_ms: 1500,
      trim_mode: 'random',
      audio_mode: 'mute',
      transition_type: 'dissolve',
    });
    expect(saved.assets.map((asset) => asset.name).sort()).toEqual(CLIPS.map((clip) => clip.name).sort());
    for (const asset of saved.assets) expect(asset.thumbnail_path).toMatch(/\.jpg$/);
    // Each chip showed its material's stored thumbnail.
    const thumbOf = new Map(saved.assets.map((asset) => [asset.name, asset.thumbnail_path!]));
    for (const chip of await chips.all()) {
      const src = await chip.locator('img.material-chip-thumb').getAttribute('src');
      expect(src).toContain(encodeURIComponent(thumbOf.get((await chip.locator('.material-chip-name').textContent())!)!));
    }
    const pool = saved.shot_asset_links.filter((link) => link.shot_group_id === first.id && link.enabled);
    expect(pool.map((link) => link.asset_id).sort()).toEqual(saved.assets.map((asset) => asset.id).sort());
    expect(saved.global_settings).toMatchObject({ quality: 'high', hardware_accel: true });

    // A reload keeps the session of the running app: the shot, its settings and its
    // materials are all there (only a new start of the app begins a fresh session).
    await page.reload();
    await shellReady(page);
    const again = firstCard(page);
    await expect(again.getByRole('textbox', { name: '镜头名称' })).toHaveValue('开场镜头');
    await expect(again.getByTestId('material-chip')).toHaveCount(CLIPS.length);
    await expect(again.locator('.shot-count')).toHaveText(`${CLIPS.length} 个素材`);
    await openSections(again);
    await expect(again.getByRole('switch', { name: '镜头时长' })).toBeChecked();
    await expect(again.getByRole('spinbutton', { name: '镜头时长' })).toHaveValue('1.5');
    await expect(field(again, '截取位置')).toHaveText('随机片段（推荐）');
    await expect(audioSelect(again)).toHaveText('静音');
    await expect(field(again, '画面转场')).toHaveText('叠化');
    await expect(settingsField(page, '画质').locator('.ant-select')).toHaveText('高画质');
    await expect(settingsField(page, '编码方式').getByRole('switch')).toBeChecked();
  });
});

test.describe('removing a material and adding it again', () => {
  // Both dialogs answer the same file: the second import finds it stored already. (Two
  // entries need the tuple form, or the second is taken for the fixture's options.)
  test.use({ dialogs: [[{ clips: [CLIPS[0]] }, { clips: [CLIPS[0]] }], { scope: 'test' }] });

  test('brings the chip back and the project still saves', async ({ page, editor }) => {
    await page.goto(editor.url);
    await shellReady(page);
    const card = firstCard(page);
    await card.getByRole('button', { name: '添加素材' }).click();
    await expect(card.getByTestId('material-chip')).toHaveCount(1);
    await card.getByRole('button', { name: `删除素材 ${CLIPS[0].name}` }).click();
    await expect(card.getByTestId('material-chip')).toHaveCount(0);

    await card.getByRole('button', { name: '添加素材' }).click();
    await expect(card.getByTestId('material-chip')).toHaveText([CLIPS[0].name]);
    await expect(card.locator('.shot-count')).toHaveText('1 个素材');
    await page.getByTestId('save-draft').click();
    await expect(page.getByText('草稿已保存到本地数据库')).toBeVisible();
    const saved = await callCommand<SavedSnapshot>(page, 'bootstrap_project');
    expect(saved.assets.map((asset) => asset.name)).toEqual([CLIPS[0].name]);
    expect(saved.shot_asset_links.map((link) => link.asset_id)).toEqual([saved.assets[0].id]);
  });
});

test.describe('an import where some files fail', () => {
  test.use({ dialogs: [{ clips: CLIPS.slice(0, 1), missing: ['gone.mp4'] }] });

  test('adds what came in and says how many stayed out and why', async ({ page, editor }) => {
    await page.goto(editor.url);
    await shellReady(page);
    const card = firstCard(page);
    await card.getByRole('button', { name: '添加素材' }).click();
    await expect(card.getByTestId('material-chip')).toHaveText([CLIPS[0].name]);
    await expect(page.locator('.ant-message-warning')).toHaveText(
      `1 个文件未能导入，首个原因：io error: No such file or directory (os error 2)（${join(editor.workDir, 'gone.mp4')}）`,
    );
  });
});

test.describe('voice-over', () => {
  test.use({ dialogs: [{ voice: true }] });

  test('the chosen file is measured by the fixed-audio probe and attached to the shot', async ({ page, editor }) => {
    const calls = await watchCalls(page);
    await page.goto(editor.url);
    await shellReady(page);
    const card = firstCard(page);
    await card.getByRole('button', { name: '添加配音' }).click();
    const chip = card.getByTestId('voiceover-chip');
    await expect(chip).toContainText('voice.wav');
    await expect(chip).toContainText('1.00 秒');
    await expect.poll(() => calls.count('update_shot_group')).toBe(1);
    expect(calls.count('probe_fixed_audio')).toBe(1);
    await expect(page.locator('.ant-message-error')).toHaveCount(0);
  });
});

test.describe('a shot card', () => {
  type Written = { shotGroup: { name: string; volume: number; transition_duration_ms: number } };

  test('writes its name, volume and transition duration once each, when the edit is committed', async ({ page, editor }) => {
    const calls = await watchCalls(page);
    await page.goto(editor.url);
    await shellReady(page);
    const card = firstCard(page);
    const writes = () => calls.count('update_shot_group');

    const name = card.getByRole('textbox', { name: '镜头名称' });
    await name.selectText();
    await name.pressSequentially('开场镜头');
    await expect(name).toHaveValue('开场镜头');
    expect(writes()).toBe(0);
    await name.press('Enter');
    await expect.poll(writes).toBe(1);
    // Leaving the field after Enter writes nothing more.
    await card.locator('.shot-count').click();

    await openSections(card);
    const handle = card.locator('.shot-field', { hasText: '音量' }).locator('.ant-slider-handle');
    await animationsDone(page);
    await handle.scrollIntoViewIfNeeded();
    const box = (await handle.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    for (let step = 1; step <= 8; step += 1) await page.mouse.move(box.x + box.width / 2 - step * 6, box.y + box.height / 2);
    expect(writes()).toBe(1);
    await page.mouse.up();
    await expect.poll(writes).toBe(2);

    const transition = card.getByRole('spinbutton', { name: '转场时长' });
    await transition.selectText();
    await transition.pressSequentially('800');
    expect(writes()).toBe(2);
    await transition.press('Tab');
    await expect.poll(writes).toBe(3);

    const written = calls.args('update_shot_group') as unknown as Written[];
    expect(written[0].shotGroup.name).toBe('开场镜头');
    expect(written[1].shotGroup).toMatchObject({ name: '开场镜头' });
    expect(written[1].shotGroup.volume).toBeLessThan(1);
    expect(written[2].shotGroup).toMatchObject({ name: '开场镜头', volume: written[1].shotGroup.volume, transition_duration_ms: 800 });
    await expect(name).toHaveValue('开场镜头');
    await expect(transition).toHaveValue('800');
  });

  test('shows why a duplicate or a delete failed', async ({ page, editor }) => {
    await watchCalls(page, { refused: { duplicate_shot_group: 'database is locked', delete_shot_group: 'shot group not found' } });
    await page.goto(editor.url);
    await shellReady(page);
    const card = firstCard(page);
    await card.getByRole('button', { name: '复制镜头配置' }).click();
    await expect(page.locator('.ant-message-error')).toContainText('database is locked');
    await card.locator('.shot-actions-icons').getByRole('button', { name: '删除' }).click();
    await page.locator('.ant-popconfirm').getByRole('button', { name: '删除' }).click();
    await expect(page.locator('.ant-message-error', { hasText: 'shot group not found' })).toBeVisible();
    await expect(page.getByTestId('shot-card')).toHaveCount(4);
    // Shown to the user, not left as a page fault.
    expect(crashRecords(editor.localAppData)).toEqual([]);
  });
});

test.describe('layout at the minimum window size', () => {
  const LONG_CLIPS: Clip[] = [
    { name: 'a-very-long-clip-file-name-without-spaces-from-the-street-2026-12-27.mp4', source: 'testsrc', seconds: 2 },
    { name: '第二段素材 文件名很长很长很长很长很长很长很长.mp4', source: 'testsrc2', seconds: 2 },
    { name: 'short.mp4', source: 'smptebars', seconds: 2 },
  ];
  const RUNNING: Clip = { name: 'a-long-current-file-name-being-imported-right-now.mp4', source: 'testsrc', seconds: 1 };
  test.use({ dialogs: [[{ clips: LONG_CLIPS }, { clips: [RUNNING] }], { scope: 'test' }] });

  /** Everything the panels can show at once: a voice-over, tracks, a watermark and an output folder. */
  function fullProject(reply: unknown) {
    const snapshot = reply as { shot_groups: Record<string, unknown>[]; global_settings: Record<string, unknown> };
    const now = new Date().toISOString();
    const [first, second, ...rest] = snapshot.shot_groups;
    const voiced = {
      ...second,
      name: 'A rather long shot name that keeps on going',
      voiceover_path: '/voices/a-long-voiceover-file-name-for-the-second-shot.wav',
      voiceover_name: 'a-long-voiceover-file-name-for-the-second-shot.wav',
      voiceover_duration_ms: 12_345,
      shot_duration_enabled: true,
      shot_duration_ms: 12_345,
    };
    const track = (id: string, name: string, enabled: boolean) => ({
      id, name, file_path: `/music/${name}`, file_hash: id, duration_ms: 61_500, enabled, favorite: false, usage_count: 0, created_at: now, updated_at: now,
    });
    return {
      ...snapshot,
      shot_groups: [first, voiced, ...rest],
      music_assets: [track('m1', 'a-very-long-background-music-track-name-that-goes-on.mp3', false), track('m2', '背景音乐.mp3', true)],
      global_settings: { ...snapshot.global_settings, watermark_path: '/pictures/watermarks/a-long-watermark-image-name.png', output_dir: '/videos/outputs' },
    };
  }

  for (const language of LANGUAGES) {
    test(`no editor text overflows in ${language}`, async ({ page, editor }) => {
      const calls = await watchCalls(page, { rewritten: { bootstrap_fresh_project_session: fullProject } });
      await page.setViewportSize({ width: 1224, height: 760 });
      await preferences(page, { language });
      await page.goto(editor.url);
      await shellReady(page);
      await firstCard(page).locator('.shot-actions .ant-btn-primary').click();
      await expect(firstCard(page).getByTestId('material-chip')).toHaveCount(3);
      // A second import that stays running while the layout is measured.
      calls.hold('import_asset_files');
      await page.getByTestId('shot-card').nth(2).locator('.shot-actions .ant-btn-primary').click();
      await expect(page.getByTestId('import-progress')).toContainText(RUNNING.name);

      for (const card of await page.getByTestId('shot-card').all()) await openSections(card);
      await firstCard(page).getByRole('switch').first().click();
      await expect(firstCard(page).getByRole('spinbutton').first()).toBeVisible();

      expect(await overflowingTexts(page, '[data-testid="page-editor"]')).toEqual([]);
      await screenshot(page, `editor-${language}-1224x760`);
    });
  }
});
