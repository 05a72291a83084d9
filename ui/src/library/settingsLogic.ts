// Values of the global settings panel and what each choice writes.
import type { GlobalSettings } from '../records/types';
import type { MusicImportResult } from './importResults';
import type { TextKey } from '../shell/i18n/language';

export function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

export function musicVolumePercent(volume: number): number {
  return Math.round(clamp(Number.isFinite(volume) ? volume : 0, 0, 1) * 100);
}

export function musicVolumeFromPercent(percent: number | null | undefined): number {
  const value = typeof percent === 'number' && Number.isFinite(percent) ? percent : 0;
  return clamp(value, 0, 100) / 100;
}

export interface AspectEntry {
  value: string;
  labelKey: TextKey;
  /** What choosing it writes besides `aspect_ratio`; none keeps width and height. */
  size: { width: number; height: number } | null;
}

export const ASPECT_ENTRIES: readonly AspectEntry[] = [
  { value: 'original', labelKey: 'mix.aspectOriginal', size: null },
  { value: '9:16', labelKey: 'mix.aspectPortrait', size: { width: 1080, height: 1920 } },
  { value: '16:9', labelKey: 'mix.aspectLandscape', size: { width: 1920, height: 1080 } },
  { value: '4:3', labelKey: 'mix.aspectFourThree', size: { width: 1440, height: 1080 } },
  { value: '1:1', labelKey: 'mix.aspectSquare', size: { width: 1080, height: 1080 } },
];

export function aspectChange(value: string): Partial<GlobalSettings> {
  const entry = ASPECT_ENTRIES.find((item) => item.value === value);
  return entry?.size ? { aspect_ratio: value, ...entry.size } : { aspect_ratio: value };
}

export interface ResolutionEntry {
  value: string;
  label: string;
  width: number;
  height: number;
}

function resolution(width: number, height: number): ResolutionEntry {
  return { value: resolutionValue(width, height), label: `${width}×${height}`, width, height };
}

export function resolutionValue(width: number, height: number): string {
  return `${width}x${height}`;
}

const FOUR_THREE = [resolution(1440, 1080), resolution(1280, 960)];
const OTHER = [resolution(1080, 1920), resolution(720, 1280), resolution(1920, 1080), resolution(1280, 720)];

/** A stored size outside the list (1:1's 1080×1080) is shown as it is. */
export function resolutionEntries(aspect: string): readonly ResolutionEntry[] {
  return aspect === '4:3' ? FOUR_THREE : OTHER;
}

export function resolutionChange(aspect: string, value: string): Partial<GlobalSettings> | null {
  const entry = resolutionEntries(aspect).find((item) => item.value === value);
  return entry ? { width: entry.width, height: entry.height } : null;
}

/** The largest count JSON still writes as an integer; beyond it the number goes out as 1e+21 and the save is refused. */
export const MAX_GENERATE_COUNT = Number.MAX_SAFE_INTEGER;

/** The count is stored as an integer: a fraction, or a number too large to write in digits, would make the project unsavable. */
export function generateCountFrom(value: number | null | undefined): number {
  return typeof value === 'number' && Number.isFinite(value) ? clamp(Math.round(value), 1, MAX_GENERATE_COUNT) : 1;
}

/** Whole minutes, a colon and two-digit seconds: 61,500 ms is 1:02. */
export function trackLength(ms: number): string {
  const seconds = Math.max(0, Math.round(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

/** The counts for the success notice, or null when the import brought nothing. */
export function musicImportCounts(result: MusicImportResult | null | undefined) {
  if (!result || (result.imported.length === 0 && result.duplicates.length === 0)) return null;
  return { imported: result.imported.length, duplicates: result.duplicates.length };
}

export const WATERMARK_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'bmp'];
