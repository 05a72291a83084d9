// Auto-allocation: a set duration for every shot, together exactly the audio's length,
// made uneven by seeded weights and kept within what each shot's materials can show.
import {
  FixedAudioPlanError,
  MIN_CLIP_MS,
  type RandomSource,
  createFixedAudioRandom,
  distinctUsableMaterials,
  shotClipBounds,
  shotLabel,
  usableDuration,
} from './fixedAudioChoices';
import type { FixedAudioSettings, FixedAudioShot } from './fixedAudioTypes';

export interface ShotCapacity {
  shot_id: string;
  material_count: number;
  valid_material_count: number;
  safe_max_ms: number;
  maximum_ms: number;
}

export interface ShotCapacitySummary {
  shots: ShotCapacity[];
  safe_total_ms: number;
  maximum_total_ms: number;
}

const BISECTION_STEPS = 64;
const LOOP_FLOOR_MS = 100;

const total = (values: readonly number[]) => values.reduce((sum, v) => sum + v, 0);

export function summarizeShotCapacity(shots: readonly FixedAudioShot[], settings: FixedAudioSettings): ShotCapacitySummary {
  const entries = shots.map((shot): ShotCapacity => {
    const usable = shot.materials.map((m) => usableDuration(m, settings));
    const valid = usable.filter((d) => d >= MIN_CLIP_MS).sort((a, b) => a - b);
    let safe = 0;
    let maximum = 0;
    if (shot.multi_material_enabled) {
      const { minimum, maximum: most } = shotClipBounds(shot);
      if (valid.length >= minimum) {
        safe = total(valid.slice(0, minimum));
        maximum = total(valid.slice(valid.length - Math.min(most, valid.length)));
      }
    } else {
      if (usable.length > 0 && valid.length === usable.length) safe = valid[0];
      maximum = valid.length > 0 ? valid[valid.length - 1] : 0;
    }
    return {
      shot_id: shot.id,
      material_count: shot.materials.length,
      valid_material_count: valid.length,
      safe_max_ms: safe,
      maximum_ms: maximum,
    };
  });
  return {
    shots: entries,
    safe_total_ms: total(entries.map((e) => e.safe_max_ms)),
    maximum_total_ms: total(entries.map((e) => e.maximum_ms)),
  };
}

export function allocateShotDurations(
  audioMs: number,
  shots: readonly FixedAudioShot[],
  settings: FixedAudioSettings,
  seedText: string,
): number[] {
  if (!(audioMs > 0) || shots.length === 0) throw new FixedAudioPlanError('duration_invalid');
  const summary = summarizeShotCapacity(shots, settings);
  summary.shots.forEach((entry, i) => {
    if (entry.valid_material_count === 0 || entry.maximum_ms < MIN_CLIP_MS) {
      throw new FixedAudioPlanError('shot_material_insufficient', shotLabel(shots[i]));
    }
  });
  for (const shot of shots) {
    if (shot.multi_material_enabled && distinctUsableMaterials(shot, settings).length < shotClipBounds(shot).minimum) {
      throw new FixedAudioPlanError('multi_material_insufficient', shotLabel(shot));
    }
  }
  if (settings.ordered_material_loop_enabled) return splitLoopDurations(audioMs, shots.length, seedText);
  if (summary.maximum_total_ms < audioMs) {
    throw new FixedAudioPlanError('ordered_capacity_insufficient', String(audioMs - summary.maximum_total_ms));
  }
  if (LOOP_FLOOR_MS * shots.length > audioMs) throw new FixedAudioPlanError('duration_range_impossible');
  const safe = summary.shots.map((e) => e.safe_max_ms);
  const maximum = summary.shots.map((e) => e.maximum_ms);
  const random = createFixedAudioRandom(seedText);
  if (safe.every((s) => s >= LOOP_FLOOR_MS) && summary.safe_total_ms >= audioMs) {
    return splitDurationWeighted(
      audioMs,
      safe.map(() => LOOP_FLOOR_MS),
      safe,
      random,
    );
  }
  let floors = safe.map((s, i) => Math.min(maximum[i], Math.max(LOOP_FLOOR_MS, s)));
  if (total(floors) > audioMs) floors = safe.map(() => LOOP_FLOOR_MS);
  return splitDurationWeighted(audioMs, floors, maximum, random);
}

function shareWeights(count: number, random: RandomSource): number[] {
  const weights: number[] = [];
  for (let i = 0; i < count; i += 1) weights.push(Math.max(0.65, 1 + 0.08 * Math.sin(1.73 * (i + 1)) + 0.18 * (random() - 0.5)));
  return weights;
}

export function splitLoopDurations(totalMs: number, count: number, seedText: string): number[] {
  if (!(totalMs > 0) || !(count > 0)) throw new FixedAudioPlanError('duration_invalid');
  if (count === 1) return [totalMs];
  const weights = shareWeights(count, createFixedAudioRandom(seedText));
  const weightSum = total(weights);
  const floor = totalMs >= LOOP_FLOOR_MS * count ? LOOP_FLOOR_MS : 1;
  const spare = Math.max(0, totalMs - floor * count);
  const shares = weights.map((w) => floor + Math.floor((spare * w) / weightSum));
  let missing = totalMs - total(shares);
  for (let i = 0; missing > 0; i = (i + 1) % count, missing -= 1) shares[i] += 1;
  return shares;
}

export function splitDurationWeighted(
  totalMs: number,
  floors: readonly number[],
  ceilings: readonly number[],
  random: RandomSource,
): number[] {
  if (floors.length === 0 || floors.length !== ceilings.length) throw new FixedAudioPlanError('duration_range_invalid');
  if (totalMs < total(floors) || totalMs > total(ceilings)) throw new FixedAudioPlanError('duration_range_impossible');
  const weights = shareWeights(floors.length, random);
  const room = floors.map((f, i) => Math.max(0, ceilings[i] - f));
  const fill = (x: number) => total(floors.map((f, i) => f + Math.min(room[i], x * weights[i])));
  let lo = 0;
  let hi = Math.max(0, ...room.map((r, i) => r / weights[i]));
  for (let step = 0; step < BISECTION_STEPS; step += 1) {
    const mid = (lo + hi) / 2;
    if (fill(mid) < totalMs) lo = mid;
    else hi = mid;
  }
  const exact = floors.map((f, i) => f + Math.min(room[i], hi * weights[i]));
  const shares = exact.map((e, i) => Math.min(ceilings[i], Math.floor(e)));
  let missing = totalMs - total(shares);
  const order = shares
    .map((_, i) => i)
    .filter((i) => shares[i] < ceilings[i])
    .sort((a, b) => exact[b] - Math.floor(exact[b]) - (exact[a] - Math.floor(exact[a])) || a - b);
  while (missing > 0) {
    let gave = false;
    for (const i of order) {
      if (missing <= 0) break;
      if (shares[i] < ceilings[i]) {
        shares[i] += 1;
        missing -= 1;
        gave = true;
      }
    }
    if (!gave) break;
  }
  if (missing !== 0) throw new FixedAudioPlanError('duration_range_impossible');
  return shares;
}
