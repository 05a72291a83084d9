// The store's previews: one random combination rendered small, kept in a linear history.
import type { StoreApi } from 'zustand';
import { buildPlanCandidates } from '../planning/generators';
import type { buildPreviewPlan } from '../planning/planRecords';
import type { Asset, CombinationPlanItem, ProjectSnapshot } from '../records/types';
import { translate } from '../shell/i18n/language';
import { nowIso } from '../shell/ipc';
import type { PageKey } from '../shell/navigation';
import { projectDrawRequest } from '../planning/planActions';
import { type PreviewGateway, type RenderResult, previewCommands } from './previewCommands';

export const PREVIEW_HISTORY_LIMIT = 50;

export interface PreviewEntry {
  plan: CombinationPlanItem;
  output: RenderResult;
}

export interface PreviewStateFields {
  /** When the previews were last reset (ms); kept with the state, while each draw takes the clock as its seed. */
  previewSeed: number;
  previewPlan: CombinationPlanItem | null;
  previewOutput: RenderResult | null;
  previewHistory: PreviewEntry[];
  previewHistoryIndex: number;
  previewLoading: boolean;
}

export interface PreviewActions {
  /** The new preview's render, or null when no project is open. */
  generateRandomPreview: () => Promise<RenderResult | null>;
  randomizePreview: () => Promise<RenderResult | null>;
  goPreviewHistory: (step: number) => void;
}

/** What of the project store the preview actions read and write. */
export interface PreviewStoreState extends PreviewStateFields {
  snapshot: ProjectSnapshot | null;
  activePage: PageKey;
  buildPreviewPlan: typeof buildPreviewPlan;
}

export const initialPreviewState = (): PreviewStateFields => ({
  previewSeed: Date.now(),
  previewPlan: null,
  previewOutput: null,
  previewHistory: [],
  previewHistoryIndex: -1,
  previewLoading: false,
});

/** No preview on show and no history: what edits that change every plan leave. */
export const clearedPreview = (): Pick<
  PreviewStateFields,
  'previewPlan' | 'previewOutput' | 'previewHistory' | 'previewHistoryIndex'
> => ({ previewPlan: null, previewOutput: null, previewHistory: [], previewHistoryIndex: -1 });

/** The entries up to the one on show, then the new one, at most the last fifty. */
export function appendPreviewEntry(
  history: readonly PreviewEntry[],
  index: number,
  entry: PreviewEntry,
): { history: PreviewEntry[]; index: number } {
  const kept = [...history.slice(0, index + 1), entry].slice(-PREVIEW_HISTORY_LIMIT);
  return { history: kept, index: kept.length - 1 };
}

/** Whether the plan fills the group with the material, as a shot's own or in one of its segments. */
export function planUsesPair(plan: CombinationPlanItem, shotGroupId: string, assetId: string): boolean {
  return plan.shots.some(
    (shot) =>
      shot.shot_group_id === shotGroupId &&
      (shot.asset_id === assetId || (shot.video_segments ?? []).some((segment) => segment.asset_id === assetId)),
  );
}

/** The material that takes a removed one's place in the preview: the next in the pool, else the one before. */
export function previewReplacement(snapshot: ProjectSnapshot, shotGroupId: string, assetId: string): Asset | null {
  const byId = new Map(snapshot.assets.map((asset) => [asset.id, asset]));
  const pool: Asset[] = [];
  for (const link of snapshot.shot_asset_links) {
    if (!link.enabled || link.shot_group_id !== shotGroupId) continue;
    const asset = byId.get(link.asset_id);
    if (asset?.enabled) pool.push(asset);
  }
  const at = pool.findIndex((asset) => asset.id === assetId);
  if (at < 0) return pool.find((asset) => asset.id !== assetId) ?? null;
  return pool[at + 1] ?? pool[at - 1] ?? null;
}

/**
 * The preview fields once a material leaves a group's pool, judged on the snapshot before
 * the removal: a preview on show that used it moves to its replacement (or goes) and the
 * history goes; otherwise only the history entries that used it go.
 */
export function previewAfterRemoval(
  state: PreviewStateFields,
  before: ProjectSnapshot,
  shotGroupId: string,
  assetId: string,
  nowMs = Date.now(),
): Partial<PreviewStateFields> {
  const shown = state.previewPlan;
  if (shown && planUsesPair(shown, shotGroupId, assetId)) {
    const replacement = previewReplacement(before, shotGroupId, assetId);
    const previewPlan = replacement
      ? {
          ...shown,
          signature: `${shown.signature}:local:${replacement.id}:${nowMs}`,
          shots: shown.shots.map((shot) =>
            shot.shot_group_id === shotGroupId
              ? { ...shot, asset_id: replacement.id, asset_name: replacement.name, trim_start_ms: 0 }
              : shot,
          ),
          updated_at: nowIso(),
        }
      : null;
    return { ...clearedPreview(), previewPlan, previewSeed: nowMs };
  }
  const history = state.previewHistory.filter((entry) => !planUsesPair(entry.plan, shotGroupId, assetId));
  if (history.length === state.previewHistory.length) return {};
  // The entry on show never uses the material, so it stays; the index follows it.
  const onShow = state.previewHistory[state.previewHistoryIndex];
  const followed = onShow ? history.indexOf(onShow) : -1;
  const index = followed >= 0 ? followed : Math.min(state.previewHistoryIndex, history.length - 1);
  return { previewHistory: history, previewHistoryIndex: index };
}

export function createPreviewActions<S extends PreviewStoreState>(
  set: StoreApi<S>['setState'],
  get: StoreApi<S>['getState'],
  gateway: PreviewGateway = previewCommands,
): PreviewActions {
  const generateRandomPreview = async (): Promise<RenderResult | null> => {
    const snapshot = get().snapshot;
    if (!snapshot) return null;
    set({ previewLoading: true } as Partial<S>);
    try {
      const result = await buildPlanCandidates({
        ...projectDrawRequest(snapshot),
        count: 1,
        seed: String(Date.now()),
        existingSignatures: [],
      });
      const [candidate] = result.plans;
      if (!candidate) {
        throw new Error(
          result.conflicts.length > 0 ? result.conflicts.join(' · ') : translate('validation.noPreviewCombination'),
        );
      }
      const plan = await get().buildPreviewPlan(
        snapshot,
        {
          shotIds: candidate.shotIds,
          assetIds: candidate.assetIds,
          title: candidate.title,
          musicAssetId: candidate.musicAssetId,
          musicName: candidate.musicName,
        },
        1,
      );
      const output = await gateway.renderPreview(snapshot, plan);
      // A step through the history made while the render ran decides where the new entry goes.
      set((state) => {
        const { history, index } = appendPreviewEntry(state.previewHistory, state.previewHistoryIndex, { plan, output });
        return {
          previewPlan: plan,
          previewOutput: output,
          previewHistory: history,
          previewHistoryIndex: index,
          previewLoading: false,
          activePage: 'editor',
        } as Partial<S>;
      });
      return output;
    } catch (err) {
      set({ previewLoading: false } as Partial<S>);
      throw err;
    }
  };

  return {
    generateRandomPreview,
    randomizePreview: generateRandomPreview,
    goPreviewHistory: (step) =>
      set((state) => {
        const index = state.previewHistoryIndex + step;
        const entry = index >= 0 ? state.previewHistory[index] : undefined;
        if (!entry) return {};
        return { previewHistoryIndex: index, previewPlan: entry.plan, previewOutput: entry.output } as Partial<S>;
      }),
  };
}
