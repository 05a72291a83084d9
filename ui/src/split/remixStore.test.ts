import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { deferred, installEventShell } from '../testing/testShell';
import { type TextKey, setCurrentLanguage, translate } from '../shell/i18n/language';
import type { InvokeArgs } from '../shell/ipc';
import { type RemixStoreState, createRemixStore } from './remixStore';
import type { Notices } from './splitStore';
import { type RecomposeBatchRequest, SPLIT_PROGRESS_EVENT, type SplitBatchResult, type SplitVideoInfo } from './splitTypes';

beforeAll(() => setCurrentLanguage('en-US'));
afterEach(() => vi.unstubAllGlobals());

const material = (path: string, width: number): SplitVideoInfo => ({
  file_path: path,
  file_name: path.slice(path.lastIndexOf('/') + 1),
  duration_ms: 30000,
  width,
  height: 720,
  fps: 25,
  has_audio: true,
});

type Row = (args: InvokeArgs) => unknown;

/** A store over a shell whose video dialog picks two 30 s clips, music dialog one track, folder "/out". */
function setUp(rows: Record<string, Row> = {}) {
  const shell = installEventShell({
    'plugin:dialog|open': (args) => {
      const options = args.options as { directory: boolean; filters?: { name: string }[] };
      if (options.directory) return '/out';
      return options.filters?.[0].name === 'Audio' ? ['/m/song.mp3'] : ['/v/a.mp4', '/v/b.mp4'];
    },
    probe_split_extract_inputs: (args) => (args.paths as string[]).map((p, i) => material(p, 1280 - i)),
    ...rows,
  });
  const notices = { success: vi.fn(), error: vi.fn(), warning: vi.fn(), info: vi.fn() };
  let ids = 0;
  const store = createRemixStore({ notices: notices as typeof notices & Notices, newId: () => `id-${++ids}` });
  return { shell, notices, store, act: store.getState() as RemixStoreState };
}

/** Two materials, three plans and the output folder: ready to start. */
async function ready(rows: Record<string, Row> = {}) {
  const set = setUp(rows);
  await set.act.addFiles();
  set.act.patchSettings({ generate_count: 3 });
  set.act.generate();
  await set.act.chooseOutput();
  return set;
}

const batchRequest = (shell: ReturnType<typeof installEventShell>) =>
  shell.calls.find((c) => c.cmd === 'process_recompose_batch')?.args.request as RecomposeBatchRequest | undefined;

describe('refusals before the batch', () => {
  it.each<[string, (s: ReturnType<typeof setUp>) => Promise<void> | void, TextKey]>([
    ['no plans', async ({ act }) => act.chooseOutput(), 'remix.generateAndOutputFirst'],
    ['no output folder', async ({ act, store }) => {
      await act.addFiles();
      act.generate();
      expect(store.getState().plans.length).toBeGreaterThan(0);
    }, 'remix.generateAndOutputFirst'],
    ['random music on without music', async ({ act }) => {
      await act.addFiles();
      act.generate();
      await act.chooseOutput();
      act.setRandomMusic(true);
    }, 'remix.addMusicFirst'],
  ])('%s: a warning and nothing sent', async (_name, prepare, key) => {
    const set = setUp();
    await prepare(set);
    await set.act.start();
    expect(set.notices.warning).toHaveBeenCalledWith(translate(key));
    expect(set.shell.names()).not.toContain('process_recompose_batch');
    expect(set.store.getState().running).toBe(false);
  });

  it('plans that the pool cannot fill are refused and the old plans stay', async () => {
    const { notices, store, act } = await ready();
    const before = store.getState().plans;
    act.patchSettings({ clip_min_seconds: 40, clip_max_seconds: 45 });
    act.generate();
    expect(notices.error).toHaveBeenCalledWith(translate('validation.insufficientMaterial'));
    expect(store.getState().plans).toBe(before);
  });
});

describe('the batch', () => {
  it('sends the plans with the first material’s size and the music, follows its own progress, ends idle', async () => {
    const reply = deferred<SplitBatchResult>();
    const { shell, notices, store, act } = await ready({ process_recompose_batch: () => reply.promise });
    await act.addMusic();
    act.setVolume(50);
    const running = act.start();
    await vi.waitFor(() => expect(batchRequest(shell)).toBeDefined());
    const request = batchRequest(shell)!;
    expect(request).toMatchObject({ output_dir: '/out', source_width: 1280, source_height: 720, music_paths: ['/m/song.mp3'], music_volume: 0.5 });
    expect(request.plans).toHaveLength(3);
    expect(store.getState()).toMatchObject({ running: true, progress: { completed: 0, total: 3 } });

    shell.emit(SPLIT_PROGRESS_EVENT, { job_id: 'elsewhere', completed: 3, total: 3, current_file: 'x', status: '完成' });
    shell.emit(SPLIT_PROGRESS_EVENT, { job_id: request.job_id, completed: 1, total: 3, current_file: 'remix_002', status: '处理中' });
    expect(store.getState().progress).toEqual({ completed: 1, total: 3, current: 'remix_002' });

    reply.resolve({ completed: 3, failed: 0, output_paths: [], errors: [] });
    await running;
    expect(notices.success).toHaveBeenLastCalledWith(translate('remix.batchCompleted', { completed: 3, failed: 0 }));
    expect(store.getState().running).toBe(false);
    expect(shell.subscriberCount()).toBe(0);
  });

  it('a refused batch shows the reason and ends idle', async () => {
    const { notices, shell, store, act } = await ready({ process_recompose_batch: () => Promise.reject('no space left') });
    await act.start();
    expect(notices.error).toHaveBeenCalledWith('no space left');
    expect(store.getState().running).toBe(false);
    expect(shell.subscriberCount()).toBe(0);
  });
});

describe('lists', () => {
  it('music turns random music on; removing the last track turns it off; a cancelled dialog changes nothing', async () => {
    const { store, act } = setUp();
    await act.addMusic();
    expect(store.getState()).toMatchObject({ music: ['/m/song.mp3'], randomMusic: true });
    act.removeMusic('/m/song.mp3');
    expect(store.getState()).toMatchObject({ music: [], randomMusic: false });

    const cancelled = setUp({ 'plugin:dialog|open': () => null });
    await cancelled.act.addMusic();
    await cancelled.act.addFiles();
    await cancelled.act.chooseOutput();
    expect(cancelled.store.getState()).toMatchObject({ music: [], randomMusic: false, materials: [], outputFolder: '' });
    expect(cancelled.shell.names()).not.toContain('probe_split_extract_inputs');
  });

  it('deleting removes only the ticked materials; clearing forgets the plans too', async () => {
    const { store, act } = await ready();
    act.setTicked('/v/a.mp4', true);
    act.removeTicked();
    expect(store.getState()).toMatchObject({ selection: [], materials: [material('/v/b.mp4', 1279)] });
    expect(store.getState().plans).toHaveLength(3);
    act.clearAll();
    expect(store.getState()).toMatchObject({ materials: [], plans: [] });
  });
});
