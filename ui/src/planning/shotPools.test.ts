import { beforeAll, describe, expect, it } from 'vitest';
import { emptyAssetTags } from '../records/constants';
import type { AssetTags } from '../records/types';
import { setCurrentLanguage } from '../shell/i18n/language';
import { asset, group, link, snapshotWith } from '../testing/snapshots';
import { poolTotals } from './poolTotals';
import { createSeededRandom, randomBigIntBelow, seededPermutation } from './seededRandom';
import {
  buildShotPools,
  decodeCombinationIndex,
  filterShotPools,
  sampleCombinationIndices,
  totalCombinations,
  validateShotPools,
} from './shotPools';

beforeAll(() => setCurrentLanguage('en-US'));

const topics = (topic: string[]): AssetTags => ({ ...emptyAssetTags(), topic });

describe('buildShotPools', () => {
  it('keeps sort order, link order and only enabled links to enabled materials', () => {
    const snapshot = snapshotWith({
      shot_groups: [group('b', 1), group('a', 0), group('off', 2, { enabled: false }), group('dead', 3)],
      assets: [asset('m1'), asset('m2'), asset('m3'), asset('gone', 1, { enabled: false })],
      shot_asset_links: [
        link('a', 'm2'),
        link('a', 'm1'),
        { ...link('b', 'm1'), enabled: false },
        link('b', 'm3'),
        link('off', 'm1'),
        link('dead', 'gone'),
        link('dead', 'missing'),
      ],
    });
    const pools = buildShotPools(snapshot);
    expect(pools.map((pool) => [pool.id, pool.enabled, pool.assets.map((a) => a.id)])).toEqual([
      ['a', true, ['m2', 'm1']],
      ['b', true, ['m3']],
      ['off', false, ['m1']],
    ]);
    // The disabled group is dropped by the generators' filter, and it counts for nothing.
    expect(filterShotPools(pools).map((pool) => pool.id)).toEqual(['a', 'b']);
    expect(totalCombinations(pools)).toBe(2n);
    expect(pools[0].assets[0]).toMatchObject({ weight: 1, maxUsageCount: null, usageCount: 0 });
    expect(pools[0].lockedAssetId).toBeNull();
  });

  it('puts a material in no enabled pool into the first enabled group without changing the snapshot', () => {
    const snapshot = snapshotWith({
      shot_groups: [group('late', 1), group('first', 0)],
      assets: [asset('m1'), asset('loose')],
      shot_asset_links: [link('late', 'm1')],
    });
    expect(buildShotPools(snapshot).map((pool) => [pool.id, pool.assets.map((a) => a.id)])).toEqual([
      ['first', ['loose']],
      ['late', ['m1']],
    ]);
    expect(snapshot.shot_asset_links).toHaveLength(1);
  });
  it('follows each list an edit replaces: groups, materials and links', () => {
    const base = snapshotWith({
      shot_groups: [group('a', 0), group('b', 1)],
      assets: [asset('m1'), asset('m2')],
      shot_asset_links: [link('a', 'm1'), link('b', 'm2')],
    });
    const ids = (snapshot: typeof base) => buildShotPools(snapshot).map((pool) => [pool.id, pool.assets.map((a) => a.id)]);
    expect(ids(base)).toEqual([['a', ['m1']], ['b', ['m2']]]);
    expect(ids({ ...base, combination_plans: [] })).toEqual([['a', ['m1']], ['b', ['m2']]]);
    expect(ids({ ...base, assets: [asset('m1', 4000, { enabled: false }), asset('m2')] })).toEqual([['b', ['m2']]]);
    expect(ids({ ...base, shot_asset_links: [link('a', 'm1'), link('a', 'm2')] })).toEqual([['a', ['m1', 'm2']]]);
    expect(ids({ ...base, shot_groups: [group('a', 1), group('b', 0)] })).toEqual([['b', ['m2']], ['a', ['m1']]]);
    expect(ids(base)).toEqual([['a', ['m1']], ['b', ['m2']]]);
  });
});

describe('pool filtering and validation', () => {
  const assets = [
    asset('food', 1, { tags: topics(['food']) }),
    asset('car', 1, { tags: topics(['car']) }),
    asset('both', 1, { tags: topics(['food', 'car']) }),
  ];
  const links = assets.flatMap((a) => [link('a', a.id), link('b', a.id)]);

  it('counts what the tag filters leave, as the header does', () => {
    const groups = [
      group('a', 0, { required_tags: topics(['food']) }),
      group('b', 1, { excluded_tags: topics(['car']) }),
    ];
    const pools = buildShotPools(snapshotWith({ shot_groups: groups, assets, shot_asset_links: links }));
    expect(filterShotPools(pools).map((pool) => pool.assets.map((a) => a.id))).toEqual([['food', 'both'], ['food']]);
    expect(totalCombinations(pools)).toBe(2n);
    expect(poolTotals(groups, assets, links).total).toBe(totalCombinations(pools));
  });

  it('reduces a pool to its locked material when that survives the filters', () => {
    const [pool] = buildShotPools(snapshotWith({ shot_groups: [group('a', 0)], assets, shot_asset_links: links }));
    expect(filterShotPools([{ ...pool, lockedAssetId: 'car' }])[0].assets.map((a) => a.id)).toEqual(['car']);
    expect(filterShotPools([{ ...pool, lockedAssetId: 'nowhere' }])[0].assets).toHaveLength(3);
  });

  it.each<[string, Parameters<typeof snapshotWith>[0], string]>([
    [
      'a pool emptied by its tags names its group',
      { shot_groups: [group('a', 0), group('b', 1, { name: 'Close-up', required_tags: topics(['boat']) })], assets, shot_asset_links: links },
      'Shot pool “Close-up” has no available materials',
    ],
    [
      'a nameless group is named by its id',
      { shot_groups: [group('b', 1, { name: '', required_tags: topics(['boat']) })], assets, shot_asset_links: links },
      'Shot pool “b” has no available materials',
    ],
    [
      'no enabled pool',
      { shot_groups: [group('a', 0, { enabled: false })], assets, shot_asset_links: links },
      'At least one enabled shot pool is required',
    ],
  ])('%s', (_name, parts, message) => {
    const pools = buildShotPools(snapshotWith(parts));
    expect(totalCombinations(pools)).toBe(0n);
    expect(() => validateShotPools(filterShotPools(pools))).toThrow(message);
  });
});

describe('decodeCombinationIndex', () => {
  it.each<[bigint | number, number[]]>([
    [0, [0, 0, 0]],
    [1, [0, 0, 1]],
    [4, [0, 1, 0]],
    [23, [1, 2, 3]],
  ])('%s over 2 × 3 × 4 is %j', (index, positions) => {
    expect(decodeCombinationIndex(index, [2, 3, 4])).toEqual(positions);
  });

  it('decodes beyond 64 bits exactly', () => {
    const sizes = Array.from({ length: 30 }, () => 10);
    const digits = '123456789012345678901234567890';
    expect(decodeCombinationIndex(BigInt(digits), sizes).join('')).toBe(digits);
  });

  it.each<[bigint, number[], string]>([
    [-1n, [2], 'index must be non-negative'],
    [0n, [2, 0], 'pool size must be positive'],
  ])('refuses %s over %j', (index, sizes, message) => {
    expect(() => decodeCombinationIndex(index, sizes)).toThrow(message);
  });
});

describe('sampleCombinationIndices', () => {
  const numbers = (indices: bigint[]) => indices.map(Number);

  it('shuffles a small space in its seeded order', () => {
    expect(numbers(sampleCombinationIndices(6, 6, 'abc'))).toEqual([4, 1, 2, 0, 5, 3]);
    // The whole range is shuffled even when few are wanted.
    expect(numbers(sampleCombinationIndices(6, 2, 'abc'))).toEqual([4, 1]);
  });

  it.each<[string, number, number]>([
    ['more than the space gives each index once', 10, 6],
    ['none wanted gives nothing', 0, 0],
    ['a negative count gives nothing', -3, 0],
  ])('%s', (_name, count, length) => {
    const indices = numbers(sampleCombinationIndices(6n, count, 'abc'));
    expect(indices).toHaveLength(length);
    expect(new Set(indices).size).toBe(length);
  });

  it('shuffles up to 100,000 and draws sparsely above', () => {
    expect(sampleCombinationIndices(100000n, 3, 'edge')).toEqual(seededPermutation(100000, 'edge').slice(0, 3).map(BigInt));
    const random = createSeededRandom('edge');
    const first = randomBigIntBelow(100001n, random);
    const second = randomBigIntBelow(100000n, random);
    const sparse = sampleCombinationIndices(100001n, 2, 'edge');
    expect(sparse[0]).toBe(first);
    // The drawn slot now holds the last index.
    expect(sparse[1]).toBe(second === first ? 100000n : second);
  });

  it('draws distinct indices from a space far beyond 64 bits', () => {
    const total = 40n ** 30n;
    const indices = sampleCombinationIndices(total, 2000, 'huge');
    expect(new Set(indices).size).toBe(2000);
    expect(indices.every((index) => index >= 0n && index < total)).toBe(true);
  });

  it('gives every index of a sparse space once when all are wanted', () => {
    const indices = numbers(sampleCombinationIndices(100003n, 100003, 'all'));
    expect(indices.sort((a, b) => a - b)).toEqual(Array.from({ length: 100003 }, (_, i) => i));
  });
});
