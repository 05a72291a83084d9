// Value sets, defaults and new-record values shared with the native side
// (src/records); the records round-trip test keeps the two in step.
import type {
  AssetTagKey,
  AssetTags,
  CombinationRuleConfig,
  GlobalSettings,
  Project,
  ShotAssetLink,
  ShotGroup,
} from './types';

export const ASSET_TAG_KEYS: readonly AssetTagKey[] = [
  'topic',
  'scene',
  'product',
  'project',
  'person',
  'city',
  'purpose',
  'custom_tags',
];

export const TRIM_MODES = { original: 'original', fromStart: 'from_start', random: 'random' } as const;
export const AUDIO_MODES = { keep: 'keep', mute: 'mute' } as const;
export const TRANSITION_TYPES = {
  none: 'none',
  dissolve: 'dissolve',
  crossfade: 'crossfade',
  dissolveAudio: 'dissolve_audio',
} as const;
export const SHORT_CLIP_KEEP = 'keep';

export const FPS_CHOICES = [25, 30, 50, 60] as const;
export const RULE_MODES = { sequence: 'sequence', randomUnique: 'random_unique' } as const;

export const DIVERSITY_LEVELS = {
  high: '高差异',
  minimal: '极低重复',
  low: '低重复',
  standard: '普通',
} as const;

export function diversityLevelForScore(score: number): string {
  if (score >= 90) return DIVERSITY_LEVELS.high;
  if (score >= 80) return DIVERSITY_LEVELS.minimal;
  if (score >= 70) return DIVERSITY_LEVELS.low;
  return DIVERSITY_LEVELS.standard;
}

export const MIXCONFIG_FORMAT = 'vantrel.mixconfig';
export const MIXCONFIG_FORMAT_VERSION = 1;

export const NEW_PROJECT = {
  name: 'BelquorVantrel项目',
  aspect_ratio: '9:16',
  width: 1080,
  height: 1920,
  fps: 30,
} as const;

export const NEW_SHOT_GROUP = {
  target_duration_ms: 3000,
  transition_duration_ms: 400,
} as const;

export function newProject(id: string, now: string): Project {
  return { id, ...NEW_PROJECT, description: '', output_dir: '', created_at: now, updated_at: now };
}

export function emptyAssetTags(): AssetTags {
  return { topic: [], scene: [], product: [], project: [], person: [], city: [], purpose: [], custom_tags: [] };
}

export function newShotGroup(id: string, projectId: string, name: string, sortOrder: number, now: string): ShotGroup {
  return {
    id,
    project_id: projectId,
    name,
    sort_order: sortOrder,
    enabled: true,
    target_duration_ms: NEW_SHOT_GROUP.target_duration_ms,
    shot_duration_enabled: false,
    shot_duration_ms: null,
    voiceover_path: null,
    voiceover_name: null,
    voiceover_duration_ms: null,
    trim_mode: TRIM_MODES.original,
    audio_mode: AUDIO_MODES.keep,
    volume: 1.0,
    speed: 1.0,
    transition_type: TRANSITION_TYPES.none,
    transition_duration_ms: NEW_SHOT_GROUP.transition_duration_ms,
    title_text: '',
    required_tags: emptyAssetTags(),
    excluded_tags: emptyAssetTags(),
    short_clip_mode: SHORT_CLIP_KEEP,
    locked_asset_id: null,
    created_at: now,
    updated_at: now,
  };
}

export function newShotAssetLink(shotGroupId: string, assetId: string): ShotAssetLink {
  return { shot_group_id: shotGroupId, asset_id: assetId, weight: 1, max_usage_count: null, enabled: true };
}

/** A new project's settings; also the read defaults of the five defaulted fields. */
export function defaultGlobalSettings(projectId: string): GlobalSettings {
  return {
    project_id: projectId,
    global_title: '',
    music_asset_id: null,
    watermark_path: null,
    aspect_ratio: 'original',
    width: 1080,
    height: 1920,
    fps: 30,
    quality: 'standard',
    generate_count: 100,
    smart_dedup_enabled: true,
    diversity_strength: 80,
    diversity_preset: 'low_repeat',
    generation_seed: '',
    allow_duplicate_combinations: false,
    output_dir: '',
    filename_template: '{project}_{date}_{index}',
    concurrency: 1,
    hardware_accel: false,
    keep_original_audio: true,
    original_volume: 1.0,
    music_volume: 0.35,
    version: 1,
  };
}

export function defaultCombinationRuleConfig(): CombinationRuleConfig {
  return {
    enforce_topic_consistency: false,
    enforce_project_consistency: false,
    prevent_same_asset_in_video: true,
    prevent_adjacent_same_position: true,
    weighted_random: true,
    title_mode: RULE_MODES.sequence,
    music_mode: RULE_MODES.randomUnique,
    max_attempts: 5000,
  };
}
