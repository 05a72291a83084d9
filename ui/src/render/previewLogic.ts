// What the preview panel shows: the material of each shot and the canvas's shape.
import type { Asset, CombinationPlanItem, ProjectSnapshot } from '../records/types';
import { orderedShots } from '../library/shotLogic';

export interface StripItem {
  shotId: string;
  shotName: string;
  assetName: string;
  assetId: string | null;
  active: boolean;
}

/**
 * One item per enabled shot, in order: the preview's material, else the shot's first usable
 * one. Before any preview, shots with nothing to show are left out.
 */
export function previewStripItems(
  snapshot: ProjectSnapshot,
  plan: CombinationPlanItem | null,
  waitingText: string,
): StripItem[] {
  const assets = new Map(snapshot.assets.map((asset) => [asset.id, asset]));
  const anyEnabledLink = snapshot.shot_asset_links.some((link) => link.enabled);
  const firstEnabledAsset = snapshot.assets.find((asset) => asset.enabled)?.id ?? null;
  const items = orderedShots(snapshot)
    .filter((group) => group.enabled)
    .map<StripItem>((group, position) => {
      const planShot = plan?.shots.find((shot) => shot.shot_group_id === group.id);
      const linked = snapshot.shot_asset_links.find(
        (link) => link.enabled && link.shot_group_id === group.id && assets.get(link.asset_id)?.enabled,
      );
      const fallback = linked?.asset_id ?? (!anyEnabledLink && position === 0 ? firstEnabledAsset : null);
      const assetId = planShot?.asset_id ?? fallback;
      const assetName = (assetId !== null ? assets.get(assetId)?.name : undefined) ?? planShot?.asset_name ?? waitingText;
      return { shotId: group.id, shotName: group.name, assetName, assetId, active: plan !== null && assetId !== null };
    });
  return plan ? items : items.filter((item) => item.assetId !== null);
}

export interface CanvasShape {
  width: number;
  height: number;
  landscape: boolean;
}

/** The output's shape: the first shown material's size for "original", else the settings' size. */
export function previewCanvas(snapshot: ProjectSnapshot, items: readonly StripItem[]): CanvasShape {
  const assets = new Map(snapshot.assets.map((asset) => [asset.id, asset]));
  let source: Asset | undefined;
  for (const item of items) {
    const asset = item.assetId !== null ? assets.get(item.assetId) : undefined;
    if (asset && asset.width > 0 && asset.height > 0) {
      source = asset;
      break;
    }
  }
  const settings = snapshot.global_settings;
  const [width, height] =
    settings.aspect_ratio === 'original' && source ? [source.width, source.height] : [settings.width, settings.height];
  const w = Math.max(1, width);
  const h = Math.max(1, height);
  return { width: w, height: h, landscape: w >= h };
}
