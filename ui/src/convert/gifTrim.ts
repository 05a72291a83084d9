// The GIF page's trim rules: every value limited, then rounded to one decimal.
import type { TextKey, Translate } from '../shell/i18n/language';

export const MIN_GAP = 0.1;
export const MAX_CLIP_SECONDS = 60;

export function round1(v: number): number {
  return Math.round(v * 10) / 10;
}

/** A value limited to [lo, hi] and rounded to one decimal; what is not a number becomes lo. */
export function limit(v: number, lo: number, hi: number): number {
  if (!Number.isFinite(v)) return round1(lo);
  return round1(Math.min(Math.max(v, lo), hi));
}

/** The slider's end: the duration in seconds, at least 0.1, one decimal (0 without a video). */
export function maxSeconds(durationMs: number | null): number {
  if (durationMs === null) return 0;
  return round1(Math.max(durationMs / 1000, 0.1));
}

/** Where the end starts when a video is loaded: its duration, at most 10 s. */
export function initialEnd(durationMs: number): number {
  return Math.min(round1(durationMs / 1000), 10);
}

export function selectedLength(start: number, end: number): number {
  return round1(Math.max(end - start, 0));
}

/** Both handles of the range slider. */
export function fromRange(values: [number, number], max: number): { start: number; end: number } {
  const start = limit(values[0], 0, Math.max(max - MIN_GAP, 0));
  const end = limit(values[1], start + MIN_GAP, max);
  return { start, end };
}

export function fromStartBox(v: number, end: number): number {
  return limit(v, 0, Math.max(end - MIN_GAP, 0));
}

export function fromEndBox(v: number, start: number, max: number): number {
  return limit(v, Math.min(start + MIN_GAP, max), max);
}

export interface GifSettings {
  probed: boolean;
  outputDir: string;
  outputName: string;
  start: number;
  end: number;
  fps: number;
  width: number;
}

export function canConvert(s: GifSettings): boolean {
  const length = selectedLength(s.start, s.end);
  return (
    s.probed &&
    s.outputDir.trim() !== '' &&
    s.outputName.trim() !== '' &&
    s.end > s.start &&
    length <= MAX_CLIP_SECONDS &&
    s.fps >= 5 &&
    s.fps <= 30 &&
    s.width >= 120
  );
}

/** m:ss.t */
export function formatTrimTime(seconds: number): string {
  const tenthsTotal = Math.round(Math.max(seconds, 0) * 10);
  const whole = Math.floor(tenthsTotal / 10);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}.${tenthsTotal % 10}`;
}

const progressKeys: Record<string, TextKey> = {
  '开始转换 GIF': 'gif.progressStart',
  '正在转换 GIF': 'gif.progressConverting',
  '正在写入 GIF 文件': 'gif.progressWriting',
  'GIF 转换完成': 'gif.completed',
};

/** A progress message in the page's language; an unknown one as it came. */
export function progressText(message: string, t: Translate): string {
  const key = progressKeys[message];
  return key ? t(key) : message;
}
