// Material Remix's page store: materials, settings, plans, music and the batch. The page makes
// one each time it is mounted (it starts afresh when the user comes back), and hands it to its
// panels through a context.
import { message } from 'antd';
import { createContext, useContext } from 'react';
import { useStore } from 'zustand';
import { type StoreApi, createStore } from 'zustand/vanilla';
import { importRunner } from '../tools/useImportRunner';
import { translate } from '../shell/i18n/language';
import type { ImportProgress } from '../shell/ipc';
import { type RecomposeSettings, defaultRecomposeSettings, planRecomposeVideos } from './recomposePlanner';
import { mergeMaterials, mergeMusic } from './remixLists';
import {
  pickRecomposeMusicFiles,
  pickSplitFolder,
  pickSplitOutputFolder,
  pickSplitVideoFiles,
  probeSplitInputs,
  processRecomposeBatch,
} from './splitCommands';
import { errorText } from './splitPageLogic';
import type { Notices } from './splitStore';
import type { RecomposePlan, SplitVideoInfo } from './splitTypes';

export type Tier = 'premium' | 'balanced' | 'batch';
export type CountMode = 'smart' | 'custom';

export interface RemixState {
  materials: SplitVideoInfo[];
  /** Ticked materials, by path. */
  selection: string[];
  settings: RecomposeSettings;
  countMode: CountMode;
  tier: Tier;
  plans: RecomposePlan[];
  music: string[];
  randomMusic: boolean;
  /** Background music volume in percent. */
  volume: number;
  outputFolder: string;
  running: boolean;
  progress: { completed: number; total: number; current: string };
  importProgress: ImportProgress | null;
}

export interface RemixActions {
  addFiles: () => Promise<void>;
  addFolder: () => Promise<void>;
  setTicked: (path: string, ticked: boolean) => void;
  removeTicked: () => void;
  clearAll: () => void;
  patchSettings: (fields: Partial<RecomposeSettings>) => void;
  setCountMode: (mode: CountMode) => void;
  /** The tier and its recommended count. */
  chooseTier: (tier: Tier, count: number) => void;
  generate: () => void;
  addMusic: () => Promise<void>;
  clearMusic: () => void;
  removeMusic: (path: string) => void;
  setRandomMusic: (on: boolean) => void;
  setVolume: (volume: number) => void;
  chooseOutput: () => Promise<void>;
  start: () => Promise<void>;
}

export type RemixStoreState = RemixState & RemixActions;
export type RemixStore = StoreApi<RemixStoreState>;

export interface RemixStoreDeps {
  notices: Notices;
  newId: () => string;
}

export function createRemixStore(deps: RemixStoreDeps = { notices: message, newId: () => crypto.randomUUID() }): RemixStore {
  const { notices, newId } = deps;
  const t = translate;
  return createStore<RemixStoreState>()((set, get) => {
    const runImport = importRunner((importProgress) => set({ importProgress }));
    const addPaths = async (paths: string[]) => {
      if (paths.length === 0) return;
      await runImport(async (setImport) => {
        try {
          const added = await probeSplitInputs(paths, setImport);
          set((s) => ({ materials: mergeMaterials(s.materials, added) }));
        } catch (err) {
          notices.error(errorText(err));
        }
      });
    };
    const fail = (err: unknown) => void notices.error(errorText(err));

    return {
      materials: [],
      selection: [],
      settings: defaultRecomposeSettings,
      countMode: 'smart',
      tier: 'balanced',
      plans: [],
      music: [],
      randomMusic: false,
      volume: 35,
      outputFolder: '',
      running: false,
      progress: { completed: 0, total: 0, current: '' },
      importProgress: null,

      addFiles: () => pickSplitVideoFiles().then(addPaths).catch(fail),
      addFolder: () =>
        pickSplitFolder()
          .then((f) => (f ? addPaths([f]) : undefined))
          .catch(fail),
      setTicked: (path, ticked) =>
        set((s) => ({ selection: ticked ? [...s.selection, path] : s.selection.filter((p) => p !== path) })),
      removeTicked: () => set((s) => ({ materials: s.materials.filter((x) => !s.selection.includes(x.file_path)), selection: [] })),
      clearAll: () => set({ materials: [], selection: [], plans: [] }),

      patchSettings: (fields) => set((s) => ({ settings: { ...s.settings, ...fields } })),
      setCountMode: (countMode) => set({ countMode }),
      chooseTier: (tier, count) => set((s) => ({ tier, settings: { ...s.settings, generate_count: count } })),

      generate: () => {
        try {
          const next = planRecomposeVideos(get().materials, get().settings, newId());
          set({ plans: next });
          notices.success(t('remix.planCreated', { count: next.length }));
        } catch (err) {
          fail(err);
        }
      },

      addMusic: () =>
        pickRecomposeMusicFiles()
          .then((paths) => {
            if (paths.length === 0) return;
            set((s) => ({ music: mergeMusic(s.music, paths), randomMusic: true }));
          })
          .catch(fail),
      clearMusic: () => set({ music: [], randomMusic: false }),
      removeMusic: (path) =>
        set((s) => {
          const rest = s.music.filter((m) => m !== path);
          return rest.length === 0 ? { music: rest, randomMusic: false } : { music: rest };
        }),
      setRandomMusic: (randomMusic) => set({ randomMusic }),
      setVolume: (volume) => set({ volume }),

      chooseOutput: () =>
        pickSplitOutputFolder()
          .then((f) => {
            if (f) set({ outputFolder: f });
          })
          .catch(fail),

      start: async () => {
        const { plans, outputFolder, randomMusic, music, materials, settings, volume } = get();
        if (plans.length === 0 || !outputFolder) return void notices.warning(t('remix.generateAndOutputFirst'));
        if (randomMusic && music.length === 0) return void notices.warning(t('remix.addMusicFirst'));
        set({ running: true, progress: { completed: 0, total: plans.length, current: '' } });
        const jobId = newId();
        try {
          const first = materials[0];
          if (!first) throw new Error(t('remix.addMaterialsForAnalysis'));
          const request = {
            job_id: jobId,
            output_dir: outputFolder,
            plans,
            aspect_ratio: settings.aspect_ratio,
            source_width: first.width,
            source_height: first.height,
            remove_audio: settings.remove_audio,
            music_paths: randomMusic ? music : [],
            music_volume: volume / 100,
          };
          const result = await processRecomposeBatch(request, (payload) =>
            set({ progress: { completed: payload.completed, total: payload.total, current: payload.current_file } }),
          );
          notices.success(t('remix.batchCompleted', { completed: result.completed, failed: result.failed }));
        } catch (err) {
          fail(err);
        } finally {
          set({ running: false });
        }
      },
    };
  });
}

export const RemixStoreContext = createContext<RemixStore | null>(null);

/** The mounted page's store. */
export function useRemixStore(): RemixStore {
  const store = useContext(RemixStoreContext);
  if (!store) throw new Error('useRemixStore outside the remix page');
  return store;
}

export function useRemix<T>(selector: (state: RemixStoreState) => T): T {
  return useStore(useRemixStore(), selector);
}
