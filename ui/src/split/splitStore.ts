// Material Split's page store: the videos, their cuts, the settings and the batch. The page's
// store is made once for the app's run, so leaving the page and coming back finds it as it was;
// a batch started keeps reporting into it while the page is away.
import { message } from 'antd';
import type { MessageInstance } from 'antd/es/message/interface';
import { useStore } from 'zustand';
import { type StoreApi, createStore } from 'zustand/vanilla';
import { importRunner } from '../tools/useImportRunner';
import { translate } from '../shell/i18n/language';
import type { ImportProgress } from '../shell/ipc';
import {
  analyzeSplitPoints,
  pickSplitFolder,
  pickSplitOutputFolder,
  pickSplitVideoFiles,
  probeSplitInputs,
  processSplitBatch,
} from './splitCommands';
import {
  type SplitVideoItem,
  addCut,
  analysisSettingsKey,
  dedupeVideosByPath,
  errorText,
  normaliseCuts,
  statusFromEvent,
  withoutKey,
} from './splitPageLogic';
import { type SplitSettings, cutsOfSegments, defaultSplitSettings, planSplitSegments, splitContentRange } from './splitPlanner';
import type { SplitFilePlan, SplitVideoInfo } from './splitTypes';

export type SplitBusy = 'idle' | 'analyzing' | 'splitting';

export interface SplitProgress {
  completed: number;
  total: number;
  current: string;
}

export interface SplitState {
  videos: SplitVideoItem[];
  /** The video shown; when no video has it, the first one is. */
  currentPath: string;
  /** Ticked videos, by path. */
  selected: string[];
  settings: SplitSettings;
  cutsByPath: Record<string, number[]>;
  /** Videos whose cuts come from an analysis under today's analysis settings. */
  analysed: Record<string, boolean>;
  errors: Record<string, string>;
  outputFolder: string;
  busy: SplitBusy;
  splitProgress: SplitProgress;
  importProgress: ImportProgress | null;
}

export interface SplitActions {
  setCurrentPath: (path: string) => void;
  setTicked: (path: string, ticked: boolean) => void;
  tickAll: (ticked: boolean) => void;
  addPaths: (paths: string[]) => Promise<void>;
  addVideos: () => Promise<void>;
  addFolder: () => Promise<void>;
  removeCurrent: () => void;
  clearAll: () => void;
  patchSettings: (fields: Partial<SplitSettings>) => void;
  setCurrentCuts: (cuts: readonly number[]) => void;
  addCutAt: (ms: number) => void;
  analyzeCurrent: () => Promise<void>;
  analyzeSelected: () => Promise<void>;
  applyToSelected: () => void;
  chooseOutput: () => Promise<void>;
  startBatch: () => Promise<void>;
}

export type SplitStoreState = SplitState & SplitActions;

export type Notices = Pick<MessageInstance, 'success' | 'error' | 'warning' | 'info'>;

export interface SplitStoreDeps {
  notices: Notices;
  newId: () => string;
}

export const emptySplitState = (): SplitState => ({
  videos: [],
  currentPath: '',
  selected: [],
  settings: defaultSplitSettings,
  cutsByPath: {},
  analysed: {},
  errors: {},
  outputFolder: '',
  busy: 'idle',
  splitProgress: { completed: 0, total: 0, current: '' },
  importProgress: null,
});

export function currentVideoOf(state: Pick<SplitState, 'videos' | 'currentPath'>): SplitVideoItem | undefined {
  return state.videos.find((v) => v.file_path === state.currentPath) ?? state.videos[0];
}

export function selectedVideosOf(state: Pick<SplitState, 'videos' | 'selected'>): SplitVideoItem[] {
  return state.videos.filter((v) => state.selected.includes(v.file_path));
}

const withStatus = (videos: SplitVideoItem[], which: (v: SplitVideoItem) => boolean, status: string) =>
  videos.map((v) => (which(v) ? { ...v, status } : v));

export function createSplitStore(deps: SplitStoreDeps = { notices: message, newId: () => crypto.randomUUID() }) {
  const { notices, newId } = deps;
  return createStore<SplitStoreState>()((set, get) => {
    const runImport = importRunner((importProgress) => set({ importProgress }));
    const setStatus = (which: (v: SplitVideoItem) => boolean, status: string) =>
      set((s) => ({ videos: withStatus(s.videos, which, status) }));

    const setCuts = (video: SplitVideoInfo, cuts: readonly number[]) => {
      const stored = normaliseCuts(cuts, video.duration_ms);
      set((s) => ({
        cutsByPath: { ...s.cutsByPath, [video.file_path]: stored },
        analysed: { ...s.analysed, [video.file_path]: true },
      }));
    };

    /** The video's cuts by the settings and cuts the run started from; a failure marks its tile and throws. */
    const analyzeVideo = async (
      video: SplitVideoInfo,
      settings: SplitSettings,
      cutsByPath: Readonly<Record<string, number[]>>,
      notify: boolean,
    ): Promise<number[]> => {
      const path = video.file_path;
      set((s) => ({ errors: withoutKey(s.errors, path) }));
      setStatus((v) => v.file_path === path, '分析中');
      try {
        let points: number[];
        if (settings.method === 'scene' || settings.method === 'silence') {
          const { start, end } = splitContentRange(video.duration_ms, settings);
          points = await analyzeSplitPoints({
            input_path: path,
            method: settings.method,
            sensitivity: settings.method === 'scene' ? settings.scene_sensitivity : settings.silence_sensitivity,
            minimum_silence_seconds: settings.minimum_silence_seconds,
            range_start_ms: start,
            range_end_ms: end,
          });
        } else if (settings.method === 'manual') {
          points = cutsByPath[path] ?? [];
        } else {
          points = cutsOfSegments(planSplitSegments(video.duration_ms, settings, [], `analysis:${path}`));
        }
        const planned = planSplitSegments(video.duration_ms, settings, points, `analysis-result:${path}`);
        const cuts = cutsOfSegments(planned);
        setCuts(video, cuts);
        setStatus((v) => v.file_path === path, '已分析');
        if (notify) notices.success(translate('split.analysisCompleted', { cuts: cuts.length, segments: planned.length }));
        return normaliseCuts(cuts, video.duration_ms);
      } catch (err) {
        const text = errorText(err);
        set((s) => ({ errors: { ...s.errors, [path]: text } }));
        setStatus((v) => v.file_path === path, '失败');
        if (notify) notices.error(text);
        throw err;
      }
    };

    /** The ticked videos, or a warning and none. */
    const tickedOrWarn = (): SplitVideoItem[] | null => {
      const ticked = selectedVideosOf(get());
      if (ticked.length > 0) return ticked;
      notices.warning(translate('split.selectBatchFirst'));
      return null;
    };

    const addPaths = async (paths: string[]) => {
      if (paths.length === 0) return;
      await runImport(async (setProgress) => {
        try {
          const added = await probeSplitInputs(paths, setProgress);
          set((s) => ({
            videos: dedupeVideosByPath<SplitVideoItem>([...s.videos, ...added.map((v) => ({ ...v }))]),
            selected: [...new Set([...s.selected, ...added.map((v) => v.file_path)])],
            currentPath: !s.currentPath && added.length > 0 ? added[0].file_path : s.currentPath,
          }));
        } catch (err) {
          notices.error(errorText(err));
        }
      });
    };

    return {
      ...emptySplitState(),

      setCurrentPath: (currentPath) => set({ currentPath }),
      setTicked: (path, ticked) =>
        set((s) => ({ selected: ticked ? [...s.selected, path] : s.selected.filter((p) => p !== path) })),
      tickAll: (ticked) => set((s) => ({ selected: ticked ? s.videos.map((v) => v.file_path) : [] })),

      addPaths,
      addVideos: () =>
        pickSplitVideoFiles()
          .then(addPaths)
          .catch((err) => void notices.error(errorText(err))),
      addFolder: () =>
        pickSplitFolder()
          .then((folder) => (folder ? addPaths([folder]) : undefined))
          .catch((err) => void notices.error(errorText(err))),

      removeCurrent: () => {
        const current = currentVideoOf(get());
        if (!current) return;
        const path = current.file_path;
        set((s) => {
          const rest = s.videos.filter((v) => v.file_path !== path);
          return {
            videos: rest,
            selected: s.selected.filter((p) => p !== path),
            cutsByPath: withoutKey(s.cutsByPath, path),
            analysed: withoutKey(s.analysed, path),
            errors: withoutKey(s.errors, path),
            currentPath: rest[0]?.file_path ?? '',
          };
        });
      },

      clearAll: () => set({ videos: [], currentPath: '', selected: [], cutsByPath: {}, analysed: {}, errors: {} }),

      patchSettings: (fields) =>
        set((s) => {
          const next = { ...s.settings, ...fields };
          // Analysed cuts hold only for the settings they were found under.
          const stale = analysisSettingsKey(next) !== analysisSettingsKey(s.settings);
          return stale ? { settings: next, analysed: {} } : { settings: next };
        }),

      setCurrentCuts: (cuts) => {
        const current = currentVideoOf(get());
        if (current) setCuts(current, cuts);
      },

      addCutAt: (ms) => {
        const { settings, cutsByPath } = get();
        const current = currentVideoOf(get());
        if (!current) return;
        try {
          const outcome = addCut(current, settings, cutsByPath[current.file_path], ms);
          if (outcome.kind === 'range') notices.warning(translate('split.cutRange', { seconds: outcome.seconds }));
          else if (outcome.kind === 'exists') notices.info(translate('split.cutExists'));
          else setCuts(current, outcome.cuts);
        } catch (err) {
          notices.error(errorText(err));
        }
      },

      analyzeCurrent: async () => {
        const current = currentVideoOf(get());
        if (!current) {
          notices.warning(translate('split.selectVideoFirst'));
          return;
        }
        const { settings, cutsByPath } = get();
        set({ busy: 'analyzing' });
        await analyzeVideo(current, settings, cutsByPath, true).catch(() => undefined);
        set({ busy: 'idle' });
      },

      analyzeSelected: async () => {
        const ticked = tickedOrWarn();
        if (!ticked) return;
        const { settings, cutsByPath } = get();
        set({ busy: 'analyzing' });
        let completed = 0;
        let failed = 0;
        for (const v of ticked) {
          try {
            await analyzeVideo(v, settings, cutsByPath, false);
            completed += 1;
          } catch {
            failed += 1;
          }
        }
        set({ busy: 'idle' });
        notices.info(translate('split.batchAnalysisCompleted', { completed, failed }));
      },

      applyToSelected: () => {
        const ticked = tickedOrWarn();
        if (!ticked) return;
        set((s) => {
          let { cutsByPath, analysed, errors } = s;
          for (const v of ticked) {
            cutsByPath = withoutKey(cutsByPath, v.file_path);
            analysed = withoutKey(analysed, v.file_path);
            errors = withoutKey(errors, v.file_path);
          }
          return { cutsByPath, analysed, errors, videos: withStatus(s.videos, (v) => s.selected.includes(v.file_path), '等待') };
        });
        notices.success(translate('split.batchApplied', { count: ticked.length }));
      },

      chooseOutput: () =>
        pickSplitOutputFolder()
          .then((folder) => {
            if (folder) set({ outputFolder: folder });
          })
          .catch((err) => void notices.error(errorText(err))),

      startBatch: async () => {
        const ticked = tickedOrWarn();
        if (!ticked) return;
        const { settings, cutsByPath, analysed, outputFolder } = get();
        if (!outputFolder) {
          notices.warning(translate('split.addVideoAndOutput'));
          return;
        }
        set({ busy: 'splitting' });
        const jobId = newId();
        const working: Record<string, number[]> = { ...cutsByPath };
        const plans: SplitFilePlan[] = [];
        for (const v of ticked) {
          try {
            if ((settings.method === 'scene' || settings.method === 'silence') && !analysed[v.file_path]) {
              working[v.file_path] = await analyzeVideo(v, settings, cutsByPath, false);
            }
            const segs = planSplitSegments(v.duration_ms, settings, working[v.file_path] ?? [], `split:${v.file_path}`);
            plans.push({ input_path: v.file_path, file_name: v.file_name, segments: segs });
          } catch {
            // Left out; a failed analysis has marked its tile already.
          }
        }
        if (plans.length === 0) {
          set({ busy: 'idle' });
          notices.error(translate('split.noRunnableVideos'));
          return;
        }
        const total = plans.reduce((s, p) => s + p.segments.length, 0);
        set({ splitProgress: { completed: 0, total, current: '' } });
        const runnable = new Set(plans.map((p) => p.input_path));
        setStatus((v) => runnable.has(v.file_path), '处理中');
        try {
          const request = {
            job_id: jobId,
            output_dir: outputFolder,
            plans,
            output_content: settings.output_content,
            audio_format: settings.audio_format,
            process_mode: settings.process_mode,
            folder_mode: settings.folder_mode,
          };
          const result = await processSplitBatch(request, (payload) => {
            set({ splitProgress: { completed: payload.completed, total: payload.total, current: payload.current_file } });
            setStatus((v) => v.file_name === payload.current_file, statusFromEvent(payload.status));
          });
          notices.success(translate('split.batchCompleted', { completed: result.completed, failed: result.failed }));
        } catch (err) {
          notices.error(errorText(err));
        } finally {
          set({ busy: 'idle' });
        }
      },
    };
  });
}

export type SplitStore = StoreApi<SplitStoreState>;

/** The page's store, one for the app's run. */
export const splitStore: SplitStore = createSplitStore();

export function useSplitStore<T>(selector: (state: SplitStoreState) => T): T {
  return useStore(splitStore, selector);
}
