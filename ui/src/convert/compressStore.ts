// The Compress & Convert page's state for one visit and its actions: the list, the output, both
// tabs' settings and the running batch. The page starts afresh each time it opens.
import { type StoreApi, createStore } from 'zustand';
import { translate as t } from '../shell/i18n/language';
import { errorMessage } from '../shell/ipc';
import { probeCompressVideos, runCompressBatch, selectCompressFolder, selectCompressVideos } from './compressCommands';
import {
  type CompressBatchResult,
  type CompressProgressEvent,
  type CompressRow,
  type CompressionSettings,
  type ConversionSettings,
  type Mode,
  applyBatchResult,
  applyProgressEvent,
  defaultCompression,
  defaultConversion,
  defaultSuffix,
  droppedPaths,
  failureLines,
  mergeProbed,
  progressMessage,
  resetRows,
  suffixForTab,
  uniquePaths,
} from './compressLogic';

/** What the actions need of the page around them: its messages and dialogs. */
export interface CompressShell {
  notify: { success: (text: string) => void; warning: (text: string) => void; error: (text: string) => void };
  /** Files the probe could not read: the first lines and how many more. */
  probeFailed: (failures: { lines: string[]; more: number }) => void;
  batchDone: (result: CompressBatchResult, outputDir: string) => void;
  batchFailed: (mode: Mode, message: string) => void;
  newJobId?: () => string;
}

export interface CompressState {
  mode: Mode;
  rows: CompressRow[];
  outputDir: string;
  suffix: string;
  overwrite: boolean;
  concurrency: number;
  compression: CompressionSettings;
  conversion: ConversionSettings;
  importing: boolean;
  running: boolean;
  dialogOpen: boolean;
  percent: number;
  dialogText: string;
  lastResult: CompressBatchResult | null;

  setOutputDir: (outputDir: string) => void;
  setSuffix: (suffix: string) => void;
  setOverwrite: (overwrite: boolean) => void;
  setConcurrency: (concurrency: number) => void;
  updateCompression: (fields: Partial<CompressionSettings>) => void;
  updateConversion: (fields: Partial<ConversionSettings>) => void;
  switchTab: (mode: Mode) => void;
  importPaths: (paths: string[]) => Promise<void>;
  selectVideos: () => Promise<void>;
  dropFiles: (files: ArrayLike<File>) => void;
  chooseOutputFolder: () => Promise<void>;
  removeRow: (filePath: string) => void;
  clearList: () => void;
  /** A progress event of the running batch; any other job's is ignored. */
  progress: (event: CompressProgressEvent) => void;
  start: () => Promise<void>;
  reset: () => void;
}

export type CompressStore = StoreApi<CompressState>;

export function createCompressStore(shell: CompressShell): CompressStore {
  const { notify } = shell;
  const newJobId = shell.newJobId ?? (() => crypto.randomUUID());
  // The batch whose events count; null while none runs.
  let currentJob: string | null = null;

  return createStore<CompressState>()((set, get) => ({
    mode: 'compress',
    rows: [],
    outputDir: '',
    suffix: '_compressed',
    overwrite: false,
    concurrency: 1,
    compression: defaultCompression(),
    conversion: defaultConversion(),
    importing: false,
    running: false,
    dialogOpen: false,
    percent: 0,
    dialogText: '',
    lastResult: null,

    setOutputDir: (outputDir) => set({ outputDir }),
    setSuffix: (suffix) => set({ suffix }),
    setOverwrite: (overwrite) => set({ overwrite }),
    setConcurrency: (concurrency) => set({ concurrency }),
    updateCompression: (fields) => set((s) => ({ compression: { ...s.compression, ...fields } })),
    updateConversion: (fields) => set((s) => ({ conversion: { ...s.conversion, ...fields } })),
    switchTab: (mode) => set((s) => ({ mode, suffix: suffixForTab(mode, s.suffix) })),

    importPaths: async (paths) => {
      set({ importing: true });
      try {
        const reply = await probeCompressVideos(uniquePaths(paths));
        if (reply.videos.length > 0) {
          set((s) => ({
            rows: mergeProbed(s.rows, reply.videos),
            lastResult: null,
            outputDir:
              s.outputDir.trim() === ''
                ? (reply.videos.find((v) => v.suggested_output_dir)?.suggested_output_dir ?? s.outputDir)
                : s.outputDir,
          }));
          notify.success(t('compress.addedVideos', { count: reply.videos.length }));
        }
        if (reply.failed.length > 0) shell.probeFailed(failureLines(reply.failed));
      } catch (err) {
        notify.error(errorMessage(err));
      } finally {
        set({ importing: false });
      }
    },

    selectVideos: async () => {
      try {
        const paths = await selectCompressVideos();
        if (paths.length > 0) await get().importPaths(paths);
      } catch (err) {
        notify.error(errorMessage(err));
      }
    },

    dropFiles: (files) => {
      if (get().importing || get().running) return;
      const paths = droppedPaths(files);
      if (paths.length === 0) notify.warning(t('compress.dropPathFailed'));
      else void get().importPaths(paths);
    },

    chooseOutputFolder: async () => {
      try {
        const folder = await selectCompressFolder();
        if (folder) set({ outputDir: folder });
      } catch (err) {
        notify.error(errorMessage(err));
      }
    },

    removeRow: (filePath) => set((s) => ({ rows: s.rows.filter((x) => x.file_path !== filePath) })),
    clearList: () => set({ rows: [], lastResult: null, percent: 0, dialogText: '' }),

    progress: (e) => {
      if (currentJob === null || e.job_id !== currentJob) return;
      set((s) => ({ percent: Math.round(e.overall_progress), dialogText: progressMessage(e.message, t), rows: applyProgressEvent(s.rows, e) }));
    },

    start: async () => {
      const { rows, outputDir, mode, suffix, overwrite, concurrency, compression, conversion } = get();
      if (rows.length === 0) {
        notify.warning(t('compress.addAtLeastOne'));
        return;
      }
      if (outputDir.trim() === '') {
        notify.warning(t('compress.selectOutputFirst'));
        return;
      }
      const jobId = newJobId();
      currentJob = jobId;
      set((s) => ({
        running: true,
        dialogOpen: true,
        percent: 1,
        dialogText: t(mode === 'compress' ? 'compress.prepareCompress' : 'compress.prepareConvert'),
        lastResult: null,
        rows: resetRows(s.rows),
      }));
      try {
        const result = await runCompressBatch({
          job_id: jobId,
          mode,
          input_paths: rows.map((r) => r.file_path),
          output_dir: outputDir,
          output_suffix: suffix,
          overwrite,
          concurrency,
          compression,
          conversion,
        });
        set((s) => ({ lastResult: result, percent: 100, dialogText: t('compress.allCompleted'), rows: applyBatchResult(s.rows, result) }));
        shell.batchDone(result, outputDir);
      } catch (err) {
        set({ dialogText: t('compress.failed') });
        shell.batchFailed(mode, errorMessage(err));
      } finally {
        currentJob = null;
        set({ running: false, dialogOpen: false });
      }
    },

    reset: () =>
      set((s) => ({
        compression: defaultCompression(),
        conversion: defaultConversion(),
        concurrency: 1,
        overwrite: false,
        suffix: defaultSuffix(s.mode),
        lastResult: null,
      })),
  }));
}
