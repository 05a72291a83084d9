import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Asset, MusicAsset } from '../records/types';
import { createProjectStore } from '../store/projectStore';
import { asset, link, snapshotWith } from '../testing/snapshots';
import { importActionsFor } from './importActions';
import { type AssetImportResult, emptyImportResult } from './importResults';
import { deferred, installEventShell } from '../testing/testShell';

afterEach(() => vi.unstubAllGlobals());

function openStore() {
  const store = createProjectStore();
  store.setState({ snapshot: snapshotWith(), dirty: false });
  return { store, actions: importActionsFor(store) };
}

describe('importVideosForShot', () => {
  it('shows progress while it runs, then merges the result into the shot and marks the project changed', async () => {
    // Two files chosen, one of them fails: no error, and the result keeps both entries.
    const reply = deferred<AssetImportResult>();
    let progressId: unknown;
    const shell = installEventShell({
      'plugin:dialog|open': () => ['/m/a.mp4', '/m/b.mp4'],
      import_asset_files: (args) => {
        progressId = args.progressId;
        return reply.promise;
      },
    });
    const { store, actions } = openStore();
    const running = actions.importVideosForShot('b');
    expect(store.getState().importProgress).toEqual({ completed: 0, total: 0, currentFile: '' });
    await vi.waitFor(() => expect(progressId).toBeTypeOf('string'));
    expect(store.getState().importProgress).toEqual({ completed: 0, total: 2, currentFile: '/m/a.mp4' });
    shell.emit('material-import-progress', { request_id: 'other', completed: 5, total: 9, current_file: 'z' });
    expect(store.getState().importProgress).toEqual({ completed: 0, total: 2, currentFile: '/m/a.mp4' });
    shell.emit('material-import-progress', { request_id: progressId, completed: 1, total: 2, current_file: '/m/b.mp4' });
    expect(store.getState().importProgress).toEqual({ completed: 1, total: 2, currentFile: '/m/b.mp4' });

    const answer = { ...emptyImportResult<Asset>(), imported: [asset('a')], failed: [{ path: '/m/b.mp4', reason: 'bad' }] };
    reply.resolve(answer);
    await expect(running).resolves.toEqual(answer);
    const state = store.getState();
    expect(state.importProgress).toBeNull();
    expect(state.importResult).toEqual(answer);
    expect(state.dirty).toBe(true);
    expect(state.snapshot!.assets.map((a) => a.id)).toEqual(['a']);
    expect(state.snapshot!.shot_asset_links).toEqual([link('b', 'a')]);
  });

  it('drops a second request while one runs: no second dialog, no change', async () => {
    const dialog = deferred<string[] | null>();
    const shell = installEventShell({ 'plugin:dialog|open': () => dialog.promise });
    const { store, actions } = openStore();
    const first = actions.importVideosForShot('a');
    await expect(actions.importVideosForShot('b')).resolves.toBeNull();
    dialog.resolve(null);
    await first;
    expect(shell.names()).toEqual(['plugin:dialog|open']);
    expect(store.getState().importProgress).toBeNull();
  });


  it('a failure reaches the caller and clears the progress; the snapshot stays', async () => {
    installEventShell({
      'plugin:dialog|open': () => ['/m/a.txt'],
      import_asset_files: () => ({ ...emptyImportResult(), failed: [{ path: '/m/a.txt', reason: '不支持的视频格式' }] }),
    });
    const { store, actions } = openStore();
    const before = store.getState().snapshot;
    await expect(actions.importVideosForShot('a')).rejects.toThrow('素材导入失败：不支持的视频格式（/m/a.txt）');
    expect(store.getState()).toMatchObject({ importProgress: null, importResult: null, dirty: false, snapshot: before });
  });

  it('merges into the snapshot as it is when the import ends, keeping edits made meanwhile', async () => {
    const reply = deferred<AssetImportResult>();
    installEventShell({ 'plugin:dialog|open': () => ['/m/a.mp4'], import_asset_files: () => reply.promise });
    const { store, actions } = openStore();
    const running = actions.importVideosForShot('a');
    await vi.waitFor(() => expect(store.getState().importProgress).toMatchObject({ total: 1 }));
    store.getState().updateProjectName('renamed meanwhile');
    reply.resolve({ ...emptyImportResult(), imported: [asset('a')] });
    await running;
    expect(store.getState().snapshot!.project.name).toBe('renamed meanwhile');
    expect(store.getState().snapshot!.assets).toHaveLength(1);
  });

  it('does nothing without an open project', async () => {
    const shell = installEventShell({});
    const store = createProjectStore();
    await expect(importActionsFor(store).importVideosForShot('a')).resolves.toBeNull();
    expect(shell.names()).toEqual([]);
    expect(store.getState().importProgress).toBeNull();
  });
});

describe('importMusicFiles', () => {
  const track = (id: string): MusicAsset => ({
    id,
    name: `${id}.mp3`,
    file_path: `/m/${id}.mp3`,
    file_hash: 'h',
    duration_ms: 1000,
    enabled: true,
    favorite: false,
    usage_count: 0,
    created_at: 't',
    updated_at: 't',
  });

  it('adds tracks that were already in the library and keeps the store progress free', async () => {
    installEventShell({
      'plugin:dialog|open': () => ['/m/x.mp3', '/m/y.mp3'],
      import_music_files: () => ({ ...emptyImportResult(), duplicates: [track('x'), track('y')] }),
    });
    const { store, actions } = openStore();
    const result = await actions.importMusicFiles(() => undefined);
    expect(result!.duplicates).toHaveLength(2);
    expect(store.getState()).toMatchObject({ importProgress: null, musicImportResult: result, dirty: true });
    expect(store.getState().snapshot!.music_assets.map((m) => m.id)).toEqual(['x', 'y']);
  });

  it('answers null without an open project', async () => {
    installEventShell({});
    await expect(importActionsFor(createProjectStore()).importMusicFiles()).resolves.toBeNull();
  });
});

describe('a cancelled dialog', () => {
  const cases = [
    {
      action: 'importVideosForShot',
      run: (actions: ReturnType<typeof importActionsFor>) => actions.importVideosForShot('a'),
      field: 'importResult',
    },
    {
      action: 'importMusicFiles',
      run: (actions: ReturnType<typeof importActionsFor>) => actions.importMusicFiles(() => undefined),
      field: 'musicImportResult',
    },
  ] as const;
  for (const { action, run, field } of cases) {
    it(`${action} calls no command, completes with the empty result and marks the project changed`, async () => {
      const shell = installEventShell({ 'plugin:dialog|open': () => null });
      const { store, actions } = openStore();
      await expect(run(actions)).resolves.toEqual(emptyImportResult());
      expect(shell.names()).toEqual(['plugin:dialog|open']);
      expect(store.getState()).toMatchObject({ [field]: emptyImportResult(), dirty: true, importProgress: null });
    });
  }
});
