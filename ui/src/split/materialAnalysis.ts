// The capacity analysis of a material pool and the quality prediction of an output count.
import type { SplitVideoInfo } from './splitTypes';
import type { RecomposeSettings } from './recomposePlanner';
import type { TextKey } from '../shell/i18n/language';

export type RepeatRisk = 'low' | 'lower' | 'normal' | 'high';

export interface MaterialAnalysis {
  materialCount: number;
  averageDurationSeconds: number;
  effectiveClipCount: number;
  materialProductivityScore: number;
  recommendedCount: { premium: number; balanced: number; batch: number };
  expectedRepeatRisk: RepeatRisk;
}

export interface QualityPrediction {
  stars: number;
  repeatRisk: RepeatRisk;
  aboveRecommended: boolean;
}

export const repeatRiskLabelKeys: Record<RepeatRisk, TextKey> = {
  low: 'remix.repeatRisk.low',
  lower: 'remix.repeatRisk.lower',
  normal: 'remix.repeatRisk.normal',
  high: 'remix.repeatRisk.high',
};

const mean = (xs: readonly number[]) => xs.reduce((a, b) => a + b, 0) / Math.max(xs.length, 1);
const clamp = (x: number, a: number, b: number) => Math.min(b, Math.max(a, x));

function stepRound(x: number): number {
  const step = x >= 500 ? 50 : x >= 100 ? 25 : x >= 20 ? 10 : 5;
  return Math.max(1, Math.min(1000, Math.round(x / step) * step));
}

export function analyzeMaterialProductivity(
  materials: readonly SplitVideoInfo[],
  settings: RecomposeSettings,
): MaterialAnalysis {
  const kept = materials.filter((m) => Number.isFinite(m.duration_ms) && m.duration_ms > 0);
  const r = kept.length;
  if (r === 0) {
    return {
      materialCount: 0,
      averageDurationSeconds: 0,
      effectiveClipCount: 0,
      materialProductivityScore: 0,
      recommendedCount: { premium: 0, balanced: 0, batch: 0 },
      expectedRepeatRisk: 'high',
    };
  }
  const D = kept.map((m) => m.duration_ms / 1000);
  const averageDurationSeconds = mean(D);
  const E = settings.avoid_edges ? 2 * Math.max(0, settings.edge_seconds) : 0;
  const U = D.map((d) => Math.max(0, d - E));
  const Ubar = mean(U);
  const L = Math.max(0.5, mean([Math.max(0.5, settings.clip_min_seconds), Math.max(0.5, settings.clip_max_seconds)]));
  const N = U.reduce((sum, u) => sum + Math.floor(u / L), 0);

  const countScore = r <= 10 ? 3 * r : r <= 50 ? 30 + 1.5 * (r - 10) : 90 + Math.min(10, 0.2 * (r - 50));
  const lengthScore = Ubar <= 5 ? 2 * Ubar : Ubar <= 20 ? 10 + ((Ubar - 5) * 65) / 15 : 75 + Math.min(25, Ubar - 20);
  const clipScore = clamp((N / r / 6) * 100, 0, 100);
  const m = Math.max(0.001, mean(D));
  const sd = Math.sqrt(mean(D.map((d) => (d - mean(D)) ** 2)));
  const cv = clamp(sd / m / 0.45, 0, 1);
  const lengths = new Set(D.map((d) => Math.round(d / 2))).size / r;
  const sizes = new Set(kept.map((k) => `${k.width}x${k.height}`)).size / r;
  const variety = 45 + (0.55 * cv + 0.3 * lengths + 0.15 * sizes) * 55;
  const settingsScore = clamp(
    40 + (settings.avoid_same_source ? 25 : 0) + (settings.balance_usage ? 20 : 0) + (settings.random_positions ? 15 : 0),
    0,
    100,
  );
  const g = Math.round(
    clamp(0.27 * countScore + 0.2 * lengthScore + 0.25 * clipScore + 0.18 * variety + 0.1 * settingsScore, 0, 100),
  );
  const K =
    g <= 40 ? 50 + (g / 40) * 50 : g <= 70 ? 100 + ((g - 40) / 30) * 200 : g <= 90 ? 300 + ((g - 70) / 20) * 500 : 800 + ((g - 90) / 10) * 200;
  const T = Math.max(1, mean([Math.max(1, settings.target_min_seconds), Math.max(1, settings.target_max_seconds)]));
  const P = Math.max(1, mean([Math.max(1, settings.preferred_clip_min), Math.max(1, settings.preferred_clip_max)]));
  const b = clamp(6 / Math.max(P, T / L), 0.65, 1.15);
  const balanced = stepRound(clamp(Math.min(K, Math.max(1, 1.35 * N * b)), 1, 1000));
  const premium = Math.min(balanced, stepRound(Math.max(1, Math.min(0.4 * balanced, 0.5 * N))));
  const batch = Math.max(balanced, stepRound(clamp(Math.max(2.2 * balanced, 3 * N * b), balanced, 1000)));
  const q = balanced / Math.max(1, N);
  const expectedRepeatRisk: RepeatRisk =
    g >= 86 && q <= 1.4 ? 'low' : g >= 68 && q <= 1.8 ? 'lower' : g >= 45 && q <= 2.8 ? 'normal' : 'high';
  return {
    materialCount: r,
    averageDurationSeconds,
    effectiveClipCount: N,
    materialProductivityScore: g,
    recommendedCount: { premium, balanced, batch },
    expectedRepeatRisk,
  };
}

export function predictRemixQuality(analysis: MaterialAnalysis, count: number): QualityPrediction {
  const c = Math.max(1, Math.round(count));
  const { premium, balanced, batch } = analysis.recommendedCount;
  if (analysis.materialCount === 0 || balanced === 0) return { stars: 2, repeatRisk: 'high', aboveRecommended: false };
  if (c <= premium) return { stars: 5, repeatRisk: 'low', aboveRecommended: false };
  if (c <= balanced) {
    const risk = analysis.expectedRepeatRisk;
    return { stars: risk === 'normal' ? 3 : 4, repeatRisk: risk, aboveRecommended: false };
  }
  if (c <= batch) return { stars: 3, repeatRisk: 'normal', aboveRecommended: true };
  return { stars: 2, repeatRisk: 'high', aboveRecommended: true };
}
