import { describe, expect, it } from 'vitest';
import type { MusicAsset } from '../records/types';
import { asset, group, link, snapshotWith } from '../testing/snapshots';
import { type AssetImportResult, emptyImportResult, mergeImportedAssets, mergeImportedMusic } from './importResults';

function result(parts: Partial<AssetImportResult>): AssetImportResult {
  return { ...emptyImportResult(), ...parts };
}

function track(id: string): MusicAsset {
  return {
    id,
    name: `${id}.mp3`,
    file_path: `/music/${id}.mp3`,
    file_hash: id.padEnd(64, '0'),
    duration_ms: 61_500,
    enabled: true,
    favorite: false,
    usage_count: 0,
    created_at: 'then',
    updated_at: 'then',
  };
}

describe('mergeImportedAssets', () => {
  it('appends new materials once each and links new and duplicate ones to the given shot', () => {
    const known = asset('known');
    const before = snapshotWith({ assets: [known], shot_asset_links: [link('a', 'known')] });
    const merged = mergeImportedAssets(
      before,
      result({ imported: [asset('n1'), asset('n2'), asset('n1')], duplicates: [known] }),
      'b',
    );
    expect(merged.assets.map((a) => a.id)).toEqual(['known', 'n1', 'n2']);
    expect(merged.shot_asset_links.map((l) => `${l.shot_group_id}:${l.asset_id}:${l.enabled}`)).toEqual([
      'a:known:true',
      'b:n1:true',
      'b:n2:true',
      'b:known:true',
    ]);
  });

  it('enables an existing disabled link of a duplicate instead of adding a second one, keeping its fields', () => {
    const known = asset('known');
    const before = snapshotWith({
      assets: [known],
      shot_asset_links: [link('a', 'known'), { ...link('b', 'known'), enabled: false, weight: 3 }],
    });
    const merged = mergeImportedAssets(before, result({ duplicates: [known] }), 'b');
    expect(merged.assets).toHaveLength(1);
    expect(merged.shot_asset_links).toEqual([link('a', 'known'), { ...link('b', 'known'), weight: 3 }]);
  });

  it.each([
    ['an absent id', undefined],
    ['a null id', null],
    ['an empty id', ''],
  ])('with %s targets the first enabled shot by order, not by list position', (_name, shotGroupId) => {
    const before = snapshotWith({
      shot_groups: [group('late', 5), group('off', 0, { enabled: false }), group('early', 2)],
    });
    const merged = mergeImportedAssets(before, result({ imported: [asset('x')] }), shotGroupId);
    expect(merged.shot_asset_links).toEqual([link('early', 'x')]);
  });

  it('without an enabled shot stores the material unplaced', () => {
    const before = snapshotWith({ shot_groups: [group('off', 0, { enabled: false })] });
    const merged = mergeImportedAssets(before, result({ imported: [asset('x')] }), null);
    expect(merged.assets.map((a) => a.id)).toEqual(['x']);
    expect(merged.shot_asset_links).toEqual([]);
  });

  it('repairs the pools afterwards: an unplaced enabled material joins the first enabled shot', () => {
    const before = snapshotWith({ assets: [asset('stray')] });
    const merged = mergeImportedAssets(before, result({ imported: [asset('x')] }), 'b');
    expect(merged.shot_asset_links).toEqual([link('b', 'x'), link('a', 'stray')]);
  });

  it('a duplicate no longer in the list (removed from its shot, still stored) joins it again with its link', () => {
    const stored = { ...asset('stored'), thumbnail_path: '/thumbs/stored.jpg' };
    const before = snapshotWith({ assets: [asset('other')], shot_asset_links: [link('a', 'other')] });
    const merged = mergeImportedAssets(before, result({ duplicates: [stored, stored] }), 'a');
    expect(merged.assets).toEqual([asset('other'), stored]);
    expect(merged.shot_asset_links).toEqual([link('a', 'other'), link('a', 'stored')]);
  });

  it('a shot removed while its import ran gets no links; the repair places the new material', () => {
    // The import targeted 'gone', deleted meanwhile: a link to it would make every save fail.
    const before = snapshotWith({ shot_groups: [group('b', 1), group('off', 0, { enabled: false })] });
    const merged = mergeImportedAssets(before, result({ imported: [asset('x')] }), 'gone');
    expect(merged.assets.map((a) => a.id)).toEqual(['x']);
    expect(merged.shot_asset_links).toEqual([link('b', 'x')]);
    const cleared = mergeImportedAssets(snapshotWith({ shot_groups: [] }), result({ imported: [asset('y')] }), 'gone');
    expect(cleared.shot_asset_links).toEqual([]);
  });

  it('an empty result changes nothing but the repair', () => {
    const before = snapshotWith({ assets: [asset('x')], shot_asset_links: [link('a', 'x')] });
    expect(mergeImportedAssets(before, emptyImportResult(), 'a')).toEqual(before);
  });
});

describe('mergeImportedMusic', () => {
  it('adds imported and then duplicate tracks, each id once', () => {
    const before = snapshotWith({ music_assets: [track('old')] });
    const merged = mergeImportedMusic(before, {
      ...emptyImportResult<MusicAsset>(),
      imported: [track('new')],
      // The same file twice in one import comes back imported and duplicate with one id.
      duplicates: [track('new'), track('old'), track('missing')],
    });
    expect(merged.music_assets.map((m) => m.id)).toEqual(['old', 'new', 'missing']);
  });
});
