// What the Fixed-Audio Editor shows of the store: the derived figures, notices, tags, clip labels
// and the texts of planner errors.
import { errorMessage } from '../shell/ipc';
import { summarizeShotCapacity, type ShotCapacitySummary } from './durationAllocation';
import { DURATION_TOLERANCE_MS, FixedAudioPlanError, MIN_CLIP_MS, shotClipBounds, sourceCoverageMs, usableDuration } from './fixedAudioChoices';
import { referenceAudio } from './fixedAudioEditorActions';
import type { FixedAudioMaterial, FixedAudioPlan, FixedAudioShot, FixedAudioSnapshot, FixedAudioTrack } from './fixedAudioTypes';
import type { TextKey, Translate } from '../shell/i18n/language';

/** mm:ss.mmm, minutes at least two digits. */
export function formatClipTime(ms: number): string {
  const total = Math.max(0, Math.round(ms));
  const minutes = Math.floor(total / 60000);
  const rest = ((total - minutes * 60000) / 1000).toFixed(3).padStart(6, '0');
  return `${String(minutes).padStart(2, '0')}:${rest}`;
}

const ERROR_KEYS: Readonly<Record<string, TextKey>> = {
  audio_required: 'fixedAudio.error.audioRequired',
  duration_invalid: 'fixedAudio.error.durationInvalid',
  duration_range_invalid: 'fixedAudio.error.rangeInvalid',
  duration_range_impossible: 'fixedAudio.error.rangeImpossible',
  count_invalid: 'fixedAudio.error.countInvalid',
  skip_invalid: 'fixedAudio.error.skipInvalid',
  shot_required: 'fixedAudio.error.shotRequired',
  ordered_duration_mismatch: 'fixedAudio.error.orderedDurationMismatch',
  shot_duration_invalid: 'fixedAudio.error.shotDurationInvalid',
  shot_material_insufficient: 'fixedAudio.error.shotMaterialInsufficient',
  multi_material_insufficient: 'fixedAudio.error.multiMaterialInsufficient',
  ordered_capacity_insufficient: 'fixedAudio.error.orderedCapacityInsufficient',
  ordered_source_duration_mismatch: 'fixedAudio.error.orderedSourceDurationMismatch',
  material_required: 'fixedAudio.error.materialRequired',
  material_too_short: 'fixedAudio.error.materialTooShort',
  plan_duration_mismatch: 'fixedAudio.error.planDurationMismatch',
  material_deleted: 'fixedAudio.error.materialDeleted',
  plan_outdated: 'fixedAudio.error.planOutdated',
  batch_count_too_large: 'fixedAudio.error.batchCountTooLarge',
  audio_count_limit: 'fixedAudio.error.audioCountLimit',
  background_music_required: 'fixedAudio.error.backgroundMusicRequired',
  audio_invalid: 'fixedAudio.error.audioInvalid',
  ffmpeg_missing: 'fixedAudio.error.ffmpegMissing',
  clip_count_limit: 'fixedAudio.error.clipCountLimit',
};

const UNRELIABLE = 'FIXED_AUDIO_ERROR::audio_duration_unreliable::';

/** A planner, store or probe failure as the user reads it. */
export function fixedAudioErrorText(error: unknown, t: Translate): string {
  const message = errorMessage(error);
  let code: string;
  if (error instanceof FixedAudioPlanError) code = error.code;
  else {
    const coded = /(?:FIXED_AUDIO_PLAN|FIXED_AUDIO_ERROR)::([^:]*)/.exec(message);
    code = coded ? coded[1] : message;
  }
  if (code === 'audio_duration_unreliable') {
    const at = message.indexOf(UNRELIABLE);
    const name = at >= 0 ? message.slice(at + UNRELIABLE.length).split('|')[0] : '';
    return t('fixedAudio.error.audioDurationUnreliable', { name });
  }
  return t(ERROR_KEYS[code] ?? 'fixedAudio.error.planFailed');
}

export interface EditorFigures {
  audiosInUse: FixedAudioTrack[];
  reference: FixedAudioTrack | null;
  referenceMs: number;
  shotTotal: number;
  difference: number;
  allTimed: boolean;
  capacity: ShotCapacitySummary;
  coverage: number;
  maximumCoverage: number;
  loop: boolean;
  shortfall: number;
  everyShotStocked: boolean;
  materialsInUse: FixedAudioMaterial[];
}

export function editorFigures(state: FixedAudioSnapshot): EditorFigures {
  const audiosInUse = state.audioMode === 'multiple' ? state.audios : state.audios.slice(0, 1);
  const reference = referenceAudio(audiosInUse, state.audioMode);
  const referenceMs = reference?.duration_ms ?? 0;
  const shots = state.orderedShots;
  const shotTotal = shots.reduce((total, shot) => total + shot.duration_ms, 0);
  const allTimed = shots.length > 0 && shots.every((shot) => shot.duration_enabled);
  const capacity = summarizeShotCapacity(shots, state.settings);
  const coverage = sourceCoverageMs(shots, state.settings);
  const maximumCoverage = allTimed ? capacity.maximum_total_ms : coverage;
  const loop = state.settings.ordered_material_loop_enabled === true;
  return {
    audiosInUse,
    reference,
    referenceMs,
    shotTotal,
    difference: referenceMs - shotTotal,
    allTimed,
    capacity,
    coverage,
    maximumCoverage,
    loop,
    shortfall: loop ? 0 : Math.max(0, referenceMs - maximumCoverage),
    everyShotStocked: shots.length > 0 && capacity.shots.every((entry) => entry.valid_material_count > 0),
    materialsInUse: state.mode === 'ordered' ? shots.flatMap((shot) => shot.materials) : state.unorderedMaterials,
  };
}

/** The shot figures' difference is drawn red beyond the 50 ms the render tolerates. */
export const differenceIsOff = (figures: EditorFigures) => Math.abs(figures.difference) > DURATION_TOLERANCE_MS;

export interface Notice {
  type: 'info' | 'warning' | 'error';
  key: TextKey;
  values?: Record<string, string | number>;
}

/** The notices under the ordered shots, in the order they are shown. */
export function orderedNotices(figures: EditorFigures, audioMode: FixedAudioSnapshot['audioMode']): Notice[] {
  const notices: Notice[] = [];
  const { loop, reference, allTimed, everyShotStocked } = figures;
  if (loop) notices.push({ type: 'info', key: 'fixedAudio.materialLoopEnabledHint' });
  if (!allTimed) notices.push({ type: 'info', key: 'fixedAudio.originalTimelineRule' });
  if (reference && figures.materialsInUse.length > 0 && !everyShotStocked) {
    notices.push({ type: 'error', key: 'fixedAudio.error.shotMaterialInsufficient' });
  } else if (reference && everyShotStocked && figures.shortfall > 0) {
    notices.push({ type: 'error', key: 'fixedAudio.capacityDeficitHint', values: { duration: formatClipTime(figures.shortfall) } });
  } else if (!loop && reference && everyShotStocked && figures.referenceMs > figures.capacity.safe_total_ms) {
    notices.push({ type: 'warning', key: 'fixedAudio.partialMaterialHint' });
  }
  if (!loop && allTimed && reference) {
    if (audioMode !== 'multiple' && differenceIsOff(figures)) {
      notices.push({ type: 'warning', key: 'fixedAudio.durationMismatchHint' });
    } else if (audioMode === 'multiple' && figures.difference > DURATION_TOLERANCE_MS) {
      notices.push({ type: 'error', key: 'fixedAudio.multiDurationDeficitHint', values: { duration: formatClipTime(figures.difference) } });
    }
  }
  return notices;
}

export interface UsableTag {
  usable: number;
  total: number;
  color: 'red' | 'orange' | 'green';
}

/** How many of a timed shot's materials can fill it; none for an untimed or empty shot. */
export function usableMaterialTag(shot: FixedAudioShot, validCount: number, settings: FixedAudioSnapshot['settings']): UsableTag | null {
  if (!shot.duration_enabled || shot.materials.length === 0) return null;
  const total = shot.materials.length;
  const least = settings.ordered_material_loop_enabled ? MIN_CLIP_MS : Math.max(MIN_CLIP_MS, shot.duration_ms - MIN_CLIP_MS);
  const usable = shot.multi_material_enabled ? validCount : shot.materials.filter((m) => usableDuration(m, settings) >= least).length;
  const needed = shot.multi_material_enabled ? shotClipBounds(shot).minimum : 1;
  const color = usable < needed ? 'red' : !shot.multi_material_enabled && usable < total ? 'orange' : 'green';
  return { usable, total, color };
}

export interface ClipRow {
  /** The clip's shot as numbered now (its own position when the shot is gone), and its number within that shot. */
  shot: number;
  clip: number;
}

export function clipRows(plan: Pick<FixedAudioPlan, 'clips'>, shots: readonly Pick<FixedAudioShot, 'id'>[]): ClipRow[] {
  const seen = new Map<string, number>();
  return plan.clips.map((clip, i) => {
    const at = clip.shot_id === null ? -1 : shots.findIndex((shot) => shot.id === clip.shot_id);
    const key = clip.shot_id ?? `#${i}`;
    const clipNumber = (seen.get(key) ?? 0) + 1;
    seen.set(key, clipNumber);
    return { shot: at >= 0 ? at + 1 : i + 1, clip: clipNumber };
  });
}

/** Current shots that have no clip in the plan. */
export const skippedShotCount = (plan: Pick<FixedAudioPlan, 'clips'>, shots: readonly Pick<FixedAudioShot, 'id'>[]) =>
  shots.filter((shot) => !plan.clips.some((clip) => clip.shot_id === shot.id)).length;

/** A seconds field's value as milliseconds; an emptied field counts as `emptySeconds`. */
export const secondsToMs = (value: number | null | undefined, emptySeconds: number) =>
  Math.round((typeof value === 'number' && Number.isFinite(value) ? value : emptySeconds) * 1000);

export function startBatchEnabled(figures: EditorFigures, plans: readonly unknown[]): boolean {
  return figures.audiosInUse.length > 0 && figures.materialsInUse.length > 0 && plans.length > 0;
}
