// Saving and loading the fixed-audio store: the stored item, the migration of older forms and the
// normalisation that turns whatever was stored into a state the pages can trust.
import { freshId } from './fixedAudioCommands';
import {
  DEFAULT_FIXED_AUDIO_SETTINGS,
  EXISTING_PROJECT_NAME,
  DEFAULT_PROJECT_NAME,
  type FixedAudioMaterial,
  type FixedAudioPlan,
  type TaskPlan,
  type FixedAudioProject,
  type FixedAudioShot,
  type FixedAudioSnapshot,
  type FixedAudioTask,
  type FixedAudioTrack,
  createFixedAudioProject,
  createFixedAudioShot,
  defaultFixedAudioSnapshot,
} from './fixedAudioTypes';
import type { FixedAudioSettings } from './fixedAudioTypes';

export const FIXED_AUDIO_STORAGE_KEY = 'vantrel.fixed-audio-mix.v1';
export const FIXED_AUDIO_STORE_VERSION = 5;

/** The fields that are saved; `queueRunning` never is. */
export interface FixedAudioSavedState extends FixedAudioSnapshot {
  plans: FixedAudioPlan[];
  projects: FixedAudioProject[];
  activeProjectId: string;
  tasks: FixedAudioTask[];
}

type Loose = Record<string, unknown>;

function isObject(value: unknown): value is Loose {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

const isFiniteNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const listOf = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const textOr = <T>(value: unknown, fallback: T): string | T => (typeof value === 'string' ? value : fallback);

function withId<T>(entry: unknown): T & { id: string } {
  const record = isObject(entry) ? entry : {};
  const id = record.id;
  return { ...record, id: typeof id === 'string' && id !== '' ? id : freshId() } as T & { id: string };
}

/** Tracks with a path and a length, the first of each path; paths compare exactly. */
export function filterAudioTracks(tracks: readonly FixedAudioTrack[]): FixedAudioTrack[] {
  const seen = new Set<string>();
  return tracks.filter((track) => {
    if (typeof track.file_path !== 'string' || track.file_path === '') return false;
    if (!(typeof track.duration_ms === 'number' && track.duration_ms > 0)) return false;
    if (seen.has(track.file_path)) return false;
    seen.add(track.file_path);
    return true;
  });
}

/** The first material of each path; paths compare exactly. */
export function filterMaterials<T extends { file_path: string }>(materials: readonly T[]): T[] {
  const seen = new Set<string>();
  return materials.filter((material) => {
    if (seen.has(material.file_path)) return false;
    seen.add(material.file_path);
    return true;
  });
}

function normalizeTracks(value: unknown): FixedAudioTrack[] {
  return filterAudioTracks(listOf(value).filter(isObject).map((entry) => withId<FixedAudioTrack>(entry)));
}

function normalizeShot(entry: Loose): FixedAudioShot {
  const base = { ...createFixedAudioShot(), ...entry } as FixedAudioShot;
  const storedMin = entry.multi_material_min_count;
  const storedMax = entry.multi_material_max_count;
  const min = isFiniteNumber(storedMin) ? clamp(Math.round(storedMin), 1, 20) : 1;
  const max = isFiniteNumber(storedMax) ? clamp(Math.round(storedMax), min, 20) : Math.max(3, min);
  return {
    ...base,
    id: typeof entry.id === 'string' && entry.id !== '' ? entry.id : base.id,
    duration_enabled: entry.duration_enabled === true,
    multi_material_enabled: entry.multi_material_enabled === true,
    multi_material_min_count: min,
    multi_material_max_count: max,
    materials: listOf(entry.materials).filter(isObject) as unknown as FixedAudioMaterial[],
  };
}

export function normalizeSettings(value: unknown): FixedAudioSettings {
  const stored = isObject(value) ? value : {};
  const settings = { ...DEFAULT_FIXED_AUDIO_SETTINGS, ...stored } as FixedAudioSettings;
  const duration = stored.ordered_transition_duration_ms;
  const volume = stored.background_music_volume;
  return {
    ...settings,
    ordered_transition_type: stored.ordered_transition_type === 'dissolve' ? 'dissolve' : 'none',
    ordered_transition_duration_ms: isFiniteNumber(duration) ? clamp(Math.round(duration), 100, 600) : 300,
    background_music_enabled: stored.background_music_enabled === true,
    background_music_volume: isFiniteNumber(volume) ? clamp(volume, 0, 1) : 0.2,
  };
}

/** The editor fields of a stored state; `audios` replaces the stored list when given (the migration's). */
export function normalizeSnapshot(value: unknown, audios?: FixedAudioTrack[]): FixedAudioSnapshot {
  const stored = isObject(value) ? value : {};
  return {
    mode: stored.mode === 'unordered' ? 'unordered' : 'ordered',
    audioMode: stored.audioMode === 'multiple' ? 'multiple' : 'single',
    audios: audios !== undefined ? normalizeTracks(audios) : normalizeTracks(stored.audios),
    backgroundMusic: normalizeTracks(stored.backgroundMusic),
    generationRule: stored.generationRule === 'random-match' ? 'random-match' : 'per-audio',
    orderedShots: Array.isArray(stored.orderedShots)
      ? stored.orderedShots.filter(isObject).map(normalizeShot)
      : [createFixedAudioShot()],
    unorderedMaterials: listOf(stored.unorderedMaterials).filter(isObject) as unknown as FixedAudioMaterial[],
    settings: normalizeSettings(stored.settings),
    outputDir: textOr(stored.outputDir, ''),
  };
}

/** The valid projects of a stored list, or null when it is no list. */
export function normalizeProjects(value: unknown, now: string): FixedAudioProject[] | null {
  if (!Array.isArray(value)) return null;
  const seen = new Set<string>();
  const projects: FixedAudioProject[] = [];
  for (const entry of value) {
    if (!isObject(entry)) continue;
    const { id, name, snapshot } = entry;
    if (typeof id !== 'string' || id === '' || seen.has(id)) continue;
    if (typeof name !== 'string' || name.trim() === '' || !isObject(snapshot)) continue;
    seen.add(id);
    projects.push({
      id,
      name,
      created_at: textOr(entry.created_at, now),
      updated_at: textOr(entry.updated_at, now),
      snapshot: normalizeSnapshot(snapshot),
    });
  }
  return projects;
}

function lastPathPart(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? '';
}

function planAudio(stored: Loose): FixedAudioTrack | null {
  if (isObject(stored.audio)) return withId<FixedAudioTrack>(stored.audio);
  const path = stored.audio_path;
  const duration = stored.audio_duration_ms;
  if (!path || !duration) return null;
  const storedName = stored.audio_name;
  const name = typeof storedName === 'string' && storedName !== '' ? storedName : lastPathPart(String(path));
  return {
    id: freshId(),
    file_path: String(path),
    file_name: name || 'audio',
    duration_ms: duration as number,
    preview_path: '',
  };
}

/** A stored plan with exactly the plan's fields, or null when it names no audio. */
export function normalizePlan(value: unknown): TaskPlan | null {
  if (!isObject(value)) return null;
  const audio = planAudio(value);
  if (!audio) return null;
  const volume = value.background_music_volume;
  const transitionMs = value.ordered_transition_duration_ms;
  const headSkip = value.head_skip_ms;
  const dissolve = value.mode === 'ordered' && value.ordered_transition_type === 'dissolve';
  return {
    id: value.id as string,
    index: value.index as number,
    kind: value.kind === 'beat' ? 'beat' : 'fixed-audio',
    mode: value.mode as FixedAudioPlan['mode'],
    seed: value.seed as string,
    audio,
    background_music_path: textOr(value.background_music_path, null),
    background_music_name: textOr(value.background_music_name, null),
    background_music_volume: isFiniteNumber(volume) ? clamp(volume, 0, 1) : 0.2,
    aspect_ratio: value.aspect_ratio as FixedAudioPlan['aspect_ratio'],
    fit_mode: value.fit_mode as FixedAudioPlan['fit_mode'],
    clips: listOf(value.clips) as FixedAudioPlan['clips'],
    total_duration_ms: value.total_duration_ms as number,
    ordered_transition_type: dissolve ? 'dissolve' : 'none',
    ordered_transition_duration_ms: isFiniteNumber(transitionMs) ? clamp(Math.round(transitionMs), 100, 600) : 300,
    head_skip_ms: isFiniteNumber(headSkip) ? Math.max(0, Math.round(headSkip)) : 0,
    created_at: value.created_at as string,
  } as TaskPlan;
}

export function normalizeTask(value: unknown): FixedAudioTask | null {
  if (!isObject(value)) return null;
  const plan = normalizePlan(value.plan);
  return plan ? ({ ...value, plan } as unknown as FixedAudioTask) : null;
}

function normalizeList<T>(value: unknown, normalize: (entry: unknown) => T | null): T[] {
  return listOf(value)
    .map(normalize)
    .filter((entry): entry is T => entry !== null);
}

function activeIdIn(projects: FixedAudioProject[], stored: unknown): string {
  return typeof stored === 'string' && projects.some((project) => project.id === stored) ? stored : projects[0].id;
}

/** An older stored state turned into the current form; the version number is not looked at. */
export function migrateFixedAudioState(value: unknown, now: string): FixedAudioSavedState {
  if (!isObject(value)) {
    const snapshot = defaultFixedAudioSnapshot();
    const project = createFixedAudioProject(DEFAULT_PROJECT_NAME, defaultFixedAudioSnapshot(), now);
    return { ...snapshot, plans: [], tasks: [], projects: [project], activeProjectId: project.id };
  }
  const storedAudios = listOf(value.audios);
  const audios =
    storedAudios.length > 0
      ? storedAudios.filter(isObject).map((entry) => withId<FixedAudioTrack>(entry))
      : isObject(value.audio)
        ? [withId<FixedAudioTrack>(value.audio)]
        : [];
  const snapshot = normalizeSnapshot(value, audios);
  const kept = normalizeProjects(value.projects, now) ?? [];
  const projects = kept.length > 0 ? kept : [createFixedAudioProject(EXISTING_PROJECT_NAME, snapshot, now)];
  return {
    ...snapshot,
    plans: normalizeList(value.plans, normalizePlan) as FixedAudioPlan[],
    tasks: normalizeList(value.tasks, normalizeTask),
    projects,
    activeProjectId: activeIdIn(projects, value.activeProjectId),
  };
}

/** A stored state (or nothing) over the initial state; a task that was rendering is now interrupted. */
export function mergeFixedAudioState(value: unknown, now: string): FixedAudioSavedState {
  const stored = isObject(value) ? value : {};
  const snapshot = normalizeSnapshot(stored);
  const kept = normalizeProjects(stored.projects, now) ?? [];
  const projects = kept.length > 0 ? kept : [createFixedAudioProject(EXISTING_PROJECT_NAME, snapshot, now)];
  const tasks = normalizeList(stored.tasks, normalizeTask).map((task) =>
    task.status === 'rendering' ? { ...task, status: 'interrupted' as const, updated_at: now } : task,
  );
  return {
    ...snapshot,
    plans: normalizeList(stored.plans, normalizePlan) as FixedAudioPlan[],
    tasks,
    projects,
    activeProjectId: activeIdIn(projects, stored.activeProjectId),
  };
}

export interface StateStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface LoadedFixedAudioState {
  state: FixedAudioSavedState;
  /** The stored item was of an older version and has to be written back at once. */
  migrated: boolean;
}

function readItem(storage: StateStorage | null, key: string): unknown {
  try {
    const text = storage?.getItem(key);
    return text == null ? undefined : JSON.parse(text);
  } catch {
    // An unreadable item counts as a state that is not an object.
    return null;
  }
}

export function loadFixedAudioState(storage: StateStorage | null, now: string): LoadedFixedAudioState {
  const item = readItem(storage, FIXED_AUDIO_STORAGE_KEY);
  if (item === undefined) return { state: mergeFixedAudioState(undefined, now), migrated: false };
  const stored = isObject(item) ? item : {};
  if (typeof stored.version === 'number' && stored.version !== FIXED_AUDIO_STORE_VERSION) {
    return { state: mergeFixedAudioState(migrateFixedAudioState(stored.state, now), now), migrated: true };
  }
  return { state: mergeFixedAudioState(stored.state, now), migrated: false };
}

/** The editor part of a state, in the field order whose JSON text tells unsaved edits apart. */
export function snapshotOf(state: FixedAudioSnapshot): FixedAudioSnapshot {
  return {
    mode: state.mode,
    audioMode: state.audioMode,
    audios: state.audios,
    backgroundMusic: state.backgroundMusic,
    generationRule: state.generationRule,
    orderedShots: state.orderedShots,
    unorderedMaterials: state.unorderedMaterials,
    settings: state.settings,
    outputDir: state.outputDir,
  };
}

/** The saved fields in their stored order. */
export function savedFields(state: FixedAudioSavedState): FixedAudioSavedState {
  const { outputDir, ...editor } = snapshotOf(state);
  return {
    ...editor,
    plans: state.plans,
    outputDir,
    projects: state.projects,
    activeProjectId: state.activeProjectId,
    tasks: state.tasks,
  };
}

/**
 * Writes `{state, version}` whole. A refused write (a full storage) keeps the page's state,
 * warns once per writer and never throws into the caller, which may be the render runner.
 */
export function storageWriter(storage: StateStorage | null, key: string, label: string) {
  let warned = false;
  return (state: unknown, version: number): boolean => {
    try {
      storage?.setItem(key, JSON.stringify({ state, version }));
      return true;
    } catch (err) {
      if (!warned) {
        warned = true;
        console.warn(`${label}: the state could not be saved and lives only until the page closes`, err);
      }
      return false;
    }
  };
}

/** The page's local storage, or null where it cannot be reached. */
export function pageStorage(): StateStorage | null {
  try {
    return typeof window === 'undefined' ? null : (window.localStorage ?? null);
  } catch {
    return null;
  }
}
