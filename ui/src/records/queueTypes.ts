// The render queue's rows as the native side answers them (snake_case, field order kept).

export type RenderJobStatus = 'pending' | 'probing' | 'rendering' | 'completed' | 'failed' | 'canceled' | 'interrupted';

export interface RenderJob {
  id: string;
  project_id: string;
  plan_id: string | null;
  combination_id: string | null;
  status: RenderJobStatus | string;
  diversity_score: number | null;
  diversity_level: string | null;
  /** Percent: 0 while waiting, from 1 following ffmpeg while rendering, 100 once done. */
  progress: number;
  output_path: string;
  temp_path: string;
  error_message: string | null;
  ffmpeg_log: string | null;
  retry_count: number;
  created_at: string;
  started_at: string | null;
  finished_at: string | null;
}

export interface ExportRecord {
  id: string;
  project_id: string;
  combination_id: string | null;
  output_file: string;
  /** The manifest document as JSON text. */
  manifest_json: string;
  diversity_score: number | null;
  diversity_level: string | null;
  created_at: string;
}

export interface DuplicateCandidate {
  id: string;
  project_id: string;
  left_record_id: string;
  right_record_id: string;
  distance: number;
  matched_frames: number;
  status: string;
  created_at: string;
}

export interface RenderQueueSummary {
  total_pending: number;
  completed: number;
  failed: number;
  canceled: number;
  skipped: number;
  stopped: boolean;
  errors: string[];
}

/** A job's fields as the queue worker stored them after a change. */
export interface RenderJobChange {
  id: string;
  status: RenderJobStatus | string;
  progress: number;
  output_path: string;
  error_message: string | null;
  started_at: string | null;
  finished_at: string | null;
}

/** One event of a run: a job that changed while `running`; at the end `running` false, no job, and the summary. */
export interface RenderQueueProgress {
  project_id: string;
  running: boolean;
  job: RenderJobChange | null;
  summary: RenderQueueSummary | null;
}
