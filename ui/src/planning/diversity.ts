// How much a combination repeats of those taken before it: strategies, scores, batch balance and levels.
import { diversityLevelForScore } from '../records/constants';
import type { DiversityMeta } from '../records/types';

export type DiversityLevel = 'high' | 'extreme_low_repeat' | 'low_repeat' | 'ordinary';
export type DiversityPreset = 'fast' | 'balanced' | 'low_repeat' | 'extreme_low_repeat';

export interface DiversityStrategy {
  preset: DiversityPreset;
  candidateCount: number;
  strength: number;
}

export interface DiversityEvaluation {
  cost: number;
  diversityScore: number;
  diversityLevel: string;
  diversityMeta: DiversityMeta;
}

export interface DiversitySummary {
  generated_count: number;
  full_duplicate_count: number;
  average_score: number;
  material_balance: string;
  elapsed_ms: number;
  generation_seed: string;
}

export const DEFAULT_DIVERSITY_STRENGTH = 80;

export const FACTOR_FIRST = '首条代表组合';
export const FACTOR_NO_VARIABLE = '当前计划没有可变化镜头';
export const FACTOR_LOCAL_REUSE = '局部镜头搭配已出现复用';
export const FACTOR_CONCENTRATED = '部分素材使用趋于集中';

export const BALANCE_NO_DATA = '暂无数据';
export const BALANCE_GOOD = '良好';
export const BALANCE_AVERAGE = '一般';
export const BALANCE_NEEDS_OPTIMIZATION = '需优化';

/** Halves go up (Math.round rounds them toward +infinity). */
function roundHalfUp(value: number): number {
  return Math.round(value);
}

export function diversityStrategyFor(strength?: number | null): DiversityStrategy {
  const given = strength === null || strength === undefined || Number.isNaN(strength) ? DEFAULT_DIVERSITY_STRENGTH : strength;
  const rounded = Math.min(100, Math.max(0, roundHalfUp(given)));
  if (rounded <= 30) return { preset: 'fast', candidateCount: 16, strength: rounded };
  if (rounded <= 60) return { preset: 'balanced', candidateCount: 64, strength: rounded };
  if (rounded <= 85) return { preset: 'low_repeat', candidateCount: 128, strength: rounded };
  return { preset: 'extreme_low_repeat', candidateCount: 256, strength: rounded };
}

/** The band of a score; a plan without one is ordinary. */
export function diversityLevelOf(score: number | null | undefined): DiversityLevel {
  if (score === null || score === undefined || Number.isNaN(score)) return 'ordinary';
  if (score >= 90) return 'high';
  if (score >= 80) return 'extreme_low_repeat';
  if (score >= 70) return 'low_repeat';
  return 'ordinary';
}

/** The stored Chinese label of a score's band. */
export function diversityLevelLabel(score: number): string {
  return diversityLevelForScore(score);
}

/** The positions whose pool offers more than one material. */
export function variablePositions(sizes: readonly number[]): number[] {
  const positions: number[] = [];
  sizes.forEach((size, position) => {
    if (size > 1) positions.push(position);
  });
  return positions;
}

export function nearCopyOverlap(variableCount: number): number {
  return Math.max(1, variableCount - 1);
}

/**
 * The evaluation from its figures: v variable positions, S accepted, n the largest overlap,
 * r near copies, c pair pressure, l material pressure.
 */
export function evaluationFromFigures(v: number, S: number, n: number, r: number, c: number, l: number): DiversityEvaluation {
  if (S === 0 || v === 0) {
    const none = v === 0;
    return {
      cost: 0,
      diversityScore: none ? 0 : 100,
      diversityLevel: none ? diversityLevelLabel(0) : diversityLevelLabel(100),
      diversityMeta: {
        factors: [none ? FACTOR_NO_VARIABLE : FACTOR_FIRST],
        full_duplicate_count: 0,
        material_pressure: 0,
        pair_pressure: 0,
        triple_pressure: 0,
        batch_balance_score: 100,
      },
    };
  }
  const a = n / v;
  const penalty = 58 * a + Math.min(18, 2.5 * r) + Math.min(16, 40 * c) + Math.min(8, 8 * l);
  const score = Math.min(100, Math.max(0, roundHalfUp(100 - penalty)));
  const factors = [`与已选组合最多重合 ${n}/${v} 个可变镜头`];
  if (r > 0) factors.push(`附近存在 ${r} 条高度相似组合`);
  if (c > 0) factors.push(FACTOR_LOCAL_REUSE);
  if (l > 0.25) factors.push(FACTOR_CONCENTRATED);
  return {
    cost: costFromFigures(a, r, c, l),
    diversityScore: score,
    diversityLevel: diversityLevelLabel(score),
    diversityMeta: {
      factors,
      full_duplicate_count: 0,
      material_pressure: l,
      pair_pressure: c,
      triple_pressure: r / S,
      batch_balance_score: Math.max(0, roundHalfUp(100 - 100 * l)),
    },
  };
}

export function costFromFigures(a: number, r: number, c: number, l: number): number {
  return a * 1000000 + r * 10000 + c * 1000 + l * 100;
}

/** Scores a candidate against every combination accepted so far, as counts per material and per pair of materials. */
export class DiversityEvaluator {
  private readonly variable: number[];
  private readonly materialCounts = new Map<string, number>();
  private readonly pairCounts = new Map<string, number>();
  private readonly accepted: string[][] = [];

  constructor(sizes: readonly number[]) {
    this.variable = variablePositions(sizes);
  }

  get acceptedCount(): number {
    return this.accepted.length;
  }

  evaluate(assetIds: readonly string[]): DiversityEvaluation {
    const v = this.variable.length;
    const S = this.accepted.length;
    if (S === 0 || v === 0) return evaluationFromFigures(v, S, 0, 0, 0, 0);
    const near = nearCopyOverlap(v);
    let n = 0;
    let r = 0;
    for (const combination of this.accepted) {
      let overlap = 0;
      for (const p of this.variable) if (combination[p] === assetIds[p]) overlap += 1;
      if (overlap > n) n = overlap;
      if (overlap >= near) r += 1;
    }
    let pairSum = 0;
    let pairs = 0;
    for (let i = 0; i < v; i += 1) {
      for (let j = i + 1; j < v; j += 1) {
        const p = this.variable[i];
        const q = this.variable[j];
        pairSum += this.pairCounts.get(pairKey(p, assetIds[p], q, assetIds[q])) ?? 0;
        pairs += 1;
      }
    }
    const c = pairSum / Math.max(1, pairs * S);
    let materialSum = 0;
    for (const p of this.variable) materialSum += (this.materialCounts.get(materialKey(p, assetIds[p])) ?? 0) / S;
    const l = materialSum / v;
    return evaluationFromFigures(v, S, n, r, c, l);
  }

  accept(assetIds: readonly string[]): void {
    for (let i = 0; i < assetIds.length; i += 1) {
      const key = materialKey(i, assetIds[i]);
      this.materialCounts.set(key, (this.materialCounts.get(key) ?? 0) + 1);
      for (let j = i + 1; j < assetIds.length; j += 1) {
        const pair = pairKey(i, assetIds[i], j, assetIds[j]);
        this.pairCounts.set(pair, (this.pairCounts.get(pair) ?? 0) + 1);
      }
    }
    this.accepted.push(assetIds.slice());
  }
}

function materialKey(position: number, assetId: string): string {
  return `${position}\u0000${assetId}`;
}

function pairKey(p: number, left: string, q: number, right: string): string {
  return `${p}\u0000${left}\u0000${q}\u0000${right}`;
}

/** The material balance of a whole batch, as its Chinese label. */
export function analyzeBatchDiversity(combinations: readonly (readonly string[])[], sizes: readonly number[]): string {
  const total = combinations.length;
  if (total === 0) return BALANCE_NO_DATA;
  let deviationSum = 0;
  for (let p = 0; p < sizes.length; p += 1) {
    const expected = total / Math.max(1, sizes[p]);
    const uses = new Map<string, number>();
    for (const combination of combinations) uses.set(combination[p], (uses.get(combination[p]) ?? 0) + 1);
    const distinct = [...new Set(combinations.map((combination) => uses.get(combination[p]) ?? 0))];
    let sum = 0;
    for (const count of distinct) sum += Math.abs(count - expected) / Math.max(1, expected);
    deviationSum += sum / distinct.length;
  }
  const deviation = sizes.length > 0 ? deviationSum / sizes.length : 0;
  const balance = Math.max(0, roundHalfUp(100 - 100 * deviation));
  if (balance >= 90) return BALANCE_GOOD;
  if (balance >= 75) return BALANCE_AVERAGE;
  return BALANCE_NEEDS_OPTIMIZATION;
}

export interface DiversityRunFigures {
  scores: readonly number[];
  fullDuplicateCount: number;
  materialBalance: string;
  elapsedMs: number;
  seed: string;
}

export function buildDiversitySummary(figures: DiversityRunFigures): DiversitySummary {
  const { scores } = figures;
  const average = scores.length ? roundHalfUp(scores.reduce((sum, score) => sum + score, 0) / scores.length) : 0;
  return {
    generated_count: scores.length,
    full_duplicate_count: figures.fullDuplicateCount,
    average_score: average,
    material_balance: figures.materialBalance,
    elapsed_ms: roundHalfUp(figures.elapsedMs),
    generation_seed: figures.seed,
  };
}
