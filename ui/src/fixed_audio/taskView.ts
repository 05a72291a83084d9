// How a render task is shown: its name, status tag, bar, error text and which actions it allows.
import { fixedAudioErrorCode } from './fixedAudioCommands';
import { ownWordsFor } from '../shell/ipc';
import type { FixedAudioTask, FixedAudioTaskStatus } from './fixedAudioTypes';
import { type TaskKind, taskKind } from './fixedAudioTasks';
import type { TextKey, Translate } from '../shell/i18n/language';

export const TASK_STATUS_VIEW: Record<FixedAudioTaskStatus, { key: TextKey; color: string }> = {
  pending: { key: 'fixedAudioTasks.statusPending', color: 'default' },
  rendering: { key: 'fixedAudioTasks.statusRendering', color: 'processing' },
  completed: { key: 'fixedAudioTasks.statusCompleted', color: 'success' },
  failed: { key: 'fixedAudioTasks.statusFailed', color: 'error' },
  canceled: { key: 'fixedAudioTasks.statusCanceled', color: 'warning' },
  interrupted: { key: 'fixedAudioTasks.statusInterrupted', color: 'warning' },
};

export const RENDER_ERROR_KEYS: Readonly<Record<string, TextKey>> = {
  audio_missing: 'fixedAudio.error.audioMissing',
  audio_invalid: 'fixedAudio.error.audioInvalid',
  audio_changed: 'fixedAudio.error.audioChanged',
  background_music_missing: 'fixedAudio.error.backgroundMusicMissing',
  source_missing: 'fixedAudio.error.sourceMissing',
  source_invalid: 'fixedAudio.error.sourceInvalid',
  source_too_short: 'fixedAudio.error.sourceTooShort',
  ffmpeg_missing: 'fixedAudio.error.ffmpegMissing',
  output_invalid: 'fixedAudio.error.outputInvalid',
  duration_mismatch: 'fixedAudio.error.durationMismatch',
  audio_truncated: 'fixedAudio.error.audioTruncated',
  plan_duration_mismatch: 'fixedAudio.error.planDurationMismatch',
  render_failed: 'fixedAudio.error.renderFailed',
  request_invalid: 'fixedAudio.error.requestInvalid',
  plan_invalid: 'fixedAudio.error.planOutdated',
};

export function taskErrorText(task: FixedAudioTask, t: Translate): string {
  if (!task.error_message) return '';
  // A folder that takes no file is named with its path and the system's reason.
  const own = ownWordsFor(task.error_message);
  if (own) return own;
  return t(RENDER_ERROR_KEYS[fixedAudioErrorCode(task.error_message)] ?? 'fixedAudio.error.renderFailed');
}

export function taskDisplayName(task: FixedAudioTask, t: Translate): string {
  const number = task.plan.index;
  return taskKind(task) === 'beat' ? t('beatMix.taskName', { number }) : t('fixedAudioTasks.taskName', { number });
}

export function taskProgressStatus(task: FixedAudioTask): 'exception' | 'success' | 'normal' {
  if (task.status === 'failed') return 'exception';
  return task.status === 'completed' ? 'success' : 'normal';
}

export const canOpenTaskVideo = (task: FixedAudioTask) => task.status === 'completed' && !!task.output_path;
export const canOpenTaskFolder = (task: FixedAudioTask) => !!task.output_path;
export const canCancelTask = (task: FixedAudioTask) => task.status === 'pending' || task.status === 'rendering';
export const canRetryTask = (task: FixedAudioTask) =>
  task.status === 'failed' || task.status === 'canceled' || task.status === 'interrupted';

export const tasksOfKind = (tasks: readonly FixedAudioTask[], kind: TaskKind) =>
  tasks.filter((task) => taskKind(task) === kind);

export const PAGE_TEXT: Record<TaskKind, { title: TextKey; description: TextKey }> = {
  'fixed-audio': { title: 'fixedAudioTasks.title', description: 'fixedAudioTasks.description' },
  beat: { title: 'beatMix.tasksTitle', description: 'beatMix.tasksDescription' },
};
