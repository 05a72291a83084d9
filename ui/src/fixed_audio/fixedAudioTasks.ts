// Render tasks of both remixes: queueing plans, the one-at-a-time runner, cancel, retry and clearing.
import { nativeErrorText, refusesOutputFolder } from '../shell/ipc';
import { cancelFixedAudioJob, fixedAudioErrorCode, renderFixedAudioPlan } from './fixedAudioCommands';
import type {
  FixedAudioMaterial,
  FixedAudioPlan,
  FixedAudioRenderRequest,
  FixedAudioShot,
  FixedAudioTask,
  FixedAudioTaskStatus,
  FixedAudioPlanClip,
  TaskPlan,
} from './fixedAudioTypes';
import { freshId } from './fixedAudioCommands';

export type TaskKind = 'fixed-audio' | 'beat';

export const taskKind = (task: FixedAudioTask): TaskKind => (task.plan.kind === 'beat' ? 'beat' : 'fixed-audio');

const RETRYABLE: readonly FixedAudioTaskStatus[] = ['failed', 'canceled', 'interrupted'];

const padIndex = (index: number) => String(index).padStart(3, '0');

export function taskName(plan: TaskPlan): string {
  return `${plan.kind === 'beat' ? 'beat-mix-' : 'fixed-audio-'}${padIndex(plan.index)}`;
}

/** The one request that renders a task's plan; a value the plan lacks is left out. */
export function buildRenderRequest(task: FixedAudioTask): FixedAudioRenderRequest {
  const plan = task.plan;
  const beat = plan.kind === 'beat';
  const first = plan.clips[0];
  const request: FixedAudioRenderRequest = {
    job_id: task.id,
    render_mode: beat ? 'beat' : 'fixed-audio',
    audio_path: plan.audio.file_path,
    audio_duration_ms: plan.audio.duration_ms,
    background_music_path: beat ? null : plan.background_music_path,
    background_music_volume: plan.background_music_volume,
    output_dir: task.output_dir,
    output_file_name: `${beat ? '节拍混剪' : '固音混剪'}_${padIndex(plan.index)}`,
    aspect_ratio: plan.aspect_ratio,
    fit_mode: plan.fit_mode,
    source_width: first?.source_width ?? 0,
    source_height: first?.source_height ?? 0,
    clips: plan.clips as FixedAudioPlanClip[],
    ordered_transition_type: plan.mode === 'ordered' ? plan.ordered_transition_type : 'none',
    ordered_transition_duration_ms: plan.ordered_transition_duration_ms,
    head_skip_ms: plan.head_skip_ms,
  };
  for (const key of Object.keys(request) as (keyof FixedAudioRenderRequest)[]) {
    if (request[key] === undefined) delete request[key];
  }
  return request;
}

/** Every clip still names a material that is there now; paths compare exactly. */
export function planUsesCurrentMaterials(
  plan: FixedAudioPlan,
  orderedShots: readonly FixedAudioShot[],
  unorderedMaterials: readonly FixedAudioMaterial[],
): boolean {
  const present = new Set(
    (plan.mode === 'ordered' ? orderedShots.flatMap((shot) => shot.materials) : unorderedMaterials).map(
      (material) => material.file_path,
    ),
  );
  return plan.clips.every((clip) => present.has(clip.source_path));
}

/** What the task actions read and write of the store. */
export interface TaskStoreFields {
  tasks: FixedAudioTask[];
  queueRunning: boolean;
  plans: FixedAudioPlan[];
  audios: { file_path: string }[];
  outputDir: string;
  mode: 'ordered' | 'unordered';
  orderedShots: FixedAudioShot[];
  unorderedMaterials: FixedAudioMaterial[];
}

export interface FixedAudioTaskActions {
  enqueuePlans: () => number;
  enqueueBeatPlans: (plans: TaskPlan[], outputDir: string) => number;
  runQueue: (kind?: TaskKind) => Promise<void>;
  cancelTask: (id: string) => void;
  retryTask: (id: string) => void;
  clearTasksByKind: (kind: TaskKind) => Promise<number>;
  clearAllTasks: () => Promise<number>;
}

type Setter<S> = (partial: Partial<S> | ((state: S) => Partial<S>)) => void;

function newTasks(plans: TaskPlan[], outputDir: string, now: string): FixedAudioTask[] {
  return plans.map((plan) => ({
    id: freshId(),
    name: taskName(plan),
    plan,
    output_dir: outputDir,
    status: 'pending',
    progress: 0,
    output_path: null,
    error_message: null,
    created_at: now,
    updated_at: now,
  }));
}

export function createFixedAudioTaskActions<S extends TaskStoreFields>(
  set: Setter<S>,
  get: () => S,
  now: () => string,
): FixedAudioTaskActions {
  /** Changes one task if it is still there; a removed task stays removed. */
  const patchTask = (id: string, patch: (task: FixedAudioTask) => Partial<FixedAudioTask> | null) =>
    set((state) => {
      let changed = false;
      const tasks = state.tasks.map((task) => {
        if (task.id !== id) return task;
        const fields = patch(task);
        if (!fields) return task;
        changed = true;
        return { ...task, ...fields, updated_at: now() };
      });
      return (changed ? { tasks } : {}) as Partial<S>;
    });

  const findTask = (id: string) => get().tasks.find((task) => task.id === id);

  // Whether the task's output folder refused to take the file.
  const renderOne = async (id: string): Promise<boolean> => {
    const task = findTask(id);
    if (!task || task.status !== 'pending') return false;
    patchTask(id, () => ({ status: 'rendering', progress: 1, error_message: null }));
    try {
      const result = await renderFixedAudioPlan(buildRenderRequest(task), (payload) => {
        if (typeof payload.progress !== 'number' || !Number.isFinite(payload.progress)) return;
        const progress = Math.round(payload.progress);
        patchTask(id, (current) => (current.status === 'rendering' ? { progress } : null));
      });
      patchTask(id, (current) =>
        current.status === 'canceled' ? null : { status: 'completed', progress: 100, output_path: result.output_path },
      );
    } catch (err) {
      const code = fixedAudioErrorCode(err);
      patchTask(id, (current) => {
        if (current.status === 'canceled') return null;
        // Stopped natively without the page's cancel: never a failure, and not left looking as if it ran.
        if (code === 'cancelled') return { status: 'canceled', error_message: null };
        // Kept as the native side said it, so it is shown in the language of the moment.
        return { status: 'failed', error_message: nativeErrorText(err) };
      });
      return refusesOutputFolder(nativeErrorText(err));
    }
    return false;
  };

  const cancelRendering = (tasks: FixedAudioTask[]) =>
    tasks.filter((task) => task.status === 'rendering').map((task) => cancelFixedAudioJob(task.id));

  return {
    enqueuePlans: () => {
      const state = get();
      if (state.audios.length === 0 || !state.outputDir || state.plans.length === 0) return 0;
      if (!state.plans.every((plan) => planUsesCurrentMaterials(plan, state.orderedShots, state.unorderedMaterials))) {
        throw new Error('FIXED_AUDIO_PLAN::material_deleted');
      }
      const outdated = state.plans.some(
        (plan) =>
          plan.mode === 'ordered' &&
          plan.audio.duration_ms >= 500 &&
          plan.clips.some((clip) => clip.duration_ms < 500),
      );
      if (outdated) throw new Error('FIXED_AUDIO_PLAN::plan_outdated');
      const added = newTasks(state.plans, state.outputDir, now());
      set((current) => ({ tasks: [...current.tasks, ...added] }) as Partial<S>);
      return added.length;
    },

    enqueueBeatPlans: (plans, outputDir) => {
      if (!outputDir || plans.length === 0) return 0;
      if (plans.some((plan) => plan.kind !== 'beat' || !Array.isArray(plan.clips) || plan.clips.length === 0)) return 0;
      const added = newTasks(plans, outputDir, now());
      set((current) => ({ tasks: [...current.tasks, ...added] }) as Partial<S>);
      return added.length;
    },

    runQueue: async (kind) => {
      if (get().queueRunning) return;
      set({ queueRunning: true } as Partial<S>);
      try {
        const ids = get()
          .tasks.filter((task) => task.status === 'pending' && (kind === undefined || taskKind(task) === kind))
          .map((task) => task.id);
        // A folder that takes no file would refuse every task after it: those stay waiting.
        const refused = new Set<string>();
        for (const id of ids) {
          const folder = findTask(id)?.output_dir ?? '';
          if (refused.has(folder)) continue;
          if (await renderOne(id)) refused.add(folder);
        }
      } finally {
        set({ queueRunning: false } as Partial<S>);
      }
    },

    cancelTask: (id) => {
      const task = findTask(id);
      if (!task || (task.status !== 'pending' && task.status !== 'rendering')) return;
      patchTask(id, () => ({ status: 'canceled', error_message: null }));
      if (task.status === 'rendering') void cancelFixedAudioJob(id).catch(() => undefined);
    },

    retryTask: (id) =>
      patchTask(id, (task) =>
        RETRYABLE.includes(task.status)
          ? { status: 'pending', progress: 0, output_path: null, error_message: null }
          : null,
      ),

    clearTasksByKind: async (kind) => {
      const taken = get().tasks.filter((task) => taskKind(task) === kind);
      await Promise.all(cancelRendering(taken).map((call) => call.catch(() => undefined)));
      const ids = new Set(taken.map((task) => task.id));
      set((state) => ({ tasks: state.tasks.filter((task) => !ids.has(task.id)) }) as Partial<S>);
      return taken.length;
    },

    clearAllTasks: async () => {
      const count = get().tasks.length;
      await Promise.all(cancelRendering(get().tasks));
      set({ tasks: [] } as unknown as Partial<S>);
      return count;
    },
  };
}
