// The split and recompose commands and their dialogs, as the pages call them.
import { asPathList, videoFilter } from '../library/importCommands';
import {
  type ImportProgress,
  invokeCommand,
  isDesktopShell,
  openFileDialog,
  trackImportProgress,
  withProgressEvents,
} from '../shell/ipc';
import {
  type RecomposeBatchRequest,
  type SplitAnalysisRequest,
  type SplitBatchRequest,
  type SplitBatchResult,
  type SplitExtractProgress,
  type SplitVideoInfo,
  SPLIT_PROGRESS_EVENT,
} from './splitTypes';

export const SPLIT_DESKTOP_ONLY = '素材拆分功能需要在桌面软件中运行';

export function requireSplitDesktop(): void {
  if (!isDesktopShell()) throw new Error(SPLIT_DESKTOP_ONLY);
}

export const audioFilter = () => ({ name: 'Audio', extensions: ['mp3', 'wav', 'aac', 'm4a', 'flac', 'ogg', 'wma'] });

export async function pickSplitVideoFiles(): Promise<string[]> {
  requireSplitDesktop();
  return asPathList(await openFileDialog({ multiple: true, directory: false, filters: [videoFilter()] }));
}

async function pickOneFolder(): Promise<string | null> {
  requireSplitDesktop();
  const chosen = await openFileDialog({ multiple: false, directory: true });
  return asPathList(chosen)[0] ?? null;
}

export const pickSplitFolder = (): Promise<string | null> => pickOneFolder();
export const pickSplitOutputFolder = (): Promise<string | null> => pickOneFolder();

export async function pickRecomposeMusicFiles(): Promise<string[]> {
  requireSplitDesktop();
  return asPathList(await openFileDialog({ multiple: true, directory: false, filters: [audioFilter()] }));
}

export async function probeSplitInputs(
  paths: string[],
  onProgress?: (progress: ImportProgress) => void,
): Promise<SplitVideoInfo[]> {
  requireSplitDesktop();
  if (paths.length === 0) return [];
  return trackImportProgress(onProgress, (progressId) =>
    invokeCommand<SplitVideoInfo[]>('probe_split_extract_inputs', { paths, progressId }),
  );
}

export async function prepareSplitPreview(inputPath: string): Promise<string> {
  requireSplitDesktop();
  return invokeCommand<string>('prepare_split_extract_preview', { inputPath });
}

export async function analyzeSplitPoints(request: SplitAnalysisRequest): Promise<number[]> {
  requireSplitDesktop();
  return invokeCommand<number[]>('analyze_split_points', { request });
}

type SplitProgressHandler = (progress: SplitExtractProgress) => void;

/** Cuts the planned segments; only this job's progress reaches onProgress. */
export async function processSplitBatch(request: SplitBatchRequest, onProgress?: SplitProgressHandler): Promise<SplitBatchResult> {
  requireSplitDesktop();
  const run = () => invokeCommand<SplitBatchResult>('process_split_batch', { request });
  return withProgressEvents(SPLIT_PROGRESS_EVENT, 'job_id', onProgress, run, request.job_id);
}

/** Renders the recomposed videos; only this job's progress reaches onProgress. */
export async function processRecomposeBatch(request: RecomposeBatchRequest, onProgress?: SplitProgressHandler): Promise<SplitBatchResult> {
  requireSplitDesktop();
  const run = () => invokeCommand<SplitBatchResult>('process_recompose_batch', { request });
  return withProgressEvents(SPLIT_PROGRESS_EVENT, 'job_id', onProgress, run, request.job_id);
}
