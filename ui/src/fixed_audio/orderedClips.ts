// The clips of one ordered fixed-audio video: the shots in the user's order, each from its own
// pool, adding up to the audio exactly and never under 500 ms a clip.
import {
  FixedAudioPlanError,
  MAX_PLAN_CLIPS,
  MIN_CLIP_MS,
  NEAR_END_LAST_MIN_MS,
  type PoolEntry,
  type RandomSource,
  SHOT_TOLERANCE_MS,
  type UsageHistory,
  clipOf,
  distinctUsableMaterials,
  multiShotCapacity,
  pickMaterial,
  pickStartOffset,
  recordInterval,
  recordUsage,
  shotClipBounds,
  shotLabel,
  shuffled,
  sourceCoverageMs,
  sumOfLongest,
  usableDuration,
  usableWindow,
  usageKey,
} from './fixedAudioChoices';
import type { FixedAudioMaterial, FixedAudioPlanClip, FixedAudioSettings, FixedAudioShot } from './fixedAudioTypes';

export const SUBSET_SEARCH_STEPS = 50_000;

/** A chosen clip of a multi-clip shot: the material and how long it plays. */
export interface ChosenClip {
  material: FixedAudioMaterial;
  file_path: string;
  duration_ms: number;
}

export interface SearchBudget {
  used: number;
}

const mismatch = (detail: string) => new FixedAudioPlanError('ordered_source_duration_mismatch', detail);
const sum = (entries: readonly { duration_ms: number }[]) => entries.reduce((total, e) => total + e.duration_ms, 0);
const clamp = (value: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, value));

export function planOrderedClips(
  audioMs: number,
  shots: readonly FixedAudioShot[],
  settings: FixedAudioSettings,
  history: UsageHistory,
  random: RandomSource,
): FixedAudioPlanClip[] {
  const loop = settings.ordered_material_loop_enabled === true;
  const clips: FixedAudioPlanClip[] = [];
  const used = new Set<string>();
  let previous = '';
  let remaining = audioMs;
  let cycle = 0;
  let mark = 0;

  const place = (
    shot: FixedAudioShot,
    material: FixedAudioMaterial,
    start: number,
    length: number,
    usable: number,
    atAudioEnd: boolean,
    atShotEnd: boolean,
  ) => {
    if (clips.length >= MAX_PLAN_CLIPS) throw new FixedAudioPlanError('clip_count_limit');
    recordInterval(history, material.file_path, start, start + length);
    used.add(material.file_path);
    previous = material.file_path;
    recordUsage(history, usageKey(shot.id, material.file_path), length);
    clips.push({
      ...clipOf(material, start, length, clips.length),
      source_usable_duration_ms: usable,
      shot_id: shot.id,
      shot_name: shot.name,
      trimmed_to_audio_end: atAudioEnd,
      trimmed_to_shot_end: atShotEnd,
    });
    remaining -= length;
  };

  for (;;) {
    const cycleStart = remaining;
    const order = loop && cycle > 0 && shots.length > 1 ? [shots[shots.length - 1], ...shots.slice(0, -1)] : shots;
    for (let si = 0; si < order.length && remaining > 0; si += 1) {
      const shot = order[si];
      if (remaining < MIN_CLIP_MS && clips.length > 0) break;
      const elapsed = audioMs - remaining;
      const timed = shot.duration_enabled === true;
      const target = timed ? Math.min(remaining, Math.max(1, mark + shot.duration_ms - elapsed)) : 0;
      const after = loop ? 0 : sourceCoverageMs(order.slice(si + 1), settings);
      let lower = 0;
      let upper = remaining;
      if (timed) {
        lower = Math.max(MIN_CLIP_MS, target - SHOT_TOLERANCE_MS, loop ? -Infinity : remaining - after);
        upper = Math.min(remaining, target + SHOT_TOLERANCE_MS);
        if (lower > upper) throw mismatch(shotLabel(shot));
      }

      if (shot.multi_material_enabled) {
        const { minimum } = shotClipBounds(shot);
        if (!timed && remaining < minimum * MIN_CLIP_MS) throw new FixedAudioPlanError('multi_material_insufficient', shotLabel(shot));
        const chosen = timed
          ? chooseTimedShotClips(shot, target, lower, upper, settings, history, used, previous, clips.length, random, loop, remaining - target <= SHOT_TOLERANCE_MS)
          : chooseSourceShotClips(shot, loop ? 0 : Math.max(0, remaining - after), settings, history, used, previous, clips.length, random);
        let placed = 0;
        for (const entry of chosen) {
          if (remaining <= 0) break;
          if (remaining < MIN_CLIP_MS && clips.length > 0) {
            if (placed < minimum) throw new FixedAudioPlanError('multi_material_insufficient', shotLabel(shot));
            break;
          }
          const length = Math.min(entry.duration_ms, remaining);
          const window = usableWindow(entry.material, settings);
          const cut = length < window.duration_ms;
          const atEnd = cut && length === remaining;
          place(shot, entry.material, window.start_ms, length, window.duration_ms, atEnd, cut && !atEnd);
          placed += 1;
        }
        if (placed < minimum) throw new FixedAudioPlanError('multi_material_insufficient', shotLabel(shot));
      } else {
        const candidates = shot.materials.filter((m) => usableDuration(m, settings) >= (timed ? lower : MIN_CLIP_MS));
        if (candidates.length === 0) throw new FixedAudioPlanError('shot_material_insufficient', shotLabel(shot));
        const playLength = (m: FixedAudioMaterial) => {
          const usable = usableDuration(m, settings);
          return !timed || usable <= upper ? usable : Math.min(target, usable);
        };
        const left = (m: FixedAudioMaterial) => Math.max(0, remaining - playLength(m));
        let kept = candidates;
        if (!loop) {
          const covering = kept.filter((m) => left(m) <= after);
          if (covering.length > 0) kept = covering;
        }
        const clean = kept.filter((m) => left(m) === 0 || left(m) >= MIN_CLIP_MS);
        if (clean.length > 0) kept = clean;
        const material = pickMaterial(kept, history, used, previous, clips.length, random, `shot:${shot.id}:`);
        const length = Math.min(playLength(material), remaining);
        const window = usableWindow(material, settings);
        const start = timed ? pickStartOffset(material, length, settings, history, random) : window.start_ms;
        const available = window.duration_ms - (start - window.start_ms);
        const cut = length < available;
        place(shot, material, start, length, available, cut && length === remaining, cut && length < remaining);
      }
      mark = timed ? mark + shot.duration_ms : audioMs - remaining;
    }

    if (remaining > 0 && remaining < MIN_CLIP_MS && clips.length > 0) {
      extendClip(clips[clips.length - 1], remaining);
      remaining = 0;
    }
    if (!loop || remaining <= 0) break;
    if (remaining >= cycleStart) throw mismatch(String(remaining));
    cycle += 1;
  }
  if (remaining > 0) throw mismatch(String(remaining));
  return mergeShortClips(clips);
}

const asChosen = (entry: PoolEntry, duration = entry.duration_ms): ChosenClip => ({
  material: entry.material,
  file_path: entry.file_path,
  duration_ms: duration,
});

/** The clips of a multi-clip shot with a set duration: whole clips near the target, else one cut last. */
export function chooseTimedShotClips(
  shot: FixedAudioShot,
  target: number,
  lower: number,
  upper: number,
  settings: FixedAudioSettings,
  history: UsageHistory,
  usedInPlan: ReadonlySet<string>,
  previousPath: string,
  clipIndex: number,
  random: RandomSource,
  loop: boolean,
  nearEnd: boolean,
): ChosenClip[] {
  const { minimum, maximum } = shotClipBounds(shot);
  const pool = distinctUsableMaterials(shot, settings);
  const ascending = pool.map((e) => e.duration_ms).sort((a, b) => a - b);
  const median = pool.length > 0 ? ascending[Math.floor(pool.length / 2)] : target;
  const top = Math.min(maximum, pool.length);
  const preferred = clamp(Math.ceil(target / Math.max(1000, median)), minimum, top);
  const counts: number[] = [];
  for (let k = minimum; k <= top; k += 1) if (k * MIN_CLIP_MS <= upper) counts.push(k);
  const byPreference = counts.slice().sort((a, b) => Math.abs(a - preferred) - Math.abs(b - preferred) || a - b);
  const unused = pool.filter((e) => !usedInPlan.has(e.file_path));
  const groups = unused.length >= minimum ? [unused, pool] : [pool];
  const order = (entries: PoolEntry[]) => orderClipsByUsage(entries, history, usedInPlan, previousPath, clipIndex, random, shot.id);

  for (const group of groups) {
    for (const k of byPreference) {
      if (group.length < k) continue;
      const others = group.filter((e) => e.file_path !== previousPath);
      const candidates = shuffled(k === 1 && others.some((e) => e.duration_ms >= lower) ? others : group, random);
      const low = nearEnd ? upper : lower;
      const ranges: [number, number][] = [];
      const near: [number, number] = [Math.max(low, target - 100), Math.min(upper, target + 100)];
      if (near[0] <= near[1]) ranges.push(near);
      ranges.push([low, upper]);
      for (const [lo, hi] of ranges) {
        const found = findClipSubset(candidates, k, lo, hi, { used: 0 });
        if (found) return order(found).map((e) => asChosen(e));
      }
      const totals = nearEnd ? [upper] : [...new Set([clamp(target, lower, upper), upper, lower])];
      for (const total of totals) {
        if (total < k * MIN_CLIP_MS) continue;
        const picked = pickClipsWithTrimmedLast(candidates, k, total, random, previousPath, nearEnd ? NEAR_END_LAST_MIN_MS : MIN_CLIP_MS);
        if (!picked) continue;
        const whole = order(picked.slice(0, -1)).map((e) => asChosen(e));
        const last = picked[picked.length - 1];
        return [...whole, asChosen(last, total - sum(whole))];
      }
    }
  }

  const fill = nearEnd ? upper : clamp(target, lower, upper);
  for (const group of groups) {
    for (const k of counts) {
      if (group.length < k || fill < k * MIN_CLIP_MS) continue;
      // A stable sort keeps equal lengths in shuffled order.
      const longest = shuffled(group, random)
        .sort((a, b) => b.duration_ms - a.duration_ms)
        .slice(0, k);
      if (sum(longest) < fill) continue;
      const shortestFirst = longest.slice().sort((a, b) => a.duration_ms - b.duration_ms);
      let still = fill;
      const shares = shortestFirst.map((entry, j) => {
        const share = j === k - 1 ? still : Math.min(entry.duration_ms, Math.round(still / (k - j)));
        still -= share;
        return asChosen(entry, share);
      });
      if (shares.every((s, j) => s.duration_ms >= MIN_CLIP_MS && s.duration_ms <= shortestFirst[j].duration_ms)) {
        const byPath = new Map(shares.map((s) => [s.file_path, s.duration_ms]));
        return order(shortestFirst).map((e) => asChosen(e, byPath.get(e.file_path)));
      }
    }
  }

  if (loop && multiShotCapacity(shot, settings) < lower) {
    return chooseSourceShotClips(shot, 0, settings, history, usedInPlan, previousPath, clipIndex, random);
  }
  throw new FixedAudioPlanError('multi_material_insufficient', shotLabel(shot));
}

/** The clips of a multi-clip shot without a set duration, each playing its whole usable length. */
export function chooseSourceShotClips(
  shot: FixedAudioShot,
  need: number,
  settings: FixedAudioSettings,
  history: UsageHistory,
  usedInPlan: ReadonlySet<string>,
  previousPath: string,
  clipIndex: number,
  random: RandomSource,
): ChosenClip[] {
  const { minimum, maximum } = shotClipBounds(shot);
  const pool = distinctUsableMaterials(shot, settings);
  const insufficient = () => new FixedAudioPlanError('multi_material_insufficient', shotLabel(shot));
  if (pool.length < minimum) throw insufficient();
  const durations = pool.map((e) => e.duration_ms);
  const feasible: number[] = [];
  for (let k = minimum; k <= Math.min(maximum, pool.length); k += 1) if (sumOfLongest(durations, k) >= need) feasible.push(k);
  if (feasible.length === 0) throw insufficient();
  const count = feasible[Math.floor(random() * feasible.length)];
  const chosen: PoolEntry[] = [];
  let total = 0;
  let previous = previousPath;
  for (let j = 0; j < count; j += 1) {
    const rest = pool.filter((e) => !chosen.includes(e));
    const options = rest.filter((e) => {
      const others = rest.filter((o) => o !== e).map((o) => o.duration_ms);
      return total + e.duration_ms + sumOfLongest(others, count - j - 1) >= need;
    });
    if (options.length === 0) throw insufficient();
    const entry = pickMaterial(options, history, usedInPlan, previous, clipIndex + j, random, `shot:${shot.id}:`);
    chosen.push(entry);
    total += entry.duration_ms;
    previous = entry.file_path;
  }
  return chosen.map((e) => asChosen(e));
}

/** Exactly k items adding up to a value in [lo, hi], first found in take-before-leave order. */
export function findClipSubset<T extends { duration_ms: number }>(
  items: readonly T[],
  k: number,
  lo: number,
  hi: number,
  budget: SearchBudget,
): T[] | null {
  if (k === 0) return lo <= 0 ? [] : null;
  const n = items.length;
  // smallest[j][r] and largest[j][r]: the extreme sums of r items from position j on.
  const smallest: Float64Array[] = [];
  const largest: Float64Array[] = [];
  for (let j = 0; j <= n; j += 1) {
    smallest.push(new Float64Array(k + 1).fill(Infinity));
    largest.push(new Float64Array(k + 1).fill(-Infinity));
    smallest[j][0] = 0;
    largest[j][0] = 0;
  }
  for (let j = n - 1; j >= 0; j -= 1) {
    const d = items[j].duration_ms;
    for (let r = 1; r <= k; r += 1) {
      smallest[j][r] = Math.min(smallest[j + 1][r], d + smallest[j + 1][r - 1]);
      largest[j][r] = Math.max(largest[j + 1][r], d + largest[j + 1][r - 1]);
    }
  }
  const taken: number[] = [];
  const visit = (j: number, need: number, total: number): boolean => {
    budget.used += 1;
    if (budget.used > SUBSET_SEARCH_STEPS) return false;
    if (need === 0) return lo <= total && total <= hi;
    if (n - j < need || total > hi) return false;
    if (total + smallest[j][need] > hi || total + largest[j][need] < lo) return false;
    taken.push(j);
    if (visit(j + 1, need - 1, total + items[j].duration_ms)) return true;
    taken.pop();
    return visit(j + 1, need, total);
  };
  return visit(0, k, 0) ? taken.map((j) => items[j]) : null;
}

/** k items reaching `total` with the last one cut; the cut one plays at least `lastMinimum`. */
export function pickClipsWithTrimmedLast<T extends { duration_ms: number; file_path: string }>(
  items: readonly T[],
  k: number,
  total: number,
  random: RandomSource,
  previousPath: string,
  lastMinimum: number,
): T[] | null {
  if (k === 1) {
    const long = items.filter((e) => e.duration_ms >= total);
    const others = long.filter((e) => e.file_path !== previousPath);
    const pick = shuffled(others.length > 0 ? others : long, random);
    return pick.length > 0 ? [pick[0]] : null;
  }
  const budget: SearchBudget = { used: 0 };
  for (const last of shuffled(items, random)) {
    const piece = Math.min(last.duration_ms, lastMinimum);
    const others = shuffled(
      items.filter((e) => e.file_path !== last.file_path),
      random,
    );
    const found = findClipSubset(others, k - 1, Math.max(0, total - last.duration_ms), total - piece, budget);
    if (found) return [...found, last];
    if (budget.used > SUBSET_SEARCH_STEPS) break;
  }
  return null;
}

/** The order in which chosen clips play: the least used first, away from the previous source. */
export function orderClipsByUsage<T extends { file_path: string }>(
  chosen: readonly T[],
  history: UsageHistory,
  usedInPlan: ReadonlySet<string>,
  previousPath: string,
  clipIndex: number,
  random: RandomSource,
  shotId: string,
): T[] {
  const rest = chosen.slice();
  const ordered: T[] = [];
  const used = new Set(usedInPlan);
  let previous = previousPath;
  while (rest.length > 0) {
    const next = pickMaterial(rest, history, used, previous, clipIndex + ordered.length, random, `shot:${shotId}:`);
    rest.splice(rest.indexOf(next), 1);
    ordered.push(next);
    used.add(next.file_path);
    previous = next.file_path;
  }
  return ordered;
}

const clipLabel = (clip: FixedAudioPlanClip) => clip.shot_name || clip.shot_id || '';

/** Folds clips under 500 ms into the clip before them and numbers the rest. */
export function mergeShortClips(clips: FixedAudioPlanClip[]): FixedAudioPlanClip[] {
  const kept: FixedAudioPlanClip[] = [];
  for (const clip of clips) {
    if (clip.duration_ms >= MIN_CLIP_MS || clips.length === 1) {
      kept.push(clip);
      continue;
    }
    const before = kept[kept.length - 1];
    if (!before) throw new FixedAudioPlanError('shot_material_insufficient', clipLabel(clip));
    extendClip(before, clip.duration_ms);
    before.trimmed_to_audio_end ||= clip.trimmed_to_audio_end;
    before.trimmed_to_shot_end ||= clip.trimmed_to_shot_end;
  }
  kept.forEach((clip, i) => {
    clip.order = i;
  });
  return kept;
}

/** Lengthens a clip into the usable source after it. */
export function extendClip(clip: FixedAudioPlanClip, extra: number): void {
  const usable = clip.source_usable_duration_ms ?? clip.duration_ms;
  const room = Math.max(0, usable - (clip.duration_ms - (clip.hold_tail_ms ?? 0)));
  if (room < extra) throw mismatch(clipLabel(clip));
  clip.end_ms += extra;
  clip.duration_ms += extra;
  clip.hold_tail_ms = 0;
}
