// The Fixed-Audio Editor's handlers: each runs one user action against the store and reports it.
import type { ImportProgress } from '../shell/ipc';
import { errorMessage } from '../shell/ipc';
import { pickSplitFolder, pickSplitOutputFolder, pickSplitVideoFiles, probeSplitInputs } from '../split/splitCommands';
import type { SplitVideoInfo } from '../split/splitTypes';
import { useProjectStore } from '../store/projectStore';
import {
  freshId,
  pickFixedAudioFile,
  pickFixedAudioFiles,
  pickFixedAudioFolder,
  probeFixedAudio,
  probeFixedAudioInputs,
} from './fixedAudioCommands';
import { projectIsUnsaved } from './fixedAudioEditorActions';
import type { FixedAudioStoreState } from './fixedAudioStore';
import type { FixedAudioMaterial } from './fixedAudioTypes';
import { fixedAudioErrorText } from './editorView';
import type { Translate } from '../shell/i18n/language';

type ProgressSetter = (progress: ImportProgress) => void;

/** What the handlers need of the page around them. */
export interface EditorShell {
  t: Translate;
  store: () => FixedAudioStoreState;
  notify: { success: (text: string) => void; warning: (text: string) => void; error: (text: string) => void };
  /** Asks before unsaved edits are dropped; resolves whether to go on. */
  confirmDiscard: () => Promise<boolean>;
  /** Runs one import at a time with a progress setter; a refused run does nothing. */
  runImport: (task: (setProgress: ProgressSetter) => Promise<void>) => Promise<unknown>;
  setBusy: (which: 'audio' | 'music', busy: boolean) => void;
  pausePlayer: () => void;
}

export function materialFromVideo(info: SplitVideoInfo): FixedAudioMaterial {
  return {
    id: freshId(),
    file_path: info.file_path,
    file_name: info.file_name,
    duration_ms: info.duration_ms,
    width: info.width,
    height: info.height,
    fps: info.fps,
  };
}

const asList = (folder: string | null) => (folder ? [folder] : []);

export function editorHandlers(shell: EditorShell) {
  const { t, store, notify } = shell;
  const planFailure = (err: unknown) => notify.error(fixedAudioErrorText(err, t));
  const plainFailure = (err: unknown) => notify.error(errorMessage(err));

  const guarded = async (action: () => void) => {
    if (projectIsUnsaved(store()) && !(await shell.confirmDiscard())) return;
    action();
  };

  const importAudios = (which: 'audio' | 'music', pick: () => Promise<string[]>) =>
    shell.runImport(async (setProgress) => {
      shell.setBusy(which, true);
      try {
        const paths = await pick();
        if (paths.length === 0) return;
        const tracks = await probeFixedAudioInputs(paths, setProgress);
        if (tracks.length === 0) {
          notify.warning(t('fixedAudio.noSupportedAudio'));
          return;
        }
        if (which === 'audio') {
          store().addAudios(tracks);
          notify.success(t('fixedAudio.audiosAdded', { count: tracks.length }));
        } else {
          store().addBackgroundMusic(tracks);
          notify.success(t('fixedAudio.backgroundMusicAdded', { count: tracks.length }));
        }
      } catch (err) {
        planFailure(err);
      } finally {
        shell.setBusy(which, false);
      }
    });

  return {
    switchProject: (id: string) => {
      if (id === store().activeProjectId) return Promise.resolve();
      return guarded(() => {
        shell.pausePlayer();
        store().loadProject(id);
      });
    },
    /** Resolves the name the dialog opens with, or null when the user stayed. */
    newProject: async (): Promise<string | null> => {
      let name: string | null = null;
      await guarded(() => {
        name = t('fixedAudio.projectDefaultName', { number: store().projects.length + 1 });
      });
      return name;
    },
    /** False keeps the dialog open. */
    confirmName: (mode: 'new' | 'rename', name: string): boolean => {
      if (!name.trim()) {
        notify.warning(t('fixedAudio.projectNameRequired'));
        return false;
      }
      if (mode === 'new') {
        shell.pausePlayer();
        store().createProject(name);
        notify.success(t('fixedAudio.projectCreated'));
      } else {
        store().renameProject(store().activeProjectId, name);
        notify.success(t('fixedAudio.projectRenamed'));
      }
      return true;
    },
    deleteProject: () => {
      shell.pausePlayer();
      store().deleteProject(store().activeProjectId);
      notify.success(t('fixedAudio.projectDeleted'));
    },
    saveProject: () => {
      store().saveProject();
      notify.success(t('fixedAudio.projectSavedMessage'));
    },

    chooseSingleAudio: async () => {
      shell.setBusy('audio', true);
      try {
        const path = await pickFixedAudioFile();
        if (path) store().setSingleAudio(await probeFixedAudio(path));
      } catch (err) {
        planFailure(err);
      } finally {
        shell.setBusy('audio', false);
      }
    },
    addAudioFiles: () => importAudios('audio', pickFixedAudioFiles),
    addAudioFolder: () => importAudios('audio', async () => asList(await pickFixedAudioFolder())),
    addBackgroundMusic: () => importAudios('music', pickFixedAudioFiles),

    /** Into a shot's pool, or the unordered pool when no shot is given. */
    addVideos: (shotId: string | null, folder: boolean) =>
      shell.runImport(async (setProgress) => {
        try {
          const paths = folder ? asList(await pickSplitFolder()) : await pickSplitVideoFiles();
          const materials = (await probeSplitInputs(paths, setProgress)).map(materialFromVideo);
          if (shotId) store().addShotMaterials(shotId, materials);
          else store().addUnorderedMaterials(materials);
        } catch (err) {
          plainFailure(err);
        }
      }),

    generatePlans: () => {
      try {
        const plans = store().generatePlans();
        notify.success(t('fixedAudio.plansGenerated', { count: plans.length }));
      } catch (err) {
        planFailure(err);
      }
    },
    autoAllocate: () => {
      try {
        store().autoAllocateDurations();
        notify.success(t('fixedAudio.autoAllocateCompleted'));
      } catch (err) {
        planFailure(err);
      }
    },
    regeneratePlan: (id: string) => {
      try {
        if (store().regeneratePlan(id)) notify.success(t('fixedAudio.planRegenerated'));
      } catch (err) {
        planFailure(err);
      }
    },
    regenerateAll: () => {
      try {
        store().regenerateAllPlans();
        notify.success(t('fixedAudio.allPlansRegenerated'));
      } catch (err) {
        planFailure(err);
      }
    },
    chooseOutputFolder: async () => {
      try {
        const folder = await pickSplitOutputFolder();
        if (folder) store().setOutputDir(folder);
      } catch (err) {
        plainFailure(err);
      }
    },
    startBatch: () => {
      const state = store();
      if (state.plans.length === 0) return notify.warning(t('fixedAudio.error.plansRequired'));
      if (!state.outputDir) return notify.warning(t('fixedAudio.error.outputRequired'));
      try {
        const count = state.enqueuePlans();
        notify.success(t('fixedAudio.tasksQueued', { count }));
        useProjectStore.getState().setActivePage('fixedAudioTasks');
        void store().runQueue('fixed-audio');
      } catch (err) {
        planFailure(err);
      }
    },
  };
}

export type EditorHandlers = ReturnType<typeof editorHandlers>;
