// The Transcription page's two tabs, each with its state and actions for one visit of the page:
// the Video Link tab's share text and task run, the Local File tab's video and recognition.
import { type StoreApi, createStore } from 'zustand';
import { translate as t } from '../shell/i18n/language';
import { openOutputFolder } from '../tools/toolCommands';
import { useProjectStore } from '../store/projectStore';
import {
  type LinkExtractTask,
  type LinkLanguage,
  LinkTaskRun,
  errorText,
  findShareUrls,
  linkErrorMessage,
  recogniserFolder,
} from './linkLogic';
import {
  type CopyExtractProbe,
  type CopyExtractResult,
  cancelLinkCopy,
  chooseCopyExtractVideo,
  chooseTranscriptionFolder,
  copyToClipboard,
  exportCopyExtractText,
  exportLinkExtractSrt,
  extractLinkCopy,
  extractVideoCopy,
  probeCopyExtractVideo,
} from './transcriptionCommands';

/** What the actions need of the page around them: its messages. */
export interface TranscriptionShell {
  notify: { success: (text: string) => void; warning: (text: string) => void; error: (text: string) => void };
  newJobId?: () => string;
}

/** The output folder both tabs choose the same way, each for itself. */
export interface OutputFolder {
  outputDir: string;
  chooseFolder: () => Promise<void>;
  openFolder: () => void;
}

function outputFolder(
  set: (fields: { outputDir: string }) => void,
  get: () => { outputDir: string },
  shell: TranscriptionShell,
  failure: (err: unknown) => string,
): OutputFolder {
  return {
    outputDir: '',
    chooseFolder: async () => {
      try {
        const folder = await chooseTranscriptionFolder();
        if (folder) set({ outputDir: folder });
      } catch (err) {
        shell.notify.error(failure(err));
      }
    },
    openFolder: () => void openOutputFolder(get().outputDir).catch((err: unknown) => shell.notify.error(failure(err))),
  };
}

/** The folder the missing-recogniser hint names, read when a failure is shown. */
const recogniser = () => recogniserFolder(useProjectStore.getState().environment?.data_dir);

const linkFailure = (err: unknown) => linkErrorMessage(err, t, recogniser());

// ---------------------------------------------------------------- Video Link

export interface LinkState extends OutputFolder {
  shareText: string;
  language: LinkLanguage;
  tasks: LinkExtractTask[];
  running: boolean;
  /** The export under way, as "task id:txt" or "task id:srt"; empty when none. */
  exporting: string;

  setShareText: (text: string) => void;
  setLanguage: (language: LinkLanguage) => void;
  /** Runs the links of the share text one after another. */
  start: () => void;
  cancel: (taskId: string) => void;
  /** A "link-extract-progress" payload; the run keeps it only for a task of its own. */
  progress: (payload: { job_id: string; stage: string }) => void;
  copy: (task: LinkExtractTask) => Promise<void>;
  exportAs: (task: LinkExtractTask, kind: 'txt' | 'srt') => Promise<void>;
}

export type LinkStore = StoreApi<LinkState>;

export function createLinkStore(shell: TranscriptionShell): LinkStore {
  const { notify } = shell;
  return createStore<LinkState>()((set, get) => {
    const run = new LinkTaskRun({
      extract: extractLinkCopy,
      cancel: cancelLinkCopy,
      newId: shell.newJobId ?? (() => crypto.randomUUID()),
      onChange: (tasks, running) => set({ tasks, running }),
    });
    return {
      ...outputFolder(set, get, shell, linkFailure),
      shareText: '',
      language: 'auto',
      tasks: [],
      running: false,
      exporting: '',

      setShareText: (shareText) => set({ shareText }),
      setLanguage: (language) => set({ language }),

      start: () => {
        const urls = findShareUrls(get().shareText);
        if (urls.length === 0) {
          notify.warning(t('linkExtract.noValidUrls'));
          return;
        }
        run.start(urls, get().language).catch((err: unknown) => console.error('Link extraction run failed:', err));
      },
      cancel: (taskId) => run.cancel(taskId),
      progress: (payload) => run.progress(payload),

      copy: async (task) => {
        try {
          await copyToClipboard(task.result?.text ?? '');
          notify.success(t('copy.copied'));
        } catch (err) {
          notify.error(linkFailure(err));
        }
      },

      exportAs: async (task, kind) => {
        const result = task.result;
        const { outputDir } = get();
        if (!result || outputDir === '') {
          notify.warning(t('linkExtract.selectOutputFirst'));
          return;
        }
        set({ exporting: `${task.id}:${kind}` });
        try {
          const reply =
            kind === 'txt'
              ? await exportCopyExtractText({ output_dir: outputDir, output_file_name: result.suggested_file_name, text: result.text })
              : await exportLinkExtractSrt({ output_dir: outputDir, output_file_name: result.suggested_file_name, segments: result.segments });
          notify.success(t('linkExtract.exportedTo', { path: reply.output_path }));
        } catch (err) {
          notify.error(linkFailure(err));
        } finally {
          set({ exporting: '' });
        }
      },
    };
  });
}

// ---------------------------------------------------------------- Local File

export type LocalPhase = 'idle' | 'extracting' | 'recognizing' | 'completed' | 'failed';

/** A coded failure in the page's words; the native side's plain texts as they stand. */
function localFailure(err: unknown): string {
  return errorText(err).includes('LINK_EXTRACT_ERROR::') ? linkErrorMessage(err, t, recogniser()) : errorText(err);
}

export interface LocalFileState extends OutputFolder {
  video: CopyExtractProbe | null;
  probing: boolean;
  phase: LocalPhase;
  /** The audio extraction's percent; recognition that follows has none. */
  percent: number;
  error: string;
  result: CopyExtractResult | null;
  exporting: boolean;

  pickVideo: () => Promise<void>;
  start: () => Promise<void>;
  copy: () => Promise<void>;
  exportTxt: () => Promise<void>;
}

export type LocalFileStore = StoreApi<LocalFileState>;

export const localBusy = (s: Pick<LocalFileState, 'phase'>) => s.phase === 'extracting' || s.phase === 'recognizing';

export function createLocalFileStore(shell: TranscriptionShell): LocalFileStore {
  const { notify } = shell;
  const newJobId = shell.newJobId ?? (() => crypto.randomUUID());
  // The run whose answer counts.
  let currentJob = '';

  return createStore<LocalFileState>()((set, get) => ({
    ...outputFolder(set, get, shell, localFailure),
    video: null,
    probing: false,
    phase: 'idle',
    percent: 0,
    error: '',
    result: null,
    exporting: false,

    pickVideo: async () => {
      try {
        const path = await chooseCopyExtractVideo();
        if (!path) return;
        set({ probing: true });
        const video = await probeCopyExtractVideo(path);
        set({ video, result: null, phase: 'idle', error: '' });
      } catch (err) {
        notify.error(localFailure(err));
      } finally {
        set({ probing: false });
      }
    },

    start: async () => {
      const { video } = get();
      if (!video || localBusy(get())) return;
      const jobId = newJobId();
      currentJob = jobId;
      set({ phase: 'extracting', percent: 0, error: '', result: null });
      try {
        const result = await extractVideoCopy({ job_id: jobId, input_path: video.input_path }, (p) => {
          if (p.progress === null) return;
          // The audio is out once extraction reports its end; recognition follows.
          set(p.progress >= 100 ? { percent: Math.round(p.progress), phase: 'recognizing' } : { percent: Math.round(p.progress) });
        });
        if (currentJob !== jobId) return;
        set({ result, phase: 'completed' });
      } catch (err) {
        if (currentJob !== jobId) return;
        set({ error: localFailure(err), phase: 'failed' });
      }
    },

    copy: async () => {
      try {
        await copyToClipboard(get().result?.text ?? '');
        notify.success(t('copy.copied'));
      } catch {
        notify.error(t('copy.copyFailed'));
      }
    },

    exportTxt: async () => {
      const { result, outputDir } = get();
      if (!result || outputDir === '') {
        notify.warning(t('linkExtract.selectOutputFirst'));
        return;
      }
      set({ exporting: true });
      try {
        const reply = await exportCopyExtractText({ output_dir: outputDir, output_file_name: result.suggested_file_name, text: result.text });
        notify.success(t('linkExtract.exportedTo', { path: reply.output_path }));
      } catch (err) {
        notify.error(localFailure(err));
      } finally {
        set({ exporting: false });
      }
    },
  }));
}
