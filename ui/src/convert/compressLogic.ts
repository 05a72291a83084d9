// The Compress & Convert page's state rules, kept apart from the view.
import type { ProbedVideo } from '../tools/toolCommands';
import type { TextKey, Translate } from '../shell/i18n/language';

export type Mode = 'compress' | 'convert';
export type RowStatus = 'pending' | 'processing' | 'completed' | 'failed';

export interface CompressRow extends ProbedVideo {
  status: RowStatus;
  progress: number;
  output_path: string | null;
  error_message: string | null;
}

export interface CompressionSettings {
  method: 'target_size' | 'bitrate' | 'quality';
  target_size_mb: number;
  video_bitrate_kbps: number;
  crf: number;
  resolution_mode: string;
  custom_width: number;
  custom_height: number;
  frame_rate_mode: string;
  custom_fps: number;
}

export interface ConversionSettings {
  output_format: string;
  video_encoder: string;
  audio_encoder: string;
  quality: string;
  resolution_mode: string;
  custom_width: number;
  custom_height: number;
  frame_rate_mode: string;
  custom_fps: number;
}

export const defaultCompression = (): CompressionSettings => ({
  method: 'quality',
  target_size_mb: 10,
  video_bitrate_kbps: 1200,
  crf: 23,
  resolution_mode: 'original',
  custom_width: 1280,
  custom_height: 720,
  frame_rate_mode: 'original',
  custom_fps: 30,
});

export const defaultConversion = (): ConversionSettings => ({
  output_format: 'mp4',
  video_encoder: 'h264',
  audio_encoder: 'aac',
  quality: 'standard',
  resolution_mode: 'original',
  custom_width: 1280,
  custom_height: 720,
  frame_rate_mode: 'original',
  custom_fps: 30,
});

export const defaultSuffix = (mode: Mode) => (mode === 'compress' ? '_compressed' : '_converted');

/** The suffix after switching to `mode`: the other tab's default (or nothing) becomes this one's. */
export function suffixForTab(mode: Mode, suffix: string): string {
  if (mode === 'compress' && (suffix === '' || suffix === '_converted')) return '_compressed';
  if (mode === 'convert' && (suffix === '' || suffix === '_compressed')) return '_converted';
  return suffix;
}

/** Exact texts, empty ones dropped, first kept. */
export function uniquePaths(paths: readonly string[]): string[] {
  return [...new Set(paths.filter((p) => p !== ''))];
}

export function pendingRow(video: ProbedVideo): CompressRow {
  return { ...video, status: 'pending', progress: 0, output_path: null, error_message: null };
}

/** Appends the videos not yet listed. */
export function mergeProbed(rows: readonly CompressRow[], videos: readonly ProbedVideo[]): CompressRow[] {
  const known = new Set(rows.map((r) => r.file_path));
  const out = [...rows];
  for (const v of videos) {
    if (known.has(v.file_path)) continue;
    known.add(v.file_path);
    out.push(pendingRow(v));
  }
  return out;
}

export function resetRows(rows: readonly CompressRow[]): CompressRow[] {
  return rows.map((r) => ({ ...r, status: 'pending', progress: 0, output_path: null, error_message: null }));
}

export interface CompressProgressEvent {
  job_id: string;
  input_path: string;
  output_path: string | null;
  file_index: number;
  total_files: number;
  file_progress: number;
  overall_progress: number;
  status: string;
  message: string;
  error_message: string | null;
}

const messageKeys: Record<string, TextKey> = {
  开始处理: 'compress.progressStart',
  正在处理: 'compress.progressProcessing',
  正在写入文件: 'compress.progressWriting',
  文件预检查失败: 'compress.progressPreflightFailed',
  处理完成: 'compress.completed',
  处理失败: 'compress.failed',
};

export function progressMessage(message: string, t: Translate): string {
  const key = messageKeys[message];
  return key ? t(key) : message;
}

function rowStatus(status: string): RowStatus {
  if (status === 'completed' || status === 'failed') return status;
  if (status === 'processing' || status === 'rendering') return 'processing';
  return 'pending';
}

export function applyProgressEvent(rows: readonly CompressRow[], e: CompressProgressEvent): CompressRow[] {
  return rows.map((r) => {
    if (r.file_path !== e.input_path) return r;
    const status = rowStatus(e.status);
    return {
      ...r,
      status,
      progress: Math.round(e.file_progress),
      output_path: e.output_path ?? r.output_path,
      error_message: status === 'failed' ? (e.error_message ?? e.message) : null,
    };
  });
}

export interface CompressFileResult {
  input_path: string;
  output_path: string | null;
  status: string;
  error_message: string | null;
  original_size: number;
  output_size: number | null;
  duration_ms: number;
}

export interface CompressBatchResult {
  total: number;
  completed: number;
  failed: number;
  results: CompressFileResult[];
}

export function applyBatchResult(rows: readonly CompressRow[], result: CompressBatchResult): CompressRow[] {
  return rows.map((r) => {
    const f = result.results.find((x) => x.input_path === r.file_path);
    if (!f) return r;
    const done = f.status === 'completed';
    return {
      ...r,
      status: done ? 'completed' : 'failed',
      progress: done ? 100 : r.progress === 0 ? 100 : r.progress,
      output_path: f.output_path,
      error_message: f.error_message,
    };
  });
}

/** Bytes of the "bitrate" estimate, or null when it is not shown. */
export function estimatedTotalBytes(rows: readonly CompressRow[], c: CompressionSettings): number | null {
  const totalMs = rows.reduce((sum, r) => sum + r.duration_ms, 0);
  if (c.method !== 'bitrate' || totalMs <= 0) return null;
  return Math.max(0, ((totalMs / 1000) * (c.video_bitrate_kbps + 128) * 1000) / 8);
}

/** The first eight failures as lines and how many more there were. */
export function failureLines(failed: readonly { path: string; reason: string }[]): { lines: string[]; more: number } {
  return { lines: failed.slice(0, 8).map((f) => `${f.path}：${f.reason}`), more: Math.max(0, failed.length - 8) };
}

/** The path of a dropped file, where the shell gives one. */
export function droppedPaths(files: ArrayLike<File>): string[] {
  const out: string[] = [];
  for (let i = 0; i < files.length; i++) {
    const path = (files[i] as File & { path?: unknown }).path;
    if (typeof path === 'string' && path !== '') out.push(path);
  }
  return out;
}
