import { describe, expect, it } from 'vitest';
import { emptyAssetTags } from '../records/constants';
import { asset, group, link } from '../testing/snapshots';
import { poolTotals } from './poolTotals';

const tagged = (id: string, topic: string[]) => asset(id, 4000, { tags: { ...emptyAssetTags(), topic } });

describe('poolTotals', () => {
  it('is zero and not ready without materials', () => {
    expect(poolTotals([group('a', 0), group('b', 1)], [], [])).toEqual({ total: 0n, ready: false, emptyShotNames: ['A', 'B'] });
  });

  it('multiplies the sizes of the filled pools', () => {
    const assets = [asset('m1'), asset('m2'), asset('m3'), asset('off', 1, { enabled: false })];
    const links = [link('a', 'm1'), link('a', 'm2'), link('b', 'm3'), link('b', 'off'), { ...link('c', 'm1'), enabled: false }];
    expect(poolTotals([group('a', 0), group('b', 1), group('c', 2)], assets, links)).toEqual({
      total: 2n,
      ready: true,
      emptyShotNames: ['C'],
    });
  });

  it('counts a material once per pool however often it is linked, in each pool it is linked to', () => {
    const assets = [asset('m1'), asset('m2'), asset('m3')];
    const links = [link('a', 'm1'), link('a', 'm1'), link('b', 'm1'), link('b', 'm2'), link('b', 'm2'), link('b', 'gone'), link('c', 'm3')];
    expect(poolTotals([group('a', 0), group('b', 1), group('c', 2)], assets, links)).toMatchObject({ total: 2n, emptyShotNames: [] });
  });

  it('puts every enabled material in the first enabled group when nothing is linked', () => {
    const groups = [group('later', 1), group('first', 0), group('off', -1, { enabled: false })];
    expect(poolTotals(groups, [asset('m1'), asset('m2')], [])).toMatchObject({ total: 2n, ready: true, emptyShotNames: [] });
  });

  it('applies the tag filters of each pool, down to zero', () => {
    const assets = [tagged('food', ['food']), tagged('car', ['car']), tagged('both', ['food', 'car'])];
    const links = assets.flatMap((a) => [link('a', a.id), link('b', a.id)]);
    const groups = [
      group('a', 0, { required_tags: { ...emptyAssetTags(), topic: ['food'] } }),
      group('b', 1, { excluded_tags: { ...emptyAssetTags(), topic: ['car'] } }),
    ];
    expect(poolTotals(groups, assets, links).total).toBe(2n);
    const none = [group('a', 0, { required_tags: { ...emptyAssetTags(), topic: ['boat'] } })];
    expect(poolTotals(none, assets, links)).toMatchObject({ total: 0n, ready: true });
  });

  it('counts beyond 64 bits exactly', () => {
    const assets = Array.from({ length: 10 }, (_, i) => asset(`m${i}`));
    const groups = Array.from({ length: 20 }, (_, i) => group(`g${i}`, i));
    const links = groups.flatMap((g) => assets.map((a) => link(g.id, a.id)));
    expect(poolTotals(groups, assets, links).total).toBe(10n ** 20n);
  });
});
