import { beforeAll, describe, expect, it } from 'vitest';
import { setCurrentLanguage } from '../shell/i18n/language';
import {
  addCut,
  analysisSettingsKey,
  batchPlan,
  dedupeVideosByPath,
  formatDurationShort,
  formatTimecode,
  normaliseCuts,
  splitStatusKey,
  statusFromEvent,
} from './splitPageLogic';
import { defaultSplitSettings } from './splitPlanner';
import type { SplitVideoInfo } from './splitTypes';

beforeAll(() => setCurrentLanguage('en-US'));

const video = (path: string, duration_ms = 12000): SplitVideoInfo => ({
  file_path: path,
  file_name: path.slice(path.lastIndexOf('/') + 1),
  duration_ms,
  width: 1920,
  height: 1080,
  fps: 30,
  has_audio: true,
});

describe('cuts', () => {
  it('adds a first manual cut on top of what the method gives', () => {
    const v = video('/v/a.mp4');
    expect(addCut(v, defaultSplitSettings, undefined, 7500)).toEqual({ kind: 'stored', cuts: [5000, 7500, 10000] });
    expect(addCut(v, defaultSplitSettings, [5000, 7500, 10000], 7500)).toEqual({ kind: 'exists' });
    expect(addCut(v, defaultSplitSettings, [5000], 2000.4)).toEqual({ kind: 'stored', cuts: [2000, 5000] });
    expect(addCut(v, defaultSplitSettings, undefined, 0)).toEqual({ kind: 'range', seconds: '12.000' });
    expect(addCut(v, defaultSplitSettings, undefined, 12000)).toEqual({ kind: 'range', seconds: '12.000' });
    expect(addCut(v, { ...defaultSplitSettings, method: 'scene' }, undefined, 3000)).toEqual({ kind: 'stored', cuts: [3000] });
    // Random cuts of a first manual edit come from their own seed.
    const random = { ...defaultSplitSettings, method: 'random' as const };
    const got = addCut(v, random, undefined, 11900);
    expect(got.kind).toBe('stored');
  });

  it('stores cuts whole, once, inside the video and sorted', () => {
    expect(normaliseCuts([3000.4, 0, 12000, 2999.6, 5000, -1, 13000], 12000)).toEqual([3000, 5000]);
  });
});

describe('videos', () => {
  it('keeps one video per exact path, the last at the place of the first', () => {
    const a = video('/v/a.mp4');
    const b = video('/v/b.mp4');
    const a2 = { ...video('/v/a.mp4', 9000), status: undefined };
    const upper = video('/v/A.mp4');
    expect(dedupeVideosByPath([{ ...a, status: '完成' }, b, a2, upper])).toEqual([a2, b, upper]);
  });

  it('maps statuses to their keys and batch events to statuses', () => {
    expect(['等待', '分析中', '已分析', '失败', '处理中', '完成', undefined, '别的'].map(splitStatusKey)).toEqual([
      'split.statusWaiting',
      'split.statusAnalyzing',
      'split.statusAnalyzed',
      'split.statusFailed',
      'split.statusProcessing',
      'split.statusCompleted',
      'split.statusWaiting',
      'split.statusWaiting',
    ]);
    expect(['片段完成', '处理中', '失败', '完成'].map(statusFromEvent)).toEqual(['处理中', '处理中', '失败', '完成']);
  });

  it('plans the batch, or names the first video that cannot be planned', () => {
    const ok = batchPlan([video('/v/a.mp4'), video('/v/b.mp4', 6000)], defaultSplitSettings, { '/v/b.mp4': [1000] });
    expect(ok.total).toBe(5);
    expect(ok.plans[1]).toEqual({
      input_path: '/v/b.mp4',
      file_name: 'b.mp4',
      segments: [
        { start_ms: 0, end_ms: 1000 },
        { start_ms: 1000, end_ms: 6000 },
      ],
    });
    const bad = batchPlan([video('/v/a.mp4'), video('/v/z.mp4', 0)], defaultSplitSettings, {});
    expect(bad).toEqual({ plans: [], total: 0, error: 'The video duration is invalid and cannot be split' });
  });

  it('keys analyses by the settings that change their cuts only', () => {
    const base = analysisSettingsKey(defaultSplitSettings);
    expect(analysisSettingsKey({ ...defaultSplitSettings, fixed_seconds: 9, folder_mode: 'single' })).toBe(base);
    expect(analysisSettingsKey({ ...defaultSplitSettings, method: 'silence' })).not.toBe(base);
    expect(JSON.parse(base)).toEqual({
      method: 'fixed',
      sceneSensitivity: 'standard',
      silenceSensitivity: 'standard',
      minimumSilenceSeconds: 0.5,
      minimumSegmentSeconds: 3,
      removeIntro: false,
      introSeconds: 2,
      removeOutro: false,
      outroSeconds: 1,
    });
  });
});

describe('time texts', () => {
  it.each([
    [65250, '1:05', '01:05.250'],
    [-5, '0:00', '00:00.000'],
    [3_599_999, '60:00', '59:59.999'],
    [999, '0:01', '00:00.999'],
  ])('%d ms', (ms, short, code) => {
    expect(formatDurationShort(ms)).toBe(short);
    expect(formatTimecode(ms)).toBe(code);
  });
});
