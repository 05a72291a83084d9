// The Fixed-Audio Editor's editing, planning and project actions on the store.
import { nowIso } from '../shell/ipc';
import { freshId } from './fixedAudioCommands';
import { allocateShotDurations } from './durationAllocation';
import { filterAudioTracks, filterMaterials, snapshotOf } from './fixedAudioPersistence';
import { assignBackgroundMusic, planFixedAudioBatch, planFixedAudioVideos } from './fixedAudioPlanner';
import type { FixedAudioGet, FixedAudioSet, FixedAudioStoreState } from './fixedAudioStore';
import {
  DEFAULT_PROJECT_NAME,
  type FixedAudioAudioMode,
  type FixedAudioGenerationRule,
  type FixedAudioMaterial,
  type FixedAudioMode,
  type FixedAudioPlan,
  type FixedAudioProject,
  type FixedAudioSettings,
  type FixedAudioShot,
  type FixedAudioSnapshot,
  type FixedAudioTrack,
  copyFixedAudioSnapshot,
  createFixedAudioProject,
  createFixedAudioShot,
  defaultFixedAudioSnapshot,
} from './fixedAudioTypes';

export interface FixedAudioEditorActions {
  setMode: (mode: FixedAudioMode) => void;
  setAudioMode: (audioMode: FixedAudioAudioMode) => void;
  setSingleAudio: (track: FixedAudioTrack | null) => void;
  addAudios: (tracks: FixedAudioTrack[]) => void;
  removeAudio: (id: string) => void;
  clearAudios: () => void;
  addBackgroundMusic: (tracks: FixedAudioTrack[]) => void;
  removeBackgroundMusic: (id: string) => void;
  clearBackgroundMusic: () => void;
  setGenerationRule: (rule: FixedAudioGenerationRule) => void;
  addShot: () => void;
  deleteShot: (id: string) => void;
  moveShot: (id: string, step: -1 | 1) => void;
  updateShot: (id: string, fields: Partial<FixedAudioShot>) => void;
  addShotMaterials: (id: string, materials: FixedAudioMaterial[]) => void;
  removeShotMaterial: (shotId: string, materialId: string) => void;
  clearShotMaterials: (id: string) => void;
  addUnorderedMaterials: (materials: FixedAudioMaterial[]) => void;
  removeUnorderedMaterial: (id: string) => void;
  clearUnorderedMaterials: () => void;
  updateSettings: (fields: Partial<FixedAudioSettings>) => void;
  setOutputDir: (folder: string) => void;

  autoAllocateDurations: () => void;
  generatePlans: () => FixedAudioPlan[];
  regeneratePlan: (planId: string) => FixedAudioPlan | null;
  regenerateAllPlans: () => FixedAudioPlan[];
  clearPlans: () => void;

  createProject: (name: string) => string;
  saveProject: () => void;
  renameProject: (id: string, name: string) => boolean;
  deleteProject: (id: string) => void;
  loadProject: (id: string) => boolean;
}

type EditorFields = Pick<FixedAudioStoreState, keyof FixedAudioSnapshot | 'projects' | 'activeProjectId'>;

/** Unsaved: no project is active, or the editor differs from the active project's snapshot. */
export function projectIsUnsaved(state: EditorFields): boolean {
  const project = state.projects.find((p) => p.id === state.activeProjectId);
  if (!project) return true;
  return JSON.stringify(snapshotOf(state)) !== JSON.stringify(snapshotOf(project.snapshot));
}

/** The audio Auto-Allocate fits the shots to: the longest in multiple mode (first of equals), else the first. */
export function referenceAudio(audios: readonly FixedAudioTrack[], audioMode: FixedAudioAudioMode): FixedAudioTrack | null {
  if (audios.length === 0) return null;
  if (audioMode !== 'multiple') return audios[0];
  return audios.reduce((longest, audio) => (audio.duration_ms > longest.duration_ms ? audio : longest));
}

const planError = (code: string) => new Error(`FIXED_AUDIO_PLAN::${code}`);

export function createFixedAudioEditorActions(set: FixedAudioSet, get: FixedAudioGet, now: () => string = nowIso): FixedAudioEditorActions {
  /** Every edit but the output folder drops the plans made from the old state. */
  const edit = (change: (state: FixedAudioStoreState) => Partial<FixedAudioStoreState>) =>
    set((state) => ({ ...change(state), plans: [] }));
  const editShot = (id: string, change: (shot: FixedAudioShot) => FixedAudioShot) =>
    edit((state) => ({ orderedShots: state.orderedShots.map((shot) => (shot.id === id ? change(shot) : shot)) }));
  /** The editor takes a project's snapshot (a copy, so edits never reach the stored one). */
  const enter = (project: FixedAudioProject): Partial<FixedAudioStoreState> => ({
    ...copyFixedAudioSnapshot(project.snapshot),
    activeProjectId: project.id,
    plans: [],
  });
  const plannerInput = (state: FixedAudioStoreState) => ({
    mode: state.mode,
    audioMode: state.audioMode,
    audios: state.audios,
    generationRule: state.generationRule,
    orderedShots: state.orderedShots,
    unorderedMaterials: state.unorderedMaterials,
    settings: state.settings,
    seed: freshId(),
  });
  const generate = () => {
    const state = get();
    const plans = assignBackgroundMusic(planFixedAudioBatch(plannerInput(state)), state);
    set({ plans });
    return plans;
  };

  return {
    setMode: (mode) => edit(() => ({ mode })),
    setAudioMode: (audioMode) => edit(() => ({ audioMode })),
    setSingleAudio: (track) => edit(() => ({ audios: track ? [track] : [] })),
    addAudios: (tracks) => edit((state) => ({ audios: filterAudioTracks([...state.audios, ...tracks]) })),
    removeAudio: (id) => edit((state) => ({ audios: state.audios.filter((a) => a.id !== id) })),
    clearAudios: () => edit(() => ({ audios: [] })),
    addBackgroundMusic: (tracks) =>
      edit((state) => ({
        backgroundMusic: filterAudioTracks([...state.backgroundMusic, ...tracks]),
        settings: tracks.length > 0 ? { ...state.settings, background_music_enabled: true } : state.settings,
      })),
    removeBackgroundMusic: (id) =>
      edit((state) => {
        const backgroundMusic = state.backgroundMusic.filter((t) => t.id !== id);
        return {
          backgroundMusic,
          settings: backgroundMusic.length === 0 ? { ...state.settings, background_music_enabled: false } : state.settings,
        };
      }),
    clearBackgroundMusic: () =>
      edit((state) => ({ backgroundMusic: [], settings: { ...state.settings, background_music_enabled: false } })),
    setGenerationRule: (generationRule) => edit(() => ({ generationRule })),
    addShot: () => edit((state) => ({ orderedShots: [...state.orderedShots, createFixedAudioShot()] })),
    deleteShot: (id) => edit((state) => ({ orderedShots: state.orderedShots.filter((s) => s.id !== id) })),
    moveShot: (id, step) => {
      const shots = get().orderedShots;
      const from = shots.findIndex((s) => s.id === id);
      const to = from + step;
      if (from < 0 || to < 0 || to >= shots.length) return;
      const moved = shots.slice();
      [moved[from], moved[to]] = [moved[to], moved[from]];
      edit(() => ({ orderedShots: moved }));
    },
    updateShot: (id, fields) => editShot(id, (shot) => ({ ...shot, ...fields })),
    addShotMaterials: (id, materials) =>
      editShot(id, (shot) => ({ ...shot, materials: filterMaterials([...shot.materials, ...materials]) })),
    removeShotMaterial: (shotId, materialId) =>
      editShot(shotId, (shot) => ({ ...shot, materials: shot.materials.filter((m) => m.id !== materialId) })),
    clearShotMaterials: (id) => editShot(id, (shot) => ({ ...shot, materials: [] })),
    addUnorderedMaterials: (materials) =>
      edit((state) => ({ unorderedMaterials: filterMaterials([...state.unorderedMaterials, ...materials]) })),
    removeUnorderedMaterial: (id) =>
      edit((state) => ({ unorderedMaterials: state.unorderedMaterials.filter((m) => m.id !== id) })),
    clearUnorderedMaterials: () => edit(() => ({ unorderedMaterials: [] })),
    updateSettings: (fields) => edit((state) => ({ settings: { ...state.settings, ...fields } })),
    setOutputDir: (outputDir) => set({ outputDir }),

    autoAllocateDurations: () => {
      const state = get();
      const audio = referenceAudio(state.audios, state.audioMode);
      if (!audio) throw planError('audio_required');
      const shots = state.orderedShots;
      if (shots.length === 0) throw planError('shot_required');
      const seed = `${audio.file_path}:${shots.map((s) => s.id).join(':')}`;
      const durations = allocateShotDurations(audio.duration_ms, shots, state.settings, seed);
      edit(() => ({
        orderedShots: shots.map((shot, i) => ({ ...shot, duration_enabled: true, duration_ms: durations[i] })),
      }));
    },
    generatePlans: generate,
    regeneratePlan: (planId) => {
      const state = get();
      const old = state.plans.find((p) => p.id === planId);
      if (!old) return null;
      const [made] = planFixedAudioVideos({
        ...plannerInput(state),
        audio: old.audio,
        count: 1,
        existingPlans: state.plans.filter((p) => p.id !== planId),
        startIndex: old.index,
        fitOrderedToAudio: state.audioMode === 'multiple' && state.mode === 'ordered',
      });
      const [plan] = assignBackgroundMusic([made], state, old.background_music_path ?? null);
      set((current) => ({ plans: current.plans.map((p) => (p.id === planId ? plan : p)) }));
      return plan;
    },
    regenerateAllPlans: generate,
    clearPlans: () => set({ plans: [] }),

    createProject: (name) => {
      const project = createFixedAudioProject(name.trim() || DEFAULT_PROJECT_NAME, defaultFixedAudioSnapshot(), now());
      set((state) => ({ ...enter(project), projects: [project, ...state.projects] }));
      return project.id;
    },
    saveProject: () =>
      set((state) => ({
        projects: state.projects.map((p) =>
          p.id === state.activeProjectId ? { ...p, snapshot: copyFixedAudioSnapshot(snapshotOf(state)), updated_at: now() } : p,
        ),
      })),
    renameProject: (id, name) => {
      const trimmed = name.trim();
      if (!trimmed || !get().projects.some((p) => p.id === id)) return false;
      set((state) => ({ projects: state.projects.map((p) => (p.id === id ? { ...p, name: trimmed, updated_at: now() } : p)) }));
      return true;
    },
    deleteProject: (id) => {
      const state = get();
      if (!state.projects.some((p) => p.id === id)) return;
      let projects = state.projects.filter((p) => p.id !== id);
      if (projects.length === 0) projects = [createFixedAudioProject(DEFAULT_PROJECT_NAME, defaultFixedAudioSnapshot(), now())];
      const active = projects.some((p) => p.id === state.activeProjectId);
      set({ projects, ...(active ? {} : enter(projects[0])) });
    },
    loadProject: (id) => {
      const state = get();
      const project = state.projects.find((p) => p.id === id);
      if (!project) return false;
      if (id !== state.activeProjectId) set(enter(project));
      return true;
    },
  };
}
