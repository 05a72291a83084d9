// The store's render queue: the page's knowledge of a run, and the actions behind the Render Tasks page.
// A run shows live from the worker's job-change events, whichever page started it.
import type { StoreApi } from 'zustand';
import type {
  DuplicateCandidate,
  ExportRecord,
  RenderJob,
  RenderJobChange,
  RenderQueueProgress,
  RenderQueueSummary,
} from '../records/queueTypes';
import type { ProjectSnapshot } from '../records/types';
import { isDesktopShell } from '../shell/ipc';
import { bootstrapProject, listDuplicateCandidates, listExportRecords, listRenderJobs, saveProject } from '../store/projectCommands';
import { cancelRenderQueue, clearRenderJobs, listenRenderQueueProgress, renderPendingJobs, retryRenderJob } from './queueCommands';

export interface QueueStateFields {
  /**
   * True from the start of a run this page began until its command answers, and while this page
   * follows a run it found going on (a job rendering) until that run's end.
   */
  queueRunning: boolean;
  queueStopping: boolean;
}

export interface QueueActions {
  /** Also takes up a run the list shows going on (a job rendering) as this page's own. */
  loadRenderJobs: () => Promise<void>;
  /** Takes up a run that `renderJobs` shows going on; the start-up load calls it. */
  followShownRun: () => Promise<void>;
  /** Hears the summary of each run this page followed without starting it, once it is over. */
  onFollowedRunEnd: (listener: (summary: RenderQueueSummary | null) => void) => () => void;
  loadExportRecords: () => Promise<void>;
  loadDuplicateCandidates: () => Promise<void>;
  /** The run's summary, or null without a project. */
  runRenderQueue: () => Promise<RenderQueueSummary | null>;
  /** True when a running queue was asked to stop. */
  stopRenderQueue: () => Promise<boolean>;
  retryJob: (jobId: string) => Promise<void>;
  /** The number of jobs removed. */
  clearAllJobs: () => Promise<number>;
}

interface QueueStoreState extends QueueStateFields {
  snapshot: ProjectSnapshot | null;
  dirty: boolean;
  renderJobs: RenderJob[];
  exportRecords: ExportRecord[];
  duplicateCandidates: DuplicateCandidate[];
}

export const initialQueueState = (): QueueStateFields => ({ queueRunning: false, queueStopping: false });

/** The row with the fields the worker changed. */
export function withChange(job: RenderJob, change: RenderJobChange): RenderJob {
  return {
    ...job,
    status: change.status,
    progress: change.progress,
    output_path: change.output_path,
    error_message: change.error_message,
    started_at: change.started_at,
    finished_at: change.finished_at,
  };
}

/** The list with the changed job replaced in place; the same list when the job is not in it. */
export function applyJobChange(jobs: RenderJob[], change: RenderJobChange): RenderJob[] {
  const at = jobs.findIndex((job) => job.id === change.id);
  if (at < 0) return jobs;
  const next = jobs.slice();
  next[at] = withChange(jobs[at], change);
  return next;
}

const showsRun = (jobs: readonly RenderJob[]) => jobs.some((job) => job.status === 'rendering');

export function createQueueActions<S extends QueueStoreState>(
  set: StoreApi<S>['setState'],
  get: StoreApi<S>['getState'],
): QueueActions {
  const projectId = () => get().snapshot?.project.id ?? null;
  const patch = (fields: Partial<QueueStoreState>) => set(fields as Partial<S>);

  // The run this page started and waits on; a run it took up from the list or an event instead.
  let ownRun = false;
  let followed: { id: string; snapshot: ProjectSnapshot | null } | null = null;
  const endListeners = new Set<(summary: RenderQueueSummary | null) => void>();

  // The lists and the stored project once a run is over, as after the page's own run.
  const reloadAfterRun = async (id: string, snapshot: ProjectSnapshot | null) => {
    const [renderJobs, exportRecords, duplicateCandidates, reloaded] = await Promise.all([
      listRenderJobs(id),
      listExportRecords(id),
      listDuplicateCandidates(id),
      bootstrapProject(),
    ]);
    patch({ renderJobs, exportRecords, duplicateCandidates });
    // The stored project (with its new usage counts) replaces the page's copy,
    // unless the user edited that copy during the run: those edits are not yet saved.
    if (get().snapshot === snapshot) patch({ snapshot: reloaded, dirty: false });
  };

  const endFollowing = async (summary: RenderQueueSummary | null) => {
    const run = followed;
    if (!run) return;
    followed = null;
    try {
      await reloadAfterRun(run.id, run.snapshot);
    } catch {
      // The list stays as the events left it; Refresh reads it again.
    } finally {
      if (!ownRun) patch({ queueRunning: false, queueStopping: false });
    }
    for (const listener of endListeners) listener(summary);
  };

  const follow = () => {
    const id = projectId();
    if (!id || ownRun || followed) return;
    followed = { id, snapshot: get().snapshot };
    patch({ queueRunning: true, queueStopping: false });
  };

  const onProgress = (event: RenderQueueProgress) => {
    if (event.project_id !== projectId()) return;
    if (event.job) {
      const renderJobs = applyJobChange(get().renderJobs, event.job);
      if (renderJobs !== get().renderJobs) patch({ renderJobs });
      if (event.running) follow();
    } else if (!event.running && followed?.id === event.project_id) {
      void endFollowing(event.summary);
    }
  };

  // One subscription for the page's life, made before the list it completes is read:
  // a change after that read comes as an event.
  let listening: Promise<boolean> | null = null;
  const listen = () => {
    if (!isDesktopShell()) return Promise.resolve(false);
    listening ??= listenRenderQueueProgress(onProgress).then(
      () => true,
      () => {
        listening = null;
        return false;
      },
    );
    return listening;
  };

  const loadRenderJobs = async () => {
    const id = projectId();
    if (!id) return;
    const heard = await listen();
    const renderJobs = await listRenderJobs(id);
    patch({ renderJobs });
    // Without events this page would never see that run end.
    if (heard && showsRun(renderJobs)) follow();
  };

  // The list was read before this page listened: it is read again once it does.
  const followShownRun = async () => {
    if (showsRun(get().renderJobs) && !ownRun && !followed) await loadRenderJobs();
  };

  return {
    loadRenderJobs,
    followShownRun,

    onFollowedRunEnd: (listener) => {
      endListeners.add(listener);
      return () => void endListeners.delete(listener);
    },

    loadExportRecords: async () => {
      const id = projectId();
      if (id) patch({ exportRecords: (await listExportRecords(id)) });
    },

    loadDuplicateCandidates: async () => {
      const id = projectId();
      if (id) patch({ duplicateCandidates: (await listDuplicateCandidates(id)) });
    },

    runRenderQueue: async () => {
      let snapshot = get().snapshot;
      if (!snapshot) return null;
      const id = snapshot.project.id;
      if (get().dirty) {
        const saved = await saveProject(snapshot);
        // An edit that landed while the save ran is newer than the reply: it stays, unsaved.
        if (get().snapshot === snapshot) patch({ snapshot: saved, dirty: false });
        snapshot = get().snapshot;
      }
      patch({ queueRunning: true, queueStopping: false });
      ownRun = true;
      let summary: RenderQueueSummary;
      try {
        // The table follows the run from its events.
        await listen();
        summary = await renderPendingJobs(id);
      } catch (err) {
        ownRun = false;
        patch({ queueRunning: followed !== null, queueStopping: false });
        try {
          // A run found going on (started elsewhere) is followed from here on.
          await loadRenderJobs();
        } catch {
          // The old list stays.
        }
        throw err;
      }
      try {
        await reloadAfterRun(id, snapshot);
      } finally {
        ownRun = false;
        patch({ queueRunning: false, queueStopping: false });
      }
      return summary;
    },

    stopRenderQueue: async () => {
      const { queueRunning, queueStopping } = get();
      const id = projectId();
      if (!id || !queueRunning || queueStopping) return false;
      patch({ queueStopping: true });
      try {
        const stopped = await cancelRenderQueue(id);
        if (!stopped) patch({ queueStopping: false });
        // No run lives: the one this page followed ended unseen (or was never more than a stale row).
        if (!stopped && followed) await endFollowing(null);
        return stopped;
      } catch (err) {
        patch({ queueStopping: false });
        throw err;
      }
    },

    retryJob: async (jobId) => {
      if (!projectId()) return;
      await retryRenderJob(jobId);
      await loadRenderJobs();
    },

    clearAllJobs: async () => {
      const id = projectId();
      if (!id) return 0;
      const count = await clearRenderJobs(id);
      await loadRenderJobs();
      return count;
    },
  };
}
