// The split page's logic that needs no screen: plans per video, cut lists, statuses and time texts.
import { type Sensitivity, type SplitMethod, type SplitSettings, cutsOfSegments, planSplitSegments } from './splitPlanner';
import type { SplitFilePlan, SplitSegment, SplitVideoInfo } from './splitTypes';
import type { TextKey } from '../shell/i18n/language';

export interface SplitVideoItem extends SplitVideoInfo {
  status?: string;
}

export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

export function planForVideo(
  video: SplitVideoInfo | undefined | null,
  settings: SplitSettings,
  cuts: readonly number[],
): { segments: SplitSegment[]; error: string } {
  if (!video) return { segments: [], error: '' };
  try {
    return { segments: planSplitSegments(video.duration_ms, settings, cuts, `split:${video.file_path}`), error: '' };
  } catch (err) {
    return { segments: [], error: errorText(err) };
  }
}

/** The batch's work list from the ticked videos; one failure empties it and names why. */
export function batchPlan(
  videos: readonly SplitVideoInfo[],
  settings: SplitSettings,
  cutsByPath: Readonly<Record<string, number[]>>,
): { plans: SplitFilePlan[]; total: number; error: string } {
  const plans: SplitFilePlan[] = [];
  let total = 0;
  for (const v of videos) {
    try {
      const segments = planSplitSegments(v.duration_ms, settings, cutsByPath[v.file_path] ?? [], `split:${v.file_path}`);
      plans.push({ input_path: v.file_path, file_name: v.file_name, segments });
      total += segments.length;
    } catch (err) {
      return { plans: [], total: 0, error: errorText(err) };
    }
  }
  return { plans, total, error: '' };
}

const statusKeys: Record<string, TextKey> = {
  等待: 'split.statusWaiting',
  分析中: 'split.statusAnalyzing',
  已分析: 'split.statusAnalyzed',
  失败: 'split.statusFailed',
  处理中: 'split.statusProcessing',
  完成: 'split.statusCompleted',
};

export function splitStatusKey(status: string | undefined): TextKey {
  return (status && statusKeys[status]) || 'split.statusWaiting';
}

export const SENSITIVITY_LABEL_KEYS: Readonly<Record<Sensitivity, TextKey>> = {
  low: 'split.sensitivityLow',
  standard: 'split.sensitivityStandard',
  high: 'split.sensitivityHigh',
};

export const METHOD_LABEL_KEYS: Readonly<Record<SplitMethod, TextKey>> = {
  fixed: 'split.methodFixed',
  random: 'split.methodRandom',
  average: 'split.methodAverage',
  scene: 'split.methodScene',
  silence: 'split.methodSilence',
  manual: 'split.methodManual',
};

/** The status a batch event gives a video. */
export function statusFromEvent(eventStatus: string): string {
  if (eventStatus === '失败') return '失败';
  if (eventStatus === '完成') return '完成';
  return '处理中';
}

/** One video per path: the last one given wins, at the place of the first. */
export function dedupeVideosByPath<T extends SplitVideoInfo>(videos: readonly T[]): T[] {
  const order: string[] = [];
  const latest = new Map<string, T>();
  for (const v of videos) {
    if (!latest.has(v.file_path)) order.push(v.file_path);
    latest.set(v.file_path, v);
  }
  return order.map((p) => latest.get(p)!);
}

export function withoutKey<V>(map: Readonly<Record<string, V>>, key: string): Record<string, V> {
  const { [key]: _dropped, ...rest } = map;
  return rest;
}

export function analysisSettingsKey(s: SplitSettings): string {
  return JSON.stringify({
    method: s.method,
    sceneSensitivity: s.scene_sensitivity,
    silenceSensitivity: s.silence_sensitivity,
    minimumSilenceSeconds: s.minimum_silence_seconds,
    minimumSegmentSeconds: s.minimum_segment_seconds,
    removeIntro: s.remove_intro,
    introSeconds: s.intro_seconds,
    removeOutro: s.remove_outro,
    outroSeconds: s.outro_seconds,
  });
}

export function formatDurationShort(ms: number): string {
  const total = Math.round(Math.max(0, ms) / 1000);
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

export function formatTimecode(ms: number): string {
  const v = Math.max(0, ms);
  const minutes = Math.floor(v / 60000);
  const seconds = ((v - minutes * 60000) / 1000).toFixed(3).padStart(6, '0');
  return `${String(minutes).padStart(2, '0')}:${seconds}`;
}

/** Cuts as stored: whole, once each, inside (0, duration), ascending. */
export function normaliseCuts(cuts: readonly number[], durationMs: number): number[] {
  const whole = [...new Set(cuts.map((c) => Math.round(c)))];
  return whole.filter((c) => c > 0 && c < durationMs).sort((a, b) => a - b);
}

/** What a first manual cut starts from: the cuts the automatic method gives now. */
export function manualBaseCuts(video: SplitVideoInfo, settings: SplitSettings, stored: readonly number[] | undefined): number[] {
  if (stored && stored.length > 0) return [];
  if (settings.method !== 'fixed' && settings.method !== 'random' && settings.method !== 'average') return [];
  return cutsOfSegments(planSplitSegments(video.duration_ms, settings, [], `manual-base:${video.file_path}`));
}

export type AddCutOutcome =
  | { kind: 'range'; seconds: string }
  | { kind: 'exists' }
  | { kind: 'stored'; cuts: number[] };

/** One cut added to a video's stored cuts (the planner may throw). */
export function addCut(
  video: SplitVideoInfo,
  settings: SplitSettings,
  stored: readonly number[] | undefined,
  ms: number,
): AddCutOutcome {
  const n = Math.round(ms);
  if (!(n > 0 && n < video.duration_ms)) return { kind: 'range', seconds: (video.duration_ms / 1000).toFixed(3) };
  const current = stored ?? [];
  if (current.includes(n)) return { kind: 'exists' };
  const base = manualBaseCuts(video, settings, stored);
  return { kind: 'stored', cuts: normaliseCuts([...base, ...current, n], video.duration_ms) };
}
