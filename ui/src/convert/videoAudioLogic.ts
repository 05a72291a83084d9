// The Video to Audio page's rules: imports, rows from events and results, and stopping.
import type { ProbedVideo } from '../tools/toolCommands';
import type { TextKey } from '../shell/i18n/language';

export const MAX_ROWS = 200;

export type AudioStatus = 'pending' | 'processing' | 'completed' | 'failed' | 'canceled';

export interface AudioRow extends ProbedVideo {
  status: AudioStatus;
  progress: number;
  output_path: string | null;
  error_code: string | null;
}

/** What an import does before anything is probed. */
export type ImportPlan = { kind: 'nothing' } | { kind: 'tooMany' } | { kind: 'allDuplicates' } | { kind: 'probe'; paths: string[] };

/** Paths already listed are dropped (exact texts: two spellings are two files here). */
export function planImport(rows: readonly AudioRow[], paths: readonly string[]): ImportPlan {
  if (paths.length === 0) return { kind: 'nothing' };
  const listed = new Set(rows.map((r) => r.file_path));
  const fresh = paths.filter((p) => !listed.has(p));
  if (rows.length + fresh.length > MAX_ROWS) return { kind: 'tooMany' };
  if (fresh.length === 0) return { kind: 'allDuplicates' };
  return { kind: 'probe', paths: fresh };
}

export function appendProbed(rows: readonly AudioRow[], videos: readonly ProbedVideo[]): AudioRow[] {
  const listed = new Set(rows.map((r) => r.file_path));
  const out = [...rows];
  for (const v of videos) {
    if (listed.has(v.file_path)) continue;
    listed.add(v.file_path);
    out.push({ ...v, status: 'pending', progress: 0, output_path: null, error_code: null });
  }
  return out;
}

export interface AudioProgress {
  job_id: string;
  input_path: string;
  file_progress: number;
  overall_progress: number;
  status: AudioStatus;
  output_path: string | null;
  error_code: string | null;
}

export function applyAudioProgress(rows: readonly AudioRow[], e: AudioProgress): AudioRow[] {
  return rows.map((r) =>
    r.file_path === e.input_path
      ? { ...r, status: e.status, progress: Math.round(e.file_progress), output_path: e.output_path ?? r.output_path, error_code: e.error_code }
      : r,
  );
}

export interface AudioFileResult {
  input_path: string;
  output_path: string | null;
  status: AudioStatus;
  error_code: string | null;
  output_size: number | null;
}

export interface AudioBatchResult {
  total: number;
  completed: number;
  failed: number;
  canceled: number;
  files: AudioFileResult[];
}

export function applyAudioResult(rows: readonly AudioRow[], result: AudioBatchResult): AudioRow[] {
  return rows.map((r) => {
    const f = result.files.find((x) => x.input_path === r.file_path);
    if (!f) return r;
    return { ...r, status: f.status, progress: f.status === 'completed' ? 100 : 0, output_path: f.output_path, error_code: f.error_code };
  });
}

/** Canceled videos count as not done. */
export function finalPercent(result: AudioBatchResult): number {
  return Math.round(((result.completed + result.failed) / Math.max(1, result.total)) * 100);
}

export function finishToast(result: AudioBatchResult): { kind: 'warning' | 'info' | 'success'; key: TextKey } {
  if (result.failed > 0) return { kind: 'warning', key: 'videoAudio.finishedWithFailures' };
  if (result.canceled > 0) return { kind: 'info', key: 'videoAudio.stopped' };
  return { kind: 'success', key: 'videoAudio.finished' };
}

export const AUDIO_STATUS_KEYS: Readonly<Record<AudioStatus, TextKey>> = {
  pending: 'videoAudio.status.pending',
  processing: 'videoAudio.status.processing',
  completed: 'videoAudio.status.completed',
  failed: 'videoAudio.status.failed',
  canceled: 'videoAudio.status.canceled',
};

export function errorCodeKey(code: string | null): TextKey | null {
  if (code === null) return null;
  if (code === 'missing_audio') return 'videoAudio.errorMissingAudio';
  if (code === 'invalid_file') return 'videoAudio.errorInvalidFile';
  if (code === 'output_invalid') return 'videoAudio.errorOutputInvalid';
  return 'videoAudio.errorConversion';
}

/**
 * Asks the running job to stop. Resolves what the page shows: nothing (no job, or a stop
 * pending), the retry warning when the job was not registered yet, or the stop error.
 * `stopping` stays set only while the stop is on its way.
 */
export async function requestStop(
  jobId: string | null,
  stopping: boolean,
  cancel: (jobId: string) => Promise<boolean>,
  setStopping: (v: boolean) => void,
): Promise<'ignored' | 'sent' | 'retry' | 'error'> {
  if (jobId === null || stopping) return 'ignored';
  setStopping(true);
  try {
    if (await cancel(jobId)) return 'sent';
    setStopping(false);
    return 'retry';
  } catch (err) {
    console.error('Video-to-audio cancellation failed:', err);
    setStopping(false);
    return 'error';
  }
}

/** "m:ss" with whole minutes (75 minutes are 75:00). */
export function formatMinutes(ms: number): string {
  const total = Math.max(0, Math.round(ms / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

export function formatAudioSize(bytes: number): string {
  return bytes >= 1048576 ? `${(bytes / 1048576).toFixed(1)} MB` : `${Math.round(bytes / 1024)} KB`;
}
