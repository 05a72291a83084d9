// The page's plan generator: base generation in the seeded sampling order, smart deduplication
// of the current plans, and the titles, music and candidate signatures of the result.
import type { DiversityMeta } from '../records/types';
import { translate } from '../shell/i18n/language';
import { combinationSignature } from './canonicalJson';
import { analyzeBatchDiversity, buildDiversitySummary, diversityStrategyFor, type DiversitySummary } from './diversity';
import { rerankCombinations, type RerankScorerFactory } from './rerank';
import { seededPermutation } from './seededRandom';
import {
  combinationIndexOrder,
  decodeCombinationIndex,
  filterShotPools,
  poolSizes,
  type ShotPool,
  totalCombinations,
  validateShotPools,
} from './shotPools';
import { mapInBatches, yieldToPage } from './yieldToPage';

/** The rule set planning runs with: every rule off, so no candidate is refused by a rule. */
export interface CombinationRules {
  preventSameAssetInVideo: boolean;
  preventAdjacentSamePosition: boolean;
  requireSharedTags: boolean;
  forbiddenPairs: readonly [string, string][];
  onlyPairWithTag: readonly { assetId: string; tagType: string; tagValue: string }[];
  enforceUsageLimits: boolean;
}

export const combinationRules: CombinationRules = Object.freeze({
  preventSameAssetInVideo: false,
  preventAdjacentSamePosition: false,
  requireSharedTags: false,
  forbiddenPairs: [],
  onlyPairWithTag: [],
  enforceUsageLimits: false,
});

export interface TitleOption {
  id: string;
  title: string;
  enabled?: boolean;
}

export interface MusicOption {
  id: string;
  name: string;
  enabled?: boolean;
}

export const TITLE_MUSIC_MODES = { sequence: 'sequence', randomUnique: 'random_unique' } as const;

export interface GenerationRequest {
  projectId: string;
  pools: readonly ShotPool[];
  count: number;
  seed: string;
  rules?: CombinationRules;
  /** Absent: 30 × count. */
  maxAttempts?: number | null;
  titles?: readonly TitleOption[];
  titleMode?: string | null;
  musicAssets?: readonly MusicOption[];
  musicMode?: string | null;
  globalConfigVersion?: number | null;
  smartDiversity?: boolean;
  diversityStrength?: number | null;
  allowDuplicateCombinations?: boolean;
  signal?: AbortSignal | null;
  /** Smart deduplication: the current plans' asset ids, each list in its plan's shot order. */
  candidateAssetIds?: readonly (readonly string[])[];
  /**
   * The shot group id of each of those shots. With them a plan's material for each current pool
   * is taken from its shot of that group; without them by position.
   */
  candidateShotGroupIds?: readonly (readonly string[])[];
  /** Base generation refuses nothing by signature: these are not looked at. */
  existingSignatures?: readonly string[];
  /** Base generation refuses these combinations (asset ids in pool order), e.g. the other plans' on a reroll. */
  existingCombinations?: readonly (readonly string[])[];
}

export interface CombinationCandidate {
  /** Base generation: the combination index; smart deduplication: the position in the reordered list. */
  index: bigint;
  assetIds: string[];
  shotIds: string[];
}

export interface BasicGenerationResult {
  requestedCount: number;
  actualCount: number;
  total: bigint;
  combinations: CombinationCandidate[];
  conflicts: string[];
}

export interface ScoredCombination extends CombinationCandidate {
  diversityScore: number;
  diversityLevel: string;
  diversityMeta: DiversityMeta;
}

export interface DiverseGenerationResult {
  requestedCount: number;
  actualCount: number;
  total: bigint;
  combinations: ScoredCombination[];
  conflicts: string[];
  diversitySummary: DiversitySummary;
  /** Current plans left out because they no longer fit the shots (a pool missing, or a material no longer in it). */
  skippedPlanCount: number;
}

export interface PlanCandidate {
  assetIds: string[];
  shotIds: string[];
  signature: string;
  title: string;
  musicAssetId: string | null;
  musicName: string;
  ruleCheckStatus: 'passed';
  ruleCheckMessages: string[];
  diversityScore?: number;
  diversityLevel?: string;
  diversityMeta?: DiversityMeta;
  generationSeed?: string;
}

export interface PlanCandidatesResult {
  requestedCount: number;
  actualCount: number;
  total: bigint;
  plans: PlanCandidate[];
  conflicts: string[];
  diversitySummary?: DiversitySummary;
  /** Smart deduplication only; 0 otherwise. */
  skippedPlanCount: number;
}

export const ALREADY_GENERATED = '已生成组合不会再次生成';

export function conflictText(reason: string, count: number): string {
  return `${reason}（${count} 次）`;
}

export function fullDuplicatesText(count: number): string {
  return `已移除完整重复组合（${count} 条）`;
}

function wholeCount(count: number): number {
  return Number.isFinite(count) ? Math.max(0, Math.floor(count)) : 0;
}

function comboKey(assetIds: readonly string[]): string {
  return JSON.stringify(assetIds);
}

/** Work between yields to the page in base generation, in milliseconds. */
const BASIC_SLICE_MS = 8;

/** Combinations in the seeded sampling order of the filtered pools, up to `count`; never an error for too few. */
export async function generateBasicCombinations(request: GenerationRequest): Promise<BasicGenerationResult> {
  const pools = filterShotPools(request.pools);
  validateShotPools(pools);
  const sizes = poolSizes(pools);
  const total = totalCombinations(request.pools);
  const count = wholeCount(request.count);
  const attempts = Math.max(request.maxAttempts ?? 30 * count, count);
  const shotIds = pools.map((pool) => pool.id);
  const refused = new Set((request.existingCombinations ?? []).map(comboKey));
  const combinations: CombinationCandidate[] = [];
  let tried = 0;
  let refusedCount = 0;
  let sliceStart = performance.now();
  const order = count > 0 ? combinationIndexOrder(total, attempts, request.seed) : [];
  for (const index of order) {
    if (combinations.length >= count || tried >= attempts) break;
    tried += 1;
    const positions = decodeCombinationIndex(index, sizes);
    const assetIds = positions.map((position, p) => pools[p].assets[position].id);
    if (refused.size > 0 && refused.has(comboKey(assetIds))) {
      refusedCount += 1;
    } else {
      combinations.push({ index, assetIds, shotIds: shotIds.slice() });
    }
    if ((tried & 15) === 0 && performance.now() - sliceStart >= BASIC_SLICE_MS) {
      await yieldToPage();
      sliceStart = performance.now();
    }
  }
  return {
    requestedCount: count,
    actualCount: combinations.length,
    total,
    combinations,
    conflicts: refusedCount > 0 ? [conflictText(ALREADY_GENERATED, refusedCount)] : [],
  };
}

/**
 * Each current plan as asset ids of the current pools, in pool order. With group ids a pool's
 * material is the plan's shot of that group, else the shot at the pool's position; a plan that
 * lacks a pool or holds a material no longer in it is left out.
 */
export function fitPlansToPools(
  assetIdLists: readonly (readonly string[])[],
  groupIdLists: readonly (readonly string[])[] | undefined,
  pools: readonly ShotPool[],
): { lists: string[][]; skipped: number } {
  const members = pools.map((pool) => new Set(pool.assets.map((asset) => asset.id)));
  const lists: string[][] = [];
  let skipped = 0;
  assetIdLists.forEach((assetIds, planIndex) => {
    const groupIds = groupIdLists?.[planIndex];
    const fitted: string[] = [];
    for (let p = 0; p < pools.length; p += 1) {
      let assetId: string | undefined;
      if (groupIds) {
        const at = groupIds.indexOf(pools[p].id);
        assetId = at >= 0 ? assetIds[at] : undefined;
      } else if (assetIds.length === pools.length) {
        assetId = assetIds[p];
      }
      if (assetId === undefined || !members[p].has(assetId)) break;
      fitted.push(assetId);
    }
    if (fitted.length === pools.length) lists.push(fitted);
    else skipped += 1;
  });
  return { lists, skipped };
}

/** The current plans' combinations without exact duplicates, reordered and scored for diversity. */
export async function generateDiverseCombinations(
  request: GenerationRequest,
  scorerFactory?: RerankScorerFactory,
): Promise<DiverseGenerationResult> {
  const started = performance.now();
  const pools = filterShotPools(request.pools);
  validateShotPools(pools);
  const total = totalCombinations(request.pools);
  if (!request.allowDuplicateCombinations && BigInt(wholeCount(request.count)) > total) {
    throw new Error(translate('validation.uniqueCombinations', { count: total.toString() }));
  }
  const strategy = diversityStrategyFor(request.diversityStrength);
  const input = request.candidateAssetIds ?? [];
  const { lists: fitted, skipped } = fitPlansToPools(input, request.candidateShotGroupIds, pools);
  if (input.length > 0 && fitted.length === 0) throw new Error(translate('validation.noPlansFitShots'));
  const seen = new Set<string>();
  const distinct: string[][] = [];
  for (const list of fitted) {
    const key = comboKey(list);
    if (seen.has(key)) continue;
    seen.add(key);
    distinct.push(list);
  }
  const duplicates = fitted.length - distinct.length;
  const sizes = poolSizes(pools);
  const ranked = await rerankCombinations(distinct, sizes, strategy, request.seed, request.signal, scorerFactory);
  const shotIds = pools.map((pool) => pool.id);
  const combinations = ranked.map<ScoredCombination>(({ assetIds, evaluation }, position) => ({
    index: BigInt(position),
    assetIds: assetIds.slice(),
    shotIds: shotIds.slice(),
    diversityScore: evaluation.diversityScore,
    diversityLevel: evaluation.diversityLevel,
    diversityMeta: evaluation.diversityMeta,
  }));
  const diversitySummary = buildDiversitySummary({
    scores: combinations.map((combination) => combination.diversityScore),
    fullDuplicateCount: duplicates,
    materialBalance: analyzeBatchDiversity(
      combinations.map((combination) => combination.assetIds),
      sizes,
    ),
    elapsedMs: performance.now() - started,
    seed: request.seed,
  });
  return {
    requestedCount: input.length,
    actualCount: distinct.length,
    total: BigInt(distinct.length),
    combinations,
    conflicts: duplicates > 0 ? [fullDuplicatesText(duplicates)] : [],
    diversitySummary,
    skippedPlanCount: skipped,
  };
}

/** Picks the title and the music of the plan at each position of the result. */
function titleAndMusicPicker(request: GenerationRequest) {
  const titles = (request.titles ?? []).filter((title) => title.enabled !== false && title.title.trim() !== '');
  const titleOrder =
    request.titleMode === TITLE_MUSIC_MODES.randomUnique ? seededPermutation(titles.length, `${request.seed}:titles`) : null;
  const music = (request.musicAssets ?? []).filter((track) => track.enabled !== false);
  const musicMode = request.musicMode ?? TITLE_MUSIC_MODES.randomUnique;
  const musicOrder =
    musicMode === TITLE_MUSIC_MODES.randomUnique ? seededPermutation(music.length, `${request.seed}:music`) : null;
  return (position: number) => {
    let title = '';
    if (titles.length > 0) {
      const slot = position % titles.length;
      title = titles[titleOrder ? titleOrder[slot] : slot].title;
    }
    let track: MusicOption | null = null;
    if (music.length > 0) {
      const slot = position % music.length;
      track = music[musicOrder ? musicOrder[slot] : slot];
    }
    return { title, musicAssetId: track ? track.id : null, musicName: track ? track.name : '' };
  };
}

/** The digest the store seeds a plan's trim choices with; not the stored plan signature. */
export function planCandidateSignature(
  request: Pick<GenerationRequest, 'projectId' | 'seed' | 'allowDuplicateCombinations' | 'globalConfigVersion'>,
  candidate: { assetIds: readonly string[]; shotIds: readonly string[]; title: string; musicAssetId: string | null },
  position: number,
): Promise<string> {
  return combinationSignature({
    project_id: request.projectId,
    template_id: undefined,
    shot_group_ids: candidate.shotIds,
    shot_order: candidate.shotIds,
    asset_ids: candidate.assetIds,
    title: candidate.title,
    background_music_id: candidate.musicAssetId,
    title_version: request.allowDuplicateCombinations ? `v1:repeat:${request.seed}:${position}` : 'v1',
    global_config_version: request.globalConfigVersion ?? 1,
  });
}

/** The one entry point: the combinations of either mode, each with its title, music and candidate signature. */
export async function buildPlanCandidates(
  request: GenerationRequest,
  scorerFactory?: RerankScorerFactory,
): Promise<PlanCandidatesResult> {
  const pick = titleAndMusicPicker(request);
  const smart = request.smartDiversity ? await generateDiverseCombinations(request, scorerFactory) : null;
  const result = smart ?? (await generateBasicCombinations(request));
  const plans = await mapInBatches<CombinationCandidate | ScoredCombination, PlanCandidate>(
    result.combinations,
    async (combination, position) => {
      const assigned = pick(position);
      const signature = await planCandidateSignature(request, { ...combination, ...assigned }, position);
      const candidate: PlanCandidate = {
        assetIds: combination.assetIds,
        shotIds: combination.shotIds,
        signature,
        ...assigned,
        ruleCheckStatus: 'passed',
        ruleCheckMessages: [],
      };
      if (!smart) return candidate;
      const scored = combination as ScoredCombination;
      return {
        ...candidate,
        diversityScore: scored.diversityScore,
        diversityLevel: scored.diversityLevel,
        diversityMeta: scored.diversityMeta,
        generationSeed: request.seed,
      };
    },
  );
  return {
    requestedCount: result.requestedCount,
    actualCount: result.actualCount,
    total: result.total,
    plans,
    conflicts: result.conflicts,
    ...(smart ? { diversitySummary: smart.diversitySummary } : {}),
    skippedPlanCount: smart ? smart.skippedPlanCount : 0,
  };
}
