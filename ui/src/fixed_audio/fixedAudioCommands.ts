// The fixed-audio commands and dialogs as the pages call them.
import {
  type DialogFilter,
  type ImportProgress,
  errorMessage,
  invokeCommand,
  isDesktopShell,
  openFileDialog,
  trackImportProgress,
  withProgressEvents,
} from '../shell/ipc';
import type {
  FixedAudioProbeResult,
  FixedAudioProgress,
  FixedAudioRenderRequest,
  FixedAudioTrack,
} from './fixedAudioTypes';
import type { OutputFileResult } from '../tools/toolCommands';

export const FIXED_AUDIO_DESKTOP_REQUIRED =
  'FIXED_AUDIO_ERROR::desktop_required::Fixed audio needs the desktop application.';

export const FIXED_AUDIO_FILTER: DialogFilter = Object.freeze({
  name: 'Audio',
  extensions: ['mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg', 'wma'],
}) as DialogFilter;

/** A random UUID, or time and a random fraction where the platform has none. */
export function freshId(): string {
  const source = globalThis.crypto;
  if (source && typeof source.randomUUID === 'function') return source.randomUUID();
  return `${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

export function requireFixedAudioDesktop(): void {
  if (!isDesktopShell()) throw new Error(FIXED_AUDIO_DESKTOP_REQUIRED);
}

function pathList(chosen: string | string[] | null | undefined): string[] {
  if (Array.isArray(chosen)) return chosen;
  return chosen ? [chosen] : [];
}

export async function pickFixedAudioFile(): Promise<string | null> {
  requireFixedAudioDesktop();
  const chosen = await openFileDialog({ multiple: false, directory: false, filters: [FIXED_AUDIO_FILTER] });
  return pathList(chosen)[0] ?? null;
}

export async function pickFixedAudioFiles(): Promise<string[]> {
  requireFixedAudioDesktop();
  return pathList(await openFileDialog({ multiple: true, directory: false, filters: [FIXED_AUDIO_FILTER] }));
}

export async function pickFixedAudioFolder(): Promise<string | null> {
  requireFixedAudioDesktop();
  return pathList(await openFileDialog({ multiple: false, directory: true }))[0] ?? null;
}

const withId = (probe: FixedAudioProbeResult): FixedAudioTrack => ({ ...probe, id: freshId() });

export async function probeFixedAudio(inputPath: string): Promise<FixedAudioTrack> {
  requireFixedAudioDesktop();
  return withId(await invokeCommand<FixedAudioProbeResult>('probe_fixed_audio', { inputPath }));
}

export async function probeFixedAudioInputs(
  paths: string[],
  onProgress?: (progress: ImportProgress) => void,
): Promise<FixedAudioTrack[]> {
  requireFixedAudioDesktop();
  if (paths.length === 0) return [];
  const probed = await trackImportProgress(onProgress, (progressId) =>
    invokeCommand<FixedAudioProbeResult[]>('probe_fixed_audio_inputs', { inputPaths: paths, progressId }),
  );
  return probed.map(withId);
}

/** Renders one plan; only this job's progress events reach onProgress. */
export async function renderFixedAudioPlan(
  request: FixedAudioRenderRequest,
  onProgress?: (progress: FixedAudioProgress) => void,
): Promise<OutputFileResult> {
  requireFixedAudioDesktop();
  const run = () => invokeCommand<OutputFileResult>('render_fixed_audio_plan', { request });
  return withProgressEvents('fixed-audio-progress', 'job_id', onProgress, run, request.job_id);
}

export async function cancelFixedAudioJob(jobId: string): Promise<boolean> {
  if (!isDesktopShell()) return false;
  return invokeCommand<boolean>('cancel_fixed_audio_job', { jobId });
}

/** The code of the first "FIXED_AUDIO_ERROR::code::" in the error's text, else "render_failed". */
export function fixedAudioErrorCode(error: unknown): string {
  const coded = /FIXED_AUDIO_ERROR::([^:]+)::/.exec(errorMessage(error));
  return coded ? coded[1] : 'render_failed';
}
