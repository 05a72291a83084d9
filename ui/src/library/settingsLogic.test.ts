import { describe, expect, it } from 'vitest';
import { defaultGlobalSettings } from '../records/constants';
import type { GlobalSettings, MusicAsset } from '../records/types';
import { emptyImportResult } from './importResults';
import {
  aspectChange,
  generateCountFrom,
  musicImportCounts,
  musicVolumeFromPercent,
  musicVolumePercent,
  resolutionChange,
  resolutionEntries,
  resolutionValue,
  trackLength,
} from './settingsLogic';

describe('music volume', () => {
  it.each([
    [150, 1],
    [35, 0.35],
    [-5, 0],
    [null, 0],
    [Number.NaN, 0],
  ])('typing %j stores %j', (typed, stored) => {
    expect(musicVolumeFromPercent(typed)).toBe(stored);
  });

  it.each([
    [1.4, 100],
    [0.354, 35],
    [-0.2, 0],
    [Number.NaN, 0],
  ])('a stored %j shows %j%', (stored, shown) => {
    expect(musicVolumePercent(stored)).toBe(shown);
  });
});

describe('aspect ratio and resolution', () => {
  it('16:9 after 9:16 writes 1920×1080, and Fit (Original) afterwards keeps it', () => {
    let settings: GlobalSettings = { ...defaultGlobalSettings('p'), ...aspectChange('9:16') };
    expect([settings.width, settings.height]).toEqual([1080, 1920]);
    settings = { ...settings, ...aspectChange('16:9') };
    expect([settings.width, settings.height]).toEqual([1920, 1080]);
    const fit = aspectChange('original');
    expect(fit).toEqual({ aspect_ratio: 'original' });
    settings = { ...settings, ...fit };
    expect([settings.aspect_ratio, settings.width, settings.height]).toEqual(['original', 1920, 1080]);
  });

  it.each([
    ['4:3', [1440, 1080]],
    ['1:1', [1080, 1080]],
  ] as const)('%s writes its own size', (aspect, size) => {
    const change = aspectChange(aspect);
    expect([change.width, change.height]).toEqual(size);
  });

  it('offers two sizes for 4:3 and four for every other ratio; 1:1 keeps a size outside the list', () => {
    expect(resolutionEntries('4:3').map((e) => e.label)).toEqual(['1440×1080', '1280×960']);
    expect(resolutionEntries('9:16').map((e) => e.value)).toEqual(['1080x1920', '720x1280', '1920x1080', '1280x720']);
    const square = resolutionEntries('1:1').map((e) => e.value);
    expect(square).toHaveLength(4);
    expect(square).not.toContain(resolutionValue(1080, 1080));
  });

  it('choosing a size writes its two numbers; a size of another list writes nothing', () => {
    expect(resolutionChange('9:16', '720x1280')).toEqual({ width: 720, height: 1280 });
    expect(resolutionChange('4:3', '720x1280')).toBeNull();
  });
});

describe('small values', () => {
  it.each([
    [61_500, '1:02'],
    [0, '0:00'],
    [59_600, '1:00'],
    [-3000, '0:00'],
    [3_725_000, '62:05'],
  ])('a track of %j ms shows as %s', (ms, text) => {
    expect(trackLength(ms)).toBe(text);
  });

  it('the output count is a whole number of at least 1; emptied it writes 1', () => {
    expect([null, undefined, 12, 2.6, 0.2].map(generateCountFrom)).toEqual([1, 1, 12, 3, 1]);
  });

  it('a huge output count is capped where JSON still writes it as a whole number', () => {
    for (const typed of [1e20, 1e300, Number.MAX_SAFE_INTEGER + 2]) {
      const count = generateCountFrom(typed);
      expect(count).toBe(Number.MAX_SAFE_INTEGER);
      expect(JSON.stringify({ generate_count: count })).toMatch(/^\{"generate_count":\d+\}$/);
    }
  });

  it('the music notice appears only when something came back', () => {
    const track = { id: 't' } as MusicAsset;
    expect(musicImportCounts(null)).toBeNull();
    expect(musicImportCounts(undefined)).toBeNull();
    expect(musicImportCounts({ ...emptyImportResult(), failed: [{ path: '/a', reason: 'x' }] })).toBeNull();
    expect(musicImportCounts({ ...emptyImportResult(), duplicates: [track, track] })).toEqual({ imported: 0, duplicates: 2 });
  });
});
