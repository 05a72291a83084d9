import { afterEach, describe, expect, it, vi } from 'vitest';
import type { RenderJob, RenderQueueSummary } from '../records/queueTypes';
import type { InvokeArgs } from '../shell/ipc';
import { commandTable, installWindow } from '../testing/fakeShell';
import { snapshotWith } from '../testing/snapshots';
import { createProjectStore } from './projectStore';
import { RUN_POLL_MS } from './queueActions';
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
  const shell = installWindow(commandTable(table));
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

  it('follows the worker about once a second while the run goes on, and not after it ended', async () => {
    vi.useFakeTimers();
    try {
      const run = deferred<RenderQueueSummary>();
      const late = deferred<RenderJob[]>();
      let asked = 0;
      const { shell, store } = desktopStore(
        afterRun({
          render_pending_jobs: () => run.promise,
          list_render_jobs: () => {
            asked += 1;
            if (asked === 1) return [job('a', 'rendering')];
            if (asked === 2) return late.promise; // answers only after the run ended
            return [job('a', 'completed')];
          },
        }),
      );
      const done = store.getState().runRenderQueue();
      await vi.advanceTimersByTimeAsync(0);
      expect(shell.names()).toEqual(['render_pending_jobs']);
      await vi.advanceTimersByTimeAsync(RUN_POLL_MS);
      expect(store.getState().renderJobs.map((j) => j.status)).toEqual(['rendering']);
      await vi.advanceTimersByTimeAsync(RUN_POLL_MS);
      // A tick while the last answer is still out asks nothing more.
      await vi.advanceTimersByTimeAsync(RUN_POLL_MS);
      expect(asked).toBe(2);
      run.resolve(SUMMARY);
      await done;
      late.resolve([job('a', 'rendering')]);
      await vi.advanceTimersByTimeAsync(5 * RUN_POLL_MS);
      expect(store.getState().renderJobs.map((j) => j.status)).toEqual(['completed']);
      expect(asked).toBe(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it('does nothing without a project', async () => {
    const { shell, store } = desktopStore({});
    store.setState({ snapshot: null });
    await expect(store.getState().runRenderQueue()).resolves.toBeNull();
    expect(shell.calls).toEqual([]);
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
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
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
