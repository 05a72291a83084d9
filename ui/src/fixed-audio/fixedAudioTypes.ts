// The fixed-audio remix's page records and the render request they become.
import type { OutputFileResult } from '../gif/gifCommands';

export type { OutputFileResult };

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
