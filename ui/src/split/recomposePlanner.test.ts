import { beforeAll, describe, expect, it } from 'vitest';
import { setCurrentLanguage } from '../shell/i18n/language';
import type { SplitVideoInfo } from './splitTypes';
import { analyzeMaterialProductivity, predictRemixQuality } from './materialAnalysis';
import { type RecomposeSettings, defaultRecomposeSettings, planRecomposeVideos } from './recomposePlanner';

beforeAll(() => setCurrentLanguage('en-US'));

const material = (name: string, duration_ms: number, width = 1920, height = 1080): SplitVideoInfo => ({
  file_path: `/v/${name}`,
  file_name: name,
  duration_ms,
  width,
  height,
  fps: 30,
  has_audio: name !== 'mute.mp4',
});

const one = (over: Partial<RecomposeSettings>): RecomposeSettings => ({
  ...defaultRecomposeSettings,
  generate_count: 1,
  target_min_seconds: 10,
  target_max_seconds: 10,
  preferred_clip_min: 3,
  preferred_clip_max: 3,
  clip_min_seconds: 3,
  clip_max_seconds: 3,
  random_positions: false,
  avoid_edges: false,
  ...over,
});

const spans = (settings: RecomposeSettings, materials: SplitVideoInfo[]) =>
  planRecomposeVideos(materials, settings)[0].clips.map((c) => `${c.start_ms}-${c.end_ms}`);

describe('planRecomposeVideos', () => {
  it('moves a clip away from the last part taken of its source', () => {
    const m = [material('a.mp4', 60000)];
    expect(spans(one({}), m)).toEqual(['0-3000', '3000-6000', '0-3000', '1000-2000']);
    expect(spans(one({ avoid_edges: true, edge_seconds: 1 }), m)).toEqual(['1000-4000', '4000-7000', '1000-4000', '2000-3000']);
    expect(planRecomposeVideos(m, one({}))[0].estimated_duration_ms).toBe(10000);
  });

  it('needs a material long enough for one clip after its margins', () => {
    expect(() => planRecomposeVideos([material('a.mp4', 4999)], defaultRecomposeSettings)).toThrow(
      'The available materials are too short. Add materials or adjust the settings.',
    );
    expect(planRecomposeVideos([material('a.mp4', 5000)], { ...defaultRecomposeSettings, generate_count: 2 })).toHaveLength(2);
  });

  it('keeps to its targets and is reproducible', () => {
    const pool = ['a', 'b', 'c', 'd', 'e', 'mute'].map((n, i) => material(`${n}.mp4`, 20000 + i * 7000));
    const settings = { ...defaultRecomposeSettings, generate_count: 12 };
    const plans = planRecomposeVideos(pool, settings, 'seed-1');
    expect(plans).toEqual(planRecomposeVideos(pool, settings, 'seed-1'));
    expect(plans.map((p) => p.index)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    for (const p of plans) {
      expect(p.estimated_duration_ms).toBe(p.clips.reduce((s, c) => s + c.duration_ms, 0));
      expect(p.estimated_duration_ms).toBeLessThanOrEqual(p.target_duration_ms);
      expect(p.target_duration_ms - p.estimated_duration_ms).toBeLessThanOrEqual(10);
      for (const c of p.clips) {
        const m = pool.find((x) => x.file_path === c.input_path)!;
        expect(c.start_ms).toBeGreaterThanOrEqual(1000);
        expect(c.end_ms).toBeLessThanOrEqual(m.duration_ms - 1000);
        expect(c.has_audio).toBe(m.has_audio);
      }
    }
    // All scores are 0 for the first clip: one of the first four in list order.
    for (const seed of ['1', '2', '3', '4', '5', '6', '7', '8']) {
      const first = planRecomposeVideos(pool, settings, seed)[0].clips[0].input_path;
      expect(pool.slice(0, 4).map((m) => m.file_path)).toContain(first);
    }
    expect(planRecomposeVideos(pool, { ...settings, generate_count: 0 })).toEqual([]);
    const tiny = planRecomposeVideos(pool, { ...settings, generate_count: 1, target_min_seconds: 0.01, target_max_seconds: 0.01 });
    expect(tiny[0].clips).toEqual([]);
  });
});

describe('analyzeMaterialProductivity', () => {
  const ten = Array.from({ length: 10 }, (_, i) => material(`m${i}.mp4`, 30000));

  it('rates ten 30 s materials', () => {
    const a = analyzeMaterialProductivity(ten, defaultRecomposeSettings);
    expect(a.materialProductivityScore).toBe(68);
    expect(a.effectiveClipCount).toBe(60);
    expect(a.recommendedCount).toEqual({ premium: 30, balanced: 70, batch: 150 });
    expect(a.expectedRepeatRisk).toBe('lower');
    expect(predictRemixQuality(a, 70)).toEqual({ stars: 4, repeatRisk: 'lower', aboveRecommended: false });
    expect(predictRemixQuality(a, 30)).toEqual({ stars: 5, repeatRisk: 'low', aboveRecommended: false });
    expect(predictRemixQuality(a, 150)).toEqual({ stars: 3, repeatRisk: 'normal', aboveRecommended: true });
    expect(predictRemixQuality(a, 200)).toEqual({ stars: 2, repeatRisk: 'high', aboveRecommended: true });
  });

  it('leaves out materials without a length, also from the size variety', () => {
    const withEmpty = [...ten, material('zero.mp4', 0, 640, 360)];
    expect(analyzeMaterialProductivity(withEmpty, defaultRecomposeSettings)).toEqual(
      analyzeMaterialProductivity(ten, defaultRecomposeSettings),
    );
    const none = analyzeMaterialProductivity([], defaultRecomposeSettings);
    expect(none.materialCount).toBe(0);
    expect(none.expectedRepeatRisk).toBe('high');
    expect(predictRemixQuality(none, 5)).toEqual({ stars: 2, repeatRisk: 'high', aboveRecommended: false });
  });
});
