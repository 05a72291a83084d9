// Beat-cut planning in the page: cut times from an analysis, then seeded clip lists whose lengths add up to the track.
import { clipOf } from './fixedAudioChoices';
import { freshId } from './fixedAudioCommands';
import { type RandomSource, createSeededRandom } from '../planning/seededRandom';
import type {
  BeatAnalysis,
  BeatCutPlan,
  BeatMaterial,
  BeatPace,
  BeatPlan,
  BeatPlanClip,
  BeatPlanInput,
  BeatShot,
} from './beatTypes';

export const beatFrameRate = 30;
export const maxBeatClips = 500;
export const paceMinSpacingMs: Record<BeatPace, number> = { gentle: 800, standard: 350, intense: 300 };

export class BeatMixPlanError extends Error {
  readonly code: string;
  readonly detail: string;
  constructor(code: string, detail = '') {
    super(detail ? `${code}: ${detail}` : code);
    this.name = 'BeatMixPlanError';
    this.code = code;
    this.detail = detail;
  }
}

const fail = (code: string, detail?: string): never => {
  throw new BeatMixPlanError(code, detail);
};

const toFrame = (ms: number) => Math.round((ms * beatFrameRate) / 1000);
const toMs = (frame: number) => Math.round((frame * 1000) / beatFrameRate);

/** The least distance between two cuts, in frames, for a pace and a track of `totalFrames`. */
export function minSpacingFrames(pace: BeatPace, totalFrames: number): number {
  return Math.max(Math.ceil(((paceMinSpacingMs[pace] + 1) * beatFrameRate) / 1000), Math.ceil(totalFrames / maxBeatClips));
}

function paceMarks(analysis: BeatAnalysis, pace: BeatPace): number[] {
  if (pace === 'gentle') {
    return analysis.downbeat_ms.length > 0 ? analysis.downbeat_ms : analysis.beat_ms.filter((_, i) => i % 4 === 0);
  }
  if (pace === 'intense') return analysis.kick_ms.length > 0 ? analysis.kick_ms : analysis.beat_ms;
  return analysis.beat_ms;
}

function tooClose(points: number[], spacing: number): boolean {
  return points.some((point, i) => i > 0 && point - points[i - 1] < spacing);
}

/** Cut times for the pace (or the manual marks), on the 30 fps grid and at least the pace's spacing apart. */
export function planBeatCuts(analysis: BeatAnalysis, pace: BeatPace, manualCutsMs: number[] | null): BeatCutPlan {
  const duration = analysis.duration_ms;
  if (!Number.isFinite(duration) || duration < 1000) fail('audio_invalid');
  const fallbackUsed =
    manualCutsMs === null &&
    ((pace === 'gentle' && analysis.downbeat_ms.length === 0) || (pace === 'intense' && analysis.kick_ms.length === 0));
  const marks = manualCutsMs ?? paceMarks(analysis, pace);
  if (marks.length === 0) fail('no_beats');
  const total = toFrame(duration);
  const spacing = minSpacingFrames(pace, total);
  const frames = [
    ...new Set(marks.filter((ms) => Number.isFinite(ms) && ms > 0 && ms < duration).map(toFrame)),
  ].sort((a, b) => a - b);

  if (manualCutsMs !== null) {
    const points = [0, ...frames, total];
    const outside = manualCutsMs.some((ms) => !Number.isFinite(ms) || ms <= 0 || ms >= duration);
    if (manualCutsMs.length !== frames.length || outside || tooClose(points, spacing)) fail('cuts_too_close');
    return { cutsMs: [0, ...frames.map(toMs), duration], skippedDenseCount: 0, fallbackUsed: false };
  }

  const chosen = [0];
  for (const frame of frames) {
    if (frame - chosen[chosen.length - 1] >= spacing && total - frame >= spacing) chosen.push(frame);
  }
  chosen.push(total);
  if (tooClose(chosen, spacing)) fail('audio_too_short');
  const inner = chosen.slice(1, -1);
  return { cutsMs: [0, ...inner.map(toMs), duration], skippedDenseCount: frames.length - inner.length, fallbackUsed };
}

/** The nearest value; the earlier one wins a tie. */
function nearest(values: readonly number[], target: number): number | undefined {
  let best: number | undefined;
  for (const value of values) {
    if (best === undefined || Math.abs(value - target) < Math.abs(best - target)) best = value;
  }
  return best;
}

/** Where each shot group's section ends, one entry per shot; bars weight the sections. */
export function planShotSections(shots: readonly BeatShot[], cutsMs: readonly number[], analysis: BeatAnalysis): number[] {
  if (shots.length === 0 || shots.some((shot) => shot.materials.length === 0 || !(shot.bars > 0))) {
    fail('shot_material_required');
  }
  if (shots.length > cutsMs.length - 1) fail('too_many_shots');
  const duration = analysis.duration_ms;
  const totalBars = shots.reduce((sum, shot) => sum + shot.bars, 0);
  const boundaries = [0];
  let lastIndex = 0;
  let cumulative = 0;
  for (let o = 0; o < shots.length - 1; o += 1) {
    cumulative += shots[o].bars;
    const target = (duration * cumulative) / totalBars;
    const anchor = nearest(analysis.downbeat_ms.length > 0 ? analysis.downbeat_ms : cutsMs, target)!;
    const candidates = cutsMs.slice(lastIndex + 1, cutsMs.length - (shots.length - o - 1));
    const boundary = nearest(candidates, anchor);
    if (boundary === undefined || boundary <= boundaries[boundaries.length - 1]) fail('too_many_shots');
    lastIndex = cutsMs.indexOf(boundary!, lastIndex + 1);
    boundaries.push(boundary!);
  }
  boundaries.push(duration);
  return boundaries.slice(1);
}

/** The least used long-enough material, avoiding the previous clip's source when another will do. */
export function pickBeatMaterial(
  pool: readonly BeatMaterial[],
  length: number,
  previousPath: string,
  usage: ReadonlyMap<string, number>,
  random: RandomSource,
): BeatMaterial {
  const eligible = pool.filter((material) => material.duration_ms >= length && material.file_path !== '');
  if (eligible.length === 0) fail('material_too_short', `${(length / 1000).toFixed(2)}s`);
  const avoid = eligible.some((material) => material.file_path !== previousPath);
  const scored = eligible.map((material, order) => ({
    material,
    order,
    score:
      (usage.get(material.file_path) ?? 0) * 100 +
      (avoid && material.file_path === previousPath ? 10000 : 0) +
      random() * 25,
  }));
  scored.sort((a, b) => a.score - b.score || a.order - b.order);
  return scored[0].material;
}

/** A start that overlaps the ranges already taken from this file as little as 20 tries find. */
export function pickBeatStartOffset(
  material: BeatMaterial,
  length: number,
  used: ReadonlyMap<string, [number, number][]>,
  random: RandomSource,
): number {
  const latest = Math.max(0, material.duration_ms - length);
  const ranges = used.get(material.file_path) ?? [];
  let best = 0;
  let lowest = Number.POSITIVE_INFINITY;
  for (let attempt = 0; attempt < 20; attempt += 1) {
    const start = Math.round(random() * latest);
    let cost = 0;
    for (const [a, b] of ranges) cost += Math.max(0, Math.min(start + length, b) - Math.max(start, a));
    cost += random() * 20;
    if (cost < lowest) {
      best = start;
      lowest = cost;
    }
  }
  return best;
}

export function planBeatVideos(state: BeatPlanInput, seedBase: string, now: () => string = () => new Date().toISOString()): BeatPlan[] {
  const { audio, analysis, settings } = state;
  if (!audio || !analysis || analysis.duration_ms !== audio.duration_ms) return fail('analysis_required');
  const count = Math.round(settings.generateCount);
  if (!Number.isFinite(count) || count < 1 || count > 100) fail('count_invalid');
  const cuts = planBeatCuts(analysis, settings.pace, state.manualCutsMs).cutsMs;
  const ordered = settings.mode === 'ordered';
  const sections = ordered ? planShotSections(state.orderedShots, cuts, analysis) : null;
  const usage = new Map<string, number>();
  const used = new Map<string, [number, number][]>();
  const plans: BeatPlan[] = [];
  for (let r = 0; r < count; r += 1) {
    const seed = `${seedBase}:${r}`;
    const random = createSeededRandom(seed);
    const clips: BeatPlanClip[] = [];
    for (let t = 0; t < cuts.length - 1; t += 1) {
      const length = cuts[t + 1] - cuts[t];
      let shot: BeatShot | null = null;
      if (sections) {
        const at = sections.findIndex((end) => end > cuts[t]);
        shot = state.orderedShots[at >= 0 ? at : sections.length - 1];
      }
      const pool = shot ? shot.materials : state.unorderedMaterials;
      const previous = clips.length > 0 ? clips[clips.length - 1].source_path : '';
      const material = pickBeatMaterial(pool, length, previous, usage, random);
      const start = pickBeatStartOffset(material, length, used, random);
      used.set(material.file_path, [...(used.get(material.file_path) ?? []), [start, start + length]]);
      usage.set(material.file_path, (usage.get(material.file_path) ?? 0) + 1);
      const { trimmed_to_shot_end: _unused, ...clip } = clipOf(material, start, length, t);
      clips.push({
        ...clip,
        shot_id: shot ? shot.id : null,
        shot_name: shot ? shot.name : null,
        source_usable_duration_ms: material.duration_ms,
        trimmed_to_audio_end: t === cuts.length - 2,
      });
    }
    plans.push({
      id: freshId(),
      index: r + 1,
      kind: 'beat',
      mode: settings.mode,
      seed,
      audio: { ...audio },
      aspect_ratio: settings.aspectRatio,
      fit_mode: settings.fitMode,
      clips,
      total_duration_ms: audio.duration_ms,
      created_at: now(),
    });
  }
  return plans;
}
