import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultCombinationRuleConfig, defaultGlobalSettings } from '../records/constants';
import {
  browserEncoderSelfTest,
  browserEnvironmentReport,
  clearedSampleSnapshot,
  downloadJsonInBrowser,
  sampleSnapshot,
  withBrowserFallback,
} from './browserMode';

const NOW = '2025-03-04T05:06:07.089Z';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(NOW));
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('withBrowserFallback', () => {
  it('answers the fallback in a plain browser without making the call', async () => {
    vi.stubGlobal('window', {});
    const call = vi.fn(() => Promise.resolve(['real']));
    await expect(withBrowserFallback(() => [], call)).resolves.toEqual([]);
    expect(call).not.toHaveBeenCalled();
  });

  it('makes the call inside the shell and never builds the fallback', async () => {
    vi.stubGlobal('window', { __VANTREL_IPC__: {} });
    const fallback = vi.fn(() => 0);
    await expect(withBrowserFallback(fallback, () => Promise.resolve(7))).resolves.toBe(7);
    expect(fallback).not.toHaveBeenCalled();
  });
});

describe('sampleSnapshot', () => {
  it('holds the sample project, its settings and nothing else', () => {
    const snapshot = sampleSnapshot();
    expect(Object.keys(snapshot)).toEqual([
      'project',
      'shot_groups',
      'assets',
      'shot_asset_links',
      'music_assets',
      'title_presets',
      'asset_mutex_rules',
      'asset_binding_rules',
      'combination_rule_config',
      'combination_plans',
      'global_settings',
    ]);
    expect(snapshot.project).toEqual({
      id: 'local-dev-project',
      name: 'BelquorVantrel示例项目',
      description: '',
      aspect_ratio: 'original',
      width: 1080,
      height: 1920,
      fps: 30,
      output_dir: '',
      created_at: NOW,
      updated_at: NOW,
    });
    for (const key of [
      'assets',
      'shot_asset_links',
      'music_assets',
      'title_presets',
      'asset_mutex_rules',
      'asset_binding_rules',
      'combination_plans',
    ] as const) {
      expect(snapshot[key], key).toEqual([]);
    }
    // A new project's defaults, as the records module gives them.
    expect(snapshot.combination_rule_config).toEqual(defaultCombinationRuleConfig());
    expect(snapshot.global_settings).toEqual(defaultGlobalSettings('local-dev-project'));
  });

  it('has four shot groups 镜头A to 镜头D with ids shot-1 to shot-4 and the default settings', () => {
    const groups = sampleSnapshot().shot_groups;
    expect(groups.map((g) => [g.id, g.name, g.sort_order])).toEqual([
      ['shot-1', '镜头A', 0],
      ['shot-2', '镜头B', 1],
      ['shot-3', '镜头C', 2],
      ['shot-4', '镜头D', 3],
    ]);
    expect(groups[2]).toEqual({
      id: 'shot-3',
      project_id: 'local-dev-project',
      name: '镜头C',
      sort_order: 2,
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
      required_tags: {},
      excluded_tags: {},
      short_clip_mode: 'keep',
      locked_asset_id: null,
      created_at: NOW,
      updated_at: NOW,
    });
  });

  it('is built fresh on each use', () => {
    const first = sampleSnapshot();
    first.shot_groups[0].name = 'changed';
    first.shot_groups[0].required_tags.topic = ['x'];
    first.assets.push({} as (typeof first.assets)[number]);
    vi.setSystemTime(new Date('2026-01-01T00:00:00.000Z'));
    const second = sampleSnapshot();
    expect(second.shot_groups[0].name).toBe('镜头A');
    expect(second.shot_groups[0].required_tags).toEqual({});
    expect(second.assets).toEqual([]);
    expect(second.project.created_at).toBe('2026-01-01T00:00:00.000Z');
  });

  it('clearing the workspace empties groups, assets, links and plans only', () => {
    const cleared = clearedSampleSnapshot();
    expect(cleared.shot_groups).toEqual([]);
    expect(cleared.assets).toEqual([]);
    expect(cleared.shot_asset_links).toEqual([]);
    expect(cleared.combination_plans).toEqual([]);
    const { shot_groups: _groups, ...rest } = sampleSnapshot();
    const { shot_groups: _cleared, ...clearedRest } = cleared;
    expect(clearedRest).toEqual(rest);
  });
});

describe('neutral answers', () => {
  it('environment report: empty paths, null versions and space, writable temp, one warning', () => {
    const report = browserEnvironmentReport();
    expect(Object.keys(report)).toHaveLength(19);
    expect(report).toMatchObject({
      ffmpeg_path: '',
      ffprobe_path: '',
      ffmpeg_version: null,
      ffprobe_version: null,
      free_space_bytes: null,
      temp_writable: true,
      encoders: [],
      hardware_encoders: [],
      warnings: ['浏览器开发模式不会连接本地后端，以下环境信息均为占位值'],
    });
    for (const key of ['temp_dir', 'database_path', 'data_dir', 'projects_dir', 'cache_dir', 'logs_dir', 'backups_dir'] as const) {
      expect(report[key], key).toBe('');
    }
  });

  it('encoder self-test: one available libx264 row tested now', () => {
    expect(browserEncoderSelfTest()).toEqual([
      { encoder_name: 'libx264', available: true, test_time: 3, error_message: '', tested_at: NOW },
    ]);
  });

  it('a download offered in the browser is named as asked and reported with sha256 "browser-mode"', () => {
    const clicked: { download: string; href: string }[] = [];
    const link = {
      href: '',
      download: '',
      click() {
        clicked.push({ download: link.download, href: link.href });
      },
      remove: vi.fn(),
    };
    vi.stubGlobal('document', { createElement: () => link, body: { appendChild: vi.fn() } });
    const revoke = vi.spyOn(URL, 'revokeObjectURL');

    const info = downloadJsonInBrowser('示例 项目.mixconfig', '{"名":1}');
    expect(info).toEqual({ output_path: '示例 项目.mixconfig', sha256: 'browser-mode', file_size: 9 });
    expect(clicked).toEqual([{ download: '示例 项目.mixconfig', href: expect.stringMatching(/^blob:/) }]);
    expect(link.remove).toHaveBeenCalled();
    expect(revoke).not.toHaveBeenCalled();
    vi.runAllTimers();
    expect(revoke).toHaveBeenCalledWith(clicked[0].href);
  });
});
