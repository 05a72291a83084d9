// What the import commands answer, and how an answer joins the open project.
import { newShotAssetLink } from '../records/constants';
import type { Asset, MusicAsset, ProjectSnapshot, ShotGroup } from '../records/types';
import { ensurePoolLinks } from '../store/snapshotEdits';

export interface ImportFailure {
  path: string;
  reason: string;
}

export interface ImportResult<T> {
  imported: T[];
  duplicates: T[];
  failed: ImportFailure[];
  warnings: string[];
}

export type AssetImportResult = ImportResult<Asset>;
export type MusicImportResult = ImportResult<MusicAsset>;

export function emptyImportResult<T>(): ImportResult<T> {
  return { imported: [], duplicates: [], failed: [], warnings: [] };
}

/** Appends the records whose id is not in the list yet, each id once, in order. */
function appendNew<T extends { id: string }>(list: readonly T[], additions: readonly T[]): T[] {
  const seen = new Set(list.map((item) => item.id));
  const out = [...list];
  for (const item of additions) {
    if (seen.has(item.id)) continue;
    seen.add(item.id);
    out.push(item);
  }
  return out;
}

function firstEnabledGroup(groups: readonly ShotGroup[]): ShotGroup | null {
  let first: ShotGroup | null = null;
  for (const group of groups) {
    if (group.enabled && (first === null || group.sort_order < first.sort_order)) first = group;
  }
  return first;
}

/**
 * New materials, and duplicates the list lacks, join the asset list; new and duplicate ones
 * are placed in the target pool (the given group, else the first enabled one), then the pools are repaired.
 */
export function mergeImportedAssets(
  snapshot: ProjectSnapshot,
  result: AssetImportResult,
  shotGroupId: string | null | undefined,
): ProjectSnapshot {
  // A duplicate missing from the list (removed from its shot since it was stored) joins it again:
  // a link without its material would show nothing and fail the save.
  const assets = appendNew(snapshot.assets, [...result.imported, ...result.duplicates]);
  // A shot deleted or cleared while its import ran takes no links: they could never be saved.
  const target = shotGroupId
    ? snapshot.shot_groups.some((group) => group.id === shotGroupId)
      ? shotGroupId
      : null
    : (firstEnabledGroup(snapshot.shot_groups)?.id ?? null);
  let links = snapshot.shot_asset_links;
  if (target !== null) {
    links = [...links];
    // Where each material's first link to the target sits.
    const linkAt = new Map<string, number>();
    links.forEach((link, index) => {
      if (link.shot_group_id === target && !linkAt.has(link.asset_id)) linkAt.set(link.asset_id, index);
    });
    for (const asset of [...result.imported, ...result.duplicates]) {
      const at = linkAt.get(asset.id);
      if (at !== undefined) {
        links[at] = { ...links[at], enabled: true };
      } else {
        linkAt.set(asset.id, links.length);
        links.push(newShotAssetLink(target, asset.id));
      }
    }
  }
  return ensurePoolLinks({ ...snapshot, assets, shot_asset_links: links }).snapshot;
}

/** Unlike materials, tracks that were already in the library join the list too. */
export function mergeImportedMusic(snapshot: ProjectSnapshot, result: MusicImportResult): ProjectSnapshot {
  return {
    ...snapshot,
    music_assets: appendNew(snapshot.music_assets, [...result.imported, ...result.duplicates]),
  };
}
