// Reordering combinations so that each next one repeats as little as possible of those before it.
import { translate } from '../shell/i18n/language';
import {
  costFromFigures,
  DiversityEvaluator,
  type DiversityEvaluation,
  type DiversityStrategy,
  evaluationFromFigures,
  nearCopyOverlap,
  variablePositions,
} from './diversity';
import { createSeededRandom } from './seededRandom';
import { yieldToPage } from './yieldToPage';

/** What the reordering needs of an evaluator, by entry number of the input list. */
export interface RerankScorer {
  cost(entry: number): number;
  evaluation(entry: number): DiversityEvaluation;
  accept(entry: number): void;
}

export type RerankScorerFactory = (lists: readonly (readonly string[])[], sizes: readonly number[]) => RerankScorer;

/**
 * The reference evaluator: each candidate scored against every accepted combination by the
 * diversity evaluator itself. Slow but plain; the incremental scorer must give its order and figures.
 */
export const referenceRerankScorer: RerankScorerFactory = (lists, sizes) => {
  const evaluator = new DiversityEvaluator(sizes);
  return {
    cost: (entry) => evaluator.evaluate(lists[entry]).cost,
    evaluation: (entry) => evaluator.evaluate(lists[entry]),
    accept: (entry) => evaluator.accept(lists[entry]),
  };
};

/**
 * The same figures kept per remaining entry and brought up to date on each accept, so a
 * candidate's cost needs no walk over the accepted list: its largest overlap, near copies,
 * the sum of its pair counts (a combination matching m variable positions adds m(m-1)/2)
 * and its material count per variable position. An accept visits only the entries sharing
 * at least one material with it, through a list per (position, material).
 */
export const incrementalRerankScorer: RerankScorerFactory = (lists, sizes) => {
  const variable = variablePositions(sizes);
  const v = variable.length;
  const entries = lists.length;
  const codes = new Int32Array(entries * v);
  // Per position, the entries holding each material, one run per material code.
  const bucketStarts: Int32Array[] = [];
  const bucketEntries: Int32Array[] = [];
  variable.forEach((position, k) => {
    const dictionary = new Map<string, number>();
    for (let e = 0; e < entries; e += 1) {
      const id = lists[e][position];
      let code = dictionary.get(id);
      if (code === undefined) {
        code = dictionary.size;
        dictionary.set(id, code);
      }
      codes[e * v + k] = code;
    }
    const starts = new Int32Array(dictionary.size + 1);
    for (let e = 0; e < entries; e += 1) starts[codes[e * v + k] + 1] += 1;
    for (let c = 0; c < dictionary.size; c += 1) starts[c + 1] += starts[c];
    const filled = starts.slice(0, dictionary.size);
    const members = new Int32Array(entries);
    for (let e = 0; e < entries; e += 1) members[filled[codes[e * v + k]]++] = e;
    bucketStarts.push(starts);
    bucketEntries.push(members);
  });
  const placed = new Uint8Array(entries);
  const overlaps = new Int32Array(entries);
  const touched = new Int32Array(entries);
  const largestOverlap = new Int32Array(entries);
  const nearCopies = new Int32Array(entries);
  const pairSums = new Float64Array(entries);
  const materialCounts = new Int32Array(entries * v);
  const near = nearCopyOverlap(v);
  const pairs = (v * (v - 1)) / 2;
  let accepted = 0;

  const figures = (entry: number) => {
    let materialSum = 0;
    for (let k = 0; k < v; k += 1) materialSum += materialCounts[entry * v + k] / accepted;
    return {
      n: largestOverlap[entry],
      r: nearCopies[entry],
      c: pairSums[entry] / Math.max(1, pairs * accepted),
      l: materialSum / v,
    };
  };

  return {
    cost(entry) {
      if (accepted === 0 || v === 0) return 0;
      const { n, r, c, l } = figures(entry);
      return costFromFigures(n / v, r, c, l);
    },
    evaluation(entry) {
      if (accepted === 0 || v === 0) return evaluationFromFigures(v, accepted, 0, 0, 0, 0);
      const { n, r, c, l } = figures(entry);
      return evaluationFromFigures(v, accepted, n, r, c, l);
    },
    accept(entry) {
      accepted += 1;
      placed[entry] = 1;
      let touchedCount = 0;
      for (let k = 0; k < v; k += 1) {
        const code = codes[entry * v + k];
        const members = bucketEntries[k];
        for (let i = bucketStarts[k][code], end = bucketStarts[k][code + 1]; i < end; i += 1) {
          const other = members[i];
          if (placed[other]) continue;
          if (overlaps[other] === 0) touched[touchedCount++] = other;
          overlaps[other] += 1;
          materialCounts[other * v + k] += 1;
        }
      }
      // Entries sharing nothing keep their figures: no overlap, no near copy, no pair.
      for (let i = 0; i < touchedCount; i += 1) {
        const other = touched[i];
        const overlap = overlaps[other];
        overlaps[other] = 0;
        if (overlap > largestOverlap[other]) largestOverlap[other] = overlap;
        if (overlap >= near) nearCopies[other] += 1;
        pairSums[other] += (overlap * (overlap - 1)) / 2;
      }
    },
  };
};

export interface RankedCombination {
  assetIds: string[];
  evaluation: DiversityEvaluation;
}

export const RERANK_YIELD_EVERY = 50;

export function dedupCanceledError(): Error {
  return new Error(translate('validation.dedupCanceled'));
}

/**
 * Takes one combination per step: the cheapest of up to candidateCount entries drawn at random
 * from those left (the earliest drawn on a tie). Yields to the page after every 50 taken.
 */
export async function rerankCombinations(
  lists: readonly string[][],
  sizes: readonly number[],
  strategy: Pick<DiversityStrategy, 'candidateCount'>,
  seed: string,
  signal?: AbortSignal | null,
  scorerFactory: RerankScorerFactory = incrementalRerankScorer,
): Promise<RankedCombination[]> {
  const random = createSeededRandom(seed);
  const scorer = scorerFactory(lists, sizes);
  const remaining = new Int32Array(lists.length);
  for (let i = 0; i < remaining.length; i += 1) remaining[i] = i;
  let left = remaining.length;
  const drawnAt = new Int32Array(lists.length);
  const drawn = new Int32Array(Math.max(1, Math.min(strategy.candidateCount, lists.length)));
  let round = 0;
  const ranked: RankedCombination[] = [];
  while (left > 0) {
    if (signal?.aborted) throw dedupCanceledError();
    round += 1;
    const wanted = Math.max(1, Math.min(strategy.candidateCount, left));
    let count = 0;
    while (count < wanted) {
      const position = Math.floor(random() * left);
      if (drawnAt[position] === round) continue;
      drawnAt[position] = round;
      drawn[count] = position;
      count += 1;
    }
    let best = drawn[0];
    let bestCost = scorer.cost(remaining[best]);
    for (let i = 1; i < count; i += 1) {
      const cost = scorer.cost(remaining[drawn[i]]);
      if (cost < bestCost) {
        bestCost = cost;
        best = drawn[i];
      }
    }
    const entry = remaining[best];
    const evaluation = scorer.evaluation(entry);
    remaining.copyWithin(best, best + 1, left);
    left -= 1;
    scorer.accept(entry);
    ranked.push({ assetIds: lists[entry], evaluation });
    if (ranked.length % RERANK_YIELD_EVERY === 0) await yieldToPage();
  }
  return ranked;
}
