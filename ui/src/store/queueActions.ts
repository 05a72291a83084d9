// The store's render queue: the page's knowledge of a run, and the actions behind the Render Tasks page.
import type { StoreApi } from 'zustand';
import type { DuplicateCandidate, ExportRecord, RenderJob, RenderQueueSummary } from '../records/queueTypes';
import type { ProjectSnapshot } from '../records/types';
import { bootstrapProject, listDuplicateCandidates, listExportRecords, listRenderJobs, saveProject } from './projectCommands';
import { cancelRenderQueue, clearRenderJobs, renderPendingJobs, retryRenderJob } from './queueCommands';

export interface QueueStateFields {
  /** True from the start of a run this page began until its command answers. */
  queueRunning: boolean;
  queueStopping: boolean;
}

export interface QueueActions {
  loadRenderJobs: () => Promise<void>;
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

/** How often the job table follows a run of this page's project. */
export const RUN_POLL_MS = 1000;

export function createQueueActions<S extends QueueStoreState>(
  set: StoreApi<S>['setState'],
  get: StoreApi<S>['getState'],
): QueueActions {
  const projectId = () => get().snapshot?.project.id ?? null;
  const patch = (fields: Partial<QueueStoreState>) => set(fields as Partial<S>);

  const loadRenderJobs = async () => {
    const id = projectId();
    if (id) patch({ renderJobs: (await listRenderJobs(id)) });
  };

  return {
    loadRenderJobs,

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
      // The table follows the worker while the run goes on; an answer that comes
      // back after the run ended is older than the final reload and is dropped.
      let following = true;
      let asking = false;
      const poll = setInterval(() => {
        if (asking) return;
        asking = true;
        listRenderJobs(id)
          .then((renderJobs) => {
            if (following && projectId() === id) patch({ renderJobs });
          })
          .catch(() => {
            // The next tick asks again; the end of the run reloads in any case.
          })
          .finally(() => {
            asking = false;
          });
      }, RUN_POLL_MS);
      const stopFollowing = () => {
        following = false;
        clearInterval(poll);
      };
      let summary: RenderQueueSummary;
      try {
        summary = await renderPendingJobs(id);
        stopFollowing();
      } catch (err) {
        stopFollowing();
        try {
          patch({ renderJobs: (await listRenderJobs(id)) });
        } catch {
          // The old list stays.
        }
        patch({ queueRunning: false, queueStopping: false });
        throw err;
      }
      try {
        const [renderJobs, exportRecords, duplicateCandidates, reloaded] = await Promise.all([
          listRenderJobs(id),
          listExportRecords(id),
          listDuplicateCandidates(id),
          bootstrapProject(),
        ]);
        patch({
          renderJobs,
          exportRecords,
          duplicateCandidates,
        });
        // The stored project (with its new usage counts) replaces the page's copy,
        // unless the user edited that copy during the run: those edits are not yet saved.
        if (get().snapshot === snapshot) patch({ snapshot: reloaded, dirty: false });
      } finally {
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
