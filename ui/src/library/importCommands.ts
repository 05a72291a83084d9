// Wrappers of the two import commands the page starts, with their file dialogs.
import type { Asset, MusicAsset } from '../records/types';
import { type TextKey, translate } from '../shell/i18n/language';
import {
  type DialogFilter,
  type ImportProgress,
  invokeCommand,
  isDesktopShell,
  openFileDialog,
  trackImportProgress,
} from '../shell/ipc';
import { type AssetImportResult, type ImportResult, type MusicImportResult, emptyImportResult } from './importResults';

export type ProgressCallback = (progress: ImportProgress) => void;

export const videoFilter = (): DialogFilter => ({
  name: translate('import.videoFileType'),
  extensions: ['mp4', 'mov', 'm4v', 'avi', 'mkv', 'webm', 'flv', 'wmv'],
});
export const musicFilter = (): DialogFilter => ({
  name: translate('import.audioFileType'),
  extensions: ['mp3', 'wav', 'aac', 'm4a', 'flac', 'ogg', 'wma'],
});

const refuse = (key: TextKey) => new Error(translate(key));

export function asPathList(chosen: string | string[] | null | undefined): string[] {
  if (Array.isArray(chosen)) return chosen;
  return chosen ? [chosen] : [];
}

/** An import in which every file failed is an error; a partly failed one is not. */
function failureText(failure: ImportResult<unknown>['failed'][number]): string {
  return failure.path ? translate('import.failureAtPath', { ...failure }) : failure.reason;
}

export function rejectIfAllFailed<T>(result: ImportResult<T>, key: TextKey = 'import.videoImportFailed'): ImportResult<T> {
  if (result.failed.length === 0 || result.imported.length > 0 || result.duplicates.length > 0) return result;
  throw new Error(translate(key, { reason: failureText(result.failed[0]) }));
}

/** A partly failed import is no error, yet the user is told how many files stayed out and why the first did. */
export function partialFailure<T>(result: ImportResult<T> | null | undefined): { count: number; reason: string } | null {
  if (!result || result.failed.length === 0) return null;
  return { count: result.failed.length, reason: failureText(result.failed[0]) };
}

export const rejectIfAllMusicFailed = (result: MusicImportResult) => rejectIfAllFailed(result, 'import.musicImportFailed');

export async function importVideoPaths(
  projectId: string,
  paths: string[],
  shotGroupId: string | null | undefined,
  onProgress?: ProgressCallback,
): Promise<AssetImportResult> {
  if (!isDesktopShell()) throw refuse('import.videoPathsNeedDesktop');
  if (paths.length === 0) return emptyImportResult<Asset>();
  // The first event only comes once the native side has started; show the run at once.
  onProgress?.({ completed: 0, total: paths.length, currentFile: paths[0] });
  const result = await trackImportProgress(onProgress, (progressId) =>
    invokeCommand<AssetImportResult>('import_asset_files', { projectId, paths, shotGroupId, progressId }),
  );
  return rejectIfAllFailed(result);
}

export async function pickAndImportVideos(
  projectId: string,
  shotGroupId: string | null | undefined,
  onProgress?: ProgressCallback,
): Promise<AssetImportResult> {
  if (!isDesktopShell()) throw refuse('import.videoPickNeedsDesktop');
  const chosen = await openFileDialog({ multiple: true, directory: false, filters: [videoFilter()] });
  return importVideoPaths(projectId, asPathList(chosen), shotGroupId, onProgress);
}

export async function importMusicPaths(paths: string[], onProgress?: ProgressCallback): Promise<MusicImportResult> {
  if (paths.length === 0) return emptyImportResult<MusicAsset>();
  if (!isDesktopShell()) throw refuse('import.musicImportNeedsDesktop');
  const result = await trackImportProgress(onProgress, (progressId) =>
    invokeCommand<MusicImportResult>('import_music_files', { paths, progressId }),
  );
  return rejectIfAllMusicFailed(result);
}

export async function pickAndImportMusic(onProgress?: ProgressCallback): Promise<MusicImportResult> {
  if (!isDesktopShell()) throw refuse('import.musicImportNeedsDesktop');
  const chosen = await openFileDialog({ multiple: true, directory: false, filters: [musicFilter()] });
  return importMusicPaths(asPathList(chosen), onProgress);
}
