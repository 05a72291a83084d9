// The Video to Audio page's calls; outside the desktop app each one throws.
import { invokeCommand, openFileDialog, withProgressEvents } from '../shell/ipc';
import { type ProbeList, asPaths, probeVideos, requireDesktop } from '../tools/toolCommands';
import type { AudioBatchResult, AudioProgress } from './videoAudioLogic';

const NEEDS_DESKTOP = 'Video to Audio requires the desktop app';

export async function pickAudioVideos(): Promise<string[]> {
  requireDesktop(NEEDS_DESKTOP);
  return asPaths(await openFileDialog({ multiple: true, directory: false, filters: [{ name: 'MP4', extensions: ['mp4'] }] }));
}

export async function pickAndListFolder(): Promise<string[] | null> {
  requireDesktop(NEEDS_DESKTOP);
  const folder = asPaths(await openFileDialog({ directory: true, multiple: false }))[0];
  if (!folder) return null;
  return invokeCommand<string[]>('list_video_to_audio_folder', { folderPath: folder });
}

export async function pickAudioOutputFolder(): Promise<string | null> {
  requireDesktop(NEEDS_DESKTOP);
  return asPaths(await openFileDialog({ directory: true, multiple: false }))[0] ?? null;
}

/** Converts the videos one after another; only this job's progress reaches onProgress. */
export async function runAudioBatch(
  request: { job_id: string; input_paths: string[]; output_dir: string },
  onProgress?: (p: AudioProgress) => void,
): Promise<AudioBatchResult> {
  requireDesktop(NEEDS_DESKTOP);
  const run = () => invokeCommand<AudioBatchResult>('process_video_to_audio_batch', { request });
  return withProgressEvents('video-to-audio-progress', 'job_id', onProgress, run, request.job_id);
}

export function cancelAudioJob(jobId: string): Promise<boolean> {
  requireDesktop(NEEDS_DESKTOP);
  return invokeCommand<boolean>('cancel_video_to_audio_job', { jobId });
}

export const probeAudioVideos = (paths: string[]): Promise<ProbeList> => probeVideos(paths, NEEDS_DESKTOP);

