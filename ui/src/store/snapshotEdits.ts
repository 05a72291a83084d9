// Pure edits of a ProjectSnapshot that the project store builds its actions from.
import { newShotAssetLink, newShotGroup } from '../records/constants';
import type { ProjectSnapshot, ShotAssetLink, ShotGroup } from '../records/types';
import { translate } from '../shell/i18n/language';
import { nowIso } from '../shell/ipc';

export type SnapshotChange = (snapshot: ProjectSnapshot) => ProjectSnapshot;

/** Every edit of the working copy: the change, then the capping of shot durations. */
export function updateSnapshot(snapshot: ProjectSnapshot | null, change: SnapshotChange): ProjectSnapshot | null {
  if (!snapshot) return null;
  return capShotDurations(change(snapshot));
}

/** The shortest usable material of every group's pool, in milliseconds, by group id; a group without any is absent. */
export function shortestPoolMaterials(snapshot: Pick<ProjectSnapshot, 'assets' | 'shot_asset_links'>): Map<string, number> {
  // An id listed twice counts with the shorter of its usable records.
  const usable = new Map<string, number>();
  for (const asset of snapshot.assets) {
    const ms = asset.duration_ms;
    if (!asset.enabled || !Number.isFinite(ms) || ms <= 0) continue;
    const known = usable.get(asset.id);
    if (known === undefined || ms < known) usable.set(asset.id, ms);
  }
  const shortest = new Map<string, number>();
  for (const link of snapshot.shot_asset_links) {
    if (!link.enabled) continue;
    const ms = usable.get(link.asset_id);
    if (ms === undefined) continue;
    const known = shortest.get(link.shot_group_id);
    if (known === undefined || ms < known) shortest.set(link.shot_group_id, ms);
  }
  return shortest;
}

/** The shortest usable material in a group's pool, in milliseconds; null without any. */
export function shortestPoolMaterialMs(snapshot: ProjectSnapshot, shotGroupId: string): number | null {
  return shortestPoolMaterials(snapshot).get(shotGroupId) ?? null;
}

const DEFAULT_CAPPED_SHOT_MS = 5000;

export function capShotDurations(snapshot: ProjectSnapshot): ProjectSnapshot {
  let changed = false;
  let pools: Map<string, number> | null = null;
  const groups = snapshot.shot_groups.map((group) => {
    if (!group.shot_duration_enabled || group.voiceover_path) return group;
    pools ??= shortestPoolMaterials(snapshot);
    const shortest = pools.get(group.id);
    if (shortest === undefined) return group;
    let duration: number;
    if (group.shot_duration_ms === null || group.shot_duration_ms === undefined) {
      duration = Math.min(DEFAULT_CAPPED_SHOT_MS, shortest);
    } else if (group.shot_duration_ms > shortest) {
      duration = shortest;
    } else {
      return group;
    }
    changed = true;
    return { ...group, shot_duration_ms: duration, updated_at: nowIso() };
  });
  return changed ? { ...snapshot, shot_groups: groups } : snapshot;
}

/** Sorts by sort_order (stable) and numbers the groups 0, 1, 2 ... */
export function renumberShotGroups(groups: readonly ShotGroup[], now = nowIso()): ShotGroup[] {
  return groups
    .map((group, index) => ({ group, index }))
    .sort((a, b) => a.group.sort_order - b.group.sort_order || a.index - b.index)
    .map(({ group }, order) => ({ ...group, sort_order: order, updated_at: now }));
}

export function newLocalShotGroup(projectId: string, index: number): ShotGroup {
  const letter = String.fromCharCode(65 + index);
  const name = translate('shot.defaultName', { letter });
  return newShotGroup(`local-shot-${crypto.randomUUID()}`, projectId, name, index, nowIso());
}

const pairKey = (shotGroupId: string, assetId: string) => `${shotGroupId}\u0000${assetId}`;

/** The group and material of every enabled link, each as one key. */
function enabledPairs(links: readonly ShotAssetLink[]): Set<string> {
  const pairs = new Set<string>();
  for (const link of links) if (link.enabled) pairs.add(pairKey(link.shot_group_id, link.asset_id));
  return pairs;
}

export interface RepairResult {
  snapshot: ProjectSnapshot;
  changed: boolean;
}

/**
 * Places every enabled material that sits in no enabled pool into the first enabled
 * group, and drops locks on materials that can no longer fill their group.
 */
export function ensurePoolLinks(snapshot: ProjectSnapshot): RepairResult {
  const enabledGroups = snapshot.shot_groups.filter((group) => group.enabled);
  const enabledIds = new Set(enabledGroups.map((group) => group.id));
  const first = enabledGroups.reduce<ShotGroup | null>(
    (best, group) => (best === null || group.sort_order < best.sort_order ? group : best),
    null,
  );
  let changed = false;
  let links = snapshot.shot_asset_links;
  if (first) {
    // One pass over the links: the materials some enabled pool holds, and where each
    // material's first link to the first group sits.
    const pooled = new Set<string>();
    const firstGroupLink = new Map<string, number>();
    links.forEach((link, index) => {
      if (link.enabled && enabledIds.has(link.shot_group_id)) pooled.add(link.asset_id);
      if (link.shot_group_id === first.id && !firstGroupLink.has(link.asset_id)) firstGroupLink.set(link.asset_id, index);
    });
    for (const asset of snapshot.assets) {
      if (!asset.enabled || pooled.has(asset.id)) continue;
      if (!changed) links = [...links];
      const existing = firstGroupLink.get(asset.id);
      if (existing !== undefined) {
        links[existing] = { ...links[existing], enabled: true };
      } else {
        firstGroupLink.set(asset.id, links.length);
        links.push(newShotAssetLink(first.id, asset.id));
      }
      pooled.add(asset.id);
      changed = true;
    }
  }
  // Made only when a group holds a lock, which few do.
  let usable: Set<string> | null = null;
  let pairs: Set<string> | null = null;
  const groups = snapshot.shot_groups.map((group) => {
    const locked = group.locked_asset_id;
    if (!locked) return group;
    usable ??= new Set(snapshot.assets.filter((asset) => asset.enabled).map((asset) => asset.id));
    pairs ??= enabledPairs(links);
    if (usable.has(locked) && pairs.has(pairKey(group.id, locked))) return group;
    changed = true;
    return { ...group, locked_asset_id: null, updated_at: nowIso() };
  });
  if (!changed) return { snapshot, changed };
  return { snapshot: { ...snapshot, shot_groups: groups, shot_asset_links: links }, changed };
}

export type ReorderPosition = 'before' | 'after';

/** The groups in their new order, or null when the move names no real pair of groups. */
export function reorderedShotGroups(
  groups: readonly ShotGroup[],
  movedId: string,
  targetId: string,
  position: ReorderPosition,
  now = nowIso(),
): ShotGroup[] | null {
  if (movedId === targetId) return null;
  const sorted = groups
    .map((group, index) => ({ group, index }))
    .sort((a, b) => a.group.sort_order - b.group.sort_order || a.index - b.index)
    .map(({ group }) => group);
  const from = sorted.findIndex((group) => group.id === movedId);
  const target = sorted.findIndex((group) => group.id === targetId);
  if (from < 0 || target < 0) return null;
  const [moved] = sorted.splice(from, 1);
  let insertAt = position === 'after' ? target + 1 : target;
  if (from < insertAt) insertAt -= 1;
  sorted.splice(insertAt, 0, moved);
  return sorted.map((group, order) => ({ ...group, sort_order: order, updated_at: now }));
}

/**
 * The snapshot without one pool link; a material left in no pool goes with its rules,
 * and only the plans that can still be filled stay, numbered afresh. Null when there is no such link.
 */
export function dropPoolAsset(snapshot: ProjectSnapshot, shotGroupId: string, assetId: string): ProjectSnapshot | null {
  const isPair = (link: { shot_group_id: string; asset_id: string }) =>
    link.shot_group_id === shotGroupId && link.asset_id === assetId;
  if (!snapshot.shot_asset_links.some(isPair)) return null;
  const links = snapshot.shot_asset_links.filter((link) => !isPair(link));
  const orphaned = !links.some((link) => link.asset_id === assetId);
  const assets = orphaned ? snapshot.assets.filter((asset) => asset.id !== assetId) : snapshot.assets;
  const remaining = new Set(assets.map((asset) => asset.id));
  const pairs = enabledPairs(links);
  const fills = (groupId: string, id: string) => remaining.has(id) && pairs.has(pairKey(groupId, id));
  const plans = snapshot.combination_plans
    .filter((plan) =>
      plan.shots.every(
        (shot) =>
          fills(shot.shot_group_id, shot.asset_id) &&
          (shot.video_segments ?? []).every((segment) => fills(shot.shot_group_id, segment.asset_id)),
      ),
    )
    .map((plan, index) => ({ ...plan, sequence_number: index + 1 }));
  const now = nowIso();
  return {
    ...snapshot,
    shot_groups: snapshot.shot_groups.map((group) =>
      group.id === shotGroupId && group.locked_asset_id === assetId
        ? { ...group, locked_asset_id: null, updated_at: now }
        : group,
    ),
    assets,
    shot_asset_links: links,
    asset_mutex_rules: orphaned
      ? snapshot.asset_mutex_rules.filter((rule) => rule.left_asset_id !== assetId && rule.right_asset_id !== assetId)
      : snapshot.asset_mutex_rules,
    asset_binding_rules: orphaned
      ? snapshot.asset_binding_rules.filter((rule) => rule.asset_id !== assetId)
      : snapshot.asset_binding_rules,
    combination_plans: plans,
  };
}
