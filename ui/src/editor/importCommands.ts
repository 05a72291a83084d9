// Wrappers of the two import commands the page starts, with their file dialogs.
import type { Asset, MusicAsset } from '../records/types';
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

export const VIDEO_FILTER: DialogFilter = {
  name: '视频素材',
  extensions: ['mp4', 'mov', 'm4v', 'avi', 'mkv', 'webm', 'flv', 'wmv'],
};
export const MUSIC_FILTER: DialogFilter = {
  name: '音频文件',
  extensions: ['mp3', 'wav', 'aac', 'm4a', 'flac', 'ogg', 'wma'],
};

export const VIDEO_PICK_NEEDS_DESKTOP = '真实素材导入只能在桌面模式中使用';
export const VIDEO_PATHS_NEED_DESKTOP = '浏览器开发模式无法读取本地绝对路径，请在桌面模式中导入素材';
export const MUSIC_IMPORT_NEEDS_DESKTOP = '真实音乐导入只能在桌面模式中使用';
export const VIDEO_IMPORT_FAILED = '素材导入失败：';
export const MUSIC_IMPORT_FAILED = '音乐导入失败：';

export function asPathList(chosen: string | string[] | null | undefined): string[] {
  if (Array.isArray(chosen)) return chosen;
  return chosen ? [chosen] : [];
}

/** An import in which every file failed is an error; a partly failed one is not. */
function failureText(failure: ImportResult<unknown>['failed'][number]): string {
  return `${failure.reason}${failure.path ? `（${failure.path}）` : ''}`;
}

export function rejectIfAllFailed<T>(result: ImportResult<T>, prefix = VIDEO_IMPORT_FAILED): ImportResult<T> {
  if (result.failed.length === 0 || result.imported.length > 0 || result.duplicates.length > 0) return result;
  throw new Error(`${prefix}${failureText(result.failed[0])}`);
}

/** A partly failed import is no error, yet the user is told how many files stayed out and why the first did. */
export function partialFailure<T>(result: ImportResult<T> | null | undefined): { count: number; reason: string } | null {
  if (!result || result.failed.length === 0) return null;
  return { count: result.failed.length, reason: failureText(result.failed[0]) };
}

export const rejectIfAllMusicFailed = (result: MusicImportResult) => rejectIfAllFailed(result, MUSIC_IMPORT_FAILED);

export async function importVideoPaths(
  projectId: string,
  paths: string[],
  shotGroupId: string | null | undefined,
  onProgress?: ProgressCallback,
): Promise<AssetImportResult> {
  if (!isDesktopShell()) throw new Error(VIDEO_PATHS_NEED_DESKTOP);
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
  if (!isDesktopShell()) throw new Error(VIDEO_PICK_NEEDS_DESKTOP);
  const chosen = await openFileDialog({ multiple: true, directory: false, filters: [VIDEO_FILTER] });
  return importVideoPaths(projectId, asPathList(chosen), shotGroupId, onProgress);
}

export async function importMusicPaths(paths: string[], onProgress?: ProgressCallback): Promise<MusicImportResult> {
  if (paths.length === 0) return emptyImportResult<MusicAsset>();
  if (!isDesktopShell()) throw new Error(MUSIC_IMPORT_NEEDS_DESKTOP);
  const result = await trackImportProgress(onProgress, (progressId) =>
    invokeCommand<MusicImportResult>('import_music_files', { paths, progressId }),
  );
  return rejectIfAllMusicFailed(result);
}

export async function pickAndImportMusic(onProgress?: ProgressCallback): Promise<MusicImportResult> {
  if (!isDesktopShell()) throw new Error(MUSIC_IMPORT_NEEDS_DESKTOP);
  const chosen = await openFileDialog({ multiple: true, directory: false, filters: [MUSIC_FILTER] });
  return importMusicPaths(asPathList(chosen), onProgress);
}
