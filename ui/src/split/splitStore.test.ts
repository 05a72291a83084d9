import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { deferred, installEventShell } from '../testing/testShell';
import { type TextKey, setCurrentLanguage, translate } from '../shell/i18n/language';
import type { InvokeArgs } from '../shell/ipc';
import { type Notices, type SplitStoreState, createSplitStore } from './splitStore';
import { SPLIT_PROGRESS_EVENT, type SplitBatchRequest, type SplitBatchResult, type SplitVideoInfo } from './splitTypes';

beforeAll(() => setCurrentLanguage('en-US'));
afterEach(() => vi.unstubAllGlobals());

const video = (path: string, duration_ms: number): SplitVideoInfo => ({
  file_path: path,
  file_name: path.slice(path.lastIndexOf('/') + 1),
  duration_ms,
  width: 160,
  height: 120,
  fps: 25,
  has_audio: true,
});

// Two clips of 12 s and 7 s: at the default 5 s, three and two pieces.
const library: Record<string, SplitVideoInfo> = {
  '/v/a.mp4': video('/v/a.mp4', 12000),
  '/v/b.mp4': video('/v/b.mp4', 7000),
};

type Row = (args: InvokeArgs) => unknown;

function noticesSpy() {
  const notices = { success: vi.fn(), error: vi.fn(), warning: vi.fn(), info: vi.fn() };
  return notices as typeof notices & Notices;
}

/** A store over a shell whose dialogs pick the two clips and the folder "/out". */
function setUp(rows: Record<string, Row> = {}) {
  const shell = installEventShell({
    'plugin:dialog|open': (args) => ((args.options as { directory: boolean }).directory ? '/out' : Object.keys(library)),
    probe_split_extract_inputs: (args) => (args.paths as string[]).map((p) => library[p]),
    ...rows,
  });
  const notices = noticesSpy();
  const store = createSplitStore({ notices, newId: () => 'job-1' });
  return { shell, notices, store, act: store.getState() as SplitStoreState };
}

async function withTwoClips(rows: Record<string, Row> = {}) {
  const set = setUp(rows);
  await set.act.addVideos();
  await set.act.chooseOutput();
  return set;
}

const batchRequest = (shell: ReturnType<typeof installEventShell>) =>
  shell.calls.find((c) => c.cmd === 'process_split_batch')?.args.request as SplitBatchRequest | undefined;

describe('adding videos', () => {
  it('ticks what came in, shows the first and keeps one entry per path', async () => {
    const { store, act } = setUp();
    await act.addVideos();
    await act.addPaths(['/v/a.mp4']);
    const s = store.getState();
    expect(s.videos.map((v) => v.file_path)).toEqual(['/v/a.mp4', '/v/b.mp4']);
    expect(s.selected).toEqual(['/v/a.mp4', '/v/b.mp4']);
    expect(s.currentPath).toBe('/v/a.mp4');
    expect(s.importProgress).toBeNull();
  });

  it('a cancelled dialog changes nothing and probes nothing; a cancelled folder choice keeps the folder', async () => {
    const { shell, store, act } = await withTwoClips({ 'plugin:dialog|open': () => null });
    expect(shell.names()).toEqual(['plugin:dialog|open', 'plugin:dialog|open']);
    expect(store.getState().videos).toEqual([]);
    store.setState({ outputFolder: '/kept' });
    await act.chooseOutput();
    await act.addFolder();
    expect(store.getState().outputFolder).toBe('/kept');
    expect(shell.names()).not.toContain('probe_split_extract_inputs');
  });

  it('a failed probe is shown and adds nothing', async () => {
    const { notices, store, act } = setUp({ probe_split_extract_inputs: () => Promise.reject('unreadable file') });
    await act.addVideos();
    expect(notices.error).toHaveBeenCalledWith('unreadable file');
    expect(store.getState().videos).toEqual([]);
    expect(store.getState().importProgress).toBeNull();
  });
});

describe('refusals before any work', () => {
  it.each<[string, (act: SplitStoreState) => Promise<void> | void, 'none' | 'videos' | 'unticked', TextKey]>([
    ['analyse current without a video', (a) => a.analyzeCurrent(), 'none', 'split.selectVideoFirst'],
    ['analyse ticked with none ticked', (a) => a.analyzeSelected(), 'unticked', 'split.selectBatchFirst'],
    ['apply to ticked with none ticked', (a) => a.applyToSelected(), 'unticked', 'split.selectBatchFirst'],
    ['start with none ticked', (a) => a.startBatch(), 'unticked', 'split.selectBatchFirst'],
    ['start without an output folder', (a) => a.startBatch(), 'videos', 'split.addVideoAndOutput'],
  ])('%s: a warning, no command, still idle', async (_name, run, fixture, key) => {
    const { shell, notices, store, act } = setUp();
    if (fixture !== 'none') await act.addVideos();
    if (fixture === 'unticked') act.tickAll(false);
    const before = shell.calls.length;
    await run(act);
    expect(notices.warning).toHaveBeenCalledWith(translate(key));
    expect(shell.calls.length).toBe(before);
    expect(store.getState().busy).toBe('idle');
  });
});

describe('the batch', () => {
  it('sends every ticked plan, follows its own progress events, ends idle with the counts', async () => {
    const reply = deferred<SplitBatchResult>();
    const { shell, notices, store, act } = await withTwoClips({ process_split_batch: () => reply.promise });
    const running = act.startBatch();
    await vi.waitFor(() => expect(batchRequest(shell)).toBeDefined());

    const request = batchRequest(shell)!;
    expect(request).toMatchObject({ job_id: 'job-1', output_dir: '/out', output_content: 'video_audio', folder_mode: 'per_source' });
    expect(request.plans.map((p) => [p.file_name, p.segments.length])).toEqual([['a.mp4', 3], ['b.mp4', 2]]);
    expect(store.getState()).toMatchObject({ busy: 'splitting', splitProgress: { completed: 0, total: 5, current: '' } });
    expect(store.getState().videos.map((v) => v.status)).toEqual(['处理中', '处理中']);

    shell.emit(SPLIT_PROGRESS_EVENT, { job_id: 'other', completed: 9, total: 9, current_file: 'b.mp4', status: '完成' });
    shell.emit(SPLIT_PROGRESS_EVENT, { job_id: 'job-1', completed: 3, total: 5, current_file: 'a.mp4', status: '完成' });
    expect(store.getState().splitProgress).toEqual({ completed: 3, total: 5, current: 'a.mp4' });
    expect(store.getState().videos.map((v) => v.status)).toEqual(['完成', '处理中']);

    reply.resolve({ completed: 5, failed: 0, output_paths: [], errors: [] });
    await running;
    expect(notices.success).toHaveBeenCalledWith(translate('split.batchCompleted', { completed: 5, failed: 0 }));
    expect(store.getState().busy).toBe('idle');
    expect(shell.subscriberCount()).toBe(0);
  });

  it('a refused batch shows the reason, ends idle and stops listening', async () => {
    const { shell, notices, store, act } = await withTwoClips({ process_split_batch: () => Promise.reject('disk full') });
    await act.startBatch();
    expect(notices.error).toHaveBeenCalledWith('disk full');
    expect(notices.success).not.toHaveBeenCalled();
    expect(store.getState().busy).toBe('idle');
    expect(shell.subscriberCount()).toBe(0);
  });

  it('analyses unanalysed videos first; one whose analysis fails is left out and marked', async () => {
    const { shell, store, act } = await withTwoClips({
      analyze_split_points: (args) => {
        const { input_path } = args.request as { input_path: string };
        return input_path === '/v/b.mp4' ? Promise.reject('no audio stream') : [4000];
      },
      process_split_batch: () => ({ completed: 2, failed: 0, output_paths: [], errors: [] }),
    });
    act.patchSettings({ method: 'silence' });
    await act.startBatch();
    const request = batchRequest(shell)!;
    expect(request.plans.map((p) => p.segments)).toEqual([[{ start_ms: 0, end_ms: 4000 }, { start_ms: 4000, end_ms: 12000 }]]);
    expect(store.getState().errors).toEqual({ '/v/b.mp4': 'no audio stream' });
    expect(store.getState().videos.map((v) => v.status)).toEqual(['处理中', '失败']);
  });

  it('with every analysis failing nothing is sent', async () => {
    const { shell, notices, store, act } = await withTwoClips({ analyze_split_points: () => Promise.reject('broken') });
    act.patchSettings({ method: 'scene' });
    await act.startBatch();
    expect(notices.error).toHaveBeenCalledWith(translate('split.noRunnableVideos'));
    expect(shell.names()).not.toContain('process_split_batch');
    expect(store.getState().busy).toBe('idle');
  });
});

describe('analysis', () => {
  const analyses = (shell: ReturnType<typeof installEventShell>) => shell.names().filter((n) => n === 'analyze_split_points').length;

  it('an analysis holds until a setting it depends on changes; the output settings do not count', async () => {
    const { shell, store, act } = await withTwoClips({
      analyze_split_points: () => [3000],
      process_split_batch: () => ({ completed: 0, failed: 0, output_paths: [], errors: [] }),
    });
    act.patchSettings({ method: 'scene' });
    await act.analyzeSelected();
    expect(analyses(shell)).toBe(2);
    expect(store.getState().cutsByPath).toEqual({ '/v/a.mp4': [3000], '/v/b.mp4': [3000] });

    act.patchSettings({ output_content: 'audio_only', folder_mode: 'single' });
    await act.startBatch();
    expect(analyses(shell)).toBe(2);

    act.patchSettings({ scene_sensitivity: 'high' });
    await act.startBatch();
    expect(analyses(shell)).toBe(4);
  });

  it('ticked videos counted by outcome; apply-to-ticked forgets their cuts and errors', async () => {
    const { notices, store, act } = await withTwoClips({
      analyze_split_points: (args) => ((args.request as { input_path: string }).input_path === '/v/a.mp4' ? [6000] : Promise.reject('bad')),
    });
    act.patchSettings({ method: 'scene' });
    await act.analyzeSelected();
    expect(notices.info).toHaveBeenCalledWith(translate('split.batchAnalysisCompleted', { completed: 1, failed: 1 }));
    expect(store.getState().videos.map((v) => v.status)).toEqual(['已分析', '失败']);

    act.applyToSelected();
    const s = store.getState();
    expect([s.cutsByPath, s.analysed, s.errors]).toEqual([{}, {}, {}]);
    expect(s.videos.map((v) => v.status)).toEqual(['等待', '等待']);
  });
});

describe('the current video', () => {
  it('manual cuts go to the current video; removing it drops them and shows the next', async () => {
    const { notices, store, act } = await withTwoClips();
    act.addCutAt(7500);
    act.addCutAt(7500);
    expect(notices.info).toHaveBeenCalledWith(translate('split.cutExists'));
    act.addCutAt(12000);
    expect(notices.warning).toHaveBeenCalledWith(translate('split.cutRange', { seconds: '12.000' }));
    expect(store.getState().cutsByPath).toEqual({ '/v/a.mp4': [5000, 7500, 10000] });

    act.removeCurrent();
    const s = store.getState();
    expect(s.currentPath).toBe('/v/b.mp4');
    expect(s.selected).toEqual(['/v/b.mp4']);
    expect(s.cutsByPath).toEqual({});
  });
});
