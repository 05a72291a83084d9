import { beforeAll, describe, expect, it } from 'vitest';
import { emptyAssetTags } from '../records/constants';
import { setCurrentLanguage } from '../shell/i18n/language';
import { sha256Hex } from './canonicalJson';
import {
  buildPlanCandidates,
  type GenerationRequest,
  generateBasicCombinations,
  generateDiverseCombinations,
} from './generators';
import { decodeCombinationIndex, sampleCombinationIndices, type ShotPool } from './shotPools';

beforeAll(() => setCurrentLanguage('en-US'));

/** Pools g0, g1 … with materials g0m0, g0m1 … */
function pools(...sizes: number[]): ShotPool[] {
  return sizes.map((size, p) => ({
    id: `g${p}`,
    name: `Shot ${p}`,
    enabled: true,
    lockedAssetId: null,
    requiredTags: emptyAssetTags(),
    excludedTags: emptyAssetTags(),
    assets: Array.from({ length: size }, (_, m) => ({
      id: `g${p}m${m}`,
      name: `g${p}m${m}.mp4`,
      tags: emptyAssetTags(),
      weight: 1,
      maxUsageCount: null,
      usageCount: 0,
    })),
  }));
}

function request(extra: Partial<GenerationRequest>): GenerationRequest {
  return { projectId: 'project-1', pools: pools(2, 3), count: 10, seed: 'seed', maxAttempts: 5000, ...extra };
}

const ids = (combinations: { assetIds: string[] }[]) => combinations.map((c) => c.assetIds.join('+'));

describe('generateBasicCombinations', () => {
  it('gives all 6 of a 2 × 3 space when 10 are wanted, in the seeded order', async () => {
    const result = await generateBasicCombinations(request({}));
    expect(result).toMatchObject({ requestedCount: 10, actualCount: 6, total: 6n, conflicts: [] });
    const expected = sampleCombinationIndices(6n, 5000, 'seed').map((index) =>
      decodeCombinationIndex(index, [2, 3])
        .map((position, p) => `g${p}m${position}`)
        .join('+'),
    );
    expect(ids(result.combinations)).toEqual(expected);
    expect(result.combinations[0].shotIds).toEqual(['g0', 'g1']);
    expect(ids((await generateBasicCombinations(request({}))).combinations)).toEqual(expected);
  });

  it('stops at the attempt limit, refusals counting as attempts', async () => {
    const first = (await generateBasicCombinations(request({ count: 1 }))).combinations[0].assetIds;
    const result = await generateBasicCombinations(request({ count: 2, maxAttempts: 2, existingCombinations: [first] }));
    expect(result.actualCount).toBe(1);
    expect(result.conflicts).toEqual(['已生成组合不会再次生成（1 次）']);
    const unlimited = await generateBasicCombinations(request({ count: 2, maxAttempts: 5000, existingCombinations: [first] }));
    expect(unlimited.actualCount).toBe(2);
  });

  it('refuses the given combinations and counts the refusals', async () => {
    const taken = [['g0m0', 'g1m0'], ['g0m1', 'g1m2']];
    const result = await generateBasicCombinations(request({ existingCombinations: taken }));
    expect(result.actualCount).toBe(4);
    expect(ids(result.combinations)).not.toContain('g0m0+g1m0');
    expect(result.conflicts).toEqual(['已生成组合不会再次生成（2 次）']);
  });

  it('keeps the page responsive through a large count', async () => {
    let ticks = 0;
    let running = true;
    const tick = () => {
      ticks += 1;
      if (running) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    const result = await generateBasicCombinations(request({ pools: pools(40, 40, 40, 40, 40, 40, 40, 40), count: 60000 }));
    running = false;
    expect(result.actualCount).toBe(60000);
    expect(new Set(ids(result.combinations)).size).toBe(60000);
    expect(ticks).toBeGreaterThan(0);
  });

  it('throws the pool errors', async () => {
    await expect(generateBasicCombinations(request({ pools: [] }))).rejects.toThrow('At least one enabled shot pool is required');
    const emptied = pools(2, 1);
    emptied[1].requiredTags = { ...emptyAssetTags(), topic: ['boat'] };
    await expect(generateBasicCombinations(request({ pools: emptied }))).rejects.toThrow('Shot pool “Shot 1” has no available materials');
  });
});

describe('generateDiverseCombinations', () => {
  const plans = (...combos: string[]) => combos.map((combo) => combo.split('+'));

  it('refuses more plans than the pools can make unless repeats are allowed', async () => {
    const lists = plans('g0m0+g1m0', 'g0m1+g1m1');
    await expect(generateDiverseCombinations(request({ count: 8, candidateAssetIds: lists }))).rejects.toThrow(
      'These materials can form only 6 unique combinations.',
    );
    const allowed = await generateDiverseCombinations(request({ count: 8, candidateAssetIds: lists, allowDuplicateCombinations: true }));
    expect(allowed.actualCount).toBe(2);
  });

  it('removes an exact duplicate and says so', async () => {
    const lists = plans('g0m0+g1m0', 'g0m1+g1m1', 'g0m0+g1m0', 'g0m1+g1m2');
    const result = await generateDiverseCombinations(request({ count: 4, candidateAssetIds: lists, diversityStrength: 95 }));
    expect(result).toMatchObject({ requestedCount: 4, actualCount: 3, total: 3n, conflicts: ['已移除完整重复组合（1 条）'] });
    expect(result.diversitySummary).toMatchObject({ generated_count: 3, full_duplicate_count: 1, generation_seed: 'seed' });
    expect(result.combinations[0]).toMatchObject({ index: 0n, diversityScore: 100, shotIds: ['g0', 'g1'] });
    expect(result.combinations[0].diversityMeta.factors).toEqual(['首条代表组合']);
    expect(ids(result.combinations).sort()).toEqual(['g0m0+g1m0', 'g0m1+g1m1', 'g0m1+g1m2']);
  });

  describe('after the shots changed', () => {
    const reordered = () => {
      const [g0, g1] = pools(2, 3);
      return [g1, g0];
    };
    const groupsOf = (lists: string[][]) => lists.map((list) => list.map((id) => id.slice(0, 2)));

    it('takes each pool’s material from the plan’s shot of that group', async () => {
      const lists = plans('g0m0+g1m2', 'g0m1+g1m0');
      const result = await generateDiverseCombinations(
        request({ pools: reordered(), count: 2, candidateAssetIds: lists, candidateShotGroupIds: groupsOf(lists) }),
      );
      expect(result.skippedPlanCount).toBe(0);
      expect(ids(result.combinations).sort()).toEqual(['g1m0+g0m1', 'g1m2+g0m0']);
      expect(result.combinations.every((c) => c.shotIds.join() === 'g1,g0')).toBe(true);
    });

    it('leaves out plans missing a pool or holding a material no longer in it', async () => {
      const shrunk = pools(2, 3, 2);
      shrunk[1].assets = shrunk[1].assets.slice(0, 2);
      const lists = [['g0m0', 'g1m1', 'g2m0'], ['g0m1', 'g1m2', 'g2m1'], ['g0m0', 'g1m0']];
      const result = await generateDiverseCombinations(
        request({ pools: shrunk, count: 3, candidateAssetIds: lists, candidateShotGroupIds: groupsOf(lists) }),
      );
      expect(ids(result.combinations)).toEqual(['g0m0+g1m1+g2m0']);
      expect(result.skippedPlanCount).toBe(2);
      expect(result.requestedCount).toBe(3);
    });

    it('never pairs a material with a group it is not in, even by position', async () => {
      const lists = plans('g0m0+g1m2', 'g1m1+g0m1');
      const result = await generateDiverseCombinations(request({ pools: reordered(), count: 2, candidateAssetIds: lists }));
      expect(ids(result.combinations)).toEqual(['g1m1+g0m1']);
      expect(result.skippedPlanCount).toBe(1);
    });

    it('fails plainly when no plan fits', async () => {
      const lists = plans('g0m0+g1m2', 'g0m1+g1m0');
      await expect(
        generateDiverseCombinations(request({ pools: pools(2, 3, 2), count: 2, candidateAssetIds: lists, candidateShotGroupIds: groupsOf(lists) })),
      ).rejects.toThrow('None of the current plans fit the current shots.');
    });
  });
});

describe('buildPlanCandidates', () => {
  it.each<[string, Partial<GenerationRequest>, string[]]>([
    ['blank titles are skipped in sequence', { titles: [{ id: '1', title: 'A' }, { id: '2', title: ' ' }, { id: '3', title: 'B' }], titleMode: 'sequence' }, ['A', 'B', 'A', 'B']],
    ['disabled titles are skipped, text kept untrimmed', { titles: [{ id: '1', title: ' A ', enabled: true }, { id: '2', title: 'B', enabled: false }] }, [' A ', ' A ', ' A ', ' A ']],
    ['no titles', {}, ['', '', '', '']],
  ])('titles: %s', async (_name, extra, titles) => {
    const result = await buildPlanCandidates(request({ count: 4, ...extra }));
    expect(result.plans.map((plan) => plan.title)).toEqual(titles);
  });

  it('uses each title and track once per cycle in random_unique mode', async () => {
    const titles = ['A', 'B', 'C'].map((title, i) => ({ id: `${i}`, title }));
    const musicAssets = ['x', 'y'].map((name) => ({ id: name, name: `${name}.mp3` }));
    const result = await buildPlanCandidates(request({ count: 6, titles, titleMode: 'random_unique', musicAssets }));
    const got = result.plans.map((plan) => plan.title);
    expect([...got.slice(0, 3)].sort()).toEqual(['A', 'B', 'C']);
    expect(got.slice(3)).toEqual(got.slice(0, 3));
    const music = result.plans.map((plan) => plan.musicAssetId);
    expect([...music.slice(0, 2)].sort()).toEqual(['x', 'y']);
    expect(music.slice(2, 4)).toEqual(music.slice(0, 2));
    expect(result.plans[0].musicName).toBe(`${music[0]}.mp3`);
    const sequence = await buildPlanCandidates(request({ count: 3, musicAssets, musicMode: 'sequence' }));
    expect(sequence.plans.map((plan) => plan.musicAssetId)).toEqual(['x', 'y', 'x']);
  });

  it('gives plans without enabled music no track', async () => {
    const result = await buildPlanCandidates(request({ count: 2, musicAssets: [{ id: 'x', name: 'x.mp3', enabled: false }] }));
    expect(result.plans.map((plan) => [plan.musicAssetId, plan.musicName])).toEqual([
      [null, ''],
      [null, ''],
    ]);
  });

  it('signs each candidate over its content with the template present but unset', async () => {
    const result = await buildPlanCandidates(request({ count: 1, titles: [{ id: 't', title: 'T' }], globalConfigVersion: 3 }));
    const [plan] = result.plans;
    const text = (version: string) =>
      `{"asset_ids":${JSON.stringify(plan.assetIds)},"background_music_id":null,"global_config_version":3,` +
      `"project_id":"project-1","shot_group_ids":["g0","g1"],"shot_order":["g0","g1"],"template_id":undefined,"title":"T","title_version":"${version}"}`;
    expect(plan.signature).toBe(await sha256Hex(text('v1')));
    const repeat = await buildPlanCandidates(request({ count: 1, titles: [{ id: 't', title: 'T' }], globalConfigVersion: 3, allowDuplicateCombinations: true }));
    expect(repeat.plans[0].signature).toBe(await sha256Hex(text('v1:repeat:seed:0')));
    expect(plan).toMatchObject({ ruleCheckStatus: 'passed', ruleCheckMessages: [] });
    expect(plan).not.toHaveProperty('diversityScore');
  });

  it('carries the scores and the seed of a smart run', async () => {
    const result = await buildPlanCandidates(
      request({ smartDiversity: true, count: 2, candidateAssetIds: [['g0m0', 'g1m0'], ['g0m1', 'g1m1']], seed: 'smart' }),
    );
    expect(result.plans[0]).toMatchObject({ diversityScore: 100, diversityLevel: '高差异', generationSeed: 'smart' });
    expect(result.diversitySummary).toMatchObject({ generated_count: 2, full_duplicate_count: 0 });
    expect(result.skippedPlanCount).toBe(0);
  });
});
