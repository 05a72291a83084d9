// Shot pools of a snapshot, the size of their combination space and the seeded order of its indices.
import type { Asset, AssetTags, ProjectSnapshot, ShotAssetLink, ShotGroup } from '../records/types';
import { translate } from '../shell/i18n/language';
import { ensurePoolLinks } from '../store/snapshotEdits';
import { keepTagged } from './poolTotals';
import { createSeededRandom, randomBigIntBelow, type RandomSource, shuffleInPlace } from './seededRandom';

export interface PoolAsset {
  id: string;
  name: string;
  tags: AssetTags;
  weight: number;
  maxUsageCount: number | null;
  usageCount: number;
  /** Absent means enabled. */
  enabled?: boolean;
}

export interface ShotPool {
  id: string;
  name: string;
  enabled: boolean;
  lockedAssetId: string | null;
  requiredTags: AssetTags;
  excludedTags: AssetTags;
  assets: PoolAsset[];
}

// Generating, redrawing and previewing ask again and again for the pools of the same lists:
// made once per groups, materials and links as they stand (edits replace the lists, never change them).
const madePools = new WeakMap<readonly ShotGroup[], WeakMap<readonly Asset[], WeakMap<readonly ShotAssetLink[], ShotPool[]>>>();

/** Every group (enabled or not) in sort order, holding the enabled materials of its enabled links; empty pools are dropped. */
export function buildShotPools(snapshot: ProjectSnapshot): ShotPool[] {
  const { shot_groups: groups, assets, shot_asset_links: links } = snapshot;
  let byAssets = madePools.get(groups);
  if (!byAssets) madePools.set(groups, (byAssets = new WeakMap()));
  let byLinks = byAssets.get(assets);
  if (!byLinks) byAssets.set(assets, (byLinks = new WeakMap()));
  let pools = byLinks.get(links);
  if (!pools) byLinks.set(links, (pools = makeShotPools(snapshot)));
  return pools;
}

function makeShotPools(snapshot: ProjectSnapshot): ShotPool[] {
  const repaired = ensurePoolLinks(snapshot).snapshot;
  const assetsById = new Map(repaired.assets.map((asset) => [asset.id, asset]));
  // Each group's enabled links in list order, in one pass over the links.
  const linked = new Map<string, string[]>();
  for (const link of repaired.shot_asset_links) {
    if (!link.enabled) continue;
    const ids = linked.get(link.shot_group_id);
    if (ids) ids.push(link.asset_id);
    else linked.set(link.shot_group_id, [link.asset_id]);
  }
  return repaired.shot_groups
    .map((group, index) => ({ group, index }))
    .sort((a, b) => a.group.sort_order - b.group.sort_order || a.index - b.index)
    .map<ShotPool>(({ group }) => {
      const assets: PoolAsset[] = [];
      for (const assetId of linked.get(group.id) ?? []) {
        const asset = assetsById.get(assetId);
        if (!asset || !asset.enabled) continue;
        assets.push({ id: asset.id, name: asset.name, tags: asset.tags, weight: 1, maxUsageCount: null, usageCount: asset.usage_count });
      }
      return {
        id: group.id,
        name: group.name,
        enabled: group.enabled,
        lockedAssetId: null,
        requiredTags: group.required_tags,
        excludedTags: group.excluded_tags,
        assets,
      };
    })
    .filter((pool) => pool.assets.length > 0);
}

/** The pools the generators draw from: enabled ones, each with the materials its tag filters and lock leave. */
export function filterShotPools(pools: readonly ShotPool[]): ShotPool[] {
  return pools
    .filter((pool) => pool.enabled !== false)
    .map((pool) => {
      let assets = keepTagged(
        pool.assets.filter((asset) => asset.enabled !== false),
        pool.requiredTags,
        pool.excludedTags,
      );
      if (pool.lockedAssetId) {
        const locked = assets.filter((asset) => asset.id === pool.lockedAssetId);
        if (locked.length > 0) assets = locked.slice(0, 1);
      }
      return { ...pool, assets };
    });
}

export function poolSizes(pools: readonly ShotPool[]): number[] {
  return pools.map((pool) => pool.assets.length);
}

function productOf(sizes: readonly number[]): bigint {
  if (sizes.length === 0) return 0n;
  let total = 1n;
  for (const size of sizes) total *= BigInt(size);
  return total;
}

export function totalCombinations(pools: readonly ShotPool[]): bigint {
  return productOf(poolSizes(filterShotPools(pools)));
}

/** Throws the user's text when the filtered pools cannot make a combination. */
export function validateShotPools(filtered: readonly ShotPool[]): void {
  if (filtered.length === 0) throw new Error(translate('validation.enabledShotRequired'));
  const empty = filtered.find((pool) => pool.assets.length === 0);
  if (empty) throw new Error(translate('validation.emptyShotPool', { name: empty.name || empty.id }));
}

/** Mixed radix, the last pool varying fastest. */
export function decodeCombinationIndex(index: bigint | number, sizes: readonly number[]): number[] {
  let rest = BigInt(index);
  if (rest < 0n) throw new Error('index must be non-negative');
  if (sizes.some((size) => !(size > 0))) throw new Error('pool size must be positive');
  const positions = new Array<number>(sizes.length);
  for (let p = sizes.length - 1; p >= 0; p -= 1) {
    const size = BigInt(sizes[p]);
    positions[p] = Number(rest % size);
    rest /= size;
  }
  return positions;
}

export const FULL_SHUFFLE_LIMIT = 100000n;

/**
 * The seeded order of up to `count` distinct indices below `total`, drawn one at a time:
 * a whole shuffle up to the limit, sparse Fisher-Yates above it.
 */
export function* combinationIndexOrder(total: bigint, count: number, seed: unknown): Generator<bigint> {
  const random: RandomSource = createSeededRandom(seed);
  if (!(count > 0) || total <= 0n) return;
  const k = Number.isFinite(count) && BigInt(Math.floor(count)) < total ? BigInt(Math.floor(count)) : total;
  if (k === 0n) return;
  if (total <= FULL_SHUFFLE_LIMIT) {
    const all = new Int32Array(Number(total));
    for (let i = 0; i < all.length; i += 1) all[i] = i;
    shuffleInPlace(all, random);
    for (let i = 0; i < Number(k); i += 1) yield BigInt(all[i]);
    return;
  }
  const displaced = new Map<bigint, bigint>();
  for (let t = 0n; t < k; t += 1n) {
    const n = total - t;
    const i = randomBigIntBelow(n, random);
    const last = n - 1n;
    yield displaced.get(i) ?? i;
    displaced.set(i, displaced.get(last) ?? last);
    displaced.delete(last);
  }
}

export function sampleCombinationIndices(total: bigint | number, count: number, seed: unknown): bigint[] {
  return Array.from(combinationIndexOrder(BigInt(total), count, seed));
}
