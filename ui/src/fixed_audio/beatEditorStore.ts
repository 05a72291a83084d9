// The Beat Editor's page state for one visit (busy, open shots, playhead, typed marker, error,
// import progress) and the page's actions. The mix itself lives in the beat mix store and the
// render tasks in the fixed-audio store; this state starts afresh each time the page opens.
import { type StoreApi, createStore } from 'zustand';
import { importRunner } from '../tools/useImportRunner';
import { translate } from '../shell/i18n/language';
import type { ImportProgress } from '../shell/ipc';
import { pickSplitFolder, pickSplitOutputFolder, pickSplitVideoFiles, probeSplitInputs } from '../split/splitCommands';
import { useProjectStore } from '../store/projectStore';
import { analyzeMusicBeats } from './beatCommands';
import { addMarker, beatErrorText, deriveCutPlan, logBeatError, shownMarkers } from './beatEditorLogic';
import type { BeatMixState } from './beatMixStore';
import type { BeatMaterial } from './beatTypes';
import { pickFixedAudioFile, probeFixedAudio } from './fixedAudioCommands';
import type { FixedAudioStoreState } from './fixedAudioStore';
import { materialFromVideo } from './editorHandlers';

/** What the page's actions need around them. */
export interface BeatEditorShell {
  /** The beat mix store's state. */
  beat: () => BeatMixState;
  /** The fixed-audio store, which holds the render queue both remixes share. */
  tasks: () => FixedAudioStoreState;
  success: (text: string) => void;
  /** Moves the audio player to the time; the playhead follows separately. */
  seekPlayer: (ms: number) => void;
}

export interface BeatEditorState {
  busy: boolean;
  /** Ids of the ordered shots shown open. */
  expanded: string[];
  playheadMs: number;
  /** The marker time typed but not added yet. */
  newMarker: string;
  error: string;
  importProgress: ImportProgress | null;

  setError: (error: string) => void;
  setPlayhead: (ms: number) => void;
  setNewMarker: (text: string) => void;
  toggleShot: (id: string) => void;
  chooseMusic: () => Promise<void>;
  analyze: () => Promise<void>;
  /** Into a shot's pool, or the unordered pool when no shot is given. */
  addVideos: (shotId: string | null, folder: boolean) => Promise<void>;
  seek: (ms: number) => void;
  addCut: () => void;
  addShot: () => void;
  generate: () => void;
  addQueue: () => void;
  startVideos: () => void;
  chooseOutput: () => Promise<void>;
}

export type BeatEditorStore = StoreApi<BeatEditorState>;

/** The markers the cuts card shows for the mix as it stands. */
export function beatMarkers(beat: Pick<BeatMixState, 'analysis' | 'settings' | 'manualCutsMs'>): number[] {
  return shownMarkers(beat.manualCutsMs, deriveCutPlan(beat.analysis, beat.settings.pace, beat.manualCutsMs).plan);
}

export function createBeatEditorStore(shell: BeatEditorShell): BeatEditorStore {
  // Texts in the language chosen last, as the page shows them.
  const t = translate;
  const beat = shell.beat;
  // Set and read in the same tick, so a second click never starts a second run.
  let starting = false;

  return createStore<BeatEditorState>()((set, get) => {
    const showError = (err: unknown) => {
      logBeatError('Beat mix:', err);
      set({ error: beatErrorText(err, t) });
    };
    const runImport = importRunner((importProgress) => set({ importProgress }));

    return {
      busy: false,
      expanded: beat().orderedShots[0] ? [beat().orderedShots[0].id] : [],
      playheadMs: 0,
      newMarker: '',
      error: '',
      importProgress: null,

      setError: (error) => set({ error }),
      setPlayhead: (playheadMs) => set({ playheadMs }),
      setNewMarker: (newMarker) => set({ newMarker }),
      toggleShot: (id) =>
        set((s) => ({ expanded: s.expanded.includes(id) ? s.expanded.filter((open) => open !== id) : [...s.expanded, id] })),

      chooseMusic: async () => {
        try {
          const path = await pickFixedAudioFile();
          if (!path) return;
          set({ busy: true, error: '' });
          const track = await probeFixedAudio(path);
          beat().setAudio(track);
          set({ playheadMs: 0 });
        } catch (err) {
          showError(err);
        } finally {
          set({ busy: false });
        }
      },

      analyze: async () => {
        const { audio } = beat();
        if (!audio) return;
        set({ busy: true, error: '' });
        try {
          const result = await analyzeMusicBeats(audio.file_path);
          beat().setAnalysis({ ...result, duration_ms: audio.duration_ms });
          if (result.beat_ms.length > 0 || result.kick_ms.length > 0) shell.success(t('beatMix.analyzed'));
          else set({ error: t('beatMix.errorNoBeats') });
        } catch (err) {
          showError(err);
        } finally {
          set({ busy: false });
        }
      },

      addVideos: async (shotId, folder) => {
        await runImport(async (setProgress) => {
          try {
            const paths = folder ? await pickFolderAsList() : await pickSplitVideoFiles();
            if (paths.length === 0) return;
            set({ error: '' });
            const probed = await probeSplitInputs(paths, setProgress);
            const materials: BeatMaterial[] = probed.filter((video) => video.duration_ms > 0).map(materialFromVideo);
            if (shotId) beat().addShotMaterials(shotId, materials);
            else beat().addUnorderedMaterials(materials);
            shell.success(t('beatMix.added', { count: materials.length }));
          } catch (err) {
            showError(err);
          }
        });
      },

      seek: (ms) => {
        shell.seekPlayer(ms);
        set({ playheadMs: Math.round(ms) });
      },

      addCut: () => {
        const next = addMarker(beatMarkers(beat()), get().newMarker, get().playheadMs, beat().analysis);
        if (!next) {
          set({ error: t('beatMix.errorCuts') });
          return;
        }
        set({ error: '' });
        beat().setManualCuts(next);
        set({ newMarker: '' });
      },

      addShot: () => {
        const id = beat().addShot();
        set((s) => ({ expanded: [...s.expanded, id] }));
      },

      generate: () => {
        set({ error: '' });
        try {
          const plans = beat().generatePlans();
          shell.success(t('beatMix.plansReady', { count: plans.length }));
        } catch (err) {
          showError(err);
        }
      },

      addQueue: () => {
        const { outputDir, plans } = beat();
        if (!outputDir) {
          set({ error: t('beatMix.errorOutput') });
          return;
        }
        const count = shell.tasks().enqueueBeatPlans(plans, outputDir);
        if (count === 0) {
          set({ error: t('beatMix.errorGeneric') });
          return;
        }
        shell.success(t('beatMix.queued', { count }));
        useProjectStore.getState().setActivePage('beatMixTasks');
      },

      startVideos: () => {
        if (starting || shell.tasks().queueRunning) return;
        starting = true;
        try {
          set({ error: '' });
          const { outputDir } = beat();
          if (!outputDir) {
            set({ error: t('beatMix.errorOutput') });
            return;
          }
          const plans = beat().plans.length > 0 ? beat().plans : beat().generatePlans();
          const tasks = shell.tasks();
          if (tasks.enqueueBeatPlans(plans, outputDir) === 0) {
            set({ error: t('beatMix.errorGeneric') });
            return;
          }
          useProjectStore.getState().setActivePage('beatMixTasks');
          void tasks.runQueue('beat').catch((err) => logBeatError('Beat mix queue:', err));
        } catch (err) {
          showError(err);
        } finally {
          starting = false;
        }
      },

      chooseOutput: async () => {
        try {
          const folder = await pickSplitOutputFolder();
          if (folder) beat().setOutputDir(folder);
        } catch (err) {
          showError(err);
        }
      },
    };
  });
}

async function pickFolderAsList(): Promise<string[]> {
  const folder = await pickSplitFolder();
  return folder ? [folder] : [];
}
