// The records that travel between page and native side, under the same
// snake_case keys as their JSON forms. i64 fields are numbers; a field the
// native side may leave empty is `T | null` and always present in what it writes.

export interface Project {
  id: string;
  name: string;
  description: string;
  aspect_ratio: string;
  width: number;
  height: number;
  fps: number;
  output_dir: string;
  created_at: string;
  updated_at: string;
}

export interface AssetTags {
  topic: string[];
  scene: string[];
  product: string[];
  project: string[];
  person: string[];
  city: string[];
  purpose: string[];
  custom_tags: string[];
}

export type AssetTagKey = keyof AssetTags;

export interface Asset {
  id: string;
  name: string;
  file_path: string;
  file_hash: string;
  duration_ms: number;
  width: number;
  height: number;
  fps: number;
  video_codec: string;
  audio_codec: string;
  has_audio: boolean;
  thumbnail_path: string | null;
  file_size: number;
  orientation: string;
  enabled: boolean;
  favorite: boolean;
  usage_count: number;
  tags: AssetTags;
  created_at: string;
  updated_at: string;
}

export interface MusicAsset {
  id: string;
  name: string;
  file_path: string;
  file_hash: string;
  duration_ms: number;
  enabled: boolean;
  favorite: boolean;
  usage_count: number;
  created_at: string;
  updated_at: string;
}

export interface ShotGroup {
  id: string;
  project_id: string;
  name: string;
  sort_order: number;
  enabled: boolean;
  target_duration_ms: number;
  shot_duration_enabled: boolean;
  shot_duration_ms: number | null;
  voiceover_path: string | null;
  voiceover_name: string | null;
  voiceover_duration_ms: number | null;
  trim_mode: string;
  audio_mode: string;
  volume: number;
  speed: number;
  transition_type: string;
  transition_duration_ms: number;
  title_text: string;
  required_tags: AssetTags;
  excluded_tags: AssetTags;
  short_clip_mode: string;
  locked_asset_id: string | null;
  created_at: string;
  updated_at: string;
}

export interface ShotAssetLink {
  shot_group_id: string;
  asset_id: string;
  weight: number;
  max_usage_count: number | null;
  enabled: boolean;
}

export interface TitlePreset {
  id: string;
  project_id: string;
  title: string;
  enabled: boolean;
  used_count: number;
  created_at: string;
  updated_at: string;
}

export interface PlanVideoSegment {
  asset_id: string;
  asset_name: string;
  trim_start_ms: number;
  duration_ms: number;
}

export interface CombinationPlanShot {
  shot_group_id: string;
  shot_group_name: string;
  asset_id: string;
  asset_name: string;
  trim_start_ms: number;
  /** The three voice-over members: absent on a plain shot the page makes, null/empty once read back. */
  voiceover_path?: string | null;
  voiceover_duration_ms?: number | null;
  video_segments?: PlanVideoSegment[];
}

export interface DiversityMeta {
  factors: string[];
  full_duplicate_count: number;
  material_pressure: number;
  pair_pressure: number;
  triple_pressure: number;
  batch_balance_score: number;
}

export interface CombinationPlanItem {
  id: string;
  project_id: string;
  sequence_number: number;
  shots: CombinationPlanShot[];
  title: string;
  music_asset_id: string | null;
  music_name: string;
  signature: string;
  rule_check_status: string;
  rule_check_messages: string[];
  locked: boolean;
  /** Absent reads as true (the one-off preview plan carries none). */
  selected?: boolean;
  /** The four diversity members: only on plans made by smart deduplication; null or absent is none. */
  diversity_score?: number | null;
  diversity_level?: string | null;
  /** The native side keeps any JSON value here unchanged. */
  diversity_meta?: DiversityMeta | null;
  generation_seed?: string | null;
  created_at: string;
  updated_at: string;
}

export interface GlobalSettings {
  project_id: string;
  global_title: string;
  music_asset_id: string | null;
  watermark_path: string | null;
  aspect_ratio: string;
  width: number;
  height: number;
  fps: number;
  quality: string;
  generate_count: number;
  smart_dedup_enabled: boolean;
  diversity_strength: number;
  diversity_preset: string;
  generation_seed: string;
  allow_duplicate_combinations: boolean;
  output_dir: string;
  filename_template: string;
  concurrency: number;
  hardware_accel: boolean;
  keep_original_audio: boolean;
  original_volume: number;
  music_volume: number;
  version: number;
}

export interface CombinationRuleConfig {
  enforce_topic_consistency: boolean;
  enforce_project_consistency: boolean;
  prevent_same_asset_in_video: boolean;
  prevent_adjacent_same_position: boolean;
  weighted_random: boolean;
  title_mode: string;
  music_mode: string;
  max_attempts: number;
}

export interface AssetMutexRule {
  id: string;
  project_id: string;
  left_asset_id: string;
  right_asset_id: string;
  enabled: boolean;
  created_at: string;
  updated_at: string;
}

export interface AssetBindingRule {
  id: string;
  project_id: string;
  asset_id: string;
  required_tag_type: string;
  required_tag_value: string;
  enabled: boolean;
  created_at: string;
  updated_at: string;
}

export interface ProjectSnapshot {
  project: Project;
  shot_groups: ShotGroup[];
  assets: Asset[];
  shot_asset_links: ShotAssetLink[];
  music_assets: MusicAsset[];
  title_presets: TitlePreset[];
  asset_mutex_rules: AssetMutexRule[];
  asset_binding_rules: AssetBindingRule[];
  combination_rule_config: CombinationRuleConfig;
  combination_plans: CombinationPlanItem[];
  global_settings: GlobalSettings;
}

/** The envelope of a project configuration file: the page opens none (the native side writes and reads it) but keeps its shape beside the other records. */
export interface MixConfigExport {
  format: string;
  format_version: number;
  exported_at: string;
  snapshot: ProjectSnapshot;
}
