import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSeededRandom } from '../planning/seededRandom';
import { newShotAssetLink } from '../records/constants';
import type { ProjectSnapshot, ShotGroup } from '../records/types';
import { asset, group, link, plan, shot, snapshotWith } from '../testing/snapshots';
import {
  capShotDurations,
  dropPoolAsset,
  ensurePoolLinks,
  renumberShotGroups,
  reorderedShotGroups,
  shortestPoolMaterialMs,
} from './snapshotEdits';

const NOW = '2025-06-01T12:00:00.000Z';
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(NOW));
});
afterEach(() => vi.useRealTimers());

describe('ensurePoolLinks', () => {
  it('places an unplaced material in the enabled group with the smallest sort order', () => {
    const input = snapshotWith({
      shot_groups: [group('late', 2), group('off', 0, { enabled: false }), group('first', 1)],
      assets: [asset('m1'), asset('m2')],
      shot_asset_links: [link('off', 'm2'), { ...link('first', 'm2'), enabled: false }, link('late', 'm1')],
    });
    const { snapshot, changed } = ensurePoolLinks(input);
    expect(changed).toBe(true);
    // m1 already sits in an enabled pool; m2's disabled link to "first" is re-enabled, not doubled.
    expect(snapshot.shot_asset_links).toEqual([link('off', 'm2'), link('first', 'm2'), link('late', 'm1')]);
  });

  it('appends a link when the material has none to the first group', () => {
    const { snapshot } = ensurePoolLinks(snapshotWith({ assets: [asset('m1'), asset('m2', 1, { enabled: false })] }));
    expect(snapshot.shot_asset_links).toEqual([link('a', 'm1')]);
  });

  it('leaves materials unplaced without an enabled group, and answers the same snapshot', () => {
    const input = snapshotWith({
      shot_groups: [group('a', 0, { enabled: false })],
      assets: [asset('m1')],
    });
    const result = ensurePoolLinks(input);
    expect(result).toEqual({ snapshot: input, changed: false });
    expect(result.snapshot).toBe(input);
  });

  it.each([
    ['a disabled material', [asset('m1', 4000, { enabled: false })], [link('a', 'm1')]],
    ['a missing material', [], []],
    ['a material outside the pool', [asset('m1')], [link('b', 'm1')]],
    ['a disabled link', [asset('m1')], [{ ...link('a', 'm1'), enabled: false }, link('b', 'm1')]],
  ])('drops a lock on %s', (_name, assets, links) => {
    const input = snapshotWith({ shot_groups: [group('a', 0, { locked_asset_id: 'm1' }), group('b', 1)], assets, shot_asset_links: links });
    const { snapshot, changed } = ensurePoolLinks(input);
    expect(changed).toBe(true);
    expect(snapshot.shot_groups[0]).toMatchObject({ locked_asset_id: null, updated_at: NOW });
  });

  it('keeps a lock on a usable material of the pool', () => {
    const input = snapshotWith({
      shot_groups: [group('a', 0, { locked_asset_id: 'm1' })],
      assets: [asset('m1')],
      shot_asset_links: [link('a', 'm1')],
    });
    expect(ensurePoolLinks(input).changed).toBe(false);
  });
});

describe('ensurePoolLinks against the plain scan', () => {
  /** The repair as first written: every material looked up in the whole link list. */
  function plainEnsurePoolLinks(snapshot: ProjectSnapshot) {
    const enabledGroups = snapshot.shot_groups.filter((g) => g.enabled);
    const enabledIds = new Set(enabledGroups.map((g) => g.id));
    const first = enabledGroups.reduce<ShotGroup | null>((best, g) => (best === null || g.sort_order < best.sort_order ? g : best), null);
    let changed = false;
    let links = snapshot.shot_asset_links;
    if (first) {
      for (const a of snapshot.assets) {
        if (!a.enabled) continue;
        if (links.some((l) => l.enabled && l.asset_id === a.id && enabledIds.has(l.shot_group_id))) continue;
        const existing = links.findIndex((l) => l.shot_group_id === first.id && l.asset_id === a.id);
        links =
          existing >= 0
            ? links.map((l, index) => (index === existing ? { ...l, enabled: true } : l))
            : [...links, newShotAssetLink(first.id, a.id)];
        changed = true;
      }
    }
    const usable = new Set(snapshot.assets.filter((a) => a.enabled).map((a) => a.id));
    const groups = snapshot.shot_groups.map((g) => {
      const locked = g.locked_asset_id;
      if (!locked) return g;
      if (usable.has(locked) && links.some((l) => l.enabled && l.shot_group_id === g.id && l.asset_id === locked)) return g;
      changed = true;
      return { ...g, locked_asset_id: null, updated_at: NOW };
    });
    if (!changed) return { snapshot, changed };
    return { snapshot: { ...snapshot, shot_groups: groups, shot_asset_links: links }, changed };
  }

  /** Groups on and off, materials listed twice or disabled, links doubled or off, locks anywhere. */
  function mixedSnapshot(seed: string): ProjectSnapshot {
    const random = createSeededRandom(seed);
    const pick = <T,>(list: readonly T[]) => list[Math.floor(random() * list.length)];
    const ids = Array.from({ length: 1 + Math.floor(random() * 8) }, (_, i) => `m${i}`);
    const groups = Array.from({ length: 1 + Math.floor(random() * 4) }, (_, i) =>
      group(`g${i}`, Math.floor(random() * 3), { enabled: random() < 0.7, locked_asset_id: random() < 0.4 ? pick([...ids, 'gone']) : null }),
    );
    const assets = Array.from({ length: Math.floor(random() * 10) }, () => asset(pick(ids), 1000, { enabled: random() < 0.8 }));
    const links = Array.from({ length: Math.floor(random() * 10) }, () => ({
      ...link(pick(groups).id, pick([...ids, 'gone'])),
      enabled: random() < 0.6,
    }));
    return snapshotWith({ shot_groups: groups, assets, shot_asset_links: links });
  }

  it('places, re-enables and unlocks exactly as the plain scan over many mixed projects', () => {
    let repaired = 0;
    for (let run = 0; run < 400; run += 1) {
      const input = mixedSnapshot(`mixed-${run}`);
      const ours = ensurePoolLinks(input);
      expect(ours).toEqual(plainEnsurePoolLinks(input));
      if (!ours.changed) expect(ours.snapshot).toBe(input);
      else repaired += 1;
    }
    // The mix reaches both answers.
    expect(repaired).toBeGreaterThan(50);
    expect(repaired).toBeLessThan(400);
  });
});

describe('shot durations', () => {
  const timed = (ms: number | null) => group('a', 0, { shot_duration_enabled: true, shot_duration_ms: ms });

  it.each<[string, number | null, number[], number | null]>([
    ['no duration, materials of 7000 and 4000 ms', null, [7000, 4000], 4000],
    ['no duration, one material of 9000 ms', null, [9000], 5000],
    ['6000 ms with a 4000 ms shortest material', 6000, [4000, 8000], 4000],
    ['3000 ms within the pool', 3000, [4000], 3000],
    ['no usable material', null, [], null],
  ])('%s gives %s', (_name, ms, durations, expected) => {
    const assets = durations.map((d, i) => asset(`m${i}`, d));
    const input = snapshotWith({ shot_groups: [timed(ms)], assets, shot_asset_links: assets.map((a) => link('a', a.id)) });
    expect(capShotDurations(input).shot_groups[0].shot_duration_ms).toBe(expected);
  });

  it('leaves voice-over groups and groups without shot duration alone', () => {
    const assets = [asset('m1', 2000)];
    const input = snapshotWith({
      shot_groups: [
        group('a', 0, { shot_duration_enabled: true, shot_duration_ms: 6000, voiceover_path: '/v.mp3' }),
        group('b', 1, { shot_duration_ms: 6000 }),
      ],
      assets,
      shot_asset_links: [link('a', 'm1'), link('b', 'm1')],
    });
    expect(capShotDurations(input)).toBe(input);
  });

  it('counts only enabled, positive materials with an enabled link', () => {
    const input = snapshotWith({
      assets: [asset('off', 100, { enabled: false }), asset('zero', 0), asset('unlinked', 200), asset('ok', 3000), asset('nan', Number.NaN)],
      shot_asset_links: [link('a', 'off'), link('a', 'zero'), { ...link('a', 'unlinked'), enabled: false }, link('a', 'ok'), link('a', 'nan')],
    });
    expect(shortestPoolMaterialMs(input, 'a')).toBe(3000);
    expect(shortestPoolMaterialMs(input, 'b')).toBeNull();
  });

  it('counts a material listed twice with the shorter of its usable records', () => {
    const input = snapshotWith({
      assets: [asset('m1', 6000), asset('m1', 2500), asset('m1', 1000, { enabled: false }), asset('m2', 4000)],
      shot_asset_links: [link('a', 'm1'), link('a', 'm2'), link('b', 'm2')],
    });
    expect(shortestPoolMaterialMs(input, 'a')).toBe(2500);
    expect(shortestPoolMaterialMs(input, 'b')).toBe(4000);
  });
});

describe('shot group order', () => {
  const four = () => [group('g1', 0), group('g2', 1), group('g3', 2), group('g4', 3)];
  const ids = (groups: { id: string }[] | null) => groups?.map((g) => g.id);

  it.each([
    ['the first after the third', 'g1', 'g3', 'after', ['g2', 'g3', 'g1', 'g4']],
    ['the fourth before the first', 'g4', 'g1', 'before', ['g4', 'g1', 'g2', 'g3']],
    ['the first before the third', 'g1', 'g3', 'before', ['g2', 'g1', 'g3', 'g4']],
    ['the third after the first', 'g3', 'g1', 'after', ['g1', 'g3', 'g2', 'g4']],
  ] as const)('moves %s', (_name, moved, target, position, expected) => {
    const result = reorderedShotGroups(four(), moved, target, position, NOW);
    expect(ids(result)).toEqual(expected);
    expect(result!.map((g) => [g.sort_order, g.updated_at])).toEqual(expected.map((_, i) => [i, NOW]));
  });

  it('refuses a move onto itself or with an unknown id', () => {
    expect(reorderedShotGroups(four(), 'g1', 'g1', 'after')).toBeNull();
    expect(reorderedShotGroups(four(), 'g1', 'nope', 'after')).toBeNull();
  });

  it('renumbers by sort order, keeping the list order of equal values', () => {
    const result = renumberShotGroups([group('x', 5), group('y', 1), group('z', 5)], NOW);
    expect(result.map((g) => [g.id, g.sort_order])).toEqual([['y', 0], ['x', 1], ['z', 2]]);
  });
});

describe('dropPoolAsset', () => {
  const base = () =>
    snapshotWith({
      shot_groups: [group('a', 0, { locked_asset_id: 'm1' }), group('b', 1)],
      assets: [asset('m1'), asset('m2'), asset('m3')],
      shot_asset_links: [link('a', 'm1'), link('a', 'm2'), link('b', 'm3')],
      asset_mutex_rules: [
        { id: 'r1', project_id: 'p', left_asset_id: 'm2', right_asset_id: 'm1', enabled: true, created_at: '', updated_at: '' },
        { id: 'r2', project_id: 'p', left_asset_id: 'm2', right_asset_id: 'm3', enabled: true, created_at: '', updated_at: '' },
      ],
      asset_binding_rules: [
        { id: 'b1', project_id: 'p', asset_id: 'm1', required_tag_type: 'topic', required_tag_value: 'x', enabled: true, created_at: '', updated_at: '' },
      ],
      combination_plans: [
        plan('p1', [shot('a', 'm1'), shot('b', 'm3')], { sequence_number: 1 }),
        plan('p2', [shot('a', 'm2'), shot('b', 'm3')], { sequence_number: 2 }),
        plan('p3', [shot('a', 'm2', { video_segments: [{ asset_id: 'm1', asset_name: '', trim_start_ms: 0, duration_ms: 1 }] })], {
          sequence_number: 3,
        }),
      ],
    });

  it('removes a material from its only pool with its rules and the plans that used it', () => {
    const result = dropPoolAsset(base(), 'a', 'm1')!;
    expect(result.assets.map((a) => a.id)).toEqual(['m2', 'm3']);
    expect(result.asset_mutex_rules.map((r) => r.id)).toEqual(['r2']);
    expect(result.asset_binding_rules).toEqual([]);
    expect(result.combination_plans.map((p) => [p.id, p.sequence_number])).toEqual([['p2', 1]]);
    expect(result.shot_groups[0]).toMatchObject({ locked_asset_id: null, updated_at: NOW });
  });

  it('keeps a material and its rules that still sit in another pool', () => {
    const input = { ...base(), shot_asset_links: [...base().shot_asset_links, link('b', 'm1')] };
    const result = dropPoolAsset(input, 'a', 'm1')!;
    expect(result.assets.map((a) => a.id)).toEqual(['m1', 'm2', 'm3']);
    expect(result.asset_mutex_rules).toHaveLength(2);
    expect(result.asset_binding_rules).toHaveLength(1);
  });

  it('answers null without a link of the pair', () => {
    expect(dropPoolAsset(base(), 'b', 'm1')).toBeNull();
  });

  it('keeps only the plans whose every shot and piece has an enabled link in its own group', () => {
    const input = {
      ...base(),
      shot_asset_links: [...base().shot_asset_links, link('b', 'm1'), { ...link('b', 'm2'), enabled: false }],
      combination_plans: [
        plan('in-b', [shot('b', 'm1')], { sequence_number: 1 }),
        plan('off-link', [shot('b', 'm2')], { sequence_number: 2 }),
        plan('in-a', [shot('a', 'm1')], { sequence_number: 3 }),
        plan('kept', [shot('b', 'm3', { video_segments: [{ asset_id: 'm1', asset_name: '', trim_start_ms: 0, duration_ms: 1 }] })], {
          sequence_number: 4,
        }),
      ],
    };
    const result = dropPoolAsset(input, 'a', 'm1')!;
    expect(result.combination_plans.map((p) => [p.id, p.sequence_number])).toEqual([
      ['in-b', 1],
      ['kept', 2],
    ]);
  });
});
