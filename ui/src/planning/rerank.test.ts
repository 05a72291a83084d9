import { beforeAll, describe, expect, it } from 'vitest';
import { setCurrentLanguage } from '../shell/i18n/language';
import { diversityStrategyFor } from './diversity';
import { incrementalRerankScorer, referenceRerankScorer, rerankCombinations, type RerankScorerFactory } from './rerank';
import { createSeededRandom } from './seededRandom';

beforeAll(() => setCurrentLanguage('en-US'));

function randomLists(seed: string, sizes: number[], count: number): string[][] {
  const random = createSeededRandom(seed);
  return Array.from({ length: count }, () => sizes.map((size, p) => `p${p}m${Math.floor(random() * size)}`));
}

describe('rerankCombinations', () => {
  it.each<[string, number[], number, number]>([
    ['many small pools', [3, 2, 4, 3, 2], 120, 16],
    ['fixed pools among variable ones', [1, 6, 1, 5], 70, 64],
    ['one variable pool', [1, 9], 40, 256],
    ['wide pools, every candidate drawn', [40, 40, 40, 40, 40, 40], 150, 256],
    ['no variable pool', [1, 1], 5, 16],
  ])('gives the reference evaluator’s order and figures: %s', async (_name, sizes, count, candidateCount) => {
    const lists = randomLists(`lists:${sizes.join(',')}`, sizes, count);
    const reference = await rerankCombinations(lists, sizes, { candidateCount }, 'seed', null, referenceRerankScorer);
    const fast = await rerankCombinations(lists, sizes, { candidateCount }, 'seed', null, incrementalRerankScorer);
    expect(fast).toEqual(reference);
    expect(fast).toHaveLength(count);
  });

  it('keeps every entry and starts with the representative one', async () => {
    const lists = randomLists('keep', [4, 4, 4], 60);
    const ranked = await rerankCombinations(lists, [4, 4, 4], diversityStrategyFor(95), 'seed');
    expect(ranked[0].evaluation.diversityScore).toBe(100);
    expect(ranked[0].evaluation.diversityMeta.factors).toEqual(['首条代表组合']);
    expect(ranked.map((entry) => entry.assetIds).sort()).toEqual([...lists].sort());
  });

  it('yields to the page after every 50 taken', async () => {
    const lists = randomLists('yield', [5, 5, 5], 120);
    let accepted = 0;
    const counting: RerankScorerFactory = (all, sizes) => {
      const inner = incrementalRerankScorer(all, sizes);
      return { ...inner, accept: (...args) => ((accepted += 1), inner.accept(...args)) };
    };
    const seenAt: number[] = [];
    const tick = () => {
      seenAt.push(accepted);
      if (accepted < 120) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    await rerankCombinations(lists, [5, 5, 5], { candidateCount: 16 }, 'seed', null, counting);
    expect(seenAt.slice(0, 2)).toEqual([50, 100]);
  });

  it('stops with the cancel text at the next step once cancelled', async () => {
    const lists = randomLists('cancel', [5, 5, 5], 120);
    const controller = new AbortController();
    const run = rerankCombinations(lists, [5, 5, 5], { candidateCount: 16 }, 'seed', controller.signal);
    controller.abort();
    await expect(run).rejects.toThrow('Smart deduplication canceled');
    const aborted = new AbortController();
    aborted.abort();
    await expect(rerankCombinations(lists, [5, 5, 5], { candidateCount: 16 }, 'seed', aborted.signal)).rejects.toThrow(
      'Smart deduplication canceled',
    );
  });
});
