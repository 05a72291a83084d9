// Turning a chosen combination into plan shots: trim starts that spread over each material,
// voice-over shots split into pieces of material, and the plan records built from them.
import type {
  Asset,
  CombinationPlanItem,
  CombinationPlanShot,
  PlanVideoSegment,
  ProjectSnapshot,
  ShotGroup,
} from '../records/types';
import { translate } from '../shell/i18n/language';
import { nowIso } from '../shell/ipc';
import { indexLast } from './listIndex';
import { planSignature } from './planSignature';
import { createSeededRandom, seededShuffle } from './seededRandom';
import { mapInBatches } from './yieldToPage';

/** The stretches of each material already used, by asset id: [start, end] in milliseconds. */
export type TrimWindows = Map<string, Array<[number, number]>>;

const TRIM_TRIES = 32;
const SHORTEST_PIECE_MS = 500;

function addWindow(windows: TrimWindows, assetId: string, start: number, end: number): void {
  const list = windows.get(assetId);
  if (list) list.push([start, end]);
  else windows.set(assetId, [[start, end]]);
}

/** The enabled shot length of a group, when it has one above 0. */
function fixedShotMs(group: ShotGroup | undefined): number | null {
  if (!group?.shot_duration_enabled) return null;
  const ms = group.shot_duration_ms;
  return typeof ms === 'number' && ms > 0 ? ms : null;
}

/** A plan shot is a voice-over shot when its path is set and not blank. */
export function isVoiceoverShot(shot: Pick<CombinationPlanShot, 'voiceover_path'>): boolean {
  return !!shot.voiceover_path && shot.voiceover_path.trim() !== '';
}

/** What the given plans already use of each material, so that new trims go elsewhere. */
export function usedTrimWindows(snapshot: ProjectSnapshot, plans: readonly CombinationPlanItem[]): TrimWindows {
  const groups = new Map(snapshot.shot_groups.map((group) => [group.id, group]));
  const windows: TrimWindows = new Map();
  for (const plan of plans) {
    for (const shot of plan.shots) {
      const segments = shot.video_segments ?? [];
      if (isVoiceoverShot(shot) && segments.length > 0) {
        for (const segment of segments) {
          addWindow(windows, segment.asset_id, segment.trim_start_ms, segment.trim_start_ms + segment.duration_ms);
        }
        continue;
      }
      const duration = fixedShotMs(groups.get(shot.shot_group_id));
      if (duration === null) continue;
      const start = Math.max(0, shot.trim_start_ms);
      addWindow(windows, shot.asset_id, start, start + duration);
    }
  }
  return windows;
}

/** The least-overlapping of 32 seeded starts in [0, maxStart]; a small random term breaks ties. */
export function pickTrimStart(
  maxStart: number,
  durationMs: number,
  windows: ReadonlyArray<readonly [number, number]>,
  seedText: string,
): number {
  const random = createSeededRandom(seedText);
  const jitter = Math.min(50, 0.02 * durationMs);
  let best = 0;
  let bestScore = Infinity;
  for (let attempt = 0; attempt < TRIM_TRIES; attempt += 1) {
    const start = Math.round(random() * maxStart);
    const end = start + durationMs;
    let overlap = 0;
    // An indexed loop: this runs for every try of every shot of a batch.
    for (let w = 0; w < windows.length; w += 1) {
      const taken = windows[w];
      const shared = (end < taken[1] ? end : taken[1]) - (start > taken[0] ? start : taken[0]);
      if (shared > 0) overlap += shared;
    }
    const score = overlap + random() * jitter;
    if (score < bestScore) {
      best = start;
      bestScore = score;
    }
  }
  return best;
}

function groupName(group: ShotGroup): string {
  return group.name;
}

/** The group's usable materials: enabled, with a length, linked by an enabled link; in snapshot order. */
function voiceoverMaterials(snapshot: ProjectSnapshot, group: ShotGroup): Asset[] {
  const linked = new Set(
    snapshot.shot_asset_links
      .filter((link) => link.enabled && link.shot_group_id === group.id)
      .map((link) => link.asset_id),
  );
  return snapshot.assets.filter((asset) => asset.enabled && asset.duration_ms > 0 && linked.has(asset.id));
}

/** Which of the materials left in `order` the next piece under a voice-over takes. */
export function nextPiece(order: readonly Pick<Asset, 'duration_ms'>[], remaining: number, first: boolean): number {
  if (first) return 0;
  if (remaining < SHORTEST_PIECE_MS) {
    const long = order.findIndex((asset) => asset.duration_ms >= SHORTEST_PIECE_MS);
    return long >= 0 ? long : 0;
  }
  const whole = order.findIndex((asset) => asset.duration_ms >= remaining);
  if (whole >= 0) return whole;
  // A piece that leaves a rest some other material covers whole; the longest other than
  // a piece is the longest of all, or the second longest for the longest itself.
  let top = -1;
  let second = -Infinity;
  order.forEach((asset, index) => {
    if (top < 0 || asset.duration_ms > order[top].duration_ms) {
      if (top >= 0) second = order[top].duration_ms;
      top = index;
    } else if (asset.duration_ms > second) {
      second = asset.duration_ms;
    }
  });
  const bridging = order.findIndex((asset, index) => {
    const rest = remaining - asset.duration_ms;
    const longestOther = index === top ? second : order[top].duration_ms;
    return rest >= SHORTEST_PIECE_MS && longestOther >= rest;
  });
  return bridging >= 0 ? bridging : 0;
}

const seconds = (ms: number) => (ms / 1000).toFixed(2);

/**
 * The pieces of material under a voice-over shot: the shot's own material first, then the
 * group's other materials in a seeded order, each from its start, together exactly as long
 * as the voice-over; a last piece under 500 ms borrows from the one before it.
 */
export function buildVoiceoverSegments(
  snapshot: ProjectSnapshot,
  group: ShotGroup,
  assetId: string,
  position: number,
  seedText: string,
  lookup?: SnapshotLookup,
): PlanVideoSegment[] {
  const voiceMs = group.voiceover_duration_ms;
  if (typeof voiceMs !== 'number' || !Number.isFinite(voiceMs) || voiceMs <= 0) {
    throw new Error(translate('shot.invalidVoiceover', { name: groupName(group) }));
  }
  const materials = lookup ? lookupVoiceoverMaterials(lookup, snapshot, group) : voiceoverMaterials(snapshot, group);
  const total = materials.reduce((sum, asset) => sum + asset.duration_ms, 0);
  if (total < voiceMs) {
    throw new Error(translate('shot.voiceoverMaterialShort', { name: groupName(group), seconds: seconds(voiceMs - total) }));
  }
  const own = materials.find((asset) => asset.id === assetId);
  if (!own) throw new Error(translate('shot.addMaterialFirst'));
  const order = [
    own,
    ...seededShuffle(
      materials.filter((asset) => asset !== own),
      `${seedText}:${position}:${group.id}`,
    ),
  ];
  const segments: PlanVideoSegment[] = [];
  let remaining = voiceMs;
  while (remaining > 0 && order.length > 0) {
    const [asset] = order.splice(nextPiece(order, remaining, segments.length === 0), 1);
    const duration = Math.min(asset.duration_ms, remaining);
    segments.push({ asset_id: asset.id, asset_name: asset.name, trim_start_ms: 0, duration_ms: duration });
    remaining -= duration;
  }
  if (remaining > 0) {
    throw new Error(translate('shot.voiceoverMaterialShort', { name: groupName(group), seconds: seconds(remaining) }));
  }
  const last = segments[segments.length - 1];
  if (segments.length > 1 && last.duration_ms < SHORTEST_PIECE_MS) {
    const before = segments[segments.length - 2];
    const missing = SHORTEST_PIECE_MS - last.duration_ms;
    const lastAsset = snapshot.assets.find((asset) => asset.id === last.asset_id);
    if (before.duration_ms - missing < SHORTEST_PIECE_MS || !lastAsset || lastAsset.duration_ms < SHORTEST_PIECE_MS) {
      throw new Error(translate('shot.voiceoverTailTooShort', { name: groupName(group) }));
    }
    before.duration_ms -= missing;
    last.duration_ms = SHORTEST_PIECE_MS;
  }
  return segments;
}

export interface ShotChoice {
  shotGroupId: string;
  assetId: string;
  /** The shot's place in the seed texts of its trim and its pieces. */
  position: number;
}

/**
 * Plan shots for the chosen materials: trim starts first (each recorded in `windows`, so
 * later shots and plans avoid it), then the pieces of voice-over shots.
 */
/** The snapshot's groups and materials by id, made once for a batch of plans. */
export interface SnapshotLookup {
  groups: Map<string, ShotGroup>;
  assets: Map<string, Asset>;
  /** Each voice-over group's usable materials, filled as the batch meets the group. */
  voiceoverMaterials?: Map<string, Asset[]>;
}

export function snapshotLookup(snapshot: ProjectSnapshot): SnapshotLookup {
  return { groups: indexLast(snapshot.shot_groups), assets: indexLast(snapshot.assets) };
}

function lookupVoiceoverMaterials(lookup: SnapshotLookup, snapshot: ProjectSnapshot, group: ShotGroup): Asset[] {
  lookup.voiceoverMaterials ??= new Map();
  let materials = lookup.voiceoverMaterials.get(group.id);
  if (!materials) {
    materials = voiceoverMaterials(snapshot, group);
    lookup.voiceoverMaterials.set(group.id, materials);
  }
  return materials;
}

export function buildPlanShots(
  snapshot: ProjectSnapshot,
  choices: readonly ShotChoice[],
  seedText: string,
  windows: TrimWindows,
  lookup: SnapshotLookup = snapshotLookup(snapshot),
): CombinationPlanShot[] {
  const { groups, assets } = lookup;
  const shots = choices.map(({ shotGroupId, assetId, position }) => {
    const group = groups.get(shotGroupId);
    const asset = assets.get(assetId);
    const shot: CombinationPlanShot = {
      shot_group_id: shotGroupId,
      shot_group_name: group ? group.name : shotGroupId,
      asset_id: assetId,
      asset_name: asset ? asset.name : assetId,
      trim_start_ms: 0,
    };
    const duration = fixedShotMs(group);
    if (!group || !asset || duration === null || duration > asset.duration_ms) return shot;
    const maxStart = Math.max(0, asset.duration_ms - duration);
    if (group.trim_mode === 'random' && maxStart > 0) {
      shot.trim_start_ms = pickTrimStart(
        maxStart,
        duration,
        windows.get(assetId) ?? [],
        `${seedText}:${position}:${shotGroupId}:${assetId}`,
      );
    }
    addWindow(windows, assetId, shot.trim_start_ms, shot.trim_start_ms + duration);
    return shot;
  });
  return shots.map((shot, index) => {
    const group = groups.get(shot.shot_group_id);
    if (!group?.voiceover_path) return shot;
    return {
      ...shot,
      trim_start_ms: 0,
      voiceover_path: group.voiceover_path,
      voiceover_duration_ms: group.voiceover_duration_ms,
      video_segments: buildVoiceoverSegments(snapshot, group, shot.asset_id, choices[index].position, seedText, lookup),
    };
  });
}

/** The choices of a combination, one per pool in order. */
export function choicesOf(shotIds: readonly string[], assetIds: readonly string[]): ShotChoice[] {
  return shotIds.map((shotGroupId, position) => ({ shotGroupId, assetId: assetIds[position], position }));
}

/** Identifies a combination by its materials in pool order. */
export function combinationKey(assetIds: readonly string[]): string {
  return assetIds.join('\u0000');
}

export function planCombinationKey(plan: Pick<CombinationPlanItem, 'shots'>): string {
  return combinationKey(plan.shots.map((shot) => shot.asset_id));
}

/** What a plan carries besides its shots when it is first made. */
export interface PlanContent {
  title: string;
  music_asset_id: string | null;
  music_name: string;
  diversity?: Pick<CombinationPlanItem, 'diversity_score' | 'diversity_level' | 'diversity_meta' | 'generation_seed'>;
}

/** A new plan record, not yet signed. */
export function newPlanRecord(
  projectId: string,
  sequenceNumber: number,
  shots: CombinationPlanShot[],
  content: PlanContent,
  now: string,
): CombinationPlanItem {
  return {
    id: crypto.randomUUID(),
    project_id: projectId,
    sequence_number: sequenceNumber,
    shots,
    title: content.title,
    music_asset_id: content.music_asset_id,
    music_name: content.music_name,
    signature: '',
    rule_check_status: 'passed',
    rule_check_messages: [],
    locked: false,
    selected: false,
    ...content.diversity,
    created_at: now,
    updated_at: now,
  };
}

/** The plan without its diversity analysis, as a redrawn or edited plan is. */
export function withoutDiversity(plan: CombinationPlanItem): CombinationPlanItem {
  const { diversity_score: _s, diversity_level: _l, diversity_meta: _m, generation_seed: _g, ...rest } = plan;
  return rest;
}

export async function signedPlans(
  snapshot: ProjectSnapshot,
  plans: readonly CombinationPlanItem[],
): Promise<CombinationPlanItem[]> {
  return mapInBatches(plans, async (plan) => ({ ...plan, signature: await planSignature(snapshot, plan) }));
}

export function renumberPlans(plans: readonly CombinationPlanItem[]): CombinationPlanItem[] {
  return plans.map((plan, index) => (plan.sequence_number === index + 1 ? plan : { ...plan, sequence_number: index + 1 }));
}

export interface PreviewCombination {
  shotIds: string[];
  assetIds: string[];
  title?: string;
  musicAssetId?: string | null;
  musicName?: string;
}

/** A one-plan record for a preview: its id is also its trim seed, trims avoid the current plans. */
export async function buildPreviewPlan(
  snapshot: ProjectSnapshot,
  combination: PreviewCombination,
  sequenceNumber: number,
): Promise<CombinationPlanItem> {
  const id = crypto.randomUUID();
  const windows = usedTrimWindows(snapshot, snapshot.combination_plans);
  const shots = buildPlanShots(snapshot, choicesOf(combination.shotIds, combination.assetIds), id, windows);
  const settings = snapshot.global_settings;
  const musicId = combination.musicAssetId ?? settings.music_asset_id ?? null;
  const musicName =
    combination.musicName ??
    snapshot.music_assets.find((music) => music.id === settings.music_asset_id)?.name ??
    '';
  const now = nowIso();
  const plan: CombinationPlanItem = {
    id,
    project_id: snapshot.project.id,
    sequence_number: sequenceNumber,
    shots,
    title: combination.title || settings.global_title,
    music_asset_id: musicId,
    music_name: musicName,
    signature: '',
    rule_check_status: 'passed',
    rule_check_messages: [],
    locked: false,
    created_at: now,
    updated_at: now,
  };
  return { ...plan, signature: await planSignature(snapshot, plan) };
}
