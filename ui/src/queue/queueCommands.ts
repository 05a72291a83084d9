// The render queue's command wrappers, with what each answers in a plain browser, and
// the road from confirmed plans into the queue.
import type { RenderQueueProgress, RenderQueueSummary } from '../records/queueTypes';
import { withBrowserFallback } from '../shell/browserMode';
import { type UnlistenFn, invokeCommand, listenEvent } from '../shell/ipc';

const QUEUE_NEEDS_DESKTOP = '渲染队列需要在桌面应用中运行';
const OPEN_NEEDS_DESKTOP = '需要在桌面应用中打开输出文件';

const refuse = (text: string) => () => {
  throw new Error(text);
};

/** In a plain browser the page's own count of the plans stands in for the answer. */
export const confirmCombinationPlansToQueue = (projectId: string, fallback: number) =>
  withBrowserFallback(
    () => fallback,
    () => invokeCommand<number>('confirm_combination_plans_to_queue', { projectId }),
  );

/** Answers only when the whole run is over. */
export const renderPendingJobs = (projectId: string) =>
  withBrowserFallback(refuse(QUEUE_NEEDS_DESKTOP), () =>
    invokeCommand<RenderQueueSummary>('render_pending_jobs', { projectId }),
  );

/** Each job change of any run, and each run's end. */
export const listenRenderQueueProgress = (handler: (event: RenderQueueProgress) => void) =>
  withBrowserFallback<UnlistenFn>(
    () => () => Promise.resolve(),
    () => listenEvent<RenderQueueProgress>('render-queue-progress', (m) => handler(m.payload)),
  );

export const cancelRenderQueue = (projectId: string) =>
  withBrowserFallback(
    () => false,
    () => invokeCommand<boolean>('cancel_render_queue', { projectId }),
  );

export const retryRenderJob = (jobId: string) =>
  withBrowserFallback(
    () => undefined,
    () => invokeCommand<null>('retry_render_job', { jobId }).then(() => undefined),
  );

export const clearRenderJobs = (projectId: string) =>
  withBrowserFallback(
    () => 0,
    () => invokeCommand<number>('clear_render_jobs', { projectId }),
  );

export const openOutputFile = (outputPath: string) =>
  withBrowserFallback(refuse(OPEN_NEEDS_DESKTOP), () =>
    invokeCommand<null>('open_output_file', { outputPath }).then(() => undefined),
  );

export const openOutputFolder = (outputPath: string) =>
  withBrowserFallback(refuse(OPEN_NEEDS_DESKTOP), () =>
    invokeCommand<null>('open_output_folder', { outputPath }).then(() => undefined),
  );

export interface RenderQueueGateway {
  /** Queues the project's saved plans that passed and are selected; answers how many were queued. */
  confirmPlans(projectId: string, fallback: number): Promise<number>;
}

export const renderQueue: RenderQueueGateway = { confirmPlans: confirmCombinationPlansToQueue };
