import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

import {
  ASSET_TAG_KEYS,
  defaultCombinationRuleConfig,
  defaultGlobalSettings,
  diversityLevelForScore,
  emptyAssetTags,
  newProject,
  newShotAssetLink,
  newShotGroup,
} from './constants';
import type { CombinationPlanItem, ProjectSnapshot } from './types';

// Read by tests/native/records/page_records_test.cpp with the native readers.
const FIXTURE = fileURLToPath(new URL('../../../tests/native/records/fixtures/page_snapshot.json', import.meta.url));

const NOW = '2024-05-01T10:00:00.000Z';
const PROJECT_ID = '6f1c2a4e-8d0b-4c3f-9a51-2b7e0d4c9f10';

// A snapshot as the page makes it: new records from the shared constants, then
// the page's own edits (a voice-over, a rename, a plan without `selected`).
function pageMadeSnapshot(): ProjectSnapshot {
  const plain = newShotGroup('group-plain', PROJECT_ID, '镜头 1', 0, NOW);
  const voiced = {
    ...newShotGroup('group-voice', PROJECT_ID, 'shot "2"', 1, NOW),
    shot_duration_enabled: true,
    shot_duration_ms: 2500,
    voiceover_path: '/voice/旁白.mp3',
    voiceover_name: '旁白.mp3',
    voiceover_duration_ms: 2500,
    volume: 0.35,
    transition_type: 'dissolve_audio',
    required_tags: { ...emptyAssetTags(), topic: ['food'] },
  };
  const previewPlan: CombinationPlanItem = {
    id: 'plan-preview',
    project_id: PROJECT_ID,
    sequence_number: 1,
    shots: [
      {
        shot_group_id: plain.id,
        shot_group_name: plain.name,
        asset_id: 'asset-1',
        asset_name: 'a.mp4',
        trim_start_ms: 0,
        voiceover_path: null,
        voiceover_duration_ms: null,
        video_segments: [],
      },
      {
        shot_group_id: voiced.id,
        shot_group_name: voiced.name,
        asset_id: 'asset-1',
        asset_name: 'a.mp4',
        trim_start_ms: 0,
        voiceover_path: voiced.voiceover_path,
        voiceover_duration_ms: 2500,
        video_segments: [{ asset_id: 'asset-1', asset_name: 'a.mp4', trim_start_ms: 0, duration_ms: 2500 }],
      },
    ],
    title: '',
    music_asset_id: null,
    music_name: '',
    signature: 'f'.repeat(64),
    rule_check_status: 'passed',
    rule_check_messages: [],
    locked: false,
    diversity_score: 92,
    diversity_level: diversityLevelForScore(92),
    diversity_meta: {
      factors: ['素材分散'],
      full_duplicate_count: 0,
      material_pressure: 0.25,
      pair_pressure: 0,
      triple_pressure: 0,
      batch_balance_score: 75,
    },
    generation_seed: 'seed-1',
    created_at: NOW,
    updated_at: NOW,
  };
  return {
    project: { ...newProject(PROJECT_ID, NOW), name: 'Renamed 项目', updated_at: '2024-05-02T08:30:00.123Z' },
    shot_groups: [plain, voiced],
    assets: [
      {
        id: 'asset-1',
        name: 'a.mp4',
        file_path: '/media/a.mp4',
        file_hash: 'a'.repeat(64),
        duration_ms: 4000,
        width: 1080,
        height: 1920,
        fps: 30,
        video_codec: 'h264',
        audio_codec: '',
        has_audio: false,
        thumbnail_path: null,
        file_size: 1024,
        orientation: 'portrait',
        enabled: true,
        favorite: false,
        usage_count: 0,
        tags: { ...emptyAssetTags(), custom_tags: ['x', '', 'x'] },
        created_at: '2024-05-01T10:00:00Z',
        updated_at: NOW,
      },
    ],
    shot_asset_links: [newShotAssetLink(plain.id, 'asset-1'), newShotAssetLink(voiced.id, 'asset-1')],
    music_assets: [],
    title_presets: [
      {
        id: 'title-1',
        project_id: PROJECT_ID,
        title: 'Summer\tsale',
        enabled: true,
        used_count: 0,
        created_at: NOW,
        updated_at: NOW,
      },
    ],
    asset_mutex_rules: [],
    asset_binding_rules: [],
    combination_rule_config: defaultCombinationRuleConfig(),
    combination_plans: [previewPlan],
    global_settings: defaultGlobalSettings(PROJECT_ID),
  };
}

describe('page records', () => {
  it('keep the page-made snapshot fixture current', () => {
    const text = JSON.stringify(pageMadeSnapshot(), null, 2) + '\n';
    if (process.env.UPDATE_RECORD_FIXTURES === '1' || !existsSync(FIXTURE)) writeFileSync(FIXTURE, text);
    // When the constants change on purpose, rerun with UPDATE_RECORD_FIXTURES=1
    // and run the native records tests against the new fixture.
    expect(readFileSync(FIXTURE, 'utf8')).toBe(text);
  });

  it('leave `selected` off the one-off preview plan', () => {
    expect('selected' in pageMadeSnapshot().combination_plans[0]).toBe(false);
  });

  it('name the eight tag lists in the native order', () => {
    expect(Object.keys(emptyAssetTags())).toEqual([...ASSET_TAG_KEYS]);
  });

  it('band diversity scores like the native side', () => {
    expect([100, 90, 89, 80, 79, 70, 69, 0].map(diversityLevelForScore)).toEqual([
      '高差异',
      '高差异',
      '极低重复',
      '极低重复',
      '低重复',
      '低重复',
      '普通',
      '普通',
    ]);
  });
});
