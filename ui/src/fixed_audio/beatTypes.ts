// The beat remix's page records; their property names are stored, and the clips are sent to the render.
import type {
  FixedAudioAspectRatio,
  FixedAudioFitMode,
  FixedAudioMaterial,
  FixedAudioPlanClip,
  FixedAudioTrack,
} from './fixedAudioTypes';

/** The answer of `analyze_music_beats`, kept with the chosen track's own duration. */
export interface BeatAnalysis {
  analyzer_version: number;
  duration_ms: number;
  bpm: number;
  confidence: number;
  beat_ms: number[];
  downbeat_ms: number[];
  kick_ms: number[];
}

/** One video, as a fixed-audio material is. */
export type BeatMaterial = FixedAudioMaterial;

export interface BeatShot {
  id: string;
  name: string;
  bars: number;
  materials: BeatMaterial[];
}

export type BeatPace = 'gentle' | 'standard' | 'intense';
export type BeatMode = 'unordered' | 'ordered';

export interface BeatMixSettings {
  mode: BeatMode;
  pace: BeatPace;
  generateCount: number;
  aspectRatio: FixedAudioAspectRatio;
  fitMode: FixedAudioFitMode;
}

export interface BeatCutPlan {
  cutsMs: number[];
  skippedDenseCount: number;
  fallbackUsed: boolean;
}

/** One clip between two cuts; the render reads it as a fixed-audio clip without a held tail. */
export type BeatPlanClip = Omit<FixedAudioPlanClip, 'source_usable_duration_ms' | 'hold_tail_ms' | 'trimmed_to_shot_end'> & {
  source_usable_duration_ms: number;
};

/** One beat-cut video. The fields a fixed-audio plan adds arrive only when the store is loaded again. */
export interface BeatPlan {
  id: string;
  index: number;
  kind: 'beat';
  mode: BeatMode;
  seed: string;
  audio: FixedAudioTrack;
  aspect_ratio: FixedAudioAspectRatio;
  fit_mode: FixedAudioFitMode;
  clips: BeatPlanClip[];
  total_duration_ms: number;
  created_at: string;
  background_music_path?: string | null;
  background_music_name?: string | null;
  background_music_volume?: number;
  ordered_transition_type?: 'none' | 'dissolve';
  ordered_transition_duration_ms?: number;
  head_skip_ms?: number;
}

/** What the planner reads of the beat store. */
export interface BeatPlanInput {
  audio: FixedAudioTrack | null;
  analysis: BeatAnalysis | null;
  /** Null: automatic cuts; a list holds the inner cut times in ms. */
  manualCutsMs: number[] | null;
  settings: BeatMixSettings;
  orderedShots: BeatShot[];
  unorderedMaterials: BeatMaterial[];
}
