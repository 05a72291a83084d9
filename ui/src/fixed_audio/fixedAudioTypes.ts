// The fixed-audio remix's page records and the render request they become.
import type { BeatPlan } from './beatTypes';
import { freshId } from './fixedAudioCommands';

/** One audio file as the probe measured it, with the page's id. */
export interface FixedAudioProbeResult {
  file_path: string;
  file_name: string;
  duration_ms: number;
  preview_path: string;
}

export interface FixedAudioTrack extends FixedAudioProbeResult {
  id: string;
}

export interface FixedAudioMaterial {
  id: string;
  file_path: string;
  file_name: string;
  duration_ms: number;
  width: number;
  height: number;
  fps: number;
}

export interface FixedAudioShot {
  id: string;
  name: string;
  duration_enabled: boolean;
  duration_ms: number;
  multi_material_enabled: boolean;
  multi_material_min_count: number;
  multi_material_max_count: number;
  materials: FixedAudioMaterial[];
}

export type FixedAudioMode = 'ordered' | 'unordered';
export type FixedAudioAudioMode = 'single' | 'multiple';
export type FixedAudioGenerationRule = 'per-audio' | 'random-match';
export type FixedAudioTransitionType = 'none' | 'dissolve';
export type FixedAudioAspectRatio = '9:16' | '16:9' | '1:1' | 'source';
export type FixedAudioFitMode = 'cover' | 'contain';

export interface FixedAudioSettings {
  generate_count: number;
  per_audio_count: number;
  ordered_material_loop_enabled: boolean;
  ordered_transition_type: FixedAudioTransitionType;
  ordered_transition_duration_ms: number;
  head_skip_ms: number;
  tail_skip_ms: number;
  unordered_min_ms: number;
  unordered_max_ms: number;
  aspect_ratio: FixedAudioAspectRatio;
  fit_mode: FixedAudioFitMode;
  background_music_enabled: boolean;
  background_music_volume: number;
}

export const DEFAULT_FIXED_AUDIO_SETTINGS: Readonly<FixedAudioSettings> = Object.freeze({
  generate_count: 10,
  per_audio_count: 3,
  ordered_material_loop_enabled: false,
  ordered_transition_type: 'none',
  ordered_transition_duration_ms: 300,
  head_skip_ms: 500,
  tail_skip_ms: 500,
  unordered_min_ms: 3000,
  unordered_max_ms: 6000,
  aspect_ratio: '9:16',
  fit_mode: 'cover',
  background_music_enabled: false,
  background_music_volume: 0.2,
});

/** One clip of a plan; the two trimmed flags are the page's own and the render side ignores them. */
export interface FixedAudioPlanClip {
  material_id: string;
  source_path: string;
  source_name: string;
  source_width: number;
  source_height: number;
  start_ms: number;
  end_ms: number;
  duration_ms: number;
  source_usable_duration_ms?: number;
  hold_tail_ms?: number;
  order: number;
  shot_id: string | null;
  shot_name: string | null;
  trimmed_to_audio_end: boolean;
  trimmed_to_shot_end: boolean;
}

export interface FixedAudioPlan {
  id: string;
  index: number;
  kind?: 'fixed-audio' | 'beat';
  mode: FixedAudioMode;
  seed: string;
  audio: FixedAudioTrack;
  background_music_path?: string | null;
  background_music_name?: string | null;
  background_music_volume?: number;
  aspect_ratio: FixedAudioAspectRatio;
  fit_mode: FixedAudioFitMode;
  clips: FixedAudioPlanClip[];
  total_duration_ms: number;
  ordered_transition_type: FixedAudioTransitionType;
  ordered_transition_duration_ms: number;
  head_skip_ms: number;
  created_at: string;
}

export interface FixedAudioRenderRequest {
  job_id: string;
  render_mode?: 'beat' | 'fixed-audio';
  audio_path: string;
  audio_duration_ms: number;
  background_music_path?: string | null;
  background_music_volume?: number | null;
  output_dir: string;
  output_file_name: string;
  aspect_ratio: string;
  fit_mode: string;
  source_width: number;
  source_height: number;
  clips: FixedAudioPlanClip[];
  ordered_transition_type?: string | null;
  ordered_transition_duration_ms?: number | null;
  head_skip_ms?: number | null;
}

export interface FixedAudioProgress {
  job_id: string;
  progress: number | null;
  out_time_ms: number;
}

/** A plan that the render tasks carry: a fixed-audio plan or a beat plan. */
export type TaskPlan = FixedAudioPlan | BeatPlan;

export type FixedAudioTaskStatus = 'pending' | 'rendering' | 'completed' | 'failed' | 'canceled' | 'interrupted';

export interface FixedAudioTask {
  id: string;
  name: string;
  plan: TaskPlan;
  output_dir: string;
  status: FixedAudioTaskStatus;
  progress: number;
  output_path: string | null;
  error_message: string | null;
  created_at: string;
  updated_at: string;
}

/** The editor part of the store, in the order its JSON text is compared. */
export interface FixedAudioSnapshot {
  mode: FixedAudioMode;
  audioMode: FixedAudioAudioMode;
  audios: FixedAudioTrack[];
  backgroundMusic: FixedAudioTrack[];
  generationRule: FixedAudioGenerationRule;
  orderedShots: FixedAudioShot[];
  unorderedMaterials: FixedAudioMaterial[];
  settings: FixedAudioSettings;
  outputDir: string;
}

export interface FixedAudioProject {
  id: string;
  name: string;
  created_at: string;
  updated_at: string;
  snapshot: FixedAudioSnapshot;
}

export const DEFAULT_PROJECT_NAME = '未命名项目';
export const EXISTING_PROJECT_NAME = '现有项目';

export function createFixedAudioShot(): FixedAudioShot {
  return {
    id: freshId(),
    name: '',
    duration_enabled: false,
    duration_ms: 3000,
    multi_material_enabled: false,
    multi_material_min_count: 1,
    multi_material_max_count: 3,
    materials: [],
  };
}

export function defaultFixedAudioSnapshot(): FixedAudioSnapshot {
  return {
    mode: 'ordered',
    audioMode: 'single',
    audios: [],
    backgroundMusic: [],
    generationRule: 'per-audio',
    orderedShots: [createFixedAudioShot()],
    unorderedMaterials: [],
    settings: { ...DEFAULT_FIXED_AUDIO_SETTINGS },
    outputDir: '',
  };
}

/** A copy one level deep: every list and entry, each shot's materials, and the settings. */
export function copyFixedAudioSnapshot(snapshot: FixedAudioSnapshot): FixedAudioSnapshot {
  return {
    mode: snapshot.mode,
    audioMode: snapshot.audioMode,
    audios: snapshot.audios.map((track) => ({ ...track })),
    backgroundMusic: snapshot.backgroundMusic.map((track) => ({ ...track })),
    generationRule: snapshot.generationRule,
    orderedShots: snapshot.orderedShots.map((shot) => ({ ...shot, materials: shot.materials.map((m) => ({ ...m })) })),
    unorderedMaterials: snapshot.unorderedMaterials.map((material) => ({ ...material })),
    settings: { ...snapshot.settings },
    outputDir: snapshot.outputDir,
  };
}

export function createFixedAudioProject(name: string, snapshot: FixedAudioSnapshot, now: string): FixedAudioProject {
  return { id: freshId(), name, created_at: now, updated_at: now, snapshot };
}
