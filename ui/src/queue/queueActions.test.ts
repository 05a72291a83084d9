import { afterEach, describe, expect, it, vi } from 'vitest';
import { installEventShell } from '../testing/testShell';
import type { RenderJob, RenderJobChange, RenderQueueProgress, RenderQueueSummary } from '../records/queueTypes';
import type { InvokeArgs } from '../shell/ipc';
import { commandTable, installWindow } from '../testing/fakeShell';
import { snapshotWith } from '../testing/snapshots';
import { createProjectStore } from '../store/projectStore';
import { applyJobChange } from './queueActions';
import { openOutputFile, openOutputFolder } from './queueCommands';

afterEach(() => vi.unstubAllGlobals());

type Table = Record<string, (args: InvokeArgs) => unknown>;

function job(id: string, status = 'pending'): RenderJob {
  return {
    id,
    project_id: 'p',
    plan_id: null,
    combination_id: null,
    status,
    diversity_score: null,
    diversity_level: null,
    progress: 0,
    output_path: '',
    temp_path: '',
    error_message: null,
    ffmpeg_log: null,
    retry_count: 0,
    created_at: '',
    started_at: null,
    finished_at: null,
  };
}

const SUMMARY: RenderQueueSummary = {
  total_pending: 2,
  completed: 2,
  failed: 0,
  canceled: 0,
  skipped: 0,
  stopped: false,
  errors: [],
};

/** A promise the test settles. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

function desktopStore(table: Table) {
  const shell = installEventShell(table);
  const store = createProjectStore();
  store.setState({ snapshot: snapshotWith(), renderJobs: [job('old')] });
  return { shell, store };
}

const afterRun = (extra: Table = {}): Table => ({
  list_render_jobs: () => [job('a', 'completed'), job('b', 'completed')],
  list_export_records: () => [{ id: 'r1' }],
  list_duplicate_candidates: () => [{ id: 'd1' }],
  bootstrap_project: () => snapshotWith({ project: { ...snapshotWith().project, name: 'reloaded' } }),
  ...extra,
});

describe('runRenderQueue', () => {
  it('saves unsaved edits first, runs, then takes the lists and the stored project together', async () => {
    const run = deferred<RenderQueueSummary>();
    const { shell, store } = desktopStore(
      afterRun({ save_project: (args) => args.snapshot, render_pending_jobs: () => run.promise }),
    );
    store.getState().updateProjectName('edited');
    const done = store.getState().runRenderQueue();
    await vi.waitFor(() => expect(shell.names()).toContain('render_pending_jobs'));
    expect(shell.names()[0]).toBe('save_project');
    expect(store.getState()).toMatchObject({ queueRunning: true, queueStopping: false, dirty: false });
    run.resolve(SUMMARY);
    await expect(done).resolves.toEqual(SUMMARY);
    const state = store.getState();
    expect(state.renderJobs.map((j) => j.id)).toEqual(['a', 'b']);
    expect(state.exportRecords).toEqual([{ id: 'r1' }]);
    expect(state.duplicateCandidates).toEqual([{ id: 'd1' }]);
    expect(state.snapshot!.project.name).toBe('reloaded');
    expect(state).toMatchObject({ queueRunning: false, queueStopping: false });
    expect(shell.calls.find((c) => c.cmd === 'render_pending_jobs')!.args).toEqual({ projectId: snapshotWith().project.id });
  });

  it('keeps edits made while the run went on', async () => {
    const run = deferred<RenderQueueSummary>();
    const { shell, store } = desktopStore(afterRun({ render_pending_jobs: () => run.promise }));
    const done = store.getState().runRenderQueue();
    await vi.waitFor(() => expect(shell.names()).toContain('render_pending_jobs'));
    store.getState().updateProjectName('edited meanwhile');
    run.resolve(SUMMARY);
    await done;
    expect(store.getState().snapshot!.project.name).toBe('edited meanwhile');
    expect(store.getState().dirty).toBe(true);
  });

  it('a failed run reloads the jobs, drops both flags and fails with the same text', async () => {
    const { store } = desktopStore(
      afterRun({ render_pending_jobs: () => Promise.reject('当前渲染队列已经在运行'), list_render_jobs: () => [job('x')] }),
    );
    await expect(store.getState().runRenderQueue()).rejects.toBe('当前渲染队列已经在运行');
    expect(store.getState().renderJobs.map((j) => j.id)).toEqual(['x']);
    expect(store.getState()).toMatchObject({ queueRunning: false, queueStopping: false });
  });

  it('keeps the old list when the reload after a failure fails too', async () => {
    const { store } = desktopStore({
      render_pending_jobs: () => Promise.reject('boom'),
      list_render_jobs: () => Promise.reject('database error: locked'),
    });
    await expect(store.getState().runRenderQueue()).rejects.toBe('boom');
    expect(store.getState().renderJobs.map((j) => j.id)).toEqual(['old']);
  });

  it('follows the run from the worker events, reading no list until the run ends', async () => {
    vi.useFakeTimers();
    try {
      const run = deferred<RenderQueueSummary>();
      const { shell, store } = desktopStore(afterRun({ render_pending_jobs: () => run.promise }));
      store.setState({ renderJobs: [job('b'), job('a')] });
      const done = store.getState().runRenderQueue();
      await vi.waitFor(() => expect(shell.names()).toContain('render_pending_jobs'));
      shell.emit(EVENT, jobEvent(change('a', 'rendering', 42)));
      expect(store.getState().renderJobs.map((j) => [j.id, j.status, j.progress])).toEqual([
        ['b', 'pending', 0],
        ['a', 'rendering', 42],
      ]);
      shell.emit(EVENT, { ...jobEvent(change('b', 'rendering', 1)), project_id: 'another project' });
      shell.emit(EVENT, jobEvent(change('gone', 'rendering', 1)));
      expect(store.getState().renderJobs.map((j) => j.status)).toEqual(['pending', 'rendering']);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(shell.names()).toEqual(['plugin:event|listen', 'render_pending_jobs']);
      shell.emit(EVENT, endEvent(SUMMARY)); // the command's answer ends this page's own run
      expect(store.getState().queueRunning).toBe(true);
      run.resolve(SUMMARY);
      await expect(done).resolves.toEqual(SUMMARY);
      expect(store.getState().renderJobs.map((j) => j.status)).toEqual(['completed', 'completed']);
      expect(store.getState().queueRunning).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a refusal because a run goes on follows that run', async () => {
    const { store } = desktopStore(
      afterRun({
        render_pending_jobs: () => Promise.reject('当前渲染队列已经在运行'),
        list_render_jobs: () => [job('x', 'rendering')],
      }),
    );
    await expect(store.getState().runRenderQueue()).rejects.toBe('当前渲染队列已经在运行');
    expect(store.getState()).toMatchObject({ queueRunning: true, queueStopping: false });
  });

  it('does nothing without a project', async () => {
    const { shell, store } = desktopStore({});
    store.setState({ snapshot: null });
    await expect(store.getState().runRenderQueue()).resolves.toBeNull();
    expect(shell.calls).toEqual([]);
  });
});

const EVENT = 'render-queue-progress';

function change(id: string, status: string, progress: number, extra: Partial<RenderJobChange> = {}): RenderJobChange {
  return { id, status, progress, output_path: '', error_message: null, started_at: null, finished_at: null, ...extra };
}
const jobEvent = (job: RenderJobChange): RenderQueueProgress => ({
  project_id: snapshotWith().project.id,
  running: true,
  job,
  summary: null,
});
const endEvent = (summary: RenderQueueSummary | null): RenderQueueProgress => ({
  project_id: snapshotWith().project.id,
  running: false,
  job: null,
  summary,
});

describe('a run this page did not start', () => {
  function followedRun(extra: Table = {}) {
    const listed = [job('b', 'pending'), job('a', 'rendering')];
    const bed = desktopStore(afterRun({ list_render_jobs: () => listed, ...extra }));
    const ended: (RenderQueueSummary | null)[] = [];
    bed.store.getState().onFollowedRunEnd((summary) => ended.push(summary));
    return { ...bed, ended, listed };
  }

  it('is followed once the list shows a job rendering: live rows, Stop, and the final reload at its end', async () => {
    const { shell, store, ended, listed } = followedRun({ cancel_render_queue: () => true });
    await store.getState().loadRenderJobs();
    expect(shell.names()).toEqual(['plugin:event|listen', 'list_render_jobs']);
    expect(store.getState()).toMatchObject({ queueRunning: true, queueStopping: false });

    const done = change('a', 'completed', 100, { output_path: '/out/a.mp4', finished_at: 'then' });
    shell.emit(EVENT, jobEvent(done));
    shell.emit(EVENT, jobEvent(change('b', 'rendering', 1)));
    expect(store.getState().renderJobs[1]).toMatchObject({ status: 'completed', progress: 100, output_path: '/out/a.mp4' });
    expect(store.getState().renderJobs[0].status).toBe('rendering');

    await expect(store.getState().stopRenderQueue()).resolves.toBe(true);
    expect(store.getState().queueStopping).toBe(true);
    listed.splice(0, 2, job('b', 'canceled'), job('a', 'completed'));
    const stopped = { ...SUMMARY, completed: 1, canceled: 1, stopped: true };
    shell.emit(EVENT, endEvent(stopped));
    await vi.waitFor(() => expect(store.getState().queueRunning).toBe(false));
    expect(ended).toEqual([stopped]);
    const state = store.getState();
    expect(state.renderJobs.map((j) => j.status)).toEqual(['canceled', 'completed']);
    expect(state.exportRecords).toEqual([{ id: 'r1' }]);
    expect(state.snapshot!.project.name).toBe('reloaded');
    expect(state.queueStopping).toBe(false);
    expect(shell.names().filter((name) => name === 'list_render_jobs')).toHaveLength(2);
  });

  it('is followed from its first event, even with no job rendering in the list', async () => {
    const { shell, store } = desktopStore(afterRun({ list_render_jobs: () => [job('a')] }));
    await store.getState().loadRenderJobs();
    expect(store.getState().queueRunning).toBe(false);
    shell.emit(EVENT, jobEvent(change('a', 'rendering', 1)));
    expect(store.getState().queueRunning).toBe(true);
  });

  it('a stop that finds no run ends the following', async () => {
    const { store, ended } = followedRun({ cancel_render_queue: () => false });
    await store.getState().loadRenderJobs();
    await expect(store.getState().stopRenderQueue()).resolves.toBe(false);
    expect(store.getState()).toMatchObject({ queueRunning: false, queueStopping: false });
    expect(ended).toEqual([null]);
  });

  it('the start-up list that shows a job rendering is read again once the page listens', async () => {
    const { shell, store } = followedRun();
    store.setState({ renderJobs: [job('a', 'rendering')] });
    await store.getState().followShownRun();
    expect(shell.names()).toEqual(['plugin:event|listen', 'list_render_jobs']);
    expect(store.getState().queueRunning).toBe(true);
  });

  it('is not taken up when the page cannot hear its end', async () => {
    const shell = installWindow(commandTable({ list_render_jobs: () => [job('a', 'rendering')] }));
    const store = createProjectStore();
    store.setState({ snapshot: snapshotWith() });
    await store.getState().loadRenderJobs();
    expect(shell.names()).toEqual(['plugin:event|listen', 'list_render_jobs']);
    expect(store.getState().renderJobs.map((j) => j.status)).toEqual(['rendering']);
    expect(store.getState().queueRunning).toBe(false);
  });
});

describe('applyJobChange', () => {
  it('replaces only the changed fields of the one job, and keeps the list when the job is not in it', () => {
    const jobs = [{ ...job('a'), ffmpeg_log: 'log', retry_count: 2 }, job('b')];
    const next = applyJobChange(jobs, change('a', 'failed', 0, { error_message: 'boom', finished_at: 'now' }));
    expect(next[0]).toEqual({ ...jobs[0], status: 'failed', error_message: 'boom', finished_at: 'now' });
    expect(next[1]).toBe(jobs[1]);
    expect(jobs[0].status).toBe('pending');
    expect(applyJobChange(jobs, change('z', 'failed', 0))).toBe(jobs);
  });
});

describe('stopRenderQueue', () => {
  it('two quick presses send one cancel', async () => {
    const answer = deferred<boolean>();
    const { shell, store } = desktopStore({ cancel_render_queue: () => answer.promise });
    store.setState({ queueRunning: true });
    const first = store.getState().stopRenderQueue();
    const second = store.getState().stopRenderQueue();
    expect(store.getState().queueStopping).toBe(true);
    answer.resolve(true);
    await expect(first).resolves.toBe(true);
    await expect(second).resolves.toBe(false);
    expect(shell.names()).toEqual(['cancel_render_queue']);
    expect(store.getState().queueStopping).toBe(true);
  });

  it.each([
    ['answers false', () => false, false],
    ['fails', () => Promise.reject('boom'), 'boom'],
  ])('the button comes back when the native side %s', async (_, answer, outcome) => {
    const { store } = desktopStore({ cancel_render_queue: answer });
    store.setState({ queueRunning: true });
    const stop = store.getState().stopRenderQueue();
    if (outcome === false) await expect(stop).resolves.toBe(false);
    else await expect(stop).rejects.toBe(outcome);
    expect(store.getState().queueStopping).toBe(false);
  });

  it('asks nothing while no run of this page goes on', async () => {
    const { shell, store } = desktopStore({ cancel_render_queue: () => true });
    await expect(store.getState().stopRenderQueue()).resolves.toBe(false);
    expect(shell.calls).toEqual([]);
  });
});

describe('retry and clear', () => {
  it('retry sends the job and reloads the list', async () => {
    const { shell, store } = desktopStore({ retry_render_job: () => null, list_render_jobs: () => [job('a')] });
    await store.getState().retryJob('j1');
    expect(shell.calls.map((c) => [c.cmd, c.args]).filter(([cmd]) => cmd !== 'plugin:event|listen')).toEqual([
      ['retry_render_job', { jobId: 'j1' }],
      ['list_render_jobs', { projectId: snapshotWith().project.id }],
    ]);
    expect(store.getState().renderJobs.map((j) => j.id)).toEqual(['a']);
  });

  it('clear answers the count and reloads; a refusal keeps the list', async () => {
    const { store } = desktopStore({ clear_render_jobs: () => 3, list_render_jobs: () => [] });
    await expect(store.getState().clearAllJobs()).resolves.toBe(3);
    expect(store.getState().renderJobs).toEqual([]);

    const refused = desktopStore({
      clear_render_jobs: () => Promise.reject('渲染队列仍在运行，请先停止队列再清空任务'),
      list_render_jobs: () => [],
    });
    await expect(refused.store.getState().clearAllJobs()).rejects.toBe('渲染队列仍在运行，请先停止队列再清空任务');
    expect(refused.shell.names()).toEqual(['clear_render_jobs']);
    expect(refused.store.getState().renderJobs.map((j) => j.id)).toEqual(['old']);
  });
});

describe('in a plain browser', () => {
  it('answers without calling anything', async () => {
    installWindow();
    const store = createProjectStore();
    store.setState({ snapshot: snapshotWith(), queueRunning: true });
    await expect(store.getState().runRenderQueue()).rejects.toThrow('渲染队列需要在桌面应用中运行');
    expect(store.getState().queueRunning).toBe(false);
    store.setState({ queueRunning: true });
    await expect(store.getState().stopRenderQueue()).resolves.toBe(false);
    await expect(store.getState().clearAllJobs()).resolves.toBe(0);
    await expect(store.getState().retryJob('j')).resolves.toBeUndefined();
    await expect(openOutputFile('/a.mp4')).rejects.toThrow('需要在桌面应用中打开输出文件');
    await expect(openOutputFolder('/a.mp4')).rejects.toThrow('需要在桌面应用中打开输出文件');
  });
});
