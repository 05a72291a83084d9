// The GIF page's calls: the video and folder dialogs, the probe with its preview, and the conversion.
import { translate } from '../shell/i18n/language';
import { invokeCommand, openFileDialog, withProgressEvents } from '../shell/ipc';
import { type OutputFileResult, asPaths, chooseFolder, requireDesktop, videoMaterialFilter } from '../tools/toolCommands';

const needsDesktop = () => translate('gif.needsDesktop');

export interface GifProbeResult {
  file_path: string;
  file_name: string;
  duration_ms: number;
  width: number;
  height: number;
  fps: number | null;
  preview_path: string;
  suggested_output_dir: string;
  suggested_file_name: string;
}

export interface GifConvertRequest {
  job_id: string;
  input_path: string;
  output_dir: string;
  output_file_name: string;
  start_time_ms: number;
  end_time_ms: number;
  fps: number;
  output_width: number;
}

export interface GifProgress {
  job_id: string;
  progress: number | null;
  out_time_ms: number;
  message: string;
}

export async function chooseGifVideo(): Promise<string | null> {
  requireDesktop(needsDesktop());
  const chosen = await openFileDialog({ multiple: false, directory: false, filters: [videoMaterialFilter()] });
  return asPaths(chosen)[0] ?? null;
}

export const chooseGifFolder = () => chooseFolder(needsDesktop());

export function probeGifVideo(inputPath: string): Promise<GifProbeResult> {
  requireDesktop(needsDesktop());
  return invokeCommand<GifProbeResult>('probe_gif_video', { inputPath });
}

export async function readGifPreview(previewPath: string): Promise<Blob> {
  requireDesktop(needsDesktop());
  const bytes = await invokeCommand<number[]>('read_gif_preview_video_file', { previewPath });
  return new Blob([new Uint8Array(bytes)], { type: 'video/mp4' });
}

/** Converts one clip; only this job's progress reaches onProgress. */
export async function convertVideoToGif(request: GifConvertRequest, onProgress?: (p: GifProgress) => void): Promise<OutputFileResult> {
  requireDesktop(needsDesktop());
  const run = () => invokeCommand<OutputFileResult>('convert_video_to_gif', { request });
  return withProgressEvents('gif-convert-progress', 'job_id', onProgress, run, request.job_id);
}
