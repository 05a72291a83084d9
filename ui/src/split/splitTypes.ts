// The records the split and recompose pages exchange with the native side.

export interface SplitVideoInfo {
  file_path: string;
  file_name: string;
  duration_ms: number;
  width: number;
  height: number;
  fps: number;
  has_audio: boolean;
}

export interface SplitSegment {
  start_ms: number;
  end_ms: number;
}

export interface SplitFilePlan {
  input_path: string;
  file_name: string;
  segments: SplitSegment[];
}

export interface SplitAnalysisRequest {
  input_path: string;
  method: string;
  sensitivity: string;
  minimum_silence_seconds: number;
  range_start_ms: number;
  range_end_ms: number;
}

export interface SplitBatchRequest {
  job_id: string;
  output_dir: string;
  plans: SplitFilePlan[];
  output_content: string;
  audio_format: string;
  process_mode: string;
  folder_mode: string;
}

export interface RecomposeClip {
  input_path: string;
  file_name: string;
  start_ms: number;
  end_ms: number;
  duration_ms: number;
  has_audio: boolean;
}

export interface RecomposePlan {
  index: number;
  target_duration_ms: number;
  estimated_duration_ms: number;
  clips: RecomposeClip[];
}

export interface RecomposeBatchRequest {
  job_id: string;
  output_dir: string;
  plans: RecomposePlan[];
  aspect_ratio: string;
  source_width: number;
  source_height: number;
  remove_audio: boolean;
  music_paths: string[];
  music_volume: number;
}

export interface SplitExtractProgress {
  job_id: string;
  completed: number;
  total: number;
  current_file: string;
  status: string;
}

export interface SplitBatchResult {
  completed: number;
  failed: number;
  output_paths: string[];
  errors: string[];
}

export const SPLIT_PROGRESS_EVENT = 'split-extract-progress';
