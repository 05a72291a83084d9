// What the tool pages share on their way to the native side: the guarded calls, the one-file reply,
// the video file filter and the folder opener.
import { translate } from '../shell/i18n/language';
import { type DialogFilter, invokeCommand, isDesktopShell, openFileDialog } from '../shell/ipc';

export const VIDEO_EXTENSIONS = ['mp4', 'mov', 'm4v', 'avi', 'mkv', 'webm', 'flv', 'wmv'];
export const videoMaterialFilter = (): DialogFilter => ({ name: '视频素材', extensions: VIDEO_EXTENSIONS });

/** Throws `needsDesktop` outside the desktop application. */
export function requireDesktop(needsDesktop: string): void {
  if (!isDesktopShell()) throw new Error(needsDesktop);
}

export function asPaths(chosen: string | string[] | null | undefined): string[] {
  if (Array.isArray(chosen)) return chosen;
  return chosen ? [chosen] : [];
}

export async function chooseFolder(needsDesktop: string): Promise<string | null> {
  requireDesktop(needsDesktop);
  const chosen = await openFileDialog({ directory: true, multiple: false });
  return asPaths(chosen)[0] ?? null;
}

export async function openOutputFolder(outputPath: string): Promise<void> {
  if (!isDesktopShell()) throw new Error('打开本地目录需要在桌面软件中运行');
  await invokeCommand('open_output_folder', { outputPath });
}

/** The reply of a tool that writes one file: GIF, watermark, fixed-audio render. */
export interface OutputFileResult {
  output_path: string;
  duration_ms: number;
  file_size: number;
}

export interface ProbedVideo {
  file_path: string;
  file_name: string;
  duration_ms: number;
  width: number;
  height: number;
  fps: number;
  file_size: number;
  video_codec: string;
  audio_codec: string;
  has_audio: boolean;
  suggested_output_dir: string;
}

export interface ProbeList {
  videos: ProbedVideo[];
  failed: { path: string; reason: string }[];
}

/** Also used by the Video to Audio page. */
export function probeVideos(inputPaths: string[], needsDesktop = translate('compress.needsDesktop')): Promise<ProbeList> {
  requireDesktop(needsDesktop);
  return invokeCommand<ProbeList>('probe_compress_convert_videos', { inputPaths });
}

/** "m:ss", or "h:mm:ss" from one hour, of the milliseconds rounded to whole seconds. */
export function formatClock(ms: number): string {
  const total = Math.max(0, Math.round(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

/** B, KB and MB with one decimal, GB with two (the GB step only when asked). */
export function formatSize(bytes: number, withGb = true): string {
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  if (!withGb || bytes < 1024 ** 3) return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}
