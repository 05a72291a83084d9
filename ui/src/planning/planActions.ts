// The store's plan actions: generate, redraw, edit, delete, lock, select and confirm plans.
import type { StoreApi } from 'zustand';
import type { DiversitySummary } from './diversity';
import {
  type GenerationRequest,
  buildPlanCandidates,
  combinationRules,
  fitPlansToPools,
  generateBasicCombinations,
} from './generators';
import {
  buildPlanShots,
  buildPreviewPlan,
  choicesOf,
  combinationKey,
  newPlanRecord,
  planCombinationKey,
  renumberPlans,
  signedPlans,
  snapshotLookup,
  usedTrimWindows,
  withoutDiversity,
} from './planRecords';
import { planSignature } from './planSignature';
import { buildShotPools, filterShotPools } from './shotPools';
import { yieldToPage } from './yieldToPage';
import type { CombinationPlanItem, ProjectSnapshot } from '../records/types';
import { translate } from '../shell/i18n/language';
import { isDesktopShell, nowIso } from '../shell/ipc';
import type { PageKey } from '../shell/navigation';
import { listRenderJobs, saveProject } from '../store/projectCommands';
import { type RenderQueueGateway, renderQueue } from '../queue/queueCommands';
import { updateSnapshot } from '../store/snapshotEdits';

export interface GeneratePlansOptions {
  count?: number;
  generationSeed?: string;
  replaceCurrentPlans?: boolean;
  smartDiversity?: boolean;
  diversityStrength?: number;
  allowDuplicateCombinations?: boolean;
  signal?: AbortSignal;
}

/** A run's summary, with the current plans smart deduplication had to leave out. */
export type GenerationSummary = DiversitySummary & { left_out_count: number };

export interface PlanStateFields {
  lastDiversitySummary: GenerationSummary | null;
}

export interface PlanActions {
  generatePlans: (options?: GeneratePlansOptions) => Promise<GenerationSummary | null>;
  rerollPlan: (planId: string) => Promise<void>;
  rerollUnlockedPlans: () => Promise<void>;
  replacePlanShotAsset: (planId: string, shotGroupId: string, assetId: string) => Promise<void>;
  deletePlan: (planId: string) => void;
  togglePlanLock: (planId: string) => void;
  setPlanSelected: (planId: string, selected: boolean) => void;
  setPlansSelected: (planIds: readonly string[], selected: boolean) => void;
  confirmPlansToQueue: () => Promise<number>;
  buildPreviewPlan: typeof buildPreviewPlan;
}

/** What of the project store the plan actions read and write. */
export interface PlanStoreState extends PlanStateFields {
  snapshot: ProjectSnapshot | null;
  dirty: boolean;
  activePage: PageKey;
  renderJobs: unknown[];
}

/** Work between turns for the page while plan records are built, in milliseconds. */
const BUILD_SLICE_MS = 12;

export const initialPlanState = (): PlanStateFields => ({ lastDiversitySummary: null });

function trimmedOrNull(text: string | null | undefined): string | null {
  const trimmed = (text ?? '').trim();
  return trimmed === '' ? null : trimmed;
}

const planAssetIds = (plan: CombinationPlanItem) => plan.shots.map((shot) => shot.asset_id);

/** What every draw takes from the project: its pools, rules, titles, music and settings version. */
export function projectDrawRequest(snapshot: ProjectSnapshot): Omit<GenerationRequest, 'count' | 'seed'> {
  const config = snapshot.combination_rule_config;
  return {
    projectId: snapshot.project.id,
    pools: buildShotPools(snapshot),
    rules: combinationRules,
    maxAttempts: config.max_attempts,
    titles: snapshot.title_presets.map(({ id, title, enabled }) => ({ id, title, enabled })),
    titleMode: config.title_mode,
    musicAssets: snapshot.music_assets.map(({ id, name, enabled }) => ({ id, name, enabled })),
    musicMode: config.music_mode,
    globalConfigVersion: snapshot.global_settings.version,
  };
}

/** What the generator is asked for: the project's values wherever the options give none. */
function generationRequest(snapshot: ProjectSnapshot, options: GeneratePlansOptions, seed: string): GenerationRequest {
  const settings = snapshot.global_settings;
  const drawn = projectDrawRequest(snapshot);
  const pools = drawn.pools;
  const request: GenerationRequest = {
    ...drawn,
    count: options.count ?? settings.generate_count,
    seed,
    existingSignatures: options.replaceCurrentPlans ? [] : snapshot.combination_plans.map((plan) => plan.signature),
    smartDiversity: options.smartDiversity ?? false,
    diversityStrength: options.diversityStrength ?? settings.diversity_strength ?? 80,
    allowDuplicateCombinations: options.allowDuplicateCombinations ?? settings.allow_duplicate_combinations === true,
    signal: options.signal,
  };
  if (request.smartDiversity && options.replaceCurrentPlans) {
    const plans = snapshot.combination_plans;
    request.candidateAssetIds = plans.map(planAssetIds);
    request.candidateShotGroupIds = plans.map((plan) => plan.shots.map((shot) => shot.shot_group_id));
    // The plans left out for no longer fitting the shots do not count against the space.
    const fitting = fitPlansToPools(request.candidateAssetIds, request.candidateShotGroupIds, filterShotPools(pools));
    const wanted = options.count ?? plans.length;
    request.count = fitting.lists.length > 0 ? Math.min(wanted, fitting.lists.length) : wanted;
  }
  if (!request.candidateAssetIds?.length) request.smartDiversity = false;
  return request;
}

export function createPlanActions<S extends PlanStoreState>(
  set: StoreApi<S>['setState'],
  get: StoreApi<S>['getState'],
  queue: RenderQueueGateway = renderQueue,
): PlanActions {
  const setPlans = (change: (plans: CombinationPlanItem[]) => CombinationPlanItem[]) =>
    set((state) =>
      state.snapshot
        ? ({
            snapshot: updateSnapshot(state.snapshot, (s) => ({ ...s, combination_plans: change(s.combination_plans) })),
            dirty: true,
          } as Partial<S>)
        : {},
    );

  const stamped = (ids: ReadonlySet<string>, change: (plan: CombinationPlanItem) => CombinationPlanItem) => {
    const now = nowIso();
    setPlans((plans) => plans.map((plan) => (ids.has(plan.id) ? { ...change(plan), updated_at: now } : plan)));
  };

  /**
   * Lands a plan worked out on `base` in the snapshot as it stands now: edits made meanwhile
   * stay, a plan deleted or locked meanwhile is left alone, a project no longer open gets
   * nothing. The plan is signed again when the snapshot moved under it.
   */
  const landPlan = async (
    base: ProjectSnapshot,
    built: CombinationPlanItem,
    refuses: (current: ProjectSnapshot, plan: CombinationPlanItem) => boolean,
  ): Promise<void> => {
    let plan = built;
    let signedOn = base;
    for (;;) {
      const current = get().snapshot;
      if (!current || current.project.id !== base.project.id) return;
      const target = current.combination_plans.find((candidate) => candidate.id === plan.id);
      if (!target || target.locked) return;
      const merged: CombinationPlanItem = {
        ...plan,
        sequence_number: target.sequence_number,
        title: target.title,
        music_asset_id: target.music_asset_id,
        music_name: target.music_name,
        locked: target.locked,
        selected: target.selected,
      };
      if (signedOn !== current) {
        merged.signature = await planSignature(current, merged);
        signedOn = current;
        plan = merged;
        if (get().snapshot !== current) continue;
      }
      if (refuses(current, merged)) throw new Error(translate('plan.signatureTaken'));
      set({
        snapshot: updateSnapshot(current, (s) => ({
          ...s,
          combination_plans: s.combination_plans.map((candidate) => (candidate.id === merged.id ? merged : candidate)),
        })),
        dirty: true,
      } as Partial<S>);
      return;
    }
  };

  const othersOf = (snapshot: ProjectSnapshot, planId: string) =>
    snapshot.combination_plans.filter((plan) => plan.id !== planId);

  const rerollPlan = async (planId: string) => {
    const base = get().snapshot;
    const plan = base?.combination_plans.find((candidate) => candidate.id === planId);
    if (!base || !plan || plan.locked) return;
    const others = othersOf(base, planId);
    const seed = `${Date.now()}:${planId}`;
    const result = await generateBasicCombinations({
      projectId: base.project.id,
      pools: buildShotPools(base),
      count: 1,
      seed,
      existingSignatures: others.map((other) => other.signature),
      // Two plans of one combination would share a signature, which the store keeps unique.
      existingCombinations: others.map(planAssetIds),
      rules: combinationRules,
      maxAttempts: base.combination_rule_config.max_attempts,
      globalConfigVersion: base.global_settings.version,
    });
    const [combination] = result.combinations;
    if (!combination) return;
    const shots = buildPlanShots(
      base,
      choicesOf(combination.shotIds, combination.assetIds),
      seed,
      usedTrimWindows(base, others),
    );
    const next: CombinationPlanItem = {
      ...withoutDiversity(plan),
      shots,
      rule_check_status: 'passed',
      rule_check_messages: result.conflicts,
      updated_at: nowIso(),
    };
    next.signature = await planSignature(base, next);
    const key = combinationKey(combination.assetIds);
    await landPlan(base, next, (current, landed) =>
      othersOf(current, planId).some((other) => planCombinationKey(other) === key || other.signature === landed.signature),
    );
  };

  return {
    generatePlans: async (options = {}) => {
      const base = get().snapshot;
      if (!base) return null;
      const seed =
        trimmedOrNull(options.generationSeed) ?? trimmedOrNull(base.global_settings.generation_seed) ?? crypto.randomUUID();
      const request = generationRequest(base, options, seed);
      const result = await buildPlanCandidates(request);
      const windows = options.replaceCurrentPlans ? new Map() : usedTrimWindows(base, base.combination_plans);
      const now = nowIso();
      // Every plan's shots are built, in list order, before any digest completes; a long
      // list gives the page a turn now and then.
      const built: CombinationPlanItem[] = [];
      const lookup = snapshotLookup(base);
      let sliceStart = performance.now();
      for (const [position, candidate] of result.plans.entries()) {
        if (performance.now() - sliceStart >= BUILD_SLICE_MS) {
          await yieldToPage();
          sliceStart = performance.now();
        }
        const trimSeed = `${seed}:${position}:${candidate.signature}`;
        const shots = buildPlanShots(base, choicesOf(candidate.shotIds, candidate.assetIds), trimSeed, windows, lookup);
        const diversity =
          candidate.diversityScore === undefined
            ? undefined
            : {
                diversity_score: candidate.diversityScore,
                diversity_level: candidate.diversityLevel,
                diversity_meta: candidate.diversityMeta,
                generation_seed: candidate.generationSeed,
              };
        built.push(
          newPlanRecord(
            base.project.id,
            position + 1,
            shots,
            { title: candidate.title, music_asset_id: candidate.musicAssetId, music_name: candidate.musicName, diversity },
            now,
          ),
        );
      }
      const summary: GenerationSummary | null = result.diversitySummary
        ? { ...result.diversitySummary, left_out_count: result.skippedPlanCount }
        : null;
      let plans = await signedPlans(base, built);
      let signedOn = base;
      for (;;) {
        const current = get().snapshot;
        if (!current || current.project.id !== base.project.id) return null;
        if (current.global_settings.version !== signedOn.global_settings.version) {
          plans = await signedPlans(current, plans);
          signedOn = current;
          continue;
        }
        set({
          snapshot: updateSnapshot(current, (s) => ({ ...s, combination_plans: plans })),
          dirty: true,
          activePage: 'plans',
          lastDiversitySummary: summary,
        } as Partial<S>);
        return summary;
      }
    },

    rerollPlan,

    rerollUnlockedPlans: async () => {
      const ids = (get().snapshot?.combination_plans ?? []).filter((plan) => !plan.locked).map((plan) => plan.id);
      for (const id of ids) await rerollPlan(id);
    },

    replacePlanShotAsset: async (planId, shotGroupId, assetId) => {
      const base = get().snapshot;
      const plan = base?.combination_plans.find((candidate) => candidate.id === planId);
      if (!base || !plan || plan.locked) return;
      const seed = `${Date.now()}:${planId}:${shotGroupId}`;
      const windows = usedTrimWindows(base, othersOf(base, planId));
      const shots = plan.shots.map((shot) =>
        shot.shot_group_id === shotGroupId
          ? buildPlanShots(base, [{ shotGroupId, assetId, position: 0 }], seed, windows)[0]
          : shot,
      );
      const next: CombinationPlanItem = { ...withoutDiversity(plan), shots, updated_at: nowIso() };
      next.signature = await planSignature(base, next);
      const clashes = (current: ProjectSnapshot, landed: CombinationPlanItem) =>
        othersOf(current, planId).some((other) => other.signature === landed.signature);
      if (clashes(base, next)) throw new Error(translate('plan.signatureTaken'));
      await landPlan(base, next, clashes);
    },

    deletePlan: (planId) => setPlans((plans) => renumberPlans(plans.filter((plan) => plan.id !== planId))),

    togglePlanLock: (planId) => stamped(new Set([planId]), (plan) => ({ ...plan, locked: !plan.locked })),

    setPlanSelected: (planId, selected) => stamped(new Set([planId]), (plan) => ({ ...plan, selected })),

    setPlansSelected: (planIds, selected) => stamped(new Set(planIds), (plan) => ({ ...plan, selected })),

    confirmPlansToQueue: async () => {
      const snapshot = get().snapshot;
      if (!snapshot) return 0;
      const ready = snapshot.combination_plans.filter(
        (plan) => plan.rule_check_status === 'passed' && plan.selected !== false,
      ).length;
      if (ready === 0) return 0;
      const saved = await saveProject(snapshot);
      // An edit that landed while the save ran is newer than the reply: it stays, unsaved.
      set((state) => (state.snapshot === snapshot ? ({ snapshot: saved, dirty: false } as Partial<S>) : {}));
      const queued = await queue.confirmPlans(snapshot.project.id, ready);
      if (!isDesktopShell()) return queued;
      const renderJobs = await listRenderJobs(snapshot.project.id);
      set({ renderJobs, activePage: 'jobs' } as Partial<S>);
      return queued;
    },

    buildPreviewPlan,
  };
}

