// Wrappers of the preview commands: a low-resolution render of one plan, and its bytes.
import type { CombinationPlanItem, ProjectSnapshot } from '../records/types';
import { invokeCommand, isDesktopShell } from '../shell/ipc';

/** The reply of a single render; on a preview cache hit `signature` is the preview's own. */
export interface RenderResult {
  output_path: string;
  signature: string;
  cached: boolean;
  ffmpeg_log: string;
}

export const PREVIEW_NEEDS_DESKTOP = '低清预览需要在桌面模式下调用真实 FFmpeg';
export const PREVIEW_READ_NEEDS_DESKTOP = '读取预览文件需要在桌面模式下进行';

export interface PreviewGateway {
  renderPreview(snapshot: ProjectSnapshot, plan: CombinationPlanItem): Promise<RenderResult>;
  readPreviewVideoFile(path: string): Promise<number[]>;
}

export async function renderPreview(snapshot: ProjectSnapshot, plan: CombinationPlanItem): Promise<RenderResult> {
  if (!isDesktopShell()) throw new Error(PREVIEW_NEEDS_DESKTOP);
  return invokeCommand<RenderResult>('render_preview', { request: { snapshot, plan } });
}

export async function readPreviewVideoFile(path: string): Promise<number[]> {
  if (!isDesktopShell()) throw new Error(PREVIEW_READ_NEEDS_DESKTOP);
  return invokeCommand<number[]>('read_preview_video_file', { outputPath: path });
}

export const previewCommands: PreviewGateway = { renderPreview, readPreviewVideoFile };
