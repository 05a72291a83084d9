import { describe, expect, it } from 'vitest';
import { textTables } from '../shell/i18n/textTables';
import { type TextKey, translate } from '../shell/i18n/language';
import { beatPlanFixture } from './testPlans';
import type { FixedAudioTask } from './fixedAudioTypes';
import { RENDER_ERROR_KEYS, TASK_STATUS_VIEW, taskDisplayName, taskErrorText } from './taskView';

const task = (fields: Partial<FixedAudioTask> = {}): FixedAudioTask => ({
  id: 't',
  name: 'beat-mix-004',
  plan: beatPlanFixture(4),
  output_dir: '/out',
  status: 'failed',
  progress: 20,
  output_path: null,
  error_message: null,
  created_at: '',
  updated_at: '',
  ...fields,
});

describe('task view', () => {
  it.each<[string, TextKey]>([
    ['FIXED_AUDIO_ERROR::audio_changed::planned audio 18247 ms but source decodes to 20036 ms', 'fixedAudio.error.audioChanged'],
    ['FIXED_AUDIO_ERROR::plan_invalid::beat clips must display for at least 300 ms', 'fixedAudio.error.planOutdated'],
    ['FIXED_AUDIO_ERROR::ffprobe_missing::FFprobe is unavailable', 'fixedAudio.error.renderFailed'],
    ['io error: No space left on device', 'fixedAudio.error.renderFailed'],
  ])('%s is shown as %s', (message, key) => {
    expect(taskErrorText(task({ error_message: message }), translate)).toBe(translate(key));
  });

  it('shows no error text without a message, and names tasks by kind and plan number', () => {
    expect(taskErrorText(task(), translate)).toBe('');
    expect(taskDisplayName(task(), translate)).toBe(translate('beatMix.taskName', { number: 4 }));
    const fixed = task({ plan: { ...beatPlanFixture(9), kind: undefined } as unknown as FixedAudioTask['plan'] });
    expect(taskDisplayName(fixed, translate)).toBe(translate('fixedAudioTasks.taskName', { number: 9 }));
  });

  it('every key the page names has a text in all three languages', () => {
    const keys = [...Object.values(RENDER_ERROR_KEYS), ...Object.values(TASK_STATUS_VIEW).map((view) => view.key)];
    for (const table of Object.values(textTables)) {
      for (const key of keys) expect(table[key], key).toBeTruthy();
    }
  });
});
