// How a render job shows: its state tag, its bar, its difference tag and which row actions it allows.
import type { RenderJob } from '../records/queueTypes';

interface StatusView {
  key: string;
  color: string;
}

const STATUS_VIEWS: Record<string, StatusView> = {
  pending: { key: 'render.statusPending', color: 'default' },
  probing: { key: 'render.statusProbing', color: 'blue' },
  rendering: { key: 'render.statusRendering', color: 'processing' },
  completed: { key: 'render.statusCompleted', color: 'green' },
  failed: { key: 'render.statusFailed', color: 'red' },
  canceled: { key: 'render.statusCanceled', color: 'orange' },
  interrupted: { key: 'render.statusInterrupted', color: 'orange' },
};

export const JOB_STATUSES = Object.keys(STATUS_VIEWS);

/** The state's text key and tag colour; a state this page does not know shows as its own text. */
export function statusView(status: string): StatusView | null {
  return STATUS_VIEWS[status] ?? null;
}

const RETRYABLE = new Set(['failed', 'canceled', 'interrupted']);

export const canRetry = (job: Pick<RenderJob, 'status'>) => RETRYABLE.has(job.status);
export const canOpenVideo = (job: Pick<RenderJob, 'status' | 'output_path'>) =>
  job.output_path !== '' && job.status === 'completed';
export const canOpenFolder = (job: Pick<RenderJob, 'output_path'>) => job.output_path !== '';

export const progressPercent = (job: Pick<RenderJob, 'progress'>) => Math.round(job.progress);

interface DiversityView {
  score: number;
  levelKey: string;
  color: string;
}

/** The score's level and colour, from the score alone; null without a score. */
export function diversityView(score: number | null | undefined): DiversityView | null {
  if (score === null || score === undefined) return null;
  const levelKey =
    score >= 90
      ? 'diversity.high'
      : score >= 80
        ? 'diversity.extremeLowRepeat'
        : score >= 70
          ? 'diversity.lowRepeat'
          : 'diversity.ordinary';
  const color = score >= 80 ? 'green' : score >= 60 ? 'blue' : 'orange';
  return { score, levelKey, color };
}
