import { describe, expect, it } from 'vitest';
import { type TextKey, translate } from '../shell/i18n/language';
import { FixedAudioPlanError } from './fixedAudioChoices';
import { defaultFixedAudioSnapshot, type FixedAudioSnapshot } from './fixedAudioTypes';
import {
  clipRows,
  editorFigures,
  fixedAudioErrorText,
  formatClipTime,
  orderedNotices,
  secondsToMs,
  skippedShotCount,
  startBatchEnabled,
  usableMaterialTag,
} from './editorView';
import { audio, material, settings, shot } from './planFixtures';

const t = (key: TextKey, values?: Record<string, unknown>) => translate(key, values);

describe('formatClipTime', () => {
  it.each([
    [65250, '01:05.250'],
    [0, '00:00.000'],
    [-40, '00:00.000'],
    [999, '00:00.999'],
    [3_600_000 + 1, '60:00.001'],
  ])('%d ms → %s', (ms, text) => expect(formatClipTime(ms)).toBe(text));
});

describe('seconds fields', () => {
  it.each([
    [0.3, 0.3, 300],
    [null, 0.3, 300],
    [1.25, 0.1, 1250],
    [null, 0, 0],
    [Number.NaN, 6, 6000],
  ])('%s s (empty: %s s) is stored as %d ms', (value, empty, ms) => {
    expect(secondsToMs(value, empty)).toBe(ms);
  });
});

describe('fixedAudioErrorText', () => {
  it.each<[string, unknown, TextKey]>([
    ['a planner error by its code', new FixedAudioPlanError('multi_material_insufficient', 'Intro'), 'fixedAudio.error.multiMaterialInsufficient'],
    ['a store code in the message', new Error('FIXED_AUDIO_PLAN::background_music_required'), 'fixedAudio.error.backgroundMusicRequired'],
    ['a native code', 'FIXED_AUDIO_ERROR::ffmpeg_missing::no ffmpeg', 'fixedAudio.error.ffmpegMissing'],
    ['the desktop guard', new Error('FIXED_AUDIO_ERROR::desktop_required::needs the app'), 'fixedAudio.error.planFailed'],
    ['a plain text', 'io error: denied', 'fixedAudio.error.planFailed'],
  ])('%s', (_name, error, key) => {
    expect(fixedAudioErrorText(error, t)).toBe(t(key));
  });

  it('names the file whose duration is unreliable', () => {
    const text = fixedAudioErrorText('FIXED_AUDIO_ERROR::audio_duration_unreliable::long.mp3|claims 90000 ms', (key, values) => `${key}:${values?.name}`);
    expect(text).toBe('fixedAudio.error.audioDurationUnreliable:long.mp3');
    expect(fixedAudioErrorText('FIXED_AUDIO_PLAN::audio_duration_unreliable', (key, values) => `${key}:${values?.name}`)).toBe(
      'fixedAudio.error.audioDurationUnreliable:',
    );
  });
});

const snapshot = (fields: Partial<FixedAudioSnapshot>): FixedAudioSnapshot => ({ ...defaultFixedAudioSnapshot(), ...fields });
const timed = (ms: number, materials = [material(`t${ms}`, ms + 2000)]) => shot(`s${ms}`, materials, { duration_enabled: true, duration_ms: ms });

describe('ordered notices', () => {
  const keys = (state: FixedAudioSnapshot) => orderedNotices(editorFigures(state), state.audioMode).map((n) => n.key);

  it.each([
    [50, []],
    [51, ['fixedAudio.durationMismatchHint']],
    [-51, ['fixedAudio.durationMismatchHint']],
  ])('single audio, every shot timed, %d ms apart', (gap, expected) => {
    const state = snapshot({ audios: [audio('v', 10000 + gap)], orderedShots: [timed(4000), timed(6000)] });
    const figures = editorFigures(state);
    expect(keys(state)).toEqual(expected);
    expect(Math.abs(figures.difference) > 50).toBe(expected.length > 0);
  });

  it('multiple audios: the longest is the reference, and only a shortfall is an error', () => {
    const shots = [timed(4000), timed(6000)];
    const short = snapshot({ audioMode: 'multiple', audios: [audio('p', 8000), audio('q', 10100), audio('r', 10100)], orderedShots: shots });
    const figures = editorFigures(short);
    expect(figures.reference?.id).toBe('a-q');
    expect(orderedNotices(figures, 'multiple')).toEqual([
      { type: 'error', key: 'fixedAudio.multiDurationDeficitHint', values: { duration: '00:00.100' } },
    ]);
    expect(keys({ ...short, audios: [audio('p', 8000)] })).toEqual([]);
  });

  it('tells a shot without material apart from too little picture, and the loop from neither', () => {
    const bare = snapshot({ audios: [audio('v', 9000)], orderedShots: [shot('a', [material('a', 5000)]), shot('b', [])] });
    expect(keys(bare)).toEqual(['fixedAudio.originalTimelineRule', 'fixedAudio.error.shotMaterialInsufficient']);
    const short = snapshot({ audios: [audio('v', 9000)], orderedShots: [shot('a', [material('a', 5000)]), shot('b', [material('b', 3000)])] });
    expect(orderedNotices(editorFigures(short), 'single')).toEqual([
      { type: 'info', key: 'fixedAudio.originalTimelineRule' },
      { type: 'error', key: 'fixedAudio.capacityDeficitHint', values: { duration: '00:03.000' } },
    ]);
    const looping = { ...short, settings: settings({ ordered_material_loop_enabled: true }) };
    expect(keys(looping)).toEqual(['fixedAudio.materialLoopEnabledHint', 'fixedAudio.originalTimelineRule']);
  });

  it('warns when only the longer materials can cover the audio', () => {
    const state = snapshot({ audios: [audio('v', 6000)], orderedShots: [shot('a', [material('a', 3000), material('b', 8000)])] });
    expect(keys(state)).toEqual(['fixedAudio.originalTimelineRule', 'fixedAudio.partialMaterialHint']);
  });
});

describe('start batch', () => {
  it.each([
    ['audio, material and plans', { audios: [audio('v', 9000)], orderedShots: [shot('a', [material('a', 9000)])] }, 1, true],
    ['no audio', { orderedShots: [shot('a', [material('a', 9000)])] }, 1, false],
    ['no material', { audios: [audio('v', 9000)] }, 1, false],
    ['no plan', { audios: [audio('v', 9000)], orderedShots: [shot('a', [material('a', 9000)])] }, 0, false],
    ['the unordered pool counts in unordered mode only', { mode: 'unordered', audios: [audio('v', 9000)], orderedShots: [shot('a', [material('a', 9000)])] }, 1, false],
  ] as [string, Partial<FixedAudioSnapshot>, number, boolean][])('%s', (_name, fields, plans, enabled) => {
    expect(startBatchEnabled(editorFigures(snapshot(fields)), new Array(plans).fill({}))).toBe(enabled);
  });
});

describe('usable material tag', () => {
  const fixed = settings();
  it.each([
    ['every material fills a single-clip shot', shot('a', [material('a', 5000), material('b', 6000)], { duration_enabled: true, duration_ms: 3000 }), 2, { usable: 2, total: 2, color: 'green' }],
    ['some are too short', shot('a', [material('a', 2000), material('b', 6000)], { duration_enabled: true, duration_ms: 3000 }), 2, { usable: 1, total: 2, color: 'orange' }],
    ['none fills it', shot('a', [material('a', 2000)], { duration_enabled: true, duration_ms: 3000 }), 1, { usable: 0, total: 1, color: 'red' }],
    [
      'a multi-clip shot below its minimum',
      shot('a', [material('a', 2000)], { duration_enabled: true, duration_ms: 3000, multi_material_enabled: true, multi_material_min_count: 2 }),
      1,
      { usable: 1, total: 1, color: 'red' },
    ],
  ] as const)('%s', (_name, s, valid, tag) => {
    expect(usableMaterialTag(s, valid, fixed)).toEqual(tag);
  });

  it('is not shown for an untimed or empty shot', () => {
    expect(usableMaterialTag(shot('a', [material('a', 5000)]), 1, fixed)).toBeNull();
    expect(usableMaterialTag(shot('a', [], { duration_enabled: true }), 0, fixed)).toBeNull();
  });
});

describe('plan rows', () => {
  const clip = (shot_id: string | null) => ({ shot_id }) as never;
  it('numbers clips within their shot by the shots as they are now', () => {
    const plan = { clips: [clip('b'), clip('b'), clip('a'), clip('gone'), clip('b')] };
    expect(clipRows(plan, [{ id: 'a' }, { id: 'b' }, { id: 'c' }])).toEqual([
      { shot: 2, clip: 1 },
      { shot: 2, clip: 2 },
      { shot: 1, clip: 1 },
      { shot: 4, clip: 1 },
      { shot: 2, clip: 3 },
    ]);
    expect(skippedShotCount(plan, [{ id: 'a' }, { id: 'b' }, { id: 'c' }, { id: 'd' }])).toBe(2);
  });
});
