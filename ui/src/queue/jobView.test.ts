import { describe, expect, it } from 'vitest';
import { type TextKey, translateIn } from '../shell/i18n/language';
import {
  JOB_STATUSES,
  canOpenFolder,
  canOpenVideo,
  canRetry,
  diversityView,
  jobPlanNumber,
  planNumbersById,
  progressPercent,
  queueErrorText,
  ranNothing,
  statusView,
} from './jobView';

const en = (key: TextKey) => translateIn('en-US', key);

describe('job states', () => {
  it.each([
    ['pending', 'Waiting', 'default'],
    ['probing', 'Probing', 'blue'],
    ['rendering', 'Rendering', 'processing'],
    ['completed', 'Completed', 'green'],
    ['failed', 'Failed', 'red'],
    ['canceled', 'Canceled', 'orange'],
    ['interrupted', 'Interrupted', 'orange'],
  ])('%s reads %s in %s', (status, text, color) => {
    const view = statusView(status)!;
    expect(en(view.key)).toBe(text);
    expect(view.color).toBe(color);
    expect(translateIn('zh-CN', view.key)).not.toBe(view.key);
    expect(translateIn('zh-TW', view.key)).not.toBe(view.key);
  });

  it('a state the page does not know has no view of its own', () => {
    expect(statusView('queued')).toBeNull();
  });

  it('retry is open exactly for failed, canceled and interrupted jobs', () => {
    expect(JOB_STATUSES.filter((status) => canRetry({ status }))).toEqual(['failed', 'canceled', 'interrupted']);
  });

  it('the video opens only when completed with a path; the folder whenever there is a path', () => {
    for (const status of JOB_STATUSES) {
      expect(canOpenVideo({ status, output_path: '/out/a.mp4' })).toBe(status === 'completed');
      expect(canOpenVideo({ status, output_path: '' })).toBe(false);
      expect(canOpenFolder({ output_path: '/out/a.mp4' })).toBe(true);
    }
    expect(canOpenFolder({ output_path: '' })).toBe(false);
  });

  it('the bar shows the stored percent rounded', () => {
    expect([0, 1, 99.5, 100].map((progress) => progressPercent({ progress }))).toEqual([0, 1, 100, 100]);
  });
});

describe('combination difference tag', () => {
  it.each([
    [85, 'Minimal Repetition', 'green'],
    [79, 'Low Repetition', 'blue'],
    [59, 'Standard', 'orange'],
    [90, 'High Difference', 'green'],
    [80, 'Minimal Repetition', 'green'],
    [70, 'Low Repetition', 'blue'],
    [60, 'Standard', 'blue'],
  ])('%i shows %s in %s', (score, level, color) => {
    const view = diversityView(score)!;
    expect(en(view.levelKey)).toBe(level);
    expect(view.color).toBe(color);
  });

  it('no score reads Not Rated', () => {
    expect(diversityView(null)).toBeNull();
    expect(en('diversity.unrated')).toBe('Not Rated');
  });
});

describe('the plan a job renders', () => {
  const numbers = planNumbersById([
    { id: 'p7', sequence_number: 7 },
    { id: 'p12', sequence_number: 12 },
  ]);
  it.each([
    ['p7', '#0007'],
    ['p12', '#0012'],
    ['gone', null],
    [null, null],
  ])('plan %s reads %s', (planId, text) => {
    expect(jobPlanNumber({ plan_id: planId }, numbers)).toBe(text);
  });
});

describe('a run that found nothing waiting', () => {
  it.each([
    [{ total_pending: 0, stopped: false }, true],
    [{ total_pending: 0, stopped: true }, false],
    [{ total_pending: 3, stopped: false }, false],
  ])('%o -> %s', (summary, nothing) => {
    expect(ranNothing(summary)).toBe(nothing);
  });
});

describe('a queue refusal in the page language', () => {
  it.each([
    ['en-US', '当前渲染队列已经在运行', 'The render queue is already running'],
    ['zh-CN', '当前渲染队列已经在运行', '当前渲染队列已经在运行'],
    ['en-US', 'database error: locked', 'database error: locked'],
  ] as const)('%s: %s', (language, native, shown) => {
    expect(queueErrorText(native, (key: TextKey) => translateIn(language, key))).toBe(shown);
  });
});
