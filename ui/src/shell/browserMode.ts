// Neutral answers for command wrappers when the page runs in a plain browser
// (development), so that the page starts with sample data instead of failing.
import { defaultCombinationRuleConfig, defaultGlobalSettings } from '../records/constants';
import type { AssetTags, ProjectSnapshot, ShotGroup } from '../records/types';
import { translate } from './i18n/language';
import { isDesktopShell, nowIso } from './ipc';

/** Answers the fallback in a plain browser, else makes the real call. */
export function withBrowserFallback<T>(fallback: () => T | Promise<T>, call: () => Promise<T>): Promise<T> {
  if (isDesktopShell()) return call();
  try {
    return Promise.resolve(fallback());
  } catch (err) {
    return Promise.reject(err);
  }
}

export const SAMPLE_PROJECT_ID = 'local-dev-project';


type SampleShotGroup = Omit<ShotGroup, 'voiceover_path' | 'voiceover_name' | 'voiceover_duration_ms'>;

/** A sample group carries no voice-over fields at all; absent reads as none. */
export function sampleShotGroup(name: string, index: number, projectId: string): SampleShotGroup {
  const now = nowIso();
  return {
    id: `shot-${index + 1}`,
    project_id: projectId,
    name,
    sort_order: index,
    enabled: true,
    target_duration_ms: 3000,
    shot_duration_enabled: false,
    shot_duration_ms: null,
    trim_mode: 'original',
    audio_mode: 'keep',
    volume: 1,
    speed: 1,
    transition_type: 'none',
    transition_duration_ms: 300,
    title_text: '',
    required_tags: {} as AssetTags,
    excluded_tags: {} as AssetTags,
    short_clip_mode: 'keep',
    locked_asset_id: null,
    created_at: now,
    updated_at: now,
  };
}

export function sampleSnapshot(): ProjectSnapshot {
  const now = nowIso();
  const projectId = SAMPLE_PROJECT_ID;
  return {
    project: {
      id: projectId,
      name: 'BelquorVantrel示例项目',
      description: '',
      aspect_ratio: 'original',
      width: 1080,
      height: 1920,
      fps: 30,
      output_dir: '',
      created_at: now,
      updated_at: now,
    },
    shot_groups: ['镜头A', '镜头B', '镜头C', '镜头D'].map(
      (name, index) => sampleShotGroup(name, index, projectId) as ShotGroup,
    ),
    assets: [],
    shot_asset_links: [],
    music_assets: [],
    title_presets: [],
    asset_mutex_rules: [],
    asset_binding_rules: [],
    combination_rule_config: defaultCombinationRuleConfig(),
    combination_plans: [],
    global_settings: defaultGlobalSettings(projectId),
  };
}

/** What clearing the workspace answers in a plain browser. */
export function clearedSampleSnapshot(): ProjectSnapshot {
  return { ...sampleSnapshot(), shot_groups: [], assets: [], shot_asset_links: [], combination_plans: [] };
}

export function browserEnvironmentReport() {
  return {
    ffmpeg_path: '',
    ffprobe_path: '',
    ffmpeg_ok: false,
    ffprobe_ok: false,
    ffmpeg_version: null as string | null,
    ffprobe_version: null as string | null,
    encoders: [] as string[],
    hardware_encoders: [] as string[],
    temp_dir: '',
    temp_writable: true,
    free_space_bytes: null as number | null,
    database_path: '',
    data_dir: '',
    projects_dir: '',
    cache_dir: '',
    logs_dir: '',
    backups_dir: '',
    portable: false,
    warnings: [translate('app.browserDevModeWarning')],
  };
}

export function browserEncoderSelfTest() {
  return [{ encoder_name: 'libx264', available: true, test_time: 3, error_message: '', tested_at: nowIso() }];
}

export interface BrowserExportedFile {
  output_path: string;
  sha256: string;
  file_size: number;
}

/** Offers a document as a browser download in place of writing it to disk. */
export function downloadJsonInBrowser(
  fileName: string,
  content: string,
  mediaType = 'application/json',
): BrowserExportedFile {
  const blob = new Blob([content], { type: mediaType });
  const url = URL.createObjectURL(blob);
  try {
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    document.body.appendChild(link);
    link.click();
    link.remove();
  } finally {
    // Revoked after the click has been handled, or the download may find no data.
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
  return { output_path: fileName, sha256: 'browser-mode', file_size: blob.size };
}
