// Fixed-audio plans: every video of a batch, each a clip list that lasts exactly as long as its audio,
// made from a seed text so that the same inputs give the same clips.
import { nowIso } from '../shell/ipc';
import { freshId } from './fixedAudioCommands';
import {
  DURATION_TOLERANCE_MS,
  FixedAudioPlanError,
  MAX_BATCH_PLANS,
  MAX_PLAN_CLIPS,
  MAX_PLAN_COUNT,
  MIN_CLIP_MS,
  PLAN_ATTEMPTS,
  type RandomSource,
  SIMILARITY_WINDOW,
  type UsageHistory,
  addPlanToHistory,
  clipOf,
  copyHistory,
  createFixedAudioRandom,
  distinctUsableMaterials,
  feasibleClipCounts,
  historyOf,
  multiShotCapacity,
  pickMaterial,
  pickStartOffset,
  recordInterval,
  shotClipBounds,
  shotLabel,
  shuffled,
  sourceCoverageMs,
  usableDuration,
} from './fixedAudioChoices';
import type {
  FixedAudioAudioMode,
  FixedAudioGenerationRule,
  FixedAudioMaterial,
  FixedAudioMode,
  FixedAudioPlan,
  FixedAudioPlanClip,
  FixedAudioSettings,
  FixedAudioShot,
  FixedAudioTrack,
} from './fixedAudioTypes';
import { filterAudioTracks } from './fixedAudioPersistence';
import { planOrderedClips } from './orderedClips';

export { planUsesCurrentMaterials } from './fixedAudioTasks';

export interface FixedAudioPlannerInput {
  mode: FixedAudioMode;
  audioMode: FixedAudioAudioMode;
  audios: FixedAudioTrack[];
  generationRule: FixedAudioGenerationRule;
  orderedShots: FixedAudioShot[];
  unorderedMaterials: FixedAudioMaterial[];
  settings: FixedAudioSettings;
  seed: string;
}

export interface FixedAudioVideosInput extends FixedAudioPlannerInput {
  audio: FixedAudioTrack;
  count: number;
  existingPlans?: FixedAudioPlan[];
  startIndex?: number;
  fitOrderedToAudio?: boolean;
}

const validCount = (count: number) => Number.isInteger(count) && count >= 1 && count <= MAX_PLAN_COUNT;

export function planFixedAudioBatch(input: FixedAudioPlannerInput): FixedAudioPlan[] {
  const audios = filterAudioTracks(input.audios.filter((audio) => typeof audio.file_path === 'string' && audio.file_path.trim() !== ''));
  if (audios.length === 0) throw new FixedAudioPlanError('audio_required');
  const { settings, seed } = input;
  if (input.audioMode !== 'multiple') {
    return planFixedAudioVideos({ ...input, audio: audios[0], count: settings.generate_count, fitOrderedToAudio: false });
  }
  const fit = input.mode === 'ordered';
  const audioKey = (audio: FixedAudioTrack) => audio.id || audio.file_path;
  const plans: FixedAudioPlan[] = [];
  if (input.generationRule !== 'random-match') {
    const perAudio = settings.per_audio_count;
    if (!validCount(perAudio)) throw new FixedAudioPlanError('count_invalid');
    if (audios.length * perAudio > MAX_BATCH_PLANS) throw new FixedAudioPlanError('batch_count_too_large');
    for (const audio of audios) {
      plans.push(
        ...planFixedAudioVideos({
          ...input,
          audio,
          count: perAudio,
          seed: `${seed}:audio:${audioKey(audio)}`,
          existingPlans: plans.slice(),
          startIndex: plans.length + 1,
          fitOrderedToAudio: fit,
        }),
      );
    }
    return plans;
  }
  const count = settings.generate_count;
  if (!validCount(count)) throw new FixedAudioPlanError('count_invalid');
  const random = createFixedAudioRandom(`${seed}:audio-order`);
  const sequence: FixedAudioTrack[] = [];
  while (sequence.length < count) sequence.push(...shuffled(audios, random));
  for (const audio of sequence.slice(0, count)) {
    plans.push(
      ...planFixedAudioVideos({
        ...input,
        audio,
        count: 1,
        seed: `${seed}:random:${plans.length}:${audioKey(audio)}`,
        existingPlans: plans.slice(),
        startIndex: plans.length + 1,
        fitOrderedToAudio: fit,
      }),
    );
  }
  return plans;
}

export function planFixedAudioVideos(input: FixedAudioVideosInput): FixedAudioPlan[] {
  if (!validCount(input.count)) throw new FixedAudioPlanError('count_invalid');
  validateFixedAudioInputs(input);
  const existing = input.existingPlans ?? [];
  const history = historyOf(existing);
  const recent = existing.slice();
  const startIndex = input.startIndex ?? 1;
  const made: FixedAudioPlan[] = [];
  for (let k = 0; k < input.count; k += 1) {
    const index = startIndex + k;
    let taken: FixedAudioPlan | null = null;
    let lastMismatch: FixedAudioPlanError | null = null;
    for (let attempt = 0; attempt < PLAN_ATTEMPTS; attempt += 1) {
      let plan: FixedAudioPlan;
      try {
        plan = buildFixedAudioPlan(input, index, `${input.seed}:${index}:${attempt}`, copyHistory(history));
      } catch (err) {
        if (err instanceof FixedAudioPlanError && err.code === 'ordered_source_duration_mismatch') {
          lastMismatch = err;
          continue;
        }
        throw err;
      }
      taken = plan;
      if (!recent.slice(-SIMILARITY_WINDOW).some((other) => plansAreSimilar(plan, other))) break;
    }
    if (!taken) throw lastMismatch ?? new FixedAudioPlanError('ordered_source_duration_mismatch');
    addPlanToHistory(history, taken);
    recent.push(taken);
    made.push(taken);
  }
  return made;
}

export function validateFixedAudioInputs(input: FixedAudioVideosInput): void {
  const { audio, settings } = input;
  if (!audio || !audio.file_path || !(audio.duration_ms > 0)) throw new FixedAudioPlanError('audio_required');
  if (settings.head_skip_ms < 0 || settings.tail_skip_ms < 0) throw new FixedAudioPlanError('skip_invalid');
  if (input.mode === 'unordered') {
    if (input.unorderedMaterials.length === 0) throw new FixedAudioPlanError('material_required');
    return;
  }
  const shots = input.orderedShots;
  if (shots.length === 0) throw new FixedAudioPlanError('shot_required');
  const loop = settings.ordered_material_loop_enabled === true;
  const audioMs = audio.duration_ms;
  const allTimed = shots.every((s) => s.duration_enabled);
  if (!loop && allTimed) {
    const total = shots.reduce((t, s) => t + s.duration_ms, 0);
    if (input.fitOrderedToAudio) {
      if (total + DURATION_TOLERANCE_MS < audioMs) throw new FixedAudioPlanError('ordered_capacity_insufficient', String(audioMs - total));
    } else if (Math.abs(total - audioMs) > DURATION_TOLERANCE_MS) {
      throw new FixedAudioPlanError('ordered_duration_mismatch');
    }
  }
  let remaining = audioMs;
  for (const shot of shots) {
    if (remaining <= DURATION_TOLERANCE_MS) break;
    const timed = shot.duration_enabled === true;
    if (timed && shot.duration_ms <= 0) throw new FixedAudioPlanError('shot_duration_invalid');
    const span = timed ? Math.min(shot.duration_ms, remaining) : 0;
    if (shot.multi_material_enabled) {
      const capacity = multiShotCapacity(shot, settings);
      const lacking = timed
        ? feasibleClipCounts(shot, settings, span).length === 0 && !(loop && capacity > 0 && capacity < span)
        : distinctUsableMaterials(shot, settings).length < shotClipBounds(shot).minimum;
      if (lacking) throw new FixedAudioPlanError('multi_material_insufficient', shotLabel(shot));
      remaining = Math.max(0, remaining - (timed ? span : capacity));
    } else {
      const least = loop || !timed ? MIN_CLIP_MS : Math.max(MIN_CLIP_MS, span - MIN_CLIP_MS);
      const usable = shot.materials.map((m) => usableDuration(m, settings)).filter((d) => d >= least);
      if (usable.length === 0) throw new FixedAudioPlanError('shot_material_insufficient', shotLabel(shot));
      remaining = Math.max(0, remaining - (timed ? shot.duration_ms : Math.max(...usable)));
    }
  }
  if (!loop && !allTimed) {
    const coverage = sourceCoverageMs(shots, settings);
    if (coverage < audioMs) throw new FixedAudioPlanError('ordered_capacity_insufficient', String(audioMs - coverage));
  }
}

export function buildFixedAudioPlan(
  input: FixedAudioVideosInput,
  index: number,
  seedText: string,
  history: UsageHistory,
): FixedAudioPlan {
  const { audio, settings } = input;
  const random = createFixedAudioRandom(seedText);
  const ordered = input.mode === 'ordered';
  const clips = ordered
    ? planOrderedClips(audio.duration_ms, input.orderedShots, settings, history, random)
    : planUnorderedClips(audio.duration_ms, input.unorderedMaterials, settings, history, random, seedText);
  const total = clips.reduce((t, c) => t + c.duration_ms, 0);
  if (Math.abs(total - audio.duration_ms) > DURATION_TOLERANCE_MS) {
    const untimed = ordered && input.orderedShots.some((s) => !s.duration_enabled);
    throw new FixedAudioPlanError(untimed ? 'ordered_source_duration_mismatch' : 'plan_duration_mismatch');
  }
  return {
    id: freshId(),
    index,
    kind: 'fixed-audio',
    mode: input.mode,
    seed: seedText,
    audio: { ...audio },
    aspect_ratio: settings.aspect_ratio,
    fit_mode: settings.fit_mode,
    clips,
    total_duration_ms: total,
    ordered_transition_type: ordered ? settings.ordered_transition_type : 'none',
    ordered_transition_duration_ms: settings.ordered_transition_duration_ms,
    head_skip_ms: settings.head_skip_ms,
    created_at: nowIso(),
  };
}

/** Segment lengths between the bounds, none longer than the longest usable material. */
export function splitUnorderedDurations(total: number, minimum: number, maximum: number, longest: number, seedText: string): number[] {
  if (total <= 0 || minimum <= 0 || maximum < minimum) throw new FixedAudioPlanError('duration_range_invalid');
  if (total < minimum) {
    if (longest < total) throw new FixedAudioPlanError('material_too_short');
    return [total];
  }
  const cap = Math.min(maximum, longest);
  if (cap < minimum) throw new FixedAudioPlanError('material_too_short');
  const fewest = Math.ceil(total / cap);
  const most = Math.floor(total / minimum);
  if (fewest > most || most <= 0) throw new FixedAudioPlanError('duration_range_impossible');
  const random = createFixedAudioRandom(seedText);
  const guess = Math.round(total / ((minimum + cap) / 2)) + (Math.floor(random() * 3) - 1);
  const count = Math.min(most, Math.max(fewest, guess));
  const out: number[] = [];
  let remaining = total;
  for (let i = 0; i < count - 1; i += 1) {
    const after = count - i - 1;
    const lo = Math.max(minimum, remaining - cap * after);
    const hi = Math.min(cap, remaining - minimum * after);
    const value = lo + random() * Math.max(0, hi - lo);
    const rounded = Math.min(hi, Math.max(lo, Math.floor(value / 100 + 0.5) * 100));
    out.push(rounded);
    remaining -= rounded;
  }
  out.push(remaining);
  return out;
}

export function planUnorderedClips(
  audioMs: number,
  materials: readonly FixedAudioMaterial[],
  settings: FixedAudioSettings,
  history: UsageHistory,
  random: RandomSource,
  seedText: string,
): FixedAudioPlanClip[] {
  const longest = materials.reduce((most, m) => Math.max(most, usableDuration(m, settings)), 0);
  const durations = splitUnorderedDurations(audioMs, settings.unordered_min_ms, settings.unordered_max_ms, longest, `${seedText}:durations`);
  // The render refuses more clips than this; say so here rather than after queueing.
  if (durations.length > MAX_PLAN_CLIPS) throw new FixedAudioPlanError('clip_count_limit');
  const used = new Set<string>();
  let previous = '';
  return durations.map((d, k) => {
    const candidates = materials.filter((m) => usableDuration(m, settings) >= d);
    if (candidates.length === 0) throw new FixedAudioPlanError('material_too_short');
    const material = pickMaterial(candidates, history, used, previous, k, random);
    const start = pickStartOffset(material, d, settings, history, random);
    recordInterval(history, material.file_path, start, start + d);
    used.add(material.file_path);
    previous = material.file_path;
    return clipOf(material, start, d, k);
  });
}

/** Whether two plans show too much the same picture in the same places. */
export function plansAreSimilar(a: Pick<FixedAudioPlan, 'clips'>, b: Pick<FixedAudioPlan, 'clips'>): boolean {
  return planSimilarity(a, b) >= 0.82;
}

// A plan is compared with each new attempt of the next 20; its clips never change once made.
const pathSets = new WeakMap<readonly FixedAudioPlanClip[], Set<string>>();
function sourcePaths(clips: readonly FixedAudioPlanClip[]): Set<string> {
  let paths = pathSets.get(clips);
  if (!paths) {
    paths = new Set(clips.map((c) => c.source_path));
    pathSets.set(clips, paths);
  }
  return paths;
}

export function planSimilarity(a: Pick<FixedAudioPlan, 'clips'>, b: Pick<FixedAudioPlan, 'clips'>): number {
  if (a.clips.length === 0 || b.clips.length === 0) return 0;
  const n = Math.min(a.clips.length, b.clips.length);
  let same = 0;
  let close = 0;
  for (let i = 0; i < n; i += 1) {
    const x = a.clips[i];
    const y = b.clips[i];
    if (x.source_path !== y.source_path) continue;
    same += 1;
    const overlap = Math.max(0, Math.min(x.end_ms, y.end_ms) - Math.max(x.start_ms, y.start_ms));
    if (overlap >= 0.65 * Math.min(x.duration_ms, y.duration_ms)) close += 1;
  }
  const pathsA = sourcePaths(a.clips);
  const pathsB = sourcePaths(b.clips);
  let shared = 0;
  for (const path of pathsA) if (pathsB.has(path)) shared += 1;
  const union = pathsA.size + pathsB.size - shared;
  const first = a.clips[0].source_path === b.clips[0].source_path ? 0.05 : 0;
  return (0.55 * same) / n + (0.25 * shared) / Math.max(1, union) + (0.15 * close) / n + first;
}

export interface BackgroundMusicState {
  settings: Pick<FixedAudioSettings, 'background_music_enabled' | 'background_music_volume'>;
  backgroundMusic: FixedAudioTrack[];
}

/** Deals background tracks from shuffled decks so that consecutive plans never share one (with two or more). */
export function assignBackgroundMusic(
  plans: FixedAudioPlan[],
  state: BackgroundMusicState,
  previousPath: string | null = null,
  random: RandomSource = Math.random,
): FixedAudioPlan[] {
  if (!state.settings.background_music_enabled) return plans;
  const tracks = filterAudioTracks(state.backgroundMusic);
  if (tracks.length === 0) throw new Error('FIXED_AUDIO_PLAN::background_music_required');
  const raw = state.settings.background_music_volume;
  const volume = typeof raw === 'number' && Number.isFinite(raw) ? Math.min(1, Math.max(0, raw)) : 0.2;
  let deck: FixedAudioTrack[] = [];
  let previous = previousPath;
  return plans.map((plan) => {
    if (deck.length === 0) deck = shuffled(tracks, random);
    const last = deck.length - 1;
    if (deck.length > 1 && deck[last].file_path === previous) {
      const other = deck.findIndex((t) => t.file_path !== previous);
      if (other >= 0) [deck[last], deck[other]] = [deck[other], deck[last]];
    }
    const track = deck.pop()!;
    previous = track.file_path;
    return { ...plan, background_music_path: track.file_path, background_music_name: track.file_name, background_music_volume: volume };
  });
}
