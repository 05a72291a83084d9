// The Beat Editor's whole state, plans included, kept in the page's local storage.
import { create } from 'zustand';
import { freshId } from './fixedAudioCommands';
import { type StateStorage, filterMaterials, pageStorage, storageWriter } from './fixedAudioPersistence';
import { nowIso } from '../shell/ipc';
import type { FixedAudioTrack } from './fixedAudioTypes';
import { planBeatVideos } from './beatPlanner';
import type { BeatAnalysis, BeatMaterial, BeatMixSettings, BeatPlan, BeatPlanInput, BeatShot } from './beatTypes';

export const BEAT_MIX_STORAGE_KEY = 'vantrel.beat-mix.v1';
export const BEAT_MIX_STORE_VERSION = 1;

export interface BeatMixSavedState extends BeatPlanInput {
  outputDir: string;
  plans: BeatPlan[];
}

export interface BeatMixActions {
  setAudio: (track: FixedAudioTrack | null) => void;
  setAnalysis: (analysis: BeatAnalysis | null) => void;
  setManualCuts: (cuts: number[] | null) => void;
  updateSettings: (partial: Partial<BeatMixSettings>) => void;
  addShot: () => string;
  removeShot: (id: string) => void;
  setShotBars: (id: string, bars: number) => void;
  addShotMaterials: (id: string, materials: BeatMaterial[]) => void;
  removeShotMaterial: (shotId: string, materialId: string) => void;
  addUnorderedMaterials: (materials: BeatMaterial[]) => void;
  removeUnorderedMaterial: (id: string) => void;
  setOutputDir: (folder: string) => void;
  generatePlans: () => BeatPlan[];
}

export type BeatMixState = BeatMixSavedState & BeatMixActions;

export function defaultBeatMixState(): BeatMixSavedState {
  return {
    audio: null,
    analysis: null,
    manualCutsMs: null,
    settings: { mode: 'unordered', pace: 'standard', generateCount: 3, aspectRatio: '9:16', fitMode: 'cover' },
    orderedShots: [],
    unorderedMaterials: [],
    outputDir: '',
    plans: [],
  };
}

const SAVED_KEYS = Object.keys(defaultBeatMixState()) as (keyof BeatMixSavedState)[];

/** The stored fields over the defaults; an item of another version is ignored. */
export function loadBeatMixState(storage: StateStorage | null): BeatMixSavedState {
  const state = defaultBeatMixState();
  let item: unknown;
  try {
    const text = storage?.getItem(BEAT_MIX_STORAGE_KEY);
    item = text == null ? undefined : JSON.parse(text);
  } catch (err) {
    console.error('Beat mix: the stored state cannot be read', err);
    return state;
  }
  if (item === undefined || item === null || typeof item !== 'object') return state;
  const { state: stored, version } = item as { state?: unknown; version?: unknown };
  if (version !== BEAT_MIX_STORE_VERSION) {
    console.error(`Beat mix: stored state of version ${String(version)} ignored`);
    return state;
  }
  if (stored === null || typeof stored !== 'object') return state;
  const fields = stored as Record<string, unknown>;
  for (const key of SAVED_KEYS) {
    if (key in fields) (state as unknown as Record<string, unknown>)[key] = fields[key];
  }
  return state;
}

/** The list with each new material whose path it does not hold yet (nor earlier in the batch). */
export function appendNewMaterials(list: readonly BeatMaterial[], added: readonly BeatMaterial[]): BeatMaterial[] {
  return filterMaterials([...list, ...added]);
}

export function createBeatMixStore(storage: StateStorage | null = pageStorage(), now: () => string = nowIso) {
  const write = storageWriter(storage, BEAT_MIX_STORAGE_KEY, 'Beat mix store');
  const store = create<BeatMixState>()((set, get) => {
    const editShot = (id: string, edit: (shot: BeatShot) => BeatShot) =>
      set((state) => ({ orderedShots: state.orderedShots.map((shot) => (shot.id === id ? edit(shot) : shot)), plans: [] }));
    return {
      ...loadBeatMixState(storage),
      setAudio: (audio) => set({ audio, analysis: null, manualCutsMs: null, plans: [] }),
      setAnalysis: (analysis) => set({ analysis, manualCutsMs: null, plans: [] }),
      setManualCuts: (manualCutsMs) => set({ manualCutsMs, plans: [] }),
      updateSettings: (partial) => set((state) => ({ settings: { ...state.settings, ...partial }, plans: [] })),
      addShot: () => {
        const id = freshId();
        set((state) => ({
          orderedShots: [...state.orderedShots, { id, name: `shot-${state.orderedShots.length + 1}`, bars: 4, materials: [] }],
          plans: [],
        }));
        return id;
      },
      removeShot: (id) => set((state) => ({ orderedShots: state.orderedShots.filter((shot) => shot.id !== id), plans: [] })),
      setShotBars: (id, bars) => editShot(id, (shot) => ({ ...shot, bars })),
      addShotMaterials: (id, materials) =>
        editShot(id, (shot) => ({ ...shot, materials: appendNewMaterials(shot.materials, materials) })),
      removeShotMaterial: (shotId, materialId) =>
        editShot(shotId, (shot) => ({ ...shot, materials: shot.materials.filter((m) => m.id !== materialId) })),
      addUnorderedMaterials: (materials) =>
        set((state) => ({ unorderedMaterials: appendNewMaterials(state.unorderedMaterials, materials), plans: [] })),
      removeUnorderedMaterial: (id) =>
        set((state) => ({ unorderedMaterials: state.unorderedMaterials.filter((m) => m.id !== id), plans: [] })),
      setOutputDir: (outputDir) => set({ outputDir }),
      generatePlans: () => {
        const plans = planBeatVideos(get(), freshId(), now);
        set({ plans });
        return plans;
      },
    };
  });
  store.subscribe((state) => {
    const saved = Object.fromEntries(SAVED_KEYS.map((key) => [key, state[key]]));
    write(saved, BEAT_MIX_STORE_VERSION);
  });
  return store;
}

export const useBeatMixStore = createBeatMixStore();
export const beatMixStore = useBeatMixStore;
