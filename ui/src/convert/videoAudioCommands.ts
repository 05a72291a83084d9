// The Video to Audio page's calls; outside the desktop app each one throws.
import { type UnlistenFn, invokeCommand, listenEvent, openFileDialog } from '../shell/ipc';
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

export function runAudioBatch(request: { job_id: string; input_paths: string[]; output_dir: string }): Promise<AudioBatchResult> {
  requireDesktop(NEEDS_DESKTOP);
  return invokeCommand<AudioBatchResult>('process_video_to_audio_batch', { request });
}

export function cancelAudioJob(jobId: string): Promise<boolean> {
  requireDesktop(NEEDS_DESKTOP);
  return invokeCommand<boolean>('cancel_video_to_audio_job', { jobId });
}

export const probeAudioVideos = (paths: string[]): Promise<ProbeList> => probeVideos(paths, NEEDS_DESKTOP);

export function listenAudioProgress(handler: (p: AudioProgress) => void): Promise<UnlistenFn> {
  return listenEvent<AudioProgress>('video-to-audio-progress', (m) => handler(m.payload));
}
