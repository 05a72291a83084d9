import { describe, expect, it, vi } from 'vitest';
import type { InvokeArgs } from '../shell/ipc';
import { setCurrentLanguage } from '../shell/i18n/language';
import { planSignature } from '../planning/planSignature';
import { fixedClock } from '../testing/clock';
import { commandTable, installWindow } from '../testing/fakeShell';
import { asset, group, link, plan, shot, snapshotWith } from '../testing/snapshots';
import type { MusicAsset, ProjectSnapshot, ShotGroup } from '../records/types';
import { createProjectStore } from './projectStore';

const NOW = '2025-06-01T12:00:00.000Z';

fixedClock(NOW);

type Table = Record<string, (args: InvokeArgs) => unknown>;

/** A desktop shell answering from `table`, and a store already holding `snapshot`. */
function desktopStore(table: Table, snapshot: ProjectSnapshot | null = snapshotWith()) {
  const shell = installWindow(commandTable(table));
  const store = createProjectStore();
  store.setState({ snapshot });
  return { shell, store };
}

function browserStore(snapshot: ProjectSnapshot | null = snapshotWith()) {
  installWindow();
  const store = createProjectStore();
  store.setState({ snapshot });
  return store;
}

function music(id: string): MusicAsset {
  return {
    id,
    name: `${id}.mp3`,
    file_path: `/m/${id}.mp3`,
    file_hash: '',
    duration_ms: 1000,
    enabled: true,
    favorite: false,
    usage_count: 0,
    created_at: '',
    updated_at: '',
  };
}

const startTable = (fresh: ProjectSnapshot, extra: Table = {}): Table => ({
  bootstrap_fresh_project_session: () => fresh,
  get_environment_report: () => ({ warnings: [] }),
  save_project: (args) => args.snapshot,
  list_render_jobs: () => [],
  list_export_records: () => [],
  list_duplicate_candidates: () => [],
  ...extra,
});

describe('bootstrap', () => {
  it('opens the sample project in a plain browser', async () => {
    installWindow();
    const store = createProjectStore();
    await expect(store.getState().bootstrap()).resolves.toEqual({ repairSaveError: null });
    const state = store.getState();
    expect(state.snapshot!.project.name).toBe('BelquorVantrel示例项目');
    expect(state.snapshot!.shot_groups.map((g) => g.name)).toEqual(['镜头A', '镜头B', '镜头C', '镜头D']);
    expect(state).toMatchObject({ selectedShotId: 'shot-1', loading: false, dirty: false, renderJobs: [], activePage: 'editor' });
    expect(state.environment!.warnings).toHaveLength(1);
  });

  it('saves a repaired snapshot once and starts clean', async () => {
    const fresh = snapshotWith({ assets: [asset('m1')], shot_asset_links: [{ ...link('b', 'm1'), enabled: false }] });
    const { shell } = desktopStore(startTable(fresh), null);
    const store = createProjectStore();
    await store.getState().bootstrap();
    const saves = shell.calls.filter((call) => call.cmd === 'save_project');
    expect(saves).toHaveLength(1);
    const saved = saves[0].args.snapshot as ProjectSnapshot;
    expect(saved.shot_asset_links).toEqual([{ ...link('b', 'm1'), enabled: false }, link('a', 'm1')]);
    expect(store.getState().snapshot).toEqual(saved);
    expect(store.getState().dirty).toBe(false);
    expect(shell.names()).toEqual(
      expect.arrayContaining(['list_render_jobs', 'list_export_records', 'list_duplicate_candidates']),
    );
  });

  it('keeps a repair whose save failed as an unsaved edit and says why', async () => {
    const fresh = snapshotWith({ assets: [asset('m1')] });
    installWindow(commandTable(startTable(fresh, { save_project: () => Promise.reject('database is locked') })));
    const store = createProjectStore();
    await expect(store.getState().bootstrap()).resolves.toEqual({ repairSaveError: 'database is locked' });
    expect(store.getState()).toMatchObject({ dirty: true, loading: false });
    expect(store.getState().snapshot!.shot_asset_links).toEqual([link('a', 'm1')]);
  });

  it('saves nothing when the repair changed nothing', async () => {
    const shell = installWindow(commandTable(startTable(snapshotWith())));
    await createProjectStore().getState().bootstrap();
    expect(shell.names()).not.toContain('save_project');
  });

  it('fails with the native text and stays loading', async () => {
    installWindow(commandTable(startTable(snapshotWith(), { bootstrap_fresh_project_session: () => Promise.reject('database error: disk I/O error') })));
    const store = createProjectStore();
    await expect(store.getState().bootstrap()).rejects.toBe('database error: disk I/O error');
    expect(store.getState()).toMatchObject({ loading: true, snapshot: null });
  });

  it('fails with the text of a render-queue list that cannot be read', async () => {
    installWindow(commandTable(startTable(snapshotWith(), { list_export_records: () => Promise.reject('database error: no such table') })));
    await expect(createProjectStore().getState().bootstrap()).rejects.toBe('database error: no such table');
  });
});

describe('saveDraft', () => {
  it('replaces the snapshot with the saved one and clears dirty', async () => {
    const reloaded = snapshotWith({ project: { ...snapshotWith().project, name: 'reloaded' } });
    const { shell, store } = desktopStore({ save_project: () => reloaded });
    store.getState().updateProjectName('edited');
    expect(store.getState().dirty).toBe(true);
    await expect(store.getState().saveDraft()).resolves.toBe(true);
    expect((shell.calls[0].args.snapshot as ProjectSnapshot).project.name).toBe('edited');
    expect(store.getState()).toMatchObject({ snapshot: reloaded, dirty: false });
  });

  it('keeps an edit made while the save ran, still unsaved', async () => {
    let answer: (value: unknown) => void = () => {};
    const { store } = desktopStore({ save_project: (args) => new Promise((done) => (answer = () => done(args.snapshot))) });
    store.getState().updateProjectName('sent');
    const saving = store.getState().saveDraft();
    store.getState().updateGlobalSettings({ generate_count: 42 });
    answer(null);
    await expect(saving).resolves.toBe(true);
    expect(store.getState().snapshot!.global_settings.generate_count).toBe(42);
    expect(store.getState().snapshot!.project.name).toBe('sent');
    expect(store.getState().dirty).toBe(true);
  });

  it('changes nothing when the save fails', async () => {
    const { store } = desktopStore({ save_project: () => Promise.reject('validation failed') });
    store.getState().updateProjectName('edited');
    const before = store.getState().snapshot;
    await expect(store.getState().saveDraft()).rejects.toBe('validation failed');
    expect(store.getState()).toMatchObject({ snapshot: before, dirty: true });
  });

  it('answers that nothing was saved without a snapshot', async () => {
    const { shell, store } = desktopStore({}, null);
    await expect(store.getState().saveDraft()).resolves.toBe(false);
    expect(shell.calls).toEqual([]);
  });
});

describe('updateShot', () => {
  const pooled = (durations: number[]) => {
    const assets = durations.map((d, i) => asset(`m${i}`, d));
    return snapshotWith({ assets, shot_asset_links: assets.map((a) => link('a', a.id)) });
  };
  const edited = (extra: object) => ({ ...group('a', 0), ...extra });

  it.each<[string, number[], object, string | null]>([
    ['shot duration on, no material, no duration', [], { shot_duration_enabled: true, shot_duration_ms: null }, null],
    ['shot duration on, no material, a duration', [], { shot_duration_enabled: true, shot_duration_ms: 2000 }, '请先添加素材'],
    ['a duration of 0', [4000], { shot_duration_enabled: true, shot_duration_ms: 0 }, '镜头时长必须在 0.1 至 4 秒之间'],
    ['a duration above the shortest material', [4000, 9000], { shot_duration_enabled: true, shot_duration_ms: 4500 }, '镜头时长必须在 0.1 至 4 秒之间'],
    ['no duration with materials', [2500], { shot_duration_enabled: true, shot_duration_ms: null }, '镜头时长必须在 0.1 至 2.5 秒之间'],
    ['a voice-over of 0 ms', [], { voiceover_path: '/v.mp3', voiceover_duration_ms: 0, name: '开场' }, '镜头“开场”的配音时长无效，请重新添加。'],
    ['a voice-over without a duration', [], { voiceover_path: '/v.mp3', voiceover_duration_ms: null, name: 'X' }, '镜头“X”的配音时长无效，请重新添加。'],
    ['a duration within the pool', [4000], { shot_duration_enabled: true, shot_duration_ms: 4000 }, null],
  ])('%s', async (_name, durations, extra, failure) => {
    const store = browserStore(pooled(durations));
    const run = store.getState().updateShot(edited(extra));
    if (failure === null) await expect(run).resolves.toBeUndefined();
    else await expect(run).rejects.toThrow(failure);
    expect(store.getState().dirty).toBe(failure === null);
  });

  it('writes the texts in the language chosen last', async () => {
    setCurrentLanguage('en-US');
    const store = browserStore(pooled([]));
    await expect(store.getState().updateShot(edited({ shot_duration_enabled: true, shot_duration_ms: 1 }))).rejects.toThrow(
      'Add material first',
    );
  });

  it('turns shot duration on for a voice-over and drops all plans', async () => {
    const start = { ...pooled([4000]), combination_plans: [plan('p1', [shot('a', 'm0')])] };
    const store = browserStore(start);
    await store.getState().updateShot(edited({ voiceover_path: '/v.mp3', voiceover_duration_ms: 2500 }));
    const state = store.getState();
    expect(state.snapshot!.shot_groups[0]).toMatchObject({ shot_duration_enabled: true, shot_duration_ms: 2500, updated_at: NOW });
    expect(state.snapshot!.combination_plans).toEqual([]);
  });

  it('turns shot duration off when a removed voice-over was longer than the pool allows', async () => {
    const start = pooled([3000]);
    start.shot_groups[0] = { ...start.shot_groups[0], voiceover_path: '/v.mp3', voiceover_duration_ms: 5000 };
    const store = browserStore(start);
    await store.getState().updateShot(edited({ shot_duration_enabled: true, shot_duration_ms: 5000, voiceover_path: null }));
    expect(store.getState().snapshot!.shot_groups[0].shot_duration_enabled).toBe(false);
  });

  it('changes nothing when the native side refuses', async () => {
    const { store } = desktopStore({ update_shot_group: () => Promise.reject('shot group not found') }, pooled([]));
    const before = store.getState().snapshot;
    await expect(store.getState().updateShot(edited({ title_text: 'x' }))).rejects.toBe('shot group not found');
    expect(store.getState()).toMatchObject({ snapshot: before, dirty: false });
  });
});

describe('shot actions', () => {
  it('adds a local group named after its letter in a plain browser', async () => {
    const store = browserStore();
    await store.getState().addShot();
    const groups = store.getState().snapshot!.shot_groups;
    expect(groups.map((g) => [g.name, g.sort_order])).toEqual([['A', 0], ['B', 1], ['镜头C', 2]]);
    expect(groups[2].id).toMatch(/^local-shot-[0-9a-f-]{36}$/);
    expect(groups[2].transition_duration_ms).toBe(400);
    expect(store.getState()).toMatchObject({ selectedShotId: groups[2].id, dirty: true });
  });

  it('appends the group the native side created', async () => {
    const created = group('new', 7);
    const { shell, store } = desktopStore({ create_shot_group: () => created });
    await store.getState().addShot();
    expect(shell.calls).toEqual([{ cmd: 'create_shot_group', args: { projectId: 'project-1' } }]);
    expect(store.getState().snapshot!.shot_groups.map((g) => [g.id, g.sort_order])).toEqual([['a', 0], ['b', 1], ['new', 2]]);
  });

  it('deletes a group with its pool links but keeps plans', async () => {
    const start = snapshotWith({
      assets: [asset('m1')],
      shot_asset_links: [link('a', 'm1'), link('b', 'm1')],
      combination_plans: [plan('p1', [shot('a', 'm1')])],
    });
    const { store } = desktopStore({ delete_shot_group: () => null }, start);
    store.setState({ selectedShotId: 'a' });
    await store.getState().deleteShot('a');
    const state = store.getState();
    expect(state.snapshot!.shot_groups.map((g) => [g.id, g.sort_order])).toEqual([['b', 0]]);
    expect(state.snapshot!.shot_asset_links).toEqual([link('b', 'm1')]);
    expect(state.snapshot!.combination_plans).toHaveLength(1);
    expect(state.selectedShotId).toBeNull();
  });

  it('duplicates a group locally as a copy at the end', async () => {
    setCurrentLanguage('en-US');
    const store = browserStore();
    await store.getState().duplicateShot('a');
    await store.getState().duplicateShot('missing');
    const groups = store.getState().snapshot!.shot_groups;
    expect(groups.map((g) => [g.name, g.sort_order])).toEqual([['A', 0], ['B', 1], ['A Copy', 2]]);
    expect(groups[2].created_at).toBe(NOW);
  });

  it('keeps the local order when the native reorder fails, and drops plans', async () => {
    const start = snapshotWith({ combination_plans: [plan('p1', [])] });
    const { shell, store } = desktopStore({ reorder_shot_groups: () => Promise.reject('busy') }, start);
    await expect(store.getState().reorderShots('a', 'b', 'after')).rejects.toBe('busy');
    expect(shell.calls[0]).toEqual({ cmd: 'reorder_shot_groups', args: { projectId: 'project-1', orderedIds: ['b', 'a'] } });
    const state = store.getState();
    expect(state.snapshot!.shot_groups.map((g) => g.id)).toEqual(['b', 'a']);
    expect(state.snapshot!.combination_plans).toEqual([]);
    expect(state.dirty).toBe(true);
  });

  it('clears the workspace from the native reply', async () => {
    const cleared = snapshotWith({ shot_groups: [] });
    const { store } = desktopStore({ clear_project_workspace: () => cleared });
    const imported = { imported: [asset('a')], duplicates: [], failed: [], warnings: [] };
    const musicImported = { imported: [music('m')], duplicates: [], failed: [], warnings: [] };
    store.setState({
      activePage: 'jobs',
      dirty: true,
      selectedShotId: 'a',
      importResult: imported,
      musicImportResult: musicImported,
    });
    await store.getState().clearShotConfiguration();
    expect(store.getState()).toMatchObject({ snapshot: cleared, activePage: 'editor', dirty: false, selectedShotId: null });
    // The last video import's answer goes with the materials; the music library stays, and so does its answer.
    expect(store.getState().importResult).toBeNull();
    expect(store.getState().musicImportResult).toEqual(musicImported);
  });
});

describe('export and import', () => {
  const saveAnswer = (path: string | null): Table => ({ 'plugin:dialog|save': () => path, 'plugin:dialog|open': () => path });

  it('exports the configuration to the chosen path', async () => {
    const info = { output_path: '/out/p.mixconfig', sha256: 'ab', file_size: 9 };
    const { shell, store } = desktopStore({ ...saveAnswer('/out/p.mixconfig'), export_project_config: () => info });
    await expect(store.getState().exportConfig()).resolves.toEqual(info);
    expect(shell.calls).toEqual([
      {
        cmd: 'plugin:dialog|save',
        args: { options: { defaultPath: 'BelquorVantrel项目.mixconfig', filters: [{ name: 'Vantrel配置', extensions: ['mixconfig'] }] } },
      },
      { cmd: 'export_project_config', args: { projectId: 'project-1', outputPath: '/out/p.mixconfig' } },
    ]);
  });

  it('exports the package with its history', async () => {
    const { shell, store } = desktopStore({ ...saveAnswer('/out/p.mixproject'), export_full_project: () => ({}) });
    await store.getState().exportPackage();
    expect(shell.calls[1].args).toEqual({ projectId: 'project-1', outputPath: '/out/p.mixproject', includeHistory: true });
  });

  it.each([
    ['exportConfig', '已取消导出'],
    ['exportPackage', '已取消导出'],
    ['importConfig', '已取消导入'],
    ['importPackage', '已取消导入'],
  ] as const)('%s fails with the cancel text when the dialog is cancelled', async (action, text) => {
    const { shell, store } = desktopStore(saveAnswer(null));
    await expect(store.getState()[action]()).rejects.toThrow(text);
    expect(shell.calls).toHaveLength(1);
  });

  it.each(['exportPackage', 'importConfig', 'importPackage'] as const)('%s refuses in a plain browser', async (action) => {
    const store = browserStore();
    await expect(store.getState()[action]()).rejects.toThrow(/桌面软件/);
  });

  it('words its refusals and file types in the language chosen last', async () => {
    setCurrentLanguage('en-US');
    await expect(browserStore().getState().exportPackage()).rejects.toThrow('The full project package can only be exported in the desktop app');
    const { shell, store } = desktopStore(saveAnswer(null));
    await expect(store.getState().exportConfig()).rejects.toThrow('Export cancelled');
    expect(shell.calls[0].args).toMatchObject({ options: { filters: [{ name: 'Vantrel configuration' }] } });
  });

  it('imports the first chosen configuration as an unsaved working copy', async () => {
    const imported = snapshotWith({ project: { ...snapshotWith().project, name: 'imported' } });
    const { shell, store } = desktopStore({ 'plugin:dialog|open': () => ['/in/a.mixconfig', '/in/b.mixconfig'], import_project_config: () => imported });
    store.setState({ selectedShotId: 'b' });
    await store.getState().importConfig();
    expect(shell.calls[0].args).toEqual({
      options: { multiple: false, directory: false, filters: [{ name: 'Vantrel配置', extensions: ['mixconfig'] }] },
    });
    expect(shell.calls[1]).toEqual({ cmd: 'import_project_config', args: { inputPath: '/in/a.mixconfig' } });
    expect(store.getState()).toMatchObject({ snapshot: imported, dirty: true, selectedShotId: 'b' });
  });

  it('answers the extraction folder of a package and leaves the store alone', async () => {
    const { store } = desktopStore({ 'plugin:dialog|open': () => '/in/p.mixproject', import_full_project: () => '/projects/imported_1' });
    const before = store.getState().snapshot;
    await expect(store.getState().importPackage()).resolves.toBe('/projects/imported_1');
    expect(store.getState()).toMatchObject({ snapshot: before, dirty: false });
  });

  it('downloads the configuration in a plain browser', async () => {
    const downloads: { name: string; size: number }[] = [];
    installWindow();
    vi.stubGlobal('document', {
      createElement: () => ({ click() {}, remove() {}, set download(name: string) { downloads.push({ name, size: 0 }); } }),
      body: { appendChild: () => undefined },
    });
    vi.stubGlobal('URL', { createObjectURL: () => 'blob:x', revokeObjectURL: () => undefined });
    const store = createProjectStore();
    store.setState({ snapshot: snapshotWith() });
    const result = await store.getState().exportConfig();
    expect(downloads.map((d) => d.name)).toEqual(['BelquorVantrel项目.mixconfig']);
    expect(result).toMatchObject({ output_path: 'BelquorVantrel项目.mixconfig', sha256: 'browser-mode' });
    const text = JSON.stringify({ format: 'vantrel.mixconfig', format_version: 1, exported_at: NOW, snapshot: snapshotWith() }, null, 2);
    expect(result!.file_size).toBe(text.length);
  });
});

describe('store edits', () => {
  it('raises the settings version on every settings edit, even an unchanged value', () => {
    const store = browserStore();
    store.getState().updateGlobalSettings({ generate_count: 100, version: 99 });
    store.getState().updateGlobalSettings({ fps: 30 });
    expect(store.getState().snapshot!.global_settings).toMatchObject({ generate_count: 100, version: 3 });
  });

  it('re-enables an existing link when attaching, and selects the group', () => {
    const store = browserStore(snapshotWith({ assets: [asset('m1')], shot_asset_links: [{ ...link('b', 'm1'), enabled: false }] }));
    store.getState().attachAssetToShot('b', 'm1');
    expect(store.getState().snapshot!.shot_asset_links).toEqual([link('b', 'm1')]);
    expect(store.getState()).toMatchObject({ selectedShotId: 'b', dirty: true });
  });

  it('drops a pool link and marks the project changed, and ignores a pair without a link', () => {
    const store = browserStore(snapshotWith({ assets: [asset('m1')], shot_asset_links: [link('a', 'm1')] }));
    store.getState().removeAssetFromShot('b', 'm1');
    expect(store.getState().dirty).toBe(false);
    store.getState().removeAssetFromShot('a', 'm1');
    expect(store.getState().snapshot!.shot_asset_links).toEqual([]);
    expect(store.getState().dirty).toBe(true);
  });

  it('removes the chosen music through the native side, re-signs its plans and keeps dirty', async () => {
    const withMusic = snapshotWith({
      music_assets: [music('s1'), music('s2')],
      global_settings: { ...snapshotWith().global_settings, music_asset_id: 's1', version: 4 },
      combination_plans: [plan('p1', [shot('a', 'm1')], { music_asset_id: 's1', music_name: 's1.mp3' }), plan('p2', [], { music_asset_id: 's2' })],
    });
    const { shell, store } = desktopStore({ save_music_library_state: () => null }, withMusic);
    await store.getState().removeMusicAsset('s1');
    const next = store.getState().snapshot!;
    expect(shell.calls.map((c) => c.cmd)).toEqual(['save_music_library_state']);
    expect(shell.calls[0].args.snapshot).toEqual(next);
    expect(next.music_assets.map((m) => m.id)).toEqual(['s2']);
    expect(next.global_settings).toMatchObject({ music_asset_id: null, version: 5 });
    expect(next.combination_plans[0]).toMatchObject({ music_asset_id: null, music_name: '', updated_at: NOW });
    expect(next.combination_plans[0].signature).toBe(await planSignature(next, next.combination_plans[0]));
    expect(next.combination_plans[1].signature).toBe('sig-p2');
    expect(store.getState().dirty).toBe(false);
  });

  it('keeps the old snapshot when storing the music state fails', async () => {
    const { store } = desktopStore({ save_music_library_state: () => Promise.reject('locked') }, snapshotWith({ music_assets: [music('s1')] }));
    const before = store.getState().snapshot;
    await expect(store.getState().clearMusicAssets()).rejects.toBe('locked');
    expect(store.getState().snapshot).toBe(before);
  });

  it('sends nothing to clear an empty music list, and marks browser removals dirty', async () => {
    const { shell, store } = desktopStore({});
    await store.getState().clearMusicAssets();
    expect(shell.calls).toEqual([]);
    const browser = browserStore(snapshotWith({ music_assets: [music('s1')] }));
    await browser.getState().clearMusicAssets();
    expect(browser.getState()).toMatchObject({ dirty: true });
    expect(browser.getState().snapshot!.music_assets).toEqual([]);
  });

  it('clears the music choice only when the chosen music is disabled', () => {
    const start = snapshotWith({ music_assets: [music('s1'), music('s2')], global_settings: { ...snapshotWith().global_settings, music_asset_id: 's1' } });
    const store = browserStore(start);
    store.getState().updateMusicAsset('s2', { enabled: false });
    expect(store.getState().snapshot!.global_settings).toMatchObject({ music_asset_id: 's1', version: 1 });
    store.getState().updateMusicAsset('s1', { enabled: false });
    expect(store.getState().snapshot!.global_settings).toMatchObject({ music_asset_id: null, version: 2 });
  });

  it.each<[string, (s: ReturnType<typeof browserStore>) => void]>([
    ['a binding rule with a value of spaces', (s) => s.getState().addBindingRule('m1', 'topic', '   ')],
    ['a binding rule without a tag type', (s) => s.getState().addBindingRule('m1', '', 'x')],
    ['a mutex rule with the same id twice', (s) => s.getState().addMutexRule('m1', 'm1')],
    ['a mutex rule with an empty id', (s) => s.getState().addMutexRule('', 'm2')],
  ])('adds nothing for %s', (_name, act) => {
    const store = browserStore();
    act(store);
    expect(store.getState()).toMatchObject({ dirty: false });
    expect(store.getState().snapshot!.asset_binding_rules).toEqual([]);
    expect(store.getState().snapshot!.asset_mutex_rules).toEqual([]);
  });

  it('adds rules and titles with new ids and the project id', () => {
    const store = browserStore();
    store.getState().addBindingRule('m1', 'topic', '  food ');
    store.getState().addMutexRule('m1', 'm2');
    store.getState().addTitlesFromCsv('标题,tags\n"Hello, ""world""",a;b\n\n  ,x\nSecond\n');
    const s = store.getState().snapshot!;
    expect(s.asset_binding_rules[0]).toMatchObject({ project_id: 'project-1', required_tag_value: 'food', created_at: NOW });
    expect(s.asset_mutex_rules[0]).toMatchObject({ left_asset_id: 'm1', right_asset_id: 'm2', enabled: true });
    expect(s.title_presets.map((t) => [t.title, t.used_count, t.enabled])).toEqual([
      ['Hello, "world"', 0, true],
      ['Second', 0, true],
    ]);
    expect(new Set(s.title_presets.map((t) => t.id)).size).toBe(2);
  });

  it('refuses a title list without a title column', () => {
    const store = browserStore();
    expect(() => store.getState().addTitlesFromCsv('name2,tags\nx,y')).toThrow('CSV 必须包含 title 或 标题 列');
    expect(store.getState().dirty).toBe(false);
  });

  it('changes nothing without a snapshot', () => {
    const store = browserStore(null);
    store.getState().updateProjectName('x');
    store.getState().updateGlobalSettings({ fps: 60 });
    store.getState().removeAssetFromShot('a', 'm1');
    expect(store.getState()).toMatchObject({ snapshot: null, dirty: false });
  });
});

describe('edits that land while a command runs', () => {
  /** A command whose answer waits until `answer` is called. */
  function held(reply: (args: InvokeArgs) => unknown) {
    let release: (() => void) | null = null;
    const call = (args: InvokeArgs) => new Promise((done) => (release = () => done(reply(args))));
    return {
      call,
      /** Resolves once the command has been sent. */
      sent: () => vi.waitFor(() => expect(release).not.toBeNull()),
      answer: () => release!(),
    };
  }
  const rename = (store: ReturnType<typeof createProjectStore>) => store.getState().updateProjectName('renamed meanwhile');

  it('keeps an edit made while the music state is stored, and still removes the track', async () => {
    const save = held(() => null);
    const withMusic = snapshotWith({ music_assets: [music('s1'), music('s2')] });
    const { store } = desktopStore({ save_music_library_state: save.call }, withMusic);
    const removing = store.getState().removeMusicAsset('s1');
    await save.sent();
    rename(store);
    save.answer();
    await removing;
    const next = store.getState().snapshot!;
    expect(next.project.name).toBe('renamed meanwhile');
    expect(next.music_assets.map((m) => m.id)).toEqual(['s2']);
    expect(store.getState().dirty).toBe(true);
  });

  it('keeps an edit made while the workspace is reset, unsaved, on top of the reset', async () => {
    const cleared = snapshotWith({ shot_groups: [], assets: [], shot_asset_links: [] });
    const reset = held(() => cleared);
    const start = snapshotWith({ assets: [asset('m1')], shot_asset_links: [link('a', 'm1')] });
    const { store } = desktopStore({ clear_project_workspace: reset.call }, start);
    const clearing = store.getState().clearShotConfiguration();
    await reset.sent();
    store.getState().updateGlobalSettings({ generate_count: 42 });
    reset.answer();
    await clearing;
    const next = store.getState().snapshot!;
    expect(next).toMatchObject({ shot_groups: [], assets: [], shot_asset_links: [] });
    expect(next.global_settings.generate_count).toBe(42);
    expect(store.getState().dirty).toBe(true);
  });

  it('keeps a reorder made while a shot write runs', async () => {
    const write = held(() => null);
    const { store } = desktopStore({ update_shot_group: write.call, reorder_shot_groups: () => null });
    const writing = store.getState().updateShot({ ...group('a', 0), title_text: 'hello' });
    await write.sent();
    await store.getState().reorderShots('a', 'b', 'after');
    write.answer();
    await writing;
    const groups = store.getState().snapshot!.shot_groups;
    expect(groups.map((g) => [g.id, g.sort_order])).toEqual([['b', 0], ['a', 1]]);
    expect(groups.find((g) => g.id === 'a')!.title_text).toBe('hello');
  });

  it('keeps both of two shot writes that overlap, in the store and in what is sent', async () => {
    const writes: { answer: () => void }[] = [];
    const sent: ShotGroup[] = [];
    const { store } = desktopStore({
      update_shot_group: (args) => {
        sent.push(args.shotGroup as ShotGroup);
        const write = held(() => null);
        writes.push(write);
        return write.call(args);
      },
    });
    const shown = group('a', 0);
    const first = store.getState().updateShot({ ...shown, name: 'typed' });
    await vi.waitFor(() => expect(writes).toHaveLength(1));
    // The card still shows the group as it was before the first write's answer.
    const second = store.getState().updateShot({ ...shown, volume: 0.5 });
    writes[0].answer();
    await vi.waitFor(() => expect(writes).toHaveLength(2));
    writes[1].answer();
    await Promise.all([first, second]);
    expect(store.getState().snapshot!.shot_groups[0]).toMatchObject({ name: 'typed', volume: 0.5 });
    expect(sent[1]).toMatchObject({ name: 'typed', volume: 0.5 });
  });

  it('refuses an imported configuration when the project changed meanwhile, keeping the edit', async () => {
    const imported = snapshotWith({ project: { ...snapshotWith().project, name: 'imported' } });
    const reading = held(() => imported);
    const { store } = desktopStore({ 'plugin:dialog|open': () => '/in/a.mixconfig', import_project_config: reading.call });
    const importing = store.getState().importConfig();
    await reading.sent();
    rename(store);
    reading.answer();
    await expect(importing).rejects.toThrow('读取配置期间项目已有改动，未导入任何内容，请重新导入。');
    expect(store.getState().snapshot!.project.name).toBe('renamed meanwhile');
  });
});
