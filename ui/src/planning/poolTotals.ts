// The size of the combination space as the header and the editors show it.
import { useMemo } from 'react';
import type { Asset, AssetTags, ShotAssetLink, ShotGroup } from '../records/types';

export interface PoolTotals {
  /** The product of the non-empty pools' sizes after their tag filters; 0 without any. */
  total: bigint;
  ready: boolean;
  emptyShotNames: string[];
}

interface CountedPool {
  group: ShotGroup;
  assets: Asset[];
}

function carriesAny(tags: AssetTags | undefined, key: keyof AssetTags, wanted: readonly string[]): boolean {
  const own = tags?.[key] ?? [];
  return wanted.some((value) => own.includes(value));
}

export function passesTagFilters(asset: { tags?: AssetTags }, required?: AssetTags, excluded?: AssetTags): boolean {
  for (const [key, wanted] of Object.entries(required ?? {}) as [keyof AssetTags, string[]][]) {
    if (wanted?.length && !carriesAny(asset.tags, key, wanted)) return false;
  }
  for (const [key, unwanted] of Object.entries(excluded ?? {}) as [keyof AssetTags, string[]][]) {
    if (unwanted?.length && carriesAny(asset.tags, key, unwanted)) return false;
  }
  return true;
}

/** The materials a pool's tag filters leave, in their order: the one filter of counts and generators. */
export function keepTagged<T extends { tags?: AssetTags }>(assets: readonly T[], required?: AssetTags, excluded?: AssetTags): T[] {
  // Pools without a tag filter, the usual case, keep every material without a look at each.
  if (!filters(required) && !filters(excluded)) return assets.slice();
  return assets.filter((asset) => passesTagFilters(asset, required, excluded));
}

function filters(tags: AssetTags | undefined): boolean {
  return Object.values(tags ?? {}).some((values) => values?.length);
}

function countedPools(groups: readonly ShotGroup[], assets: readonly Asset[], links: readonly ShotAssetLink[]) {
  const enabledGroups = groups
    .map((group, index) => ({ group, index }))
    .filter(({ group }) => group.enabled)
    .sort((a, b) => a.group.sort_order - b.group.sort_order || a.index - b.index)
    .map(({ group }) => group);
  const enabledAssets = assets.filter((asset) => asset.enabled);
  const enabledLinks = links.filter((link) => link.enabled);
  if (enabledLinks.length === 0 && enabledAssets.length > 0 && enabledGroups.length > 0) {
    return [{ group: enabledGroups[0], assets: enabledAssets }];
  }
  // Each material's pools, once per pool: one pass over the materials fills every pool in their order.
  const linked = new Map<string, Set<string>>();
  const poolsOf = new Map<string, string[]>();
  for (const link of enabledLinks) {
    let ids = linked.get(link.shot_group_id);
    if (!ids) linked.set(link.shot_group_id, (ids = new Set()));
    if (ids.has(link.asset_id)) continue;
    ids.add(link.asset_id);
    const pools = poolsOf.get(link.asset_id);
    if (pools) pools.push(link.shot_group_id);
    else poolsOf.set(link.asset_id, [link.shot_group_id]);
  }
  const members = new Map<string, Asset[]>(enabledGroups.map((group) => [group.id, []]));
  for (const asset of enabledAssets) {
    for (const groupId of poolsOf.get(asset.id) ?? []) members.get(groupId)?.push(asset);
  }
  return enabledGroups.map<CountedPool>((group) => ({ group, assets: members.get(group.id)! }));
}

export function poolTotals(
  groups: readonly ShotGroup[],
  assets: readonly Asset[],
  links: readonly ShotAssetLink[],
): PoolTotals {
  const pools = countedPools(groups, assets, links);
  const filled = pools.filter((pool) => pool.assets.length > 0);
  let total = 0n;
  if (filled.length > 0) {
    total = 1n;
    for (const { group, assets: members } of filled) {
      const kept = keepTagged(members, group.required_tags, group.excluded_tags);
      total *= BigInt(kept.length);
    }
  }
  return {
    total,
    ready: filled.length > 0,
    emptyShotNames: pools.filter((pool) => pool.assets.length === 0).map((pool) => pool.group.name || pool.group.id),
  };
}

// The header and the preview panel ask for the same lists in one render.
let lastTotals: { groups: readonly ShotGroup[]; assets: readonly Asset[]; links: readonly ShotAssetLink[]; totals: PoolTotals } | null = null;

function sharedPoolTotals(groups: readonly ShotGroup[], assets: readonly Asset[], links: readonly ShotAssetLink[]): PoolTotals {
  if (lastTotals?.groups !== groups || lastTotals.assets !== assets || lastTotals.links !== links) {
    lastTotals = { groups, assets, links, totals: poolTotals(groups, assets, links) };
  }
  return lastTotals.totals;
}

export function usePoolTotals(
  groups: readonly ShotGroup[],
  assets: readonly Asset[],
  links: readonly ShotAssetLink[],
): PoolTotals {
  return useMemo(() => sharedPoolTotals(groups, assets, links), [groups, assets, links]);
}
