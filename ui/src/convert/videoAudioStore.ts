// The Video to Audio page's state for one visit and its actions: the list, the output folder and
// the running job, which the user can stop and which leaving the page stops.
import { type StoreApi, createStore } from 'zustand';
import { fileNameOf } from '../tools/ImportProgressNotice';
import { translate as t } from '../shell/i18n/language';
import {
  cancelAudioJob,
  pickAndListFolder,
  pickAudioOutputFolder,
  pickAudioVideos,
  probeAudioVideos,
  runAudioBatch,
} from './videoAudioCommands';
import {
  type AudioBatchResult,
  type AudioRow,
  MAX_ROWS,
  appendProbed,
  applyAudioProgress,
  applyAudioResult,
  finalPercent,
  finishToast,
  planImport,
  requestStop,
} from './videoAudioLogic';

type Notice = (text: string) => void;

/** What the actions need of the page around them: its messages. */
export interface VideoAudioShell {
  notify: { success: Notice; info: Notice; warning: Notice; error: Notice };
  newJobId?: () => string;
}

export interface VideoAudioState {
  rows: AudioRow[];
  outputDir: string;
  importing: boolean;
  running: boolean;
  stopping: boolean;
  /** The whole job's percent. */
  overall: number;
  result: AudioBatchResult | null;

  addVideos: () => Promise<void>;
  addFolder: () => Promise<void>;
  chooseOutput: () => Promise<void>;
  removeRow: (filePath: string) => void;
  clearAll: () => void;
  start: () => Promise<void>;
  stop: () => Promise<void>;
  /** The page is left: its job, if one runs, is stopped. */
  leave: () => void;
}

export type VideoAudioStore = StoreApi<VideoAudioState>;

export function createVideoAudioStore(shell: VideoAudioShell): VideoAudioStore {
  const { notify } = shell;
  const newJobId = shell.newJobId ?? (() => crypto.randomUUID());
  // The running job, whose events and reply count; null once it ended.
  let job: string | null = null;

  return createStore<VideoAudioState>()((set, get) => {
    const importList = async (paths: string[]) => {
      const plan = planImport(get().rows, paths);
      if (plan.kind === 'nothing') return;
      if (plan.kind === 'tooMany') {
        notify.warning(t('videoAudio.tooMany', { count: MAX_ROWS }));
        return;
      }
      if (plan.kind === 'allDuplicates') {
        notify.info(t('videoAudio.allDuplicates'));
        return;
      }
      const reply = await probeAudioVideos(plan.paths);
      set((s) => ({ rows: appendProbed(s.rows, reply.videos), result: null }));
      if (reply.videos.length > 0) notify.success(t('videoAudio.added', { count: reply.videos.length }));
      if (reply.failed.length > 0) {
        // The count alone names no file: the first one is said with it.
        const [first] = reply.failed;
        const detail = t('videoAudio.importFailedFirst', { name: fileNameOf(first.path), reason: first.reason });
        notify.warning(`${t('videoAudio.importFailed', { count: reply.failed.length })} · ${detail}`);
      }
    };

    return {
      rows: [],
      outputDir: '',
      importing: false,
      running: false,
      stopping: false,
      overall: 0,
      result: null,

      addVideos: async () => {
        set({ importing: true });
        try {
          await importList(await pickAudioVideos());
        } catch (err) {
          console.error('Video-to-audio import failed:', err);
          notify.error(t('videoAudio.importError'));
        } finally {
          set({ importing: false });
        }
      },

      addFolder: async () => {
        set({ importing: true });
        try {
          const listed = await pickAndListFolder();
          if (listed === null) return;
          if (listed.length === 0) notify.info(t('videoAudio.emptyFolder'));
          else await importList(listed);
        } catch (err) {
          console.error('Video-to-audio folder import failed:', err);
          const text = err instanceof Error ? err.message : String(err);
          notify.error(text.includes('Too many MP4 files') ? t('videoAudio.tooMany', { count: MAX_ROWS }) : t('videoAudio.importError'));
        } finally {
          set({ importing: false });
        }
      },

      chooseOutput: async () => {
        try {
          const folder = await pickAudioOutputFolder();
          if (folder) set({ outputDir: folder });
        } catch (err) {
          console.error('Video-to-audio output folder selection failed:', err);
          notify.error(t('videoAudio.outputError'));
        }
      },

      removeRow: (filePath) => set((s) => ({ rows: s.rows.filter((x) => x.file_path !== filePath) })),
      clearAll: () => set({ rows: [], result: null, overall: 0 }),

      start: async () => {
        const { rows, outputDir, running } = get();
        if (rows.length === 0 || outputDir.trim() === '' || running) return;
        const jobId = newJobId();
        job = jobId;
        set((s) => ({
          running: true,
          stopping: false,
          overall: 0,
          result: null,
          rows: s.rows.map((x) => ({ ...x, status: 'pending', progress: 0, output_path: null, error_code: null })),
        }));
        try {
          const request = { job_id: jobId, input_paths: rows.map((r) => r.file_path), output_dir: outputDir };
          const reply = await runAudioBatch(request, (p) =>
            set((s) => ({ overall: Math.round(p.overall_progress), rows: applyAudioProgress(s.rows, p) })),
          );
          if (job !== jobId) return;
          set((s) => ({ result: reply, overall: finalPercent(reply), rows: applyAudioResult(s.rows, reply) }));
          const toast = finishToast(reply);
          notify[toast.kind](t(toast.key, { count: reply.failed }));
        } catch (err) {
          console.error('Video-to-audio batch failed:', err);
          notify.error(t('videoAudio.batchError'));
        } finally {
          if (job === jobId) job = null;
          set({ running: false, stopping: false });
        }
      },

      stop: async () => {
        const outcome = await requestStop(job, get().stopping, cancelAudioJob, (stopping) => set({ stopping }));
        if (outcome === 'retry') notify.warning(t('videoAudio.stopRetry'));
        if (outcome === 'error') notify.error(t('videoAudio.stopError'));
      },

      leave: () => {
        if (job) cancelAudioJob(job).catch((err: unknown) => console.error(err));
      },
    };
  });
}
