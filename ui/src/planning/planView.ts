// What the Combination Plans page derives from the plans: counts, filters, order, pages,
// durations, translated texts and the CSV export.
import {
  BALANCE_AVERAGE,
  BALANCE_GOOD,
  BALANCE_NEEDS_OPTIMIZATION,
  BALANCE_NO_DATA,
  type DiversityLevel,
  FACTOR_CONCENTRATED,
  FACTOR_FIRST,
  FACTOR_LOCAL_REUSE,
  FACTOR_NO_VARIABLE,
  diversityLevelOf,
} from './diversity';
import { indexFirst, indexLast } from './listIndex';
import { isVoiceoverShot } from './planRecords';
import type { Asset, CombinationPlanItem, ProjectSnapshot, ShotGroup } from '../records/types';
import type { TextKey, Translate } from '../shell/i18n/language';

export type PlanCategory = 'all' | DiversityLevel;
export const PLAN_CATEGORIES: readonly PlanCategory[] = ['all', 'high', 'extreme_low_repeat', 'low_repeat', 'ordinary'];
export const CATEGORY_TEXT: Record<PlanCategory, TextKey> = {
  all: 'diversity.all',
  high: 'diversity.high',
  extreme_low_repeat: 'diversity.extremeLowRepeat',
  low_repeat: 'diversity.lowRepeat',
  ordinary: 'diversity.ordinary',
};

export type MinimumScore = 'all' | '90' | '80' | '70' | '50' | '30';
export const MINIMUM_SCORES: readonly MinimumScore[] = ['all', '90', '80', '70', '50', '30'];

export const PAGE_SIZE = 100;

const scoreOf = (plan: CombinationPlanItem) => plan.diversity_score ?? -1;

export function categoryCounts(plans: readonly CombinationPlanItem[]): Record<PlanCategory, number> {
  const counts: Record<PlanCategory, number> = { all: plans.length, high: 0, extreme_low_repeat: 0, low_repeat: 0, ordinary: 0 };
  for (const plan of plans) counts[diversityLevelOf(plan.diversity_score)] += 1;
  return counts;
}

/** The plans the filters leave, highest score first (none counts as −1), then by number. */
export function filterPlans(
  plans: readonly CombinationPlanItem[],
  category: PlanCategory,
  minimum: MinimumScore,
): CombinationPlanItem[] {
  const floor = minimum === 'all' ? null : Number(minimum);
  return plans
    .filter((plan) => category === 'all' || diversityLevelOf(plan.diversity_score) === category)
    .filter((plan) => floor === null || scoreOf(plan) >= floor)
    .sort((a, b) => scoreOf(b) - scoreOf(a) || a.sequence_number - b.sequence_number);
}

/** The ids the selection row acts on: the filtered plans that passed. */
export function currentResultIds(filtered: readonly CombinationPlanItem[]): string[] {
  return filtered.filter((plan) => plan.rule_check_status === 'passed').map((plan) => plan.id);
}

export function pageCount(total: number, pageSize = PAGE_SIZE): number {
  return Math.max(1, Math.ceil(total / pageSize));
}

/** A page that still exists: after the last page lost its last card, the new last page. */
export function clampPage(page: number, total: number, pageSize = PAGE_SIZE): number {
  return Math.min(Math.max(1, page), pageCount(total, pageSize));
}

export function pageOf<T>(list: readonly T[], page: number, pageSize = PAGE_SIZE): T[] {
  const start = (clampPage(page, list.length, pageSize) - 1) * pageSize;
  return list.slice(start, start + pageSize);
}

export interface AssetOption {
  id: string;
  name: string;
}

/** The materials a shot of the group may take: enabled, linked by an enabled link. */
export function assetOptions(snapshot: ProjectSnapshot, shotGroupId: string): AssetOption[] {
  const assets = new Map(snapshot.assets.map((asset) => [asset.id, asset]));
  const options: AssetOption[] = [];
  for (const link of snapshot.shot_asset_links) {
    if (!link.enabled || link.shot_group_id !== shotGroupId) continue;
    const asset = assets.get(link.asset_id);
    if (asset?.enabled) options.push({ id: asset.id, name: asset.name });
  }
  return options;
}

/** The enabled shot length of a group above 0, else null. */
export function fixedShotMs(snapshot: ProjectSnapshot, shotGroupId: string): number | null {
  const group = snapshot.shot_groups.find((candidate) => candidate.id === shotGroupId);
  if (!group?.shot_duration_enabled) return null;
  const ms = group.shot_duration_ms;
  return typeof ms === 'number' && ms > 0 ? ms : null;
}

/** The thumbnail of the plan's first material, if it has one. */
export function planThumbnail(snapshot: ProjectSnapshot, plan: CombinationPlanItem): string | null | undefined {
  const first = plan.shots[0]?.asset_id;
  return first === undefined ? undefined : indexFirst<Asset>(snapshot.assets).get(first)?.thumbnail_path;
}

export function estimatedDurationMs(snapshot: ProjectSnapshot, plan: CombinationPlanItem): number {
  const groups = indexLast<ShotGroup>(snapshot.shot_groups);
  const assets = indexLast<Asset>(snapshot.assets);
  let sum = 0;
  let counted = false;
  for (const shot of plan.shots) {
    const group = groups.get(shot.shot_group_id);
    const asset = assets.get(shot.asset_id);
    if (!group || !asset) continue;
    counted = true;
    const segments = shot.video_segments ?? [];
    if (isVoiceoverShot(shot) && segments.length > 0) {
      for (const segment of segments) sum += Math.max(200, segment.duration_ms);
      continue;
    }
    const fixed = fixedShotMs(snapshot, group.id);
    const length = fixed ?? Math.max(500, asset.duration_ms);
    const speed = Math.min(4, Math.max(0.25, Number.isFinite(group.speed) ? group.speed : 1));
    sum += Math.max(200, length / speed);
  }
  return counted ? Math.round(Math.max(200, sum)) : 0;
}

/** mm:ss.s, minutes padded to two digits; below zero counts as zero. */
export function timeText(ms: number): string {
  const tenths = Math.round(Math.max(0, ms) / 100);
  const minutes = Math.floor(tenths / 600);
  const seconds = (tenths - minutes * 600) / 10;
  return `${String(minutes).padStart(2, '0')}:${seconds.toFixed(1).padStart(4, '0')}`;
}

export function planNumberText(sequenceNumber: number): string {
  return String(sequenceNumber).padStart(4, '0');
}

const FACTOR_KEYS: Record<string, TextKey> = {
  [FACTOR_NO_VARIABLE]: 'diversity.factorNoVariable',
  [FACTOR_FIRST]: 'diversity.factorRepresentative',
  [FACTOR_LOCAL_REUSE]: 'diversity.factorLocalReuse',
  [FACTOR_CONCENTRATED]: 'diversity.factorMaterialConcentrated',
};
const OVERLAP_FACTOR = /^与已选组合最多重合 (\d+)\/(\d+) 个可变镜头$/;
const NEARBY_FACTOR = /^附近存在 (\d+) 条高度相似组合$/;

/** A stored factor in the page's language; an unknown text as it stands. */
export function factorText(factor: string, t: Translate): string {
  const key = FACTOR_KEYS[factor];
  if (key) return t(key);
  const overlap = OVERLAP_FACTOR.exec(factor);
  if (overlap) return t('diversity.factorMaxOverlap', { overlap: overlap[1], total: overlap[2] });
  const nearby = NEARBY_FACTOR.exec(factor);
  if (nearby) return t('diversity.factorNearbySimilar', { count: nearby[1] });
  return factor;
}

const BALANCE_KEYS: Record<string, TextKey> = {
  [BALANCE_NO_DATA]: 'diversity.balanceNoData',
  [BALANCE_GOOD]: 'diversity.balanceGood',
  [BALANCE_AVERAGE]: 'diversity.balanceAverage',
  [BALANCE_NEEDS_OPTIMIZATION]: 'diversity.balanceNeedsOptimization',
};

export function balanceText(label: string, t: Translate): string {
  const key = BALANCE_KEYS[label];
  return key ? t(key) : label;
}

/** The band a plan shows: "Not Analyzed" without a score. */
export function levelText(plan: CombinationPlanItem, t: Translate): string {
  const score = plan.diversity_score;
  if (score === null || score === undefined) return t('diversity.unanalyzed');
  return t(CATEGORY_TEXT[diversityLevelOf(score)]);
}

const cell = (value: unknown) => `"${String(value ?? '').replace(/"/g, '""')}"`;

/** The filtered plans as CSV text in the page's language, with a byte-order mark. */
export function planCsv(plans: readonly CombinationPlanItem[], t: Translate): string {
  const header = ([
    'plan.csvSequence',
    'plan.csvTitle',
    'plan.csvMusic',
    'plan.csvDiversity',
    'plan.csvLevel',
    'plan.csvSignature',
    'plan.csvRuleResult',
    'plan.csvShots',
  ] satisfies TextKey[]).map((key) => t(key));
  const rows = plans.map((plan) => [
    plan.sequence_number,
    plan.title,
    plan.music_name,
    plan.diversity_score ?? '',
    levelText(plan, t),
    plan.signature,
    plan.rule_check_status === 'passed' ? t('plan.rulePassed') : plan.rule_check_messages.join(';'),
    plan.shots.map((shot) => `${shot.shot_group_name}:${shot.asset_name}`).join('|'),
  ]);
  return `\uFEFF${[header, ...rows].map((row) => row.map(cell).join(',')).join('\n')}`;
}

export function csvFileName(now: Date, t: Translate): string {
  return t('plan.csvFileName', { date: now.toISOString().slice(0, 10) });
}
