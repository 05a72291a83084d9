// The GIF page's state for one visit and its actions: the probed video, the trim, rate, width and
// output, and the running conversion. The page starts afresh each time it opens.
import { type StoreApi, createStore } from 'zustand';
import { translate as t } from '../shell/i18n/language';
import { errorMessage } from '../shell/ipc';
import type { OutputFileResult } from '../tools/toolCommands';
import { type GifProbeResult, chooseGifFolder, chooseGifVideo, convertVideoToGif, probeGifVideo } from './gifCommands';
import { type GifSettings, canConvert, fromEndBox, fromRange, fromStartBox, initialEnd, maxSeconds, progressText } from './gifTrim';

/** What the actions need of the page around them: its messages and dialogs. */
export interface GifShell {
  notify: { success: (text: string) => void; warning: (text: string) => void; error: (text: string) => void };
  converted: (result: OutputFileResult, outputDir: string) => void;
  convertFailed: (message: string) => void;
  newJobId?: () => string;
}

/** The conversion settings (the trim in seconds, one decimal) beside the probed video and the run. */
export interface GifState extends Omit<GifSettings, 'probed'> {
  probe: GifProbeResult | null;
  selecting: boolean;
  converting: boolean;
  progressOpen: boolean;
  percent: number;
  progressLabel: string;
  lastResult: OutputFileResult | null;

  selectVideo: () => Promise<void>;
  selectFolder: () => Promise<void>;
  setOutputName: (name: string) => void;
  setFps: (fps: number) => void;
  setWidth: (width: number) => void;
  /** Both slider handles, kept apart and inside the video. */
  setRange: (values: [number, number]) => void;
  /** The start box's value, kept before the end; returns the start set. */
  setStartBox: (value: number) => number;
  setEndBox: (value: number) => void;
  convert: () => Promise<void>;
  reset: () => void;
}

export type GifStore = StoreApi<GifState>;

/** The rate and width a visit starts with, after a reset, and when their box is emptied. */
export const GIF_DEFAULTS = { fps: 10, width: 480 } as const;

const initial = {
  probe: null,
  outputDir: '',
  outputName: '',
  start: 0,
  end: 0,
  fps: GIF_DEFAULTS.fps,
  width: GIF_DEFAULTS.width,
  percent: 0,
  progressLabel: '',
  lastResult: null,
} satisfies Partial<GifState>;

/** The slider's end for the probed video (0 without one). */
export const gifMax = (s: Pick<GifState, 'probe'>) => maxSeconds(s.probe ? s.probe.duration_ms : null);

export const gifAllowed = (s: GifState) => canConvert({ ...s, probed: s.probe !== null });

export function createGifStore(shell: GifShell): GifStore {
  const { notify } = shell;
  const newJobId = shell.newJobId ?? (() => crypto.randomUUID());

  return createStore<GifState>()((set, get) => ({
    ...initial,
    selecting: false,
    converting: false,
    progressOpen: false,

    selectVideo: async () => {
      set({ selecting: true });
      try {
        const path = await chooseGifVideo();
        if (!path) return;
        const result = await probeGifVideo(path);
        set({
          probe: result,
          outputDir: result.suggested_output_dir,
          outputName: result.suggested_file_name,
          start: 0,
          end: initialEnd(result.duration_ms),
          lastResult: null,
        });
        notify.success(t('gif.loaded'));
      } catch (err) {
        notify.error(errorMessage(err));
      } finally {
        set({ selecting: false });
      }
    },

    selectFolder: async () => {
      try {
        const folder = await chooseGifFolder();
        if (folder) set({ outputDir: folder });
      } catch (err) {
        notify.error(errorMessage(err));
      }
    },

    setOutputName: (outputName) => set({ outputName }),
    setFps: (fps) => set({ fps }),
    setWidth: (width) => set({ width }),
    setRange: (values) => set(fromRange(values, gifMax(get()))),
    setStartBox: (value) => {
      const start = fromStartBox(value, get().end);
      set({ start });
      return start;
    },
    setEndBox: (value) => set((s) => ({ end: fromEndBox(value, s.start, gifMax(s)) })),

    convert: async () => {
      const state = get();
      const { probe, outputDir, outputName, start, end, fps, width } = state;
      if (!probe) {
        notify.warning(t('gif.selectFirst'));
        return;
      }
      if (!gifAllowed(state)) {
        notify.warning(t('gif.invalidSettings'));
        return;
      }
      const jobId = newJobId();
      set({ converting: true, progressOpen: true, percent: 1, progressLabel: t('gif.preparing'), lastResult: null });
      try {
        const request = {
          job_id: jobId,
          input_path: probe.file_path,
          output_dir: outputDir,
          output_file_name: outputName,
          start_time_ms: Math.round(start * 1000),
          end_time_ms: Math.round(end * 1000),
          fps,
          output_width: width,
        };
        const result = await convertVideoToGif(request, (p) =>
          set({ percent: Math.round(p.progress ?? 0), progressLabel: progressText(p.message, t) }),
        );
        set({ lastResult: result, percent: 100, progressLabel: t('gif.completed') });
        shell.converted(result, outputDir);
      } catch (err) {
        set({ progressLabel: t('gif.failed') });
        shell.convertFailed(errorMessage(err));
      } finally {
        set({ converting: false, progressOpen: false });
      }
    },

    reset: () => set(initial),
  }));
}
