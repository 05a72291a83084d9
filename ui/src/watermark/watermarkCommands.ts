// The watermark page's road to the native side: dialogs, the six commands' wrappers
// it uses, the progress event and the folder opener.
import { type TextKey, translate } from '../shell/i18n/language';
import { type DialogFilter, invokeCommand, isDesktopShell, openFileDialog, withProgressEvents } from '../shell/ipc';
import type { OutputFileResult } from '../tools/toolCommands';
import type { WatermarkProbeResult, WatermarkProgress } from './layers';

export const PROGRESS_EVENT = 'watermark-progress';
export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'bmp'];

const videoFilter = (): DialogFilter => ({
  name: translate('watermark.videoFileType'),
  extensions: ['mp4', 'mov', 'm4v', 'avi', 'mkv', 'webm', 'flv', 'wmv'],
});
const imageFilter = (): DialogFilter => ({ name: translate('watermark.imageFileType'), extensions: IMAGE_EXTENSIONS });

function requireDesktop(): void {
  if (!isDesktopShell()) throw new Error(translate('watermark.needsDesktop'));
}

function firstPath(chosen: string | string[] | null): string | null {
  if (Array.isArray(chosen)) return chosen[0] ?? null;
  return chosen || null;
}

export async function chooseVideo(): Promise<string | null> {
  requireDesktop();
  return firstPath(await openFileDialog({ multiple: false, directory: false, filters: [videoFilter()] }));
}

export async function chooseImage(): Promise<string | null> {
  requireDesktop();
  return firstPath(await openFileDialog({ multiple: false, directory: false, filters: [imageFilter()] }));
}

export async function chooseFolder(): Promise<string | null> {
  requireDesktop();
  return firstPath(await openFileDialog({ multiple: false, directory: true }));
}

export function probeWatermarkVideo(inputPath: string): Promise<WatermarkProbeResult> {
  requireDesktop();
  return invokeCommand<WatermarkProbeResult>('probe_watermark_video', { inputPath });
}

const MIME: Record<string, string> = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', webp: 'image/webp', bmp: 'image/bmp' };

/** The bytes the native side sends as an array of numbers, as a picture for an <img>. */
export function bytesToBlob(bytes: number[], path: string): Blob {
  const ext = path.slice(path.lastIndexOf('.') + 1).toLowerCase();
  return new Blob([Uint8Array.from(bytes)], { type: MIME[ext] ?? 'image/png' });
}

export async function readPreviewImage(previewPath: string): Promise<Blob> {
  requireDesktop();
  const bytes = await invokeCommand<number[]>('read_watermark_preview_file', { previewPath });
  return bytesToBlob(bytes, previewPath);
}

export async function readWatermarkImage(imagePath: string): Promise<Blob> {
  requireDesktop();
  const bytes = await invokeCommand<number[]>('read_watermark_image_file', { imagePath });
  return bytesToBlob(bytes, imagePath);
}

/** Runs a render that reports on "watermark-progress" under the job id it is given. */
export function runWithProgress(
  onProgress: (p: WatermarkProgress) => void,
  run: (jobId: string) => Promise<OutputFileResult>,
): Promise<OutputFileResult> {
  requireDesktop();
  return withProgressEvents<WatermarkProgress, OutputFileResult>(PROGRESS_EVENT, 'job_id', onProgress, (id) =>
    run(id as string),
  );
}

export function renderAddWatermarks(requests: unknown[]): Promise<OutputFileResult> {
  return invokeCommand<OutputFileResult>('render_add_watermarks', { requests });
}

export function renderRemoveWatermark(request: unknown): Promise<OutputFileResult> {
  return invokeCommand<OutputFileResult>('render_remove_watermark', { request });
}

export async function openOutputFolder(outputPath: string): Promise<void> {
  requireDesktop();
  await invokeCommand('open_output_folder', { outputPath });
}

/** The native side's progress texts, in the page's language; any other text as it came. */
export function progressText(message: string): string {
  const key: Record<string, TextKey> = {
    'Watermark render started': 'watermark.progressRenderStarted',
    'Rendering watermark': 'watermark.progressRendering',
    'Watermark render completed': 'watermark.progressRenderCompleted',
    'Watermark removal started': 'watermark.progressRemovalStarted',
    'Removing watermark': 'watermark.progressRemoving',
    'Watermark removal completed': 'watermark.progressRemovalCompleted',
  };
  return key[message] ? translate(key[message]) : message;
}
