// How a render job shows: its state tag, its bar, its difference tag and which row actions it allows.
import { planNumberText } from '../planning/planView';
import type { RenderJob, RenderQueueSummary } from '../records/queueTypes';
import type { CombinationPlanItem } from '../records/types';
import type { TextKey } from '../shell/i18n/language';

interface StatusView {
  key: TextKey;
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
  levelKey: TextKey;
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

/** Each plan's number by its id, for the jobs made from them. */
export function planNumbersById(plans: readonly Pick<CombinationPlanItem, 'id' | 'sequence_number'>[]): Map<string, number> {
  return new Map(plans.map((plan) => [plan.id, plan.sequence_number]));
}

/** The number of the plan a job renders, written as on the plans page; null once that plan is gone. */
export function jobPlanNumber(job: Pick<RenderJob, 'plan_id'>, numbers: ReadonlyMap<string, number>): string | null {
  const n = job.plan_id === null ? undefined : numbers.get(job.plan_id);
  return n === undefined ? null : `#${planNumberText(n)}`;
}

// Refusals of the queue's commands the page shows in its own language; the native text stays the same.
const NATIVE_TEXT_KEYS: Record<string, TextKey> = {
  当前渲染队列已经在运行: 'render.queueAlreadyRunning',
};

/** The text of a queue command's failure in the page's language where the page knows it, else as it came. */
export function queueErrorText(text: string, t: (key: TextKey) => string): string {
  const key = NATIVE_TEXT_KEYS[text];
  return key ? t(key) : text;
}

/** A run that found nothing waiting (a stop right before took the last job). */
export const ranNothing = (summary: Pick<RenderQueueSummary, 'total_pending' | 'stopped'>) =>
  summary.total_pending === 0 && !summary.stopped;
