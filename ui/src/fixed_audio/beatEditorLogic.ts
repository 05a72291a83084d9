// What the Beat Editor derives and decides apart from its widgets: error texts, the cut plan and marker edits.
import { errorMessage } from '../shell/ipc';
import { beatErrorCode } from './beatCommands';
import { BeatMixPlanError, planBeatCuts } from './beatPlanner';
import type { BeatAnalysis, BeatCutPlan, BeatPace } from './beatTypes';
import type { TextKey, Translate } from '../shell/i18n/language';

export const beatErrorKeys: Readonly<Record<string, TextKey>> = {
  audio_invalid: 'beatMix.errorAudio',
  no_beats: 'beatMix.errorNoBeats',
  audio_too_short: 'beatMix.errorShort',
  analysis_required: 'beatMix.errorAnalyze',
  count_invalid: 'beatMix.errorCount',
  shot_material_required: 'beatMix.errorShot',
  too_many_shots: 'beatMix.errorShots',
  material_too_short: 'beatMix.errorMaterial',
  cuts_too_close: 'beatMix.errorCuts',
  audio_missing: 'beatMix.errorAudioMissing',
  duration_limit: 'beatMix.errorDurationLimit',
  ffmpeg_missing: 'beatMix.errorFfmpeg',
  decode_failed: 'beatMix.errorDecode',
  analysis_failed: 'beatMix.errorGeneric',
};

/** The text for any failure: a planner error by its code and detail, a command error by its BEAT_ERROR code. */
export function beatErrorText(error: unknown, t: Translate): string {
  if (error instanceof BeatMixPlanError) {
    return t(beatErrorKeys[error.code] ?? 'beatMix.errorGeneric', { detail: error.detail });
  }
  const code = beatErrorCode(error);
  return t((code && beatErrorKeys[code]) || 'beatMix.errorGeneric');
}

export interface DerivedCuts {
  plan: BeatCutPlan | null;
  /** The key of the cut plan's failure, shown as a warning in the cuts card. */
  warningKey: TextKey | null;
}

export function deriveCutPlan(analysis: BeatAnalysis | null, pace: BeatPace, manual: number[] | null): DerivedCuts {
  if (!analysis) return { plan: null, warningKey: null };
  try {
    return { plan: planBeatCuts(analysis, pace, manual), warningKey: null };
  } catch (err) {
    const code = err instanceof BeatMixPlanError ? err.code : '';
    return { plan: null, warningKey: beatErrorKeys[code] ?? 'beatMix.errorGeneric' };
  }
}

/** The markers shown and edited: the manual list, else the plan's inner cuts. */
export function shownMarkers(manual: number[] | null, plan: BeatCutPlan | null): number[] {
  if (manual !== null) return manual;
  return plan ? plan.cutsMs.slice(1, -1) : [];
}

/** The markers with one entry set to the typed seconds (not re-sorted); null when the value is ignored. */
export function editMarker(markers: readonly number[], index: number, seconds: number | string | null): number[] | null {
  if (seconds === null || seconds === '') return null;
  const value = typeof seconds === 'number' ? seconds : Number(seconds);
  if (!Number.isFinite(value)) return null;
  return markers.map((ms, i) => (i === index ? Math.round(value * 1000) : ms));
}

export const deleteMarker = (markers: readonly number[], index: number): number[] => markers.filter((_, i) => i !== index);

/** Adds the typed seconds, or the playhead when nothing is typed; null when the time lies outside the track. */
export function addMarker(
  markers: readonly number[],
  typed: string,
  playheadMs: number,
  analysis: BeatAnalysis | null,
): number[] | null {
  if (!analysis) return null;
  const seconds = typed.trim() === '' ? playheadMs / 1000 : Number(typed);
  if (!Number.isFinite(seconds) || seconds <= 0 || seconds >= analysis.duration_ms / 1000) return null;
  return [...markers, Math.round(seconds * 1000)].sort((a, b) => a - b);
}

export const confidencePercent = (confidence: number) => Math.round(confidence * 100);
export const isLowConfidence = (confidence: number) => confidence < 0.35;
export const secondsText = (ms: number) => (ms / 1000).toFixed(2);

/** The first clips a plan card lists and how many more it only counts. */
export function listedClips<T>(clips: readonly T[], shown = 25): { listed: T[]; more: number } {
  return { listed: clips.slice(0, shown), more: Math.max(0, clips.length - shown) };
}

export function logBeatError(prefix: string, err: unknown): void {
  console.error(prefix, errorMessage(err));
}
