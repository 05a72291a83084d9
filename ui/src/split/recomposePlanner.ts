// Plans of recomposed videos: seeded random sub-clips spread over the materials.
import { translate } from '../shell/i18n/language';
import { createSplitRandom } from './splitPlanner';
import type { RecomposeClip, RecomposePlan, SplitVideoInfo } from './splitTypes';

export interface RecomposeSettings {
  generate_count: number;
  target_min_seconds: number;
  target_max_seconds: number;
  preferred_clip_min: number;
  preferred_clip_max: number;
  clip_min_seconds: number;
  clip_max_seconds: number;
  avoid_same_source: boolean;
  balance_usage: boolean;
  random_positions: boolean;
  avoid_edges: boolean;
  edge_seconds: number;
  aspect_ratio: string;
  remove_audio: boolean;
}

export const defaultRecomposeSettings: RecomposeSettings = {
  generate_count: 100,
  target_min_seconds: 20,
  target_max_seconds: 40,
  preferred_clip_min: 3,
  preferred_clip_max: 6,
  clip_min_seconds: 3,
  clip_max_seconds: 6,
  avoid_same_source: true,
  balance_usage: true,
  random_positions: true,
  avoid_edges: true,
  edge_seconds: 1,
  aspect_ratio: 'source',
  remove_audio: false,
};

function insufficient(): never {
  throw new Error(translate('validation.insufficientMaterial'));
}

export function planRecomposeVideos(
  materials: readonly SplitVideoInfo[],
  settings: RecomposeSettings,
  seed = 'recompose-v1',
): RecomposePlan[] {
  const draw = createSplitRandom(seed);
  const edge = settings.avoid_edges ? settings.edge_seconds * 1000 : 0;
  const minimumClip = settings.clip_min_seconds * 1000;
  const usable = materials.filter((m) => m.duration_ms - 2 * edge >= minimumClip);
  if (usable.length === 0) insufficient();
  const usableLength = (m: SplitVideoInfo) => m.duration_ms - 2 * edge;
  const usage = new Map<string, number>();
  const lastStart = new Map<string, number>();
  let previous: string[] = [];
  const plans: RecomposePlan[] = [];

  for (let k = 0; k < settings.generate_count; k++) {
    const target = Math.round(
      (settings.target_min_seconds + draw() * (settings.target_max_seconds - settings.target_min_seconds)) * 1000,
    );
    const preferred = Math.round(
      settings.preferred_clip_min + draw() * (settings.preferred_clip_max - settings.preferred_clip_min),
    );
    let total = 0;
    const clips: RecomposeClip[] = [];
    const used = new Set<string>();
    while (total < target - 10) {
      const remaining = target - total;
      const wanted =
        remaining <= settings.clip_max_seconds * 1000
          ? remaining
          : Math.round((settings.clip_min_seconds + draw() * (settings.clip_max_seconds - settings.clip_min_seconds)) * 1000);
      const candidates = usable.filter((m) => usableLength(m) >= Math.min(wanted, minimumClip));
      if (candidates.length === 0) insufficient();
      const position = clips.length;
      const score = (m: SplitVideoInfo) =>
        (settings.avoid_same_source && used.has(m.file_path) ? 10000 : 0) +
        (previous[position] === m.file_path ? 2000 : 0) +
        (settings.balance_usage ? (usage.get(m.file_path) ?? 0) : 0);
      const ranked = candidates.map((m, i) => ({ m, i, s: score(m) })).sort((a, b) => a.s - b.s || a.i - b.i);
      const n = Math.min(4, ranked.length);
      const chosen = ranked[Math.floor(draw() * n)].m;
      const length = Math.min(remaining, wanted, usableLength(chosen));
      if (length <= 0) insufficient();
      const latest = chosen.duration_ms - edge - length;
      let start = settings.random_positions ? edge + draw() * Math.max(0, latest - edge) : edge;
      const last = lastStart.get(chosen.file_path);
      if (last !== undefined && latest - edge > length && Math.abs(start - last) < length) {
        start = edge + ((start - edge + length) % Math.max(1, latest - edge));
      }
      const startMs = Math.round(start);
      const durationMs = Math.round(length);
      clips.push({
        input_path: chosen.file_path,
        file_name: chosen.file_name,
        start_ms: startMs,
        end_ms: startMs + durationMs,
        duration_ms: durationMs,
        has_audio: chosen.has_audio,
      });
      total += durationMs;
      used.add(chosen.file_path);
      usage.set(chosen.file_path, (usage.get(chosen.file_path) ?? 0) + 1);
      lastStart.set(chosen.file_path, startMs);
      if (clips.length > Math.max(preferred + 20, 100)) insufficient();
    }
    previous = clips.map((c) => c.input_path);
    plans.push({ index: k + 1, target_duration_ms: target, estimated_duration_ms: total, clips });
  }
  return plans;
}
