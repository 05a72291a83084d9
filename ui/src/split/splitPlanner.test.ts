import { beforeAll, describe, expect, it } from 'vitest';
import { setCurrentLanguage } from '../shell/i18n/language';
import {
  type SplitSettings,
  applyShortSegmentPolicy,
  createSplitRandom,
  cutsOfSegments,
  defaultSplitSettings,
  planSplitSegments,
} from './splitPlanner';

beforeAll(() => setCurrentLanguage('en-US'));

const pairs = (segments: { start_ms: number; end_ms: number }[]) => segments.map((s) => `${s.start_ms}-${s.end_ms}`);
const settings = (over: Partial<SplitSettings>): SplitSettings => ({ ...defaultSplitSettings, ...over });

describe('createSplitRandom', () => {
  it('draws the known sequence of a seed', () => {
    const draw = createSplitRandom('abc');
    expect([draw(), draw(), draw()]).toEqual([0.5166419988963753, 0.6596221292857081, 0.0018796597141772509]);
    expect(createSplitRandom('')()).toBe(0.6112444521859288);
  });

  it('hashes an astral character by its high surrogate only', () => {
    const astral = createSplitRandom('😀')();
    expect(astral).toBe(createSplitRandom('\ud83d')());
    expect(astral).not.toBe(createSplitRandom('\ud83d\ude00x')());
  });
});

describe('planSplitSegments', () => {
  const cases: [string, number, Partial<SplitSettings>, number[], string, string[]][] = [
    ['defaults', 12000, {}, [], 'split-v1', ['0-5000', '5000-10000', '10000-12000']],
    ['intro trimmed', 12000, { remove_intro: true }, [], 'x', ['2000-7000', '7000-12000']],
    ['intro and outro', 12000, { remove_intro: true, remove_outro: true }, [], 'x', ['2000-7000', '7000-11000']],
    ['average of four', 10000, { method: 'average' }, [], 'x', ['0-2500', '2500-5000', '5000-7500', '7500-10000']],
    ['average of three', 1000, { method: 'average', average_count: 3 }, [], 'x', ['0-333', '333-667', '667-1000']],
    ['average under one', 1000, { method: 'average', average_count: 0.4 }, [], 'x', ['0-1000']],
    ['random abc', 12000, { method: 'random' }, [], 'abc', ['0-3550', '3550-7529', '7529-9534', '9534-12000']],
    ['fixed below the floor', 300, { fixed_seconds: 0.05 }, [], 'x', ['0-100', '100-200', '200-300']],
    ['given cuts win', 12000, { method: 'average' }, [0, 3000, 12000, 13000], 'x', ['0-3000', '3000-12000']],
    ['scene without cuts', 2000, { method: 'scene' }, [], 'x', ['0-2000']],
    ['repeated cuts stay', 3000, { method: 'manual' }, [1000, 1000], 'x', ['0-1000', '1000-1000', '1000-3000']],
  ];
  it.each(cases)('%s', (_name, duration, over, cuts, seed, expected) => {
    expect(pairs(planSplitSegments(duration, settings(over), cuts, seed))).toEqual(expected);
  });

  it('treats short scene segments by the policy', () => {
    const cuts = [1000, 6000, 6800, 10800, 18500];
    const merged = planSplitSegments(20000, settings({ method: 'scene' }), cuts);
    expect(pairs(merged)).toEqual(['0-6000', '6000-10800', '10800-20000']);
    const deleted = planSplitSegments(20000, settings({ method: 'scene', short_segment_policy: 'delete' }), cuts);
    expect(pairs(deleted)).toEqual(['1000-6000', '6800-10800', '10800-18500']);
    expect(planSplitSegments(20000, settings({ method: 'silence' }), cuts)).toHaveLength(6);
    expect(applyShortSegmentPolicy([{ start_ms: 0, end_ms: 5 }], 100, 'merge')).toEqual([{ start_ms: 0, end_ms: 5 }]);
  });

  it('stops at the segment limit before making cuts', () => {
    expect(planSplitSegments(1_000_000, settings({ fixed_seconds: 0.1 }))).toHaveLength(10000);
    expect(() => planSplitSegments(1_000_001, settings({ fixed_seconds: 0.1 }))).toThrow(
      'A video can generate up to 10000 segments. Increase the segment duration or reduce the segment count.',
    );
    expect(() => planSplitSegments(1000, settings({ method: 'average', average_count: 10001 }))).toThrow('up to 10000');
  });

  it('refuses what cannot be planned, with the texts of the table', () => {
    const failures: [number, Partial<SplitSettings>, string][] = [
      [0, {}, 'The video duration is invalid and cannot be split'],
      [-5, {}, 'The video duration is invalid and cannot be split'],
      [Number.NaN, {}, 'The video duration is invalid and cannot be split'],
      [3000, { remove_intro: true, remove_outro: true, intro_seconds: 2, outro_seconds: 1 }, 'No content remains after removing the intro and outro'],
      [3000, { intro_seconds: -1 }, 'Intro duration cannot be less than 0'],
      [3000, { method: 'average', average_count: 0 }, 'Average segment count must be greater than 0'],
      [3000, { fixed_seconds: Number.NaN }, 'Segment duration must be greater than 0'],
      [3000, { method: 'random', random_max_seconds: 0 }, 'Maximum random duration must be greater than 0'],
      [3000, { method: 'scene', minimum_segment_seconds: -1 }, 'Minimum segment duration cannot be less than 0'],
    ];
    for (const [duration, over, text] of failures) {
      expect(() => planSplitSegments(duration, settings(over)), text).toThrow(text);
    }
  });

  it('gives the cut points of a plan', () => {
    expect(cutsOfSegments(planSplitSegments(12000, defaultSplitSettings))).toEqual([5000, 10000]);
  });
});
