// The Transcription page's calls. The link wrappers fail with the coded
// "desktop_required" outside the desktop application; the others with a plain text.
import { translate } from '../shell/i18n/language';
import { invokeCommand, isDesktopShell, openFileDialog, withProgressEvents } from '../shell/ipc';
import { asPaths, requireDesktop, videoMaterialFilter } from '../tools/toolCommands';
import {
  type LinkCopyResult,
  type LinkLanguage,
  type LinkSubtitleSegment,
  type TextExportResult,
  linkError,
} from './linkLogic';

export interface CopyExtractProbe {
  input_path: string;
  file_name: string;
  duration_ms: number;
  has_audio: boolean;
  suggested_file_name: string;
}

export interface CopyExtractResult {
  text: string;
  segments: LinkSubtitleSegment[];
  duration_ms: number;
  suggested_file_name: string;
}

export interface CopyExtractProgress {
  job_id: string;
  stage: string;
  progress: number | null;
  message: string;
}

export async function extractLinkCopy(request: {
  job_id: string;
  url: string;
  language: LinkLanguage;
  force_whisper: boolean;
}): Promise<LinkCopyResult> {
  if (!isDesktopShell()) throw linkError('desktop_required', '链接提取需要在桌面软件中运行');
  return invokeCommand<LinkCopyResult>('extract_link_copy', { request });
}

export async function cancelLinkCopy(jobId: string): Promise<boolean> {
  if (!isDesktopShell()) return false;
  return invokeCommand<boolean>('cancel_link_copy', { jobId });
}

export async function exportLinkExtractSrt(request: {
  output_dir: string;
  output_file_name: string;
  segments: LinkSubtitleSegment[];
}): Promise<TextExportResult> {
  if (!isDesktopShell()) throw linkError('desktop_required', 'SRT 导出需要在桌面软件中运行');
  return invokeCommand<TextExportResult>('export_link_extract_srt', { request });
}

export async function exportCopyExtractText(request: {
  output_dir: string;
  output_file_name: string;
  text: string;
}): Promise<TextExportResult> {
  requireDesktop(translate('copy.needsDesktop'));
  return invokeCommand<TextExportResult>('export_copy_extract_text', { request });
}

/** The chosen folder, or null when the user cancels. */
export async function chooseTranscriptionFolder(): Promise<string | null> {
  requireDesktop(translate('copy.outputNeedsDesktop'));
  return asPaths(await openFileDialog({ directory: true, multiple: false }))[0] ?? null;
}

export async function chooseCopyExtractVideo(): Promise<string | null> {
  requireDesktop(translate('copy.needsDesktop'));
  return asPaths(await openFileDialog({ directory: false, multiple: false, filters: [videoMaterialFilter()] }))[0] ?? null;
}

export async function probeCopyExtractVideo(inputPath: string): Promise<CopyExtractProbe> {
  requireDesktop(translate('copy.needsDesktop'));
  return invokeCommand<CopyExtractProbe>('probe_copy_extract_video', { inputPath });
}

/** Recognises one video's speech; only this job's progress reaches onProgress. */
export async function extractVideoCopy(
  request: { job_id: string; input_path: string },
  onProgress?: (p: CopyExtractProgress) => void,
): Promise<CopyExtractResult> {
  requireDesktop(translate('copy.needsDesktop'));
  const run = () => invokeCommand<CopyExtractResult>('extract_video_copy', { request });
  return withProgressEvents('copy-extract-progress', 'job_id', onProgress, run, request.job_id);
}

/** Its payload is {job_id, stage}; the Video Link tab hears it for as long as it exists. */
export const LINK_PROGRESS_EVENT = 'link-extract-progress';

export { writeClipboardText as copyToClipboard } from '../shell/appSettings';
