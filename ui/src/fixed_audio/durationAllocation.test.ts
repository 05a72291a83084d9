import { describe, expect, it } from 'vitest';
import { FixedAudioPlanError, createFixedAudioRandom } from './fixedAudioChoices';
import { allocateShotDurations, splitDurationWeighted, splitLoopDurations, summarizeShotCapacity } from './durationAllocation';
import { material, materials, settings, shot } from './planFixtures';

const noSkips = settings({ head_skip_ms: 0, tail_skip_ms: 0 });
const loop = settings({ head_skip_ms: 0, tail_skip_ms: 0, ordered_material_loop_enabled: true });
const sum = (values: number[]) => values.reduce((a, b) => a + b, 0);
const codeOf = (run: () => unknown) => {
  try {
    run();
  } catch (err) {
    return (err as FixedAudioPlanError).code;
  }
  return undefined;
};

describe('summarizeShotCapacity', () => {
  it('a single-clip shot of 400 and 2000 ms: one valid, no safe length, 2000 at most', () => {
    const summary = summarizeShotCapacity([shot('s', [material('a', 400), material('b', 2000)])], noSkips);
    expect(summary.shots[0]).toEqual({ shot_id: 's', material_count: 2, valid_material_count: 1, safe_max_ms: 0, maximum_ms: 2000 });
  });

  it('multi-clip shots sum their shortest minimum and longest maximum; equal paths all count', () => {
    const pool = [material('a', 1000), material('b', 2000), material('c', 3000), material('d', 4000), material('a', 5000)];
    const multi = shot('m', pool, { multi_material_enabled: true, multi_material_min_count: 2, multi_material_max_count: 3 });
    const lacking = shot('n', [material('z', 4000)], { multi_material_enabled: true, multi_material_min_count: 2 });
    const summary = summarizeShotCapacity([multi, lacking], noSkips);
    expect(summary.shots.map((s) => [s.valid_material_count, s.safe_max_ms, s.maximum_ms])).toEqual([
      [5, 3000, 12000],
      [1, 0, 0],
    ]);
    expect([summary.safe_total_ms, summary.maximum_total_ms]).toEqual([3000, 12000]);
  });
});

describe('allocateShotDurations', () => {
  it.each([
    ['loop off', noSkips],
    ['loop on, short material', loop],
  ])('one shot takes the whole audio (%s)', (_name, fixed) => {
    const materialMs = fixed === loop ? 800 : 12000;
    expect(allocateShotDurations(10000, [shot('s', [material('a', materialMs)])], fixed, 'seed')).toEqual([10000]);
  });

  it('with the loop on every shot gets at least 100 ms however short its materials', () => {
    const shots = ['a', 'b', 'c', 'd'].map((id) => shot(id, [material(id, 600)]));
    for (const audioMs of [400, 1000, 60000]) {
      const shares = allocateShotDurations(audioMs, shots, loop, 'seed');
      expect(sum(shares)).toBe(audioMs);
      if (audioMs >= 400) expect(Math.min(...shares)).toBeGreaterThanOrEqual(100);
    }
  });

  it('keeps shares within each shot\'s safe length while those cover the audio', () => {
    const shots = [3000, 5000, 8000].map((ms, i) => shot(`s${i}`, materials(`s${i}`, 2, [ms, ms + 1000])));
    for (const seed of ['a', 'b', 'c']) {
      const shares = allocateShotDurations(12000, shots, noSkips, seed);
      expect(sum(shares)).toBe(12000);
      shares.forEach((share, i) => {
        expect(share).toBeGreaterThanOrEqual(100);
        expect(share).toBeLessThanOrEqual([3000, 5000, 8000][i]);
      });
    }
  });

  it('raises the floors to the safe lengths when those fall short, up to each maximum', () => {
    const shots = [shot('a', [material('a', 2000), material('a2', 6000)]), shot('b', [material('b', 3000), material('b2', 5000)])];
    const shares = allocateShotDurations(10000, shots, noSkips, 'seed');
    expect(sum(shares)).toBe(10000);
    expect(shares[0]).toBeGreaterThanOrEqual(2000);
    expect(shares[0]).toBeLessThanOrEqual(6000);
    expect(shares[1]).toBeGreaterThanOrEqual(3000);
    expect(shares[1]).toBeLessThanOrEqual(5000);
  });

  it('the same audio path and shot ids give the same shares; another seed others', () => {
    const shots = ['a', 'b', 'c'].map((id) => shot(id, [material(id, 9000)]));
    const seed = '/audio/v.wav:a:b:c';
    const first = allocateShotDurations(15000, shots, noSkips, seed);
    expect(allocateShotDurations(15000, shots, noSkips, seed)).toEqual(first);
    expect(allocateShotDurations(15000, shots, noSkips, '/audio/w.wav:a:b:c')).not.toEqual(first);
  });

  it.each([
    ['no audio', 0, [shot('a', [material('a', 9000)])], noSkips, 'duration_invalid'],
    ['no shot', 9000, [], noSkips, 'duration_invalid'],
    ['a shot without a valid material', 9000, [shot('a', [material('a', 400)])], loop, 'shot_material_insufficient'],
    [
      'a multi-clip shot short of distinct materials',
      9000,
      [shot('a', [material('a', 9000), { ...material('a', 9000), id: 'twin' }], { multi_material_enabled: true, multi_material_min_count: 2 })],
      noSkips,
      'multi_material_insufficient',
    ],
    ['materials that cannot cover the audio', 9000, [shot('a', [material('a', 4000)]), shot('b', [material('b', 4000)])], noSkips, 'ordered_capacity_insufficient'],
    ['less than 100 ms a shot', 250, ['a', 'b', 'c'].map((id) => shot(id, [material(id, 9000)])), noSkips, 'duration_range_impossible'],
  ] as const)('%s fails with %s', (_name, audioMs, shots, fixed, code) => {
    expect(codeOf(() => allocateShotDurations(audioMs, [...shots], fixed, 'x'))).toBe(code);
  });
});

describe('splits', () => {
  it('splitLoopDurations(1000, 3, "abc") gives 359, 341, 300', () => {
    expect(splitLoopDurations(1000, 3, 'abc')).toEqual([359, 341, 300]);
  });

  it.each([
    [1000, 1, [1000]],
    [250, 5, null],
  ] as const)('splitLoopDurations(%d, %d)', (total, count, shares) => {
    const result = splitLoopDurations(total, count, 'abc');
    if (shares) expect(result).toEqual(shares);
    expect(sum(result)).toBe(total);
    expect(Math.min(...result)).toBeGreaterThanOrEqual(1);
  });

  it('splitDurationWeighted meets every floor and ceiling exactly at the total', () => {
    const floors = [100, 100, 2000, 100];
    const ceilings = [1000, 5000, 2000, 3000];
    for (const total of [2300, 5000, 11000]) {
      const shares = splitDurationWeighted(total, floors, ceilings, createFixedAudioRandom(`w${total}`));
      expect(sum(shares)).toBe(total);
      shares.forEach((s, i) => {
        expect(s).toBeGreaterThanOrEqual(floors[i]);
        expect(s).toBeLessThanOrEqual(ceilings[i]);
        expect(Number.isInteger(s)).toBe(true);
      });
    }
  });

  it.each([
    [[], [], 100, 'duration_range_invalid'],
    [[100], [200, 300], 100, 'duration_range_invalid'],
    [[100, 100], [200, 300], 150, 'duration_range_impossible'],
    [[100, 100], [200, 300], 501, 'duration_range_impossible'],
  ])('splitDurationWeighted(%j, %j) to %d fails with %s', (floors, ceilings, total, code) => {
    expect(codeOf(() => splitDurationWeighted(total, floors, ceilings, () => 0.5))).toBe(code);
  });
});
