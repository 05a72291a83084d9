import { describe, expect, it } from 'vitest';
import type { ProjectSnapshot } from '../records/types';
import { asset, group, link, plan, shot, snapshotWith } from '../testing/snapshots';
import { previewCanvas, previewStripItems } from './previewLogic';

const WAITING = 'waiting';

const strip = (snapshot: ProjectSnapshot, shown: ReturnType<typeof plan> | null) =>
  previewStripItems(snapshot, shown, WAITING).map((item) => [item.shotName, item.assetName, item.active]);

describe('material strip', () => {
  // B comes first by order; C is switched off.
  const groups = [group('a', 1), group('b', 0), group('c', 2, { enabled: false })];

  it('before a preview: each enabled shot in order with its first usable material, empty shots left out', () => {
    const snapshot = snapshotWith({
      shot_groups: [...groups, group('d', 3)],
      assets: [asset('m1', 4000, { enabled: false }), asset('m2'), asset('m3')],
      shot_asset_links: [link('a', 'm1'), link('a', 'm2'), { ...link('b', 'm3'), enabled: false }, link('b', 'm2'), link('c', 'm3')],
    });
    expect(strip(snapshot, null)).toEqual([
      ['B', 'm2.mp4', false],
      ['A', 'm2.mp4', false],
    ]);
  });

  it('without any enabled link the first shot shows the first enabled material', () => {
    const snapshot = snapshotWith({
      shot_groups: groups,
      assets: [asset('m1', 4000, { enabled: false }), asset('m2')],
      shot_asset_links: [{ ...link('a', 'm1'), enabled: false }],
    });
    expect(strip(snapshot, null)).toEqual([['B', 'm2.mp4', false]]);
  });

  it('with a preview: its materials, the plan names of materials gone, and a waiting text for shots it lacks', () => {
    const snapshot = snapshotWith({ shot_groups: [...groups, group('d', 3)], assets: [asset('m1')], shot_asset_links: [link('a', 'm1')] });
    const shown = plan('p', [shot('a', 'm1'), shot('b', 'gone', { asset_name: 'old.mp4' })]);
    expect(strip(snapshot, shown)).toEqual([
      ['B', 'old.mp4', true],
      ['A', 'm1.mp4', true],
      ['D', WAITING, false],
    ]);
  });
});

describe('preview canvas', () => {
  const items = (snapshot: ProjectSnapshot) => previewStripItems(snapshot, null, WAITING);

  it.each([
    ['original takes the first shown material with a size', 'original', [asset('m1', 4000, { width: 0 }), asset('m2', 4000, { width: 1920, height: 1080 })], { width: 1920, height: 1080, landscape: true }],
    ['original without a sized material takes the settings', 'original', [asset('m1', 4000, { width: 0 })], { width: 720, height: 1280, landscape: false }],
    ['a fixed ratio always takes the settings', '9:16', [asset('m2', 4000, { width: 1920, height: 1080 })], { width: 720, height: 1280, landscape: false }],
  ])('%s', (_, aspect, assets, expected) => {
    // One material per shot, in order.
    const snapshot = snapshotWith({ assets, shot_asset_links: assets.map((a, i) => link(i === 0 ? 'a' : 'b', a.id)) });
    snapshot.global_settings = { ...snapshot.global_settings, aspect_ratio: aspect, width: 720, height: 1280 };
    expect(previewCanvas(snapshot, items(snapshot))).toEqual(expected);
  });

  it('a size of zero is raised to one; a square counts as landscape', () => {
    const snapshot = snapshotWith();
    snapshot.global_settings = { ...snapshot.global_settings, aspect_ratio: '1:1', width: 0, height: 0 };
    expect(previewCanvas(snapshot, [])).toEqual({ width: 1, height: 1, landscape: true });
  });
});
