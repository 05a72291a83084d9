import { describe, expect, it } from 'vitest';
import {
  analyzeBatchDiversity,
  buildDiversitySummary,
  DiversityEvaluator,
  diversityLevelLabel,
  diversityLevelOf,
  diversityStrategyFor,
} from './diversity';

describe('diversityStrategyFor', () => {
  it.each<[number | undefined, string, number, number]>([
    [30.4, 'fast', 16, 30],
    [30.5, 'balanced', 64, 31],
    [-5, 'fast', 16, 0],
    [120, 'extreme_low_repeat', 256, 100],
    [undefined, 'low_repeat', 128, 80],
    [60, 'balanced', 64, 60],
    [61, 'low_repeat', 128, 61],
    [85, 'low_repeat', 128, 85],
    [95, 'extreme_low_repeat', 256, 95],
  ])('strength %s is %s with %i candidates', (strength, preset, candidateCount, rounded) => {
    expect(diversityStrategyFor(strength)).toEqual({ preset, candidateCount, strength: rounded });
  });
});

describe('diversity levels', () => {
  it.each<[number | null, string, string | null]>([
    [100, 'high', '高差异'],
    [90, 'high', '高差异'],
    [89, 'extreme_low_repeat', '极低重复'],
    [80, 'extreme_low_repeat', '极低重复'],
    [79, 'low_repeat', '低重复'],
    [70, 'low_repeat', '低重复'],
    [69, 'ordinary', '普通'],
    [null, 'ordinary', null],
  ])('score %s', (score, level, label) => {
    expect(diversityLevelOf(score)).toBe(level);
    if (label !== null) expect(diversityLevelLabel(score as number)).toBe(label);
  });
});

describe('DiversityEvaluator', () => {
  it('scores the first combination 100 and one without variable shots 0', () => {
    const first = new DiversityEvaluator([2, 3]).evaluate(['a', 'b']);
    expect(first).toMatchObject({ cost: 0, diversityScore: 100, diversityLevel: '高差异' });
    expect(first.diversityMeta.factors).toEqual(['首条代表组合']);
    const fixed = new DiversityEvaluator([1, 1]);
    fixed.accept(['a', 'b']);
    expect(fixed.evaluate(['a', 'b'])).toMatchObject({ cost: 0, diversityScore: 0, diversityLevel: '普通' });
    expect(fixed.evaluate(['a', 'b']).diversityMeta).toEqual({
      factors: ['当前计划没有可变化镜头'],
      full_duplicate_count: 0,
      material_pressure: 0,
      pair_pressure: 0,
      triple_pressure: 0,
      batch_balance_score: 100,
    });
  });

  it('scores a repeat of an accepted combination 16, with every factor', () => {
    const evaluator = new DiversityEvaluator([2, 2]);
    evaluator.accept(['a', 'b']);
    const repeat = evaluator.evaluate(['a', 'b']);
    expect(repeat.diversityScore).toBe(16);
    expect(repeat.diversityLevel).toBe('普通');
    expect(repeat.cost).toBe(1000000 + 10000 + 1000 + 100);
    expect(repeat.diversityMeta).toEqual({
      factors: ['与已选组合最多重合 2/2 个可变镜头', '附近存在 1 条高度相似组合', '局部镜头搭配已出现复用', '部分素材使用趋于集中'],
      full_duplicate_count: 0,
      material_pressure: 1,
      pair_pressure: 1,
      triple_pressure: 1,
      batch_balance_score: 0,
    });
  });

  it('looks only at variable positions', () => {
    // Sizes 1 and 5: one variable shot, so sharing it makes a near copy.
    const evaluator = new DiversityEvaluator([1, 5]);
    evaluator.accept(['x', 'a']);
    evaluator.accept(['x', 'b']);
    const shared = evaluator.evaluate(['x', 'a']);
    expect(shared.diversityMeta.factors).toEqual(['与已选组合最多重合 1/1 个可变镜头', '附近存在 1 条高度相似组合', '部分素材使用趋于集中']);
    expect(shared.diversityMeta).toMatchObject({ material_pressure: 0.5, pair_pressure: 0, triple_pressure: 0.5, batch_balance_score: 50 });
    const fresh = evaluator.evaluate(['x', 'c']);
    expect(fresh.diversityScore).toBe(100);
    expect(fresh.diversityMeta.factors).toEqual(['与已选组合最多重合 0/1 个可变镜头']);
  });

  it('weighs overlap first, then near copies, pairs and materials', () => {
    const evaluator = new DiversityEvaluator([3, 3, 3]);
    evaluator.accept(['a', 'a', 'a']);
    evaluator.accept(['b', 'b', 'b']);
    const costs = [
      ['c', 'c', 'c'],
      ['a', 'c', 'c'],
      ['a', 'a', 'c'],
      ['a', 'b', 'c'],
    ].map((ids) => evaluator.evaluate(ids));
    expect(costs.map((e) => e.diversityScore)).toEqual([100, 79, 50, 78]);
    // 50 is 49.5 rounded half up. Two shots shared with one accepted combination make a near copy
    // and cost more than one shot shared with each.
    expect(costs[2].cost).toBeGreaterThan(costs[3].cost);
    expect(costs[3].cost).toBeGreaterThan(costs[1].cost);
    expect(evaluator.evaluate(['a', 'c', 'c']).diversityMeta.material_pressure).toBeCloseTo(1 / 6, 12);
  });
});

describe('analyzeBatchDiversity', () => {
  it.each<[string, string[][], number[], string]>([
    ['an empty batch', [], [2], '暂无数据'],
    ['every material used as often as expected', [['a'], ['a'], ['b'], ['b']], [2], '良好'],
    ['one balanced and one lopsided position', [['a', 'x'], ['a', 'x'], ['b', 'x'], ['b', 'y']], [2, 2], '一般'],
    ['one material taking most of the batch', [['a'], ['a'], ['a'], ['b']], [2], '需优化'],
  ])('%s', (_name, batch, sizes, label) => {
    expect(analyzeBatchDiversity(batch, sizes)).toBe(label);
  });
});

describe('buildDiversitySummary', () => {
  it('rounds the average and the time half up', () => {
    expect(
      buildDiversitySummary({ scores: [100, 15], fullDuplicateCount: 2, materialBalance: '良好', elapsedMs: 12.5, seed: 's' }),
    ).toEqual({
      generated_count: 2,
      full_duplicate_count: 2,
      average_score: 58,
      material_balance: '良好',
      elapsed_ms: 13,
      generation_seed: 's',
    });
    expect(buildDiversitySummary({ scores: [], fullDuplicateCount: 0, materialBalance: '暂无数据', elapsedMs: 0, seed: '' }).average_score).toBe(0);
  });
});
