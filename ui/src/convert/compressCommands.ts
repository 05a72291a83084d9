// The Compress & Convert page's calls.
import { translate } from '../shell/i18n/language';
import { invokeCommand, openFileDialog } from '../shell/ipc';
import { type ProbeList, asPaths, chooseFolder, probeVideos, requireDesktop, videoMaterialFilter } from '../tools/toolCommands';
import type { CompressBatchResult, CompressionSettings, ConversionSettings, Mode } from './compressLogic';

const needsDesktop = () => translate('compress.needsDesktop');

export interface CompressBatchRequest {
  job_id: string;
  mode: Mode;
  input_paths: string[];
  output_dir: string;
  output_suffix: string;
  overwrite: boolean;
  concurrency: number;
  compression: CompressionSettings;
  conversion: ConversionSettings;
}

export async function selectCompressVideos(): Promise<string[]> {
  requireDesktop(needsDesktop());
  return asPaths(await openFileDialog({ multiple: true, directory: false, filters: [videoMaterialFilter()] }));
}

export const selectCompressFolder = () => chooseFolder(needsDesktop());

export const probeCompressVideos = (paths: string[]): Promise<ProbeList> => probeVideos(paths, needsDesktop());

export function runCompressBatch(request: CompressBatchRequest): Promise<CompressBatchResult> {
  requireDesktop(needsDesktop());
  return invokeCommand<CompressBatchResult>('process_compress_convert_batch', { request });
}

/** Its payload is a CompressProgressEvent. */
export const COMPRESS_PROGRESS_EVENT = 'compress-convert-progress';
