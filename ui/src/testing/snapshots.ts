// Small snapshots for store tests: a project with named groups, materials and links.
import {
  defaultCombinationRuleConfig,
  defaultGlobalSettings,
  emptyAssetTags,
  newProject,
  newShotAssetLink,
  newShotGroup,
} from '../records/constants';
import type { Asset, CombinationPlanItem, CombinationPlanShot, ProjectSnapshot, ShotGroup } from '../records/types';

export const PROJECT_ID = 'project-1';
export const THEN = '2024-01-01T00:00:00.000Z';

export function group(id: string, sortOrder: number, extra: Partial<ShotGroup> = {}): ShotGroup {
  return { ...newShotGroup(id, PROJECT_ID, id.toUpperCase(), sortOrder, THEN), ...extra };
}

export function asset(id: string, durationMs = 4000, extra: Partial<Asset> = {}): Asset {
  return {
    id,
    name: `${id}.mp4`,
    file_path: `/media/${id}.mp4`,
    file_hash: '0'.repeat(64),
    duration_ms: durationMs,
    width: 1080,
    height: 1920,
    fps: 30,
    video_codec: 'h264',
    audio_codec: 'aac',
    has_audio: true,
    thumbnail_path: null,
    file_size: 1000,
    orientation: 'portrait',
    enabled: true,
    favorite: false,
    usage_count: 0,
    tags: emptyAssetTags(),
    created_at: THEN,
    updated_at: THEN,
    ...extra,
  };
}

export const link = newShotAssetLink;

export function shot(groupId: string, assetId: string, extra: Partial<CombinationPlanShot> = {}): CombinationPlanShot {
  return {
    shot_group_id: groupId,
    shot_group_name: groupId.toUpperCase(),
    asset_id: assetId,
    asset_name: `${assetId}.mp4`,
    trim_start_ms: 500,
    voiceover_path: null,
    voiceover_duration_ms: null,
    video_segments: [],
    ...extra,
  };
}

export function plan(id: string, shots: CombinationPlanShot[], extra: Partial<CombinationPlanItem> = {}): CombinationPlanItem {
  return {
    id,
    project_id: PROJECT_ID,
    sequence_number: 1,
    shots,
    title: '',
    music_asset_id: null,
    music_name: '',
    signature: `sig-${id}`,
    rule_check_status: 'passed',
    rule_check_messages: [],
    locked: false,
    selected: true,
    diversity_score: null,
    diversity_level: null,
    diversity_meta: null,
    generation_seed: null,
    created_at: THEN,
    updated_at: THEN,
    ...extra,
  };
}

export function snapshotWith(parts: Partial<ProjectSnapshot> = {}): ProjectSnapshot {
  return {
    project: newProject(PROJECT_ID, THEN),
    shot_groups: [group('a', 0), group('b', 1)],
    assets: [],
    shot_asset_links: [],
    music_assets: [],
    title_presets: [],
    asset_mutex_rules: [],
    asset_binding_rules: [],
    combination_rule_config: defaultCombinationRuleConfig(),
    combination_plans: [],
    global_settings: defaultGlobalSettings(PROJECT_ID),
    ...parts,
  };
}
