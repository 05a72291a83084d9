import { describe, expect, it } from 'vitest';
import { FixedAudioPlanError, createFixedAudioRandom, emptyHistory } from './fixedAudioChoices';
import type { FixedAudioPlanClip } from './fixedAudioTypes';
import { extendClip, findClipSubset, mergeShortClips, pickClipsWithTrimmedLast, planOrderedClips } from './orderedClips';
import { material, materials, settings, shot } from './planFixtures';

const noSkips = settings({ head_skip_ms: 0, tail_skip_ms: 0 });
const plan = (audioMs: number, shots: Parameters<typeof planOrderedClips>[1], fixed = noSkips, seed = 'x') =>
  planOrderedClips(audioMs, shots, fixed, emptyHistory(), createFixedAudioRandom(seed));

const codeOf = (run: () => unknown) => {
  try {
    run();
  } catch (err) {
    return err instanceof FixedAudioPlanError ? err.code : String(err);
  }
  return undefined;
};

describe('planOrderedClips', () => {
  it('plays a 3300 ms material whole in a 3000 ms shot; the next shot aims at its nominal end', () => {
    const clips = plan(6000, [
      shot('a', [material('a', 3300)], { duration_enabled: true, duration_ms: 3000 }),
      shot('b', [material('b', 9000)], { duration_enabled: true, duration_ms: 3000 }),
    ]);
    expect(clips.map((c) => [c.shot_id, c.duration_ms])).toEqual([
      ['a', 3300],
      ['b', 2700],
    ]);
    expect(clips[1].trimmed_to_audio_end).toBe(true);
  });

  it('shot boundaries stay within 500 ms of their nominal places', () => {
    const shots = ['a', 'b', 'c', 'd'].map((id) => shot(id, materials(id, 3, [2700, 3300, 3000]), { duration_enabled: true, duration_ms: 3000 }));
    for (const seed of ['1', '2', '3', '4', '5']) {
      const clips = plan(12000, shots, noSkips, seed);
      let at = 0;
      clips.forEach((clip, i) => {
        at += clip.duration_ms;
        if (i < clips.length - 1) expect(Math.abs(at - 3000 * (i + 1))).toBeLessThanOrEqual(500);
      });
      expect(at).toBe(12000);
    }
  });

  it('repeats the shots as C, A, B after the first cycle when the loop is on', () => {
    const shots = ['A', 'B', 'C'].map((id) => shot(id, materials(id, 2, [3000]), { duration_enabled: true, duration_ms: 1000 }));
    const clips = plan(8000, shots, settings({ ordered_material_loop_enabled: true, head_skip_ms: 0, tail_skip_ms: 0 }));
    expect(clips.map((c) => c.shot_id)).toEqual(['A', 'B', 'C', 'C', 'A', 'B', 'C', 'A']);
    expect(clips.reduce((t, c) => t + c.duration_ms, 0)).toBe(8000);
  });

  it('gives no clip to shots the audio does not reach', () => {
    const clips = plan(4000, [shot('a', [material('a', 5000)]), shot('b', [material('b', 5000)])]);
    expect(clips.map((c) => [c.shot_id, c.duration_ms, c.trimmed_to_audio_end])).toEqual([['a', 4000, true]]);
  });

  it('one clip may be shorter than 500 ms only when the audio is', () => {
    expect(plan(400, [shot('a', [material('a', 5000)])]).map((c) => c.duration_ms)).toEqual([400]);
  });

  it('lengthens the last clip over a remainder under 500 ms when its source has the room', () => {
    const history = emptyHistory();
    history.intervals.set('/clips/a.mp4', [[2000, 5000]]);
    const loop = settings({ ordered_material_loop_enabled: true, head_skip_ms: 0, tail_skip_ms: 0 });
    const clips = planOrderedClips(4300, [shot('a', [material('a', 5000)], { duration_enabled: true, duration_ms: 2000 })], loop, history, createFixedAudioRandom('x'));
    expect(clips.map((c) => c.duration_ms)).toEqual([2000, 2300]);
    expect(clips[1].end_ms - clips[1].start_ms).toBe(2300);
    expect(clips[1].hold_tail_ms).toBe(0);
  });

  it.each([
    ['a lone short remainder and no room', 4300, [shot('a', [material('a', 2000)]), shot('b', [material('b', 2000)])], 'ordered_source_duration_mismatch'],
    [
      'a multi-clip shot with minimum 2 and one distinct material',
      9000,
      [shot('a', [material('a', 9000)], { duration_enabled: true, duration_ms: 9000, multi_material_enabled: true, multi_material_min_count: 2 })],
      'multi_material_insufficient',
    ],
    [
      'the same, untimed',
      9000,
      [shot('a', [material('a', 9000), { ...material('a', 9000), id: 'twin' }], { multi_material_enabled: true, multi_material_min_count: 2 })],
      'multi_material_insufficient',
    ],
    ['a timed shot without a long enough material', 3000, [shot('a', [material('a', 1000)], { duration_enabled: true, duration_ms: 3000 })], 'shot_material_insufficient'],
  ] as const)('%s fails with %s', (_name, audioMs, shots, code) => {
    expect(codeOf(() => plan(audioMs, [...shots]))).toBe(code);
  });

  it('fills a timed multi-clip shot with distinct whole clips near its length', () => {
    const pool = materials('p', 6, [1800, 2200, 2600, 3100, 3500, 4000]);
    for (const seed of ['1', '2', '3']) {
      const clips = plan(6000, [shot('m', pool, { duration_enabled: true, duration_ms: 6000, multi_material_enabled: true, multi_material_min_count: 2, multi_material_max_count: 3 })], noSkips, seed);
      expect(clips.length).toBeGreaterThanOrEqual(2);
      expect(new Set(clips.map((c) => c.source_path)).size).toBe(clips.length);
      expect(clips.reduce((t, c) => t + c.duration_ms, 0)).toBe(6000);
      expect(clips.every((c) => c.duration_ms >= 500)).toBe(true);
    }
  });

  it('records every placed clip in the history it is given', () => {
    const history = emptyHistory();
    planOrderedClips(5000, [shot('a', [material('a', 9000)])], noSkips, history, createFixedAudioRandom('x'));
    expect(history.counts.get('shot:a:/clips/a.mp4')).toBe(1);
    expect(history.seconds.get('shot:a:/clips/a.mp4')).toBe(5);
    expect(history.intervals.get('/clips/a.mp4')).toEqual([[0, 5000]]);
  });

  it('stops at 500 clips', () => {
    const shots = [shot('a', materials('a', 3, [600]))];
    expect(codeOf(() => plan(600 * 501, shots, settings({ ordered_material_loop_enabled: true, head_skip_ms: 0, tail_skip_ms: 0 })))).toBe('clip_count_limit');
  });
});

const clip = (duration: number, fields: Partial<FixedAudioPlanClip> = {}): FixedAudioPlanClip => ({
  material_id: 'm',
  source_path: '/clips/m.mp4',
  source_name: 'm.mp4',
  source_width: 1080,
  source_height: 1920,
  start_ms: 0,
  end_ms: duration,
  duration_ms: duration,
  source_usable_duration_ms: 10000,
  order: 9,
  shot_id: 's',
  shot_name: 'Shot',
  trimmed_to_audio_end: false,
  trimmed_to_shot_end: false,
  ...fields,
});

describe('mergeShortClips and extendClip', () => {
  it('folds a short clip into the one before, keeping either flag, and renumbers', () => {
    const merged = mergeShortClips([clip(1000), clip(300, { trimmed_to_audio_end: true }), clip(2000)]);
    expect(merged.map((c) => [c.duration_ms, c.end_ms, c.order, c.trimmed_to_audio_end, c.hold_tail_ms])).toEqual([
      [1300, 1300, 0, true, 0],
      [2000, 2000, 1, false, undefined],
    ]);
  });

  it('a short first clip fails unless it is the only one', () => {
    expect(codeOf(() => mergeShortClips([clip(300), clip(2000)]))).toBe('shot_material_insufficient');
    expect(mergeShortClips([clip(300)]).map((c) => c.order)).toEqual([0]);
  });

  it.each([
    ['room from the usable length', { source_usable_duration_ms: 1500 }, 500, 1500],
    ['a held tail counts as room', { source_usable_duration_ms: 1000, hold_tail_ms: 200 }, 200, 1200],
    ['no usable length: no room', { source_usable_duration_ms: undefined }, 1, null],
    ['too little room', { source_usable_duration_ms: 1400 }, 500, null],
  ] as const)('%s', (_name, fields, extra, duration) => {
    const c = clip(1000, { ...fields });
    if (duration === null) expect(codeOf(() => extendClip(c, extra))).toBe('ordered_source_duration_mismatch');
    else {
      extendClip(c, extra);
      expect([c.duration_ms, c.end_ms, c.hold_tail_ms]).toEqual([duration, duration, 0]);
    }
  });
});

describe('bounded subset searches', () => {
  const items = (durations: number[]) => durations.map((d, i) => ({ duration_ms: d, file_path: `/p${i}` }));

  it('finds the first k items in range, take before leave', () => {
    expect(findClipSubset(items([1000, 2000, 3000, 4000]), 2, 4500, 5000, { used: 0 })?.map((e) => e.duration_ms)).toEqual([1000, 4000]);
    expect(findClipSubset(items([1000, 2000]), 0, 0, 10, { used: 0 })).toEqual([]);
    expect(findClipSubset(items([1000, 2000]), 0, 1, 10, { used: 0 })).toBeNull();
    expect(findClipSubset(items([1000, 2000]), 3, 0, 1e9, { used: 0 })).toBeNull();
  });

  it('gives up after 50,000 visited nodes', () => {
    // Ten odd lengths never add up to an odd sum, which the sum bounds alone cannot rule out.
    const pool = items(Array.from({ length: 60 }, (_, i) => 1000 + 2 * i + 1));
    const budget = { used: 0 };
    expect(findClipSubset(pool, 10, 10501, 10501, budget)).toBeNull();
    expect(budget.used).toBeLessThan(50_000 + pool.length);
    expect(budget.used).toBeGreaterThan(50_000);
  });

  it('a trimmed last clip: one long enough item, or k - 1 whole ones and a cut one', () => {
    const random = createFixedAudioRandom('t');
    expect(pickClipsWithTrimmedLast(items([1000, 5000, 6000]), 1, 4000, random, '/p2', 500)?.map((e) => e.file_path)).toEqual(['/p1']);
    expect(pickClipsWithTrimmedLast(items([1000, 2000]), 1, 4000, random, '', 500)).toBeNull();
    const picked = pickClipsWithTrimmedLast(items([1000, 1500, 4000, 2500]), 3, 5000, random, '', 800)!;
    const whole = picked.slice(0, -1).reduce((t, e) => t + e.duration_ms, 0);
    const cut = 5000 - whole;
    expect(picked).toHaveLength(3);
    expect(cut).toBeGreaterThanOrEqual(Math.min(800, picked[2].duration_ms));
    expect(cut).toBeLessThanOrEqual(picked[2].duration_ms);
  });
});
