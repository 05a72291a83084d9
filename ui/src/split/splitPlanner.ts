// Segment planning of the split tool: synchronous, in the page, reproducible from a seed text.
import { type TextKey, translate } from '../shell/i18n/language';
import type { SplitSegment } from './splitTypes';

export type SplitMethod = 'fixed' | 'random' | 'average' | 'scene' | 'silence' | 'manual';
export type Sensitivity = 'low' | 'standard' | 'high';

export interface SplitSettings {
  method: SplitMethod;
  fixed_seconds: number;
  random_min_seconds: number;
  random_max_seconds: number;
  average_count: number;
  scene_sensitivity: Sensitivity;
  silence_sensitivity: Sensitivity;
  minimum_silence_seconds: number;
  minimum_segment_seconds: number;
  short_segment_policy: string;
  remove_intro: boolean;
  intro_seconds: number;
  remove_outro: boolean;
  outro_seconds: number;
  output_content: string;
  audio_format: string;
  process_mode: string;
  folder_mode: string;
}

export const defaultSplitSettings: SplitSettings = {
  method: 'fixed',
  fixed_seconds: 5,
  random_min_seconds: 2,
  random_max_seconds: 5,
  average_count: 4,
  scene_sensitivity: 'standard',
  silence_sensitivity: 'standard',
  minimum_silence_seconds: 0.5,
  minimum_segment_seconds: 3,
  short_segment_policy: 'merge',
  remove_intro: false,
  intro_seconds: 2,
  remove_outro: false,
  outro_seconds: 1,
  output_content: 'video_audio',
  audio_format: 'mp3',
  process_mode: 'precise',
  folder_mode: 'per_source',
};

export const maxSplitSegments = 10000;

/** FNV-1a over the first UTF-16 unit of each code point, then mulberry32 draws in [0, 1). */
export function createSplitRandom(seed: string): () => number {
  let h = 2166136261;
  for (const ch of seed) {
    h = Math.imul(h ^ ch.charCodeAt(0), 16777619) >>> 0;
  }
  let s = h >>> 0;
  return () => {
    s = (s + 1831565813) >>> 0;
    let z = s;
    z = Math.imul(z ^ (z >>> 15), z | 1) >>> 0;
    z = (z ^ ((z + Math.imul(z ^ (z >>> 7), z | 61)) >>> 0)) >>> 0;
    return ((z ^ (z >>> 14)) >>> 0) / 4294967296;
  };
}

function fail(key: TextKey, values?: Record<string, unknown>): never {
  throw new Error(translate(key, values));
}

export function requirePositive(value: number, label: TextKey): number {
  if (!Number.isFinite(value) || value <= 0) fail('validation.mustBePositive', { label: translate(label) });
  return value;
}

export function requireNonNegative(value: number, label: TextKey): number {
  if (!Number.isFinite(value) || value < 0) fail('validation.cannotBeNegative', { label: translate(label) });
  return value;
}

export function checkSegmentLimit(count: number): void {
  if (!Number.isFinite(count) || count > maxSplitSegments) fail('validation.segmentLimit', { count: maxSplitSegments });
}

export function splitContentRange(durationMs: number, settings: SplitSettings): { start: number; end: number } {
  if (typeof durationMs !== 'number' || !Number.isFinite(durationMs) || durationMs <= 0) {
    fail('validation.invalidVideoDuration');
  }
  requireNonNegative(settings.intro_seconds, 'validation.introDuration');
  requireNonNegative(settings.outro_seconds, 'validation.outroDuration');
  const start = settings.remove_intro ? Math.round(settings.intro_seconds * 1000) : 0;
  const end = settings.remove_outro ? durationMs - Math.round(settings.outro_seconds * 1000) : durationMs;
  if (end <= start) fail('validation.noContentAfterTrim');
  return { start, end };
}

export function segmentsFromCuts(start: number, end: number, cuts: readonly number[]): SplitSegment[] {
  const inside = cuts.filter((c) => c > start && c < end).sort((a, b) => a - b);
  const bounds = [start, ...inside, end];
  const out: SplitSegment[] = [];
  for (let i = 0; i + 1 < bounds.length; i++) out.push({ start_ms: bounds[i], end_ms: bounds[i + 1] });
  return out;
}

const lengthOf = (s: SplitSegment) => s.end_ms - s.start_ms;

export function applyShortSegmentPolicy(segments: readonly SplitSegment[], minimum: number, policy: string): SplitSegment[] {
  if (policy === 'keep' || minimum <= 0) return segments.map((s) => ({ ...s }));
  if (policy === 'delete') return segments.filter((s) => lengthOf(s) >= minimum).map((s) => ({ ...s }));
  const list = segments.map((s) => ({ ...s }));
  while (list.length > 1) {
    const i = list.findIndex((s) => lengthOf(s) < minimum);
    if (i < 0) break;
    if (i === 0) {
      list[1].start_ms = list[0].start_ms;
    } else if (i === list.length - 1) {
      list[i - 1].end_ms = list[i].end_ms;
    } else if (lengthOf(list[i - 1]) <= lengthOf(list[i + 1])) {
      list[i - 1].end_ms = list[i].end_ms;
    } else {
      list[i + 1].start_ms = list[i].start_ms;
    }
    list.splice(i, 1);
  }
  return list;
}

export function planSplitSegments(
  durationMs: number,
  settings: SplitSettings,
  cuts: readonly number[] = [],
  seed = 'split-v1',
): SplitSegment[] {
  const { start, end } = splitContentRange(durationMs, settings);
  let points: number[];
  const given = cuts.length > 0 || settings.method === 'scene' || settings.method === 'silence' || settings.method === 'manual';
  if (given) {
    points = [...cuts];
  } else if (settings.method === 'fixed') {
    const step = Math.max(100, requirePositive(settings.fixed_seconds, 'validation.segmentDuration') * 1000);
    checkSegmentLimit(Math.ceil((end - start) / step));
    points = [];
    for (let t = start + step; t < end; t += step) points.push(Math.round(t));
  } else if (settings.method === 'random') {
    const draw = createSplitRandom(seed);
    const minimum = Math.max(100, requirePositive(settings.random_min_seconds, 'validation.randomMinimum') * 1000);
    const maximum = Math.max(minimum, requirePositive(settings.random_max_seconds, 'validation.randomMaximum') * 1000);
    checkSegmentLimit(Math.ceil((end - start) / minimum));
    points = [];
    let c = start;
    while (c + minimum < end) {
      c = c + minimum + draw() * (maximum - minimum);
      if (c < end) points.push(Math.round(c));
    }
  } else if (settings.method === 'average') {
    const k = Math.max(1, Math.round(requirePositive(settings.average_count, 'validation.averageCount')));
    checkSegmentLimit(k);
    points = [];
    for (let j = 1; j < k; j++) points.push(Math.round(start + ((end - start) * j) / k));
  } else {
    points = [];
  }
  checkSegmentLimit(points.length + 1);
  const minimum =
    settings.method === 'scene'
      ? requireNonNegative(settings.minimum_segment_seconds, 'validation.minimumSegment') * 1000
      : 0;
  return applyShortSegmentPolicy(segmentsFromCuts(start, end, points), minimum, settings.short_segment_policy);
}

/** The cut points a segment list implies: the end of every segment but the last. */
export function cutsOfSegments(segments: readonly SplitSegment[]): number[] {
  return segments.slice(0, -1).map((s) => s.end_ms);
}
