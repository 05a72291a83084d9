import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, installEventShell } from '../testing/testShell';
import { MemoryStorage } from '../testing/fakeShell';
import type { InvokeArgs } from '../shell/ipc';
import { createFixedAudioStore } from './fixedAudioStore';
import { beatPlanFixture } from './testPlans';
import { buildRenderRequest } from './fixedAudioTasks';
import { setCurrentLanguage, translate } from '../shell/i18n/language';
import { taskErrorText } from './taskView';
import type { FixedAudioPlan, FixedAudioTask, TaskPlan } from './fixedAudioTypes';

afterEach(() => vi.unstubAllGlobals());

const NOW = '2026-03-01T10:00:00.000Z';

function fixedPlan(index: number, fields: Partial<FixedAudioPlan> = {}): FixedAudioPlan {
  const beat = beatPlanFixture(index);
  return {
    ...beat,
    clips: beat.clips.map((clip) => ({ ...clip, trimmed_to_shot_end: false })),
    kind: 'fixed-audio',
    mode: 'ordered',
    background_music_path: '/m/bg.mp3',
    background_music_name: 'bg.mp3',
    background_music_volume: 0.4,
    ordered_transition_type: 'dissolve',
    ordered_transition_duration_ms: 300,
    head_skip_ms: 500,
    ...fields,
  };
}

const task = (plan: TaskPlan, outputDir = '/out'): FixedAudioTask => ({
  id: `task-${plan.index}`,
  name: '',
  plan,
  output_dir: outputDir,
  status: 'pending',
  progress: 0,
  output_path: null,
  error_message: null,
  created_at: NOW,
  updated_at: NOW,
});

describe('the render request', () => {
  it.each([
    [fixedPlan(7), '固音混剪_007', 'fixed-audio'],
    [fixedPlan(1234), '固音混剪_1234', 'fixed-audio'],
    [beatPlanFixture(7), '节拍混剪_007', 'beat'],
  ])('plan %# is rendered as %s', (plan, name, mode) => {
    const request = buildRenderRequest(task(plan));
    expect(request.output_file_name).toBe(name);
    expect(request.render_mode).toBe(mode);
    expect(request.job_id).toBe(`task-${plan.index}`);
  });

  it('a fixed-audio plan carries its music, transition and skip; the first clip gives the reference size', () => {
    const plan = fixedPlan(2);
    expect(buildRenderRequest(task(plan, '/videos'))).toEqual({
      job_id: 'task-2',
      render_mode: 'fixed-audio',
      audio_path: '/m/voice.mp3',
      audio_duration_ms: 5000,
      background_music_path: '/m/bg.mp3',
      background_music_volume: 0.4,
      output_dir: '/videos',
      output_file_name: '固音混剪_002',
      aspect_ratio: '9:16',
      fit_mode: 'cover',
      source_width: 640,
      source_height: 360,
      clips: plan.clips,
      ordered_transition_type: 'dissolve',
      ordered_transition_duration_ms: 300,
      head_skip_ms: 500,
    });
  });

  it('a fresh beat plan leaves out what it lacks and never sends music; an unordered plan sends no dissolve', () => {
    const beat = buildRenderRequest(task(beatPlanFixture(1)));
    expect(beat.background_music_path).toBeNull();
    for (const key of ['background_music_volume', 'ordered_transition_duration_ms', 'head_skip_ms']) {
      expect(beat).not.toHaveProperty(key);
    }
    expect(beat.ordered_transition_type).toBe('none');
    const unordered = buildRenderRequest(task(fixedPlan(3, { mode: 'unordered', background_music_path: undefined })));
    expect(unordered.ordered_transition_type).toBe('none');
    expect(unordered).not.toHaveProperty('background_music_path');
  });
});

/** A shell whose renders wait until the test settles them, one deferred reply per job id. */
function renderShell() {
  const replies = new Map<string, ReturnType<typeof deferred<unknown>>>();
  const started: string[] = [];
  const cancels: string[] = [];
  const shell = installEventShell({
    render_fixed_audio_plan: (args: InvokeArgs) => {
      const id = (args.request as { job_id: string }).job_id;
      started.push(id);
      const reply = deferred<unknown>();
      replies.set(id, reply);
      return reply.promise;
    },
    cancel_fixed_audio_job: (args: InvokeArgs) => {
      cancels.push(String(args.jobId));
      return true;
    },
  });
  const settle = async (id: string, outcome: { ok: string } | { fail: string }) => {
    await vi.waitFor(() => expect(replies.has(id)).toBe(true));
    const reply = replies.get(id)!;
    if ('ok' in outcome) reply.resolve({ output_path: outcome.ok });
    else reply.reject(outcome.fail);
  };
  return { shell, started, cancels, settle };
}

function storeWith(tasks: FixedAudioTask[], storage = new MemoryStorage()) {
  const store = createFixedAudioStore(storage, () => NOW);
  store.setState({ tasks });
  return store;
}

const statuses = (store: ReturnType<typeof storeWith>) => store.getState().tasks.map((t) => [t.id, t.status]);

describe('the runner', () => {
  it('renders the pending tasks of its kind one after another and goes on past a failure', async () => {
    const { started, settle, shell } = renderShell();
    const store = storeWith([task(beatPlanFixture(1)), task(fixedPlan(2)), task(beatPlanFixture(3)), task(beatPlanFixture(4))]);
    const run = store.getState().runQueue('beat');
    await vi.waitFor(() => expect(started).toEqual(['task-1']));
    expect(store.getState().tasks[0]).toMatchObject({ status: 'rendering', progress: 1 });
    shell.emit('fixed-audio-progress', { job_id: 'task-1', progress: 41.6, out_time_ms: 2000 });
    shell.emit('fixed-audio-progress', { job_id: 'other', progress: 90.0, out_time_ms: 2000 });
    expect(store.getState().tasks[0].progress).toBe(42);
    await settle('task-1', { ok: '/out/节拍混剪_001.mp4' });
    await settle('task-3', { fail: 'FIXED_AUDIO_ERROR::source_missing::文件不存在' });
    await settle('task-4', { ok: '/out/节拍混剪_004.mp4' });
    await run;
    expect(started).toEqual(['task-1', 'task-3', 'task-4']);
    expect(statuses(store)).toEqual([
      ['task-1', 'completed'],
      ['task-2', 'pending'],
      ['task-3', 'failed'],
      ['task-4', 'completed'],
    ]);
    expect(store.getState().tasks[0]).toMatchObject({ progress: 100, output_path: '/out/节拍混剪_001.mp4' });
    expect(store.getState().tasks[2].error_message).toBe('FIXED_AUDIO_ERROR::source_missing::文件不存在');
    expect(store.getState().queueRunning).toBe(false);
    expect(shell.subscriberCount()).toBe(0);
  });

  it('a task cancelled while rendering stays Canceled whatever the render answers, and its job is told', async () => {
    const { started, cancels, settle } = renderShell();
    const store = storeWith([task(beatPlanFixture(1)), task(beatPlanFixture(2)), task(beatPlanFixture(3))]);
    const run = store.getState().runQueue();
    await vi.waitFor(() => expect(started).toEqual(['task-1']));
    store.getState().cancelTask('task-1');
    store.getState().cancelTask('task-2');
    expect(statuses(store).slice(0, 2)).toEqual([
      ['task-1', 'canceled'],
      ['task-2', 'canceled'],
    ]);
    await vi.waitFor(() => expect(cancels).toEqual(['task-1']));
    await settle('task-1', { ok: '/out/late.mp4' });
    await settle('task-3', { fail: 'FIXED_AUDIO_ERROR::cancelled::render cancelled by user' });
    await run;
    expect(started).toEqual(['task-1', 'task-3']);
    expect(store.getState().tasks[0]).toMatchObject({ status: 'canceled', output_path: null });
    // A cancellation the native side reports is never a failure, even for a task the page did not cancel.
    expect(store.getState().tasks[2]).toMatchObject({ status: 'canceled', error_message: null });
  });

  it('a second run while one goes on does nothing, and tasks queued meanwhile wait for the next run', async () => {
    const { started, settle } = renderShell();
    const store = storeWith([task(fixedPlan(1))]);
    const run = store.getState().runQueue('fixed-audio');
    await vi.waitFor(() => expect(started).toEqual(['task-1']));
    await store.getState().runQueue('beat');
    expect(store.getState().queueRunning).toBe(true);
    expect(store.getState().enqueueBeatPlans([beatPlanFixture(5)], '/out')).toBe(1);
    await settle('task-1', { ok: '/out/a.mp4' });
    await run;
    expect(started).toEqual(['task-1']);
    expect(store.getState().tasks[1].status).toBe('pending');
    expect(store.getState().queueRunning).toBe(false);
  });

  it('a full storage never stops the run', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { settle } = renderShell();
    const storage = new MemoryStorage();
    const store = storeWith([task(beatPlanFixture(1))], storage);
    storage.failWrites = true;
    const run = store.getState().runQueue('beat');
    await settle('task-1', { ok: '/out/a.mp4' });
    await expect(run).resolves.toBeUndefined();
    expect(store.getState().tasks[0].status).toBe('completed');
    expect(warn).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });

  it('a folder that takes no file is shown with its path and reason in the language of the moment', async () => {
    const refusal = 'Output folder cannot be written: /out/片 (Permission denied)';
    const { settle } = renderShell();
    const store = storeWith([task(beatPlanFixture(1))]);
    setCurrentLanguage('en-US');
    try {
      const run = store.getState().runQueue();
      await settle('task-1', { fail: refusal });
      await run;
      const failed = store.getState().tasks[0];
      expect(failed).toMatchObject({ status: 'failed', error_message: refusal });
      expect(taskErrorText(failed, translate)).toBe('The output folder cannot be written: /out/片 (Permission denied)');
      setCurrentLanguage('zh-CN');
      expect(taskErrorText(failed, translate)).toBe('输出目录无法写入：/out/片（Permission denied）');
    } finally {
      setCurrentLanguage('zh-CN');
    }
  });

  it('a folder that takes no file leaves the run\'s later tasks of that folder waiting; another folder still renders', async () => {
    const { started, settle } = renderShell();
    const store = storeWith([
      task(beatPlanFixture(1), '/locked'),
      task(beatPlanFixture(2), '/locked'),
      task(beatPlanFixture(3), '/out'),
      task(beatPlanFixture(4), '/locked'),
    ]);
    const run = store.getState().runQueue();
    await settle('task-1', { fail: 'Output folder cannot be written: /locked (Permission denied)' });
    await settle('task-3', { ok: '/out/节拍混剪_003.mp4' });
    await run;
    expect(started).toEqual(['task-1', 'task-3']);
    expect(statuses(store)).toEqual([
      ['task-1', 'failed'],
      ['task-2', 'pending'],
      ['task-3', 'completed'],
      ['task-4', 'pending'],
    ]);
  });

  it('outside the desktop application every render fails with the guard and nothing is sent', async () => {
    vi.stubGlobal('window', {});
    const store = storeWith([task(beatPlanFixture(1))]);
    await store.getState().runQueue();
    expect(store.getState().tasks[0].status).toBe('failed');
    expect(store.getState().tasks[0].error_message).toMatch(/^FIXED_AUDIO_ERROR::desktop_required::/);
  });
});

describe('queueing, retrying and clearing', () => {
  it('queues beat plans only when all are beat plans with clips and there is a folder', () => {
    installEventShell({});
    const store = storeWith([]);
    const actions = store.getState();
    expect(actions.enqueueBeatPlans([beatPlanFixture(1)], '')).toBe(0);
    expect(actions.enqueueBeatPlans([beatPlanFixture(1), fixedPlan(2)], '/out')).toBe(0);
    expect(actions.enqueueBeatPlans([{ ...beatPlanFixture(1), clips: [] }], '/out')).toBe(0);
    expect(actions.enqueueBeatPlans([beatPlanFixture(1), beatPlanFixture(12)], '/out')).toBe(2);
    expect(store.getState().tasks.map((t) => [t.name, t.status, t.output_dir])).toEqual([
      ['beat-mix-001', 'pending', '/out'],
      ['beat-mix-012', 'pending', '/out'],
    ]);
  });

  it('queues the editor plans, refusing deleted materials and outdated ordered plans', () => {
    installEventShell({});
    const store = storeWith([]);
    const material = { id: 'm1', file_path: '/v/a.mp4', file_name: 'a.mp4', duration_ms: 8000, width: 640, height: 360, fps: 30 };
    const shot = { ...store.getState().orderedShots[0], materials: [material] };
    const base = { audios: [beatPlanFixture().audio], outputDir: '/out', orderedShots: [shot] };
    store.setState({ ...base, plans: [fixedPlan(1)] });
    store.setState({ orderedShots: [{ ...shot, materials: [{ ...material, file_path: '/v/other.mp4' }] }] });
    expect(() => store.getState().enqueuePlans()).toThrow('FIXED_AUDIO_PLAN::material_deleted');
    const short = fixedPlan(1);
    short.clips = [{ ...short.clips[0], duration_ms: 499 }];
    store.setState({ ...base, plans: [short] });
    expect(() => store.getState().enqueuePlans()).toThrow('FIXED_AUDIO_PLAN::plan_outdated');
    store.setState({ ...base, plans: [fixedPlan(1), fixedPlan(2)] });
    store.setState({ outputDir: '' });
    expect(store.getState().enqueuePlans()).toBe(0);
    store.setState({ outputDir: '/out' });
    expect(store.getState().enqueuePlans()).toBe(2);
    expect(store.getState().tasks.map((t) => t.name)).toEqual(['fixed-audio-001', 'fixed-audio-002']);
    expect(store.getState().plans).toHaveLength(2);
  });

  it('retries only failed, canceled and interrupted tasks, resetting them', () => {
    installEventShell({});
    const failed = { ...task(beatPlanFixture(1)), status: 'failed' as const, progress: 55, error_message: 'x' };
    const done = { ...task(beatPlanFixture(2)), status: 'completed' as const, output_path: '/out/b.mp4' };
    const store = storeWith([failed, done]);
    store.getState().retryTask('task-1');
    store.getState().retryTask('task-2');
    expect(store.getState().tasks[0]).toMatchObject({ status: 'pending', progress: 0, error_message: null, output_path: null });
    expect(store.getState().tasks[1]).toMatchObject({ status: 'completed', output_path: '/out/b.mp4' });
  });

  it('clearing one kind stops its rendering task and leaves the other kind alone', async () => {
    const { started, cancels } = renderShell();
    const store = storeWith([task(beatPlanFixture(1)), task(fixedPlan(2)), task(beatPlanFixture(3))]);
    void store.getState().runQueue('beat');
    await vi.waitFor(() => expect(started).toEqual(['task-1']));
    expect(await store.getState().clearTasksByKind('beat')).toBe(2);
    expect(cancels).toEqual(['task-1']);
    expect(statuses(store)).toEqual([['task-2', 'pending']]);
  });
});
