// What the fixed-audio planners share: the seeded generator, the plan error, usable windows,
// shot capacity figures, the usage history and the choice of material and start offset.
import { type RandomSource, hashSeedText, mulberry32 } from '../planning/seededRandom';
import type { FixedAudioMaterial, FixedAudioPlan, FixedAudioPlanClip, FixedAudioSettings, FixedAudioShot } from './fixedAudioTypes';

export type { RandomSource };

export const PLAN_ATTEMPTS = 15;
export const SIMILARITY_WINDOW = 20;
export const MIN_CLIP_MS = 500;
export const SHOT_TOLERANCE_MS = 500;
export const NEAR_END_LAST_MIN_MS = 800;
export const MAX_PLAN_CLIPS = 500;
export const DURATION_TOLERANCE_MS = 50;
export const MAX_PLAN_COUNT = 1000;
export const MAX_BATCH_PLANS = 10000;
export const MAX_CLIP_COUNT = 20;

export type FixedAudioPlanCode =
  | 'audio_required'
  | 'count_invalid'
  | 'batch_count_too_large'
  | 'skip_invalid'
  | 'shot_required'
  | 'shot_duration_invalid'
  | 'ordered_duration_mismatch'
  | 'ordered_capacity_insufficient'
  | 'shot_material_insufficient'
  | 'multi_material_insufficient'
  | 'ordered_source_duration_mismatch'
  | 'clip_count_limit'
  | 'material_required'
  | 'material_too_short'
  | 'duration_range_invalid'
  | 'duration_range_impossible'
  | 'plan_duration_mismatch'
  | 'duration_invalid';

export class FixedAudioPlanError extends Error {
  readonly code: FixedAudioPlanCode;
  constructor(code: FixedAudioPlanCode, detail?: string) {
    super(detail ? detail : code);
    this.name = 'FixedAudioPlanError';
    this.code = code;
  }
}

export const shotLabel = (shot: Pick<FixedAudioShot, 'name' | 'id'>): string => shot.name || shot.id;

/** FNV-1a of the seed text, then mulberry32; unlike the combination planner's, a hash of 0 stays 0. */
export function createFixedAudioRandom(seedText: string): RandomSource {
  return mulberry32(hashSeedText(seedText));
}

/** Fisher-Yates of a copy, from the last index down. */
export function shuffled<T>(list: readonly T[], random: RandomSource): T[] {
  const copy = list.slice();
  for (let i = copy.length - 1; i >= 1; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    const held = copy[i];
    copy[i] = copy[j];
    copy[j] = held;
  }
  return copy;
}

export interface UsableWindow {
  start_ms: number;
  duration_ms: number;
}

type Skips = Pick<FixedAudioSettings, 'head_skip_ms' | 'tail_skip_ms'>;

export function usableWindow(material: Pick<FixedAudioMaterial, 'duration_ms'>, settings: Skips): UsableWindow {
  const d = Math.max(0, material.duration_ms);
  const h = Math.max(0, settings.head_skip_ms);
  const t = Math.max(0, settings.tail_skip_ms);
  if (h + t >= d) return { start_ms: 0, duration_ms: d };
  return { start_ms: h, duration_ms: d - h - t };
}

export const usableDuration = (material: Pick<FixedAudioMaterial, 'duration_ms'>, settings: Skips): number =>
  usableWindow(material, settings).duration_ms;

export interface ClipBounds {
  minimum: number;
  maximum: number;
}

const roundOr = (value: unknown, fallback: number): number =>
  typeof value === 'number' && Number.isFinite(value) ? Math.round(value) : fallback;

export function shotClipBounds(shot: Pick<FixedAudioShot, 'multi_material_min_count' | 'multi_material_max_count'>): ClipBounds {
  const minimum = Math.min(MAX_CLIP_COUNT, Math.max(1, roundOr(shot.multi_material_min_count, 1)));
  const maximum = Math.min(MAX_CLIP_COUNT, Math.max(minimum, roundOr(shot.multi_material_max_count, 3)));
  return { minimum, maximum };
}

/** A material with the usable length it plays; `file_path` lets the usage choices key it. */
export interface PoolEntry {
  material: FixedAudioMaterial;
  file_path: string;
  duration_ms: number;
}

/** The shot's materials of at least 500 ms usable, the first of each path (paths compare exactly). */
export function distinctUsableMaterials(shot: Pick<FixedAudioShot, 'materials'>, settings: Skips): PoolEntry[] {
  const seen = new Set<string>();
  const out: PoolEntry[] = [];
  for (const material of shot.materials) {
    if (!material.file_path) continue;
    const duration = usableDuration(material, settings);
    if (duration < MIN_CLIP_MS || seen.has(material.file_path)) continue;
    seen.add(material.file_path);
    out.push({ material, file_path: material.file_path, duration_ms: duration });
  }
  return out;
}

/** The sum of the `count` largest values. */
export function sumOfLongest(durations: readonly number[], count: number): number {
  const sorted = durations.slice().sort((a, b) => b - a);
  let sum = 0;
  for (let i = 0; i < Math.min(count, sorted.length); i += 1) sum += sorted[i];
  return sum;
}

export function multiShotCapacity(shot: FixedAudioShot, settings: Skips): number {
  const { minimum, maximum } = shotClipBounds(shot);
  const pool = distinctUsableMaterials(shot, settings);
  if (pool.length < minimum) return 0;
  return sumOfLongest(
    pool.map((e) => e.duration_ms),
    Math.min(maximum, pool.length),
  );
}

export function feasibleClipCounts(shot: FixedAudioShot, settings: Skips, span: number): number[] {
  if (span <= 0) return [];
  const { minimum, maximum } = shotClipBounds(shot);
  const durations = distinctUsableMaterials(shot, settings).map((e) => e.duration_ms);
  const out: number[] = [];
  for (let k = minimum; k <= Math.min(maximum, durations.length); k += 1) {
    if (k * MIN_CLIP_MS <= span + SHOT_TOLERANCE_MS && sumOfLongest(durations, k) >= Math.max(MIN_CLIP_MS, span - SHOT_TOLERANCE_MS)) {
      out.push(k);
    }
  }
  return out;
}

/** How much audio the shots can cover with their materials at most (set durations cap a shot at +500 ms). */
export function sourceCoverageMs(shots: readonly FixedAudioShot[], settings: Skips): number {
  let total = 0;
  for (const shot of shots) {
    const usable = shot.materials.map((m) => usableDuration(m, settings));
    if (!usable.some((d) => d >= MIN_CLIP_MS)) continue;
    let covers = shot.multi_material_enabled ? multiShotCapacity(shot, settings) : Math.max(...usable);
    if (shot.duration_enabled) covers = Math.min(covers, shot.duration_ms + SHOT_TOLERANCE_MS);
    total += covers;
  }
  return total;
}

export interface UsageHistory {
  counts: Map<string, number>;
  seconds: Map<string, number>;
  intervals: Map<string, [number, number][]>;
  firstSources: string[];
}

export const emptyHistory = (): UsageHistory => ({ counts: new Map(), seconds: new Map(), intervals: new Map(), firstSources: [] });

/** A working copy for one attempt; interval lists are shared until appended to (see recordInterval). */
export function copyHistory(history: UsageHistory): UsageHistory {
  return {
    counts: new Map(history.counts),
    seconds: new Map(history.seconds),
    intervals: new Map(history.intervals),
    firstSources: history.firstSources.slice(),
  };
}

/** Appends without touching the list a copy may share, so an attempt leaves no trace behind. */
export function recordInterval(history: UsageHistory, path: string, start: number, end: number): void {
  const list = history.intervals.get(path);
  history.intervals.set(path, list ? [...list, [start, end]] : [[start, end]]);
}

export function recordUsage(history: UsageHistory, key: string, durationMs: number): void {
  history.counts.set(key, (history.counts.get(key) ?? 0) + 1);
  history.seconds.set(key, (history.seconds.get(key) ?? 0) + durationMs / 1000);
}

export const usageKey = (shotId: string | null | undefined, path: string): string =>
  shotId === null || shotId === undefined ? path : `shot:${shotId}:${path}`;

const FIRST_SOURCES_KEPT = 8;

export function addPlanToHistory(history: UsageHistory, plan: Pick<FixedAudioPlan, 'clips'>): void {
  if (plan.clips.length > 0) {
    history.firstSources.push(plan.clips[0].source_path);
    if (history.firstSources.length > FIRST_SOURCES_KEPT) history.firstSources.splice(0, history.firstSources.length - FIRST_SOURCES_KEPT);
  }
  for (const clip of plan.clips) {
    recordUsage(history, usageKey(clip.shot_id, clip.source_path), clip.duration_ms);
    recordInterval(history, clip.source_path, clip.start_ms, clip.end_ms);
  }
}

export function historyOf(plans: readonly Pick<FixedAudioPlan, 'clips'>[]): UsageHistory {
  const history = emptyHistory();
  for (const plan of plans) addPlanToHistory(history, plan);
  return history;
}

/** The least used candidate, steering away from this plan's sources, the previous clip and recent openers. */
export function pickMaterial<T extends { file_path: string }>(
  candidates: readonly T[],
  history: UsageHistory,
  usedInPlan: ReadonlySet<string>,
  previousPath: string,
  clipIndex: number,
  random: RandomSource,
  keyPrefix = '',
): T {
  let pool = candidates.filter((c) => !usedInPlan.has(c.file_path));
  if (pool.length === 0) pool = candidates.filter((c) => c.file_path !== previousPath);
  if (pool.length === 0) pool = candidates.slice();
  let best = pool[0];
  let bestScore = Infinity;
  for (const candidate of pool) {
    const key = keyPrefix + candidate.file_path;
    let score = (history.counts.get(key) ?? 0) * 1_000_000 + (history.seconds.get(key) ?? 0) * 1_000 + random() * 400;
    if (candidate.file_path === previousPath) score += 5_000_000;
    if (clipIndex === 0) {
      const p = history.firstSources.lastIndexOf(candidate.file_path);
      if (p >= 0) score += (p + 1) * 2_000_000;
    }
    if (score < bestScore) {
      bestScore = score;
      best = candidate;
    }
  }
  return best;
}

/** A start inside the usable window that overlaps what this source has already shown the least. */
export function pickStartOffset(
  material: FixedAudioMaterial,
  length: number,
  settings: Skips,
  history: UsageHistory,
  random: RandomSource,
): number {
  const window = usableWindow(material, settings);
  const earliest = window.start_ms;
  const latest = window.start_ms + window.duration_ms - length;
  if (latest <= earliest) return earliest;
  const used = history.intervals.get(material.file_path) ?? [];
  let best = earliest;
  let bestCost = Infinity;
  for (let attempt = 0; attempt < 16; attempt += 1) {
    const candidate = Math.round(earliest + random() * (latest - earliest));
    const candidateEnd = candidate + length;
    let cost = 0;
    for (let i = 0; i < used.length; i += 1) {
      const overlap = Math.min(used[i][1], candidateEnd) - Math.max(used[i][0], candidate);
      if (overlap > 0) cost += overlap;
    }
    cost += random() * Math.max(1, 0.02 * length);
    if (cost < bestCost) {
      bestCost = cost;
      best = candidate;
    }
  }
  return best;
}

/** A clip of `length` ms from `start` in the material; shot fields and flags come from the caller. */
export function clipOf(material: FixedAudioMaterial, start: number, length: number, order: number): FixedAudioPlanClip {
  return {
    material_id: material.id,
    source_path: material.file_path,
    source_name: material.file_name,
    source_width: material.width,
    source_height: material.height,
    start_ms: start,
    end_ms: start + length,
    duration_ms: length,
    order,
    shot_id: null,
    shot_name: null,
    trimmed_to_audio_end: false,
    trimmed_to_shot_end: false,
  };
}
