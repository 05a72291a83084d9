import { describe, expect, it } from 'vitest';
import { createSeededRandom, hashSeedText, mulberry32 } from '../planning/seededRandom';
import {
  copyHistory,
  createFixedAudioRandom,
  emptyHistory,
  pickMaterial,
  pickStartOffset,
  recordInterval,
  recordUsage,
  sourceCoverageMs,
  usableWindow,
} from './fixedAudioChoices';
import type { FixedAudioPlannerInput } from './fixedAudioPlanner';
import {
  assignBackgroundMusic,
  planFixedAudioBatch,
  planSimilarity,
  planUsesCurrentMaterials,
  splitUnorderedDurations,
} from './fixedAudioPlanner';
import { audio, clipsOf, input, material, materials, renderProblems, settings, shot } from './planFixtures';

const errorCode = (run: () => unknown): string | undefined => {
  try {
    run();
  } catch (err) {
    return (err as { code?: string }).code ?? (err as Error).message;
  }
  return undefined;
};

describe('createFixedAudioRandom', () => {
  it('draws the known sequence for "abc"', () => {
    const draw = createFixedAudioRandom('abc');
    expect([draw(), draw(), draw()]).toEqual([0.5166419988963753, 0.6596221292857081, 0.0018796597141772509]);
  });

  it('starts an empty seed at the offset basis and keeps a zero hash at zero', () => {
    const zeroHash = String.fromCharCode(0, 20241, 27658);
    expect(hashSeedText(zeroHash)).toBe(0);
    expect(createFixedAudioRandom(zeroHash)()).toBe(mulberry32(0)());
    expect(createFixedAudioRandom(zeroHash)()).not.toBe(createSeededRandom(zeroHash)());
    expect(createFixedAudioRandom('')()).toBe(mulberry32(2166136261)());
  });
});

describe('usableWindow', () => {
  it.each([
    [10000, 500, 500, { start_ms: 500, duration_ms: 9000 }],
    [1000, 500, 500, { start_ms: 0, duration_ms: 1000 }],
    [1001, 500, 500, { start_ms: 500, duration_ms: 1 }],
    [4000, -200, 300, { start_ms: 0, duration_ms: 3700 }],
    [-5, 0, 0, { start_ms: 0, duration_ms: 0 }],
  ])('%d ms with skips %d/%d', (duration, head, tail, window) => {
    expect(usableWindow({ duration_ms: duration }, { head_skip_ms: head, tail_skip_ms: tail })).toEqual(window);
  });
});

const pool = materials('u', 6, [8000, 9500, 12000, 7000]);
const shotsTimed = [
  shot('s1', materials('a', 3, [6000, 7000]), { duration_enabled: true, duration_ms: 4000 }),
  shot('s2', materials('b', 3, [8000, 9000]), { duration_enabled: true, duration_ms: 6000 }),
  shot('s3', materials('c', 3, [7000]), { duration_enabled: true, duration_ms: 5000 }),
];
const shotsUntimed = [
  shot('s1', [material('ua', 5000), material('ub', 6000)]),
  shot('s2', [material('uc', 4500), material('ud', 7000)]),
  shot('s3', [material('ue', 8000), material('uf', 9000)]),
];
const shotsMulti = [
  shot('m1', materials('ma', 5, [2500, 3000, 4000, 3500]), {
    duration_enabled: true,
    duration_ms: 7000,
    multi_material_enabled: true,
    multi_material_min_count: 2,
    multi_material_max_count: 3,
  }),
  shot('m2', materials('mb', 3, [6000]), { duration_enabled: true, duration_ms: 5000 }),
  shot('m3', materials('mc', 4, [3000, 5000]), { multi_material_enabled: true, multi_material_min_count: 1, multi_material_max_count: 2 }),
];
const loopShots = [
  shot('l1', materials('la', 2, [3000, 4000]), { duration_enabled: true, duration_ms: 2000 }),
  shot('l2', materials('lb', 3, [6000, 7000]), { duration_enabled: true, duration_ms: 3000 }),
];
const loopUntimed = [shot('k1', materials('ka', 2, [3000, 4200])), shot('k2', materials('kb', 3, [2600]), { multi_material_enabled: true, multi_material_min_count: 1 })];

const table: [string, Partial<FixedAudioPlannerInput>][] = [
  ['single audio, unordered', { mode: 'unordered', audios: [audio('v', 31234)], unorderedMaterials: pool }],
  ['single audio, ordered timed', { audios: [audio('v', 15000)], orderedShots: shotsTimed }],
  ['single audio, ordered untimed', { audios: [audio('v', 14000)], orderedShots: shotsUntimed }],
  ['single audio, multi-clip shots', { audios: [audio('v', 20000)], orderedShots: shotsMulti }],
  ['loop on, timed', { audios: [audio('v', 23456)], orderedShots: loopShots, settings: settings({ ordered_material_loop_enabled: true }) }],
  ['loop on, untimed and multi-clip', { audios: [audio('v', 21000)], orderedShots: loopUntimed, settings: settings({ ordered_material_loop_enabled: true }) }],
  [
    'multiple audios, per-audio, ordered',
    { audioMode: 'multiple', audios: [audio('p', 8000), audio('q', 12500), audio('r', 14000)], orderedShots: shotsUntimed },
  ],
  [
    'multiple audios, random match, unordered',
    { audioMode: 'multiple', generationRule: 'random-match', mode: 'unordered', audios: [audio('p', 9000), audio('q', 2500)], unorderedMaterials: pool },
  ],
  [
    'dissolve between timed shots',
    { audios: [audio('v', 15000)], orderedShots: shotsTimed, settings: settings({ ordered_transition_type: 'dissolve', ordered_transition_duration_ms: 400 }) },
  ],
];

describe('plans the render accepts', () => {
  it.each(table)('%s', (_name, fields) => {
    const request = input({ ...fields, settings: { ...(fields.settings ?? settings()), generate_count: 6, per_audio_count: 3 } });
    const plans = planFixedAudioBatch(request);
    const everyMaterial = [...request.unorderedMaterials, ...request.orderedShots.flatMap((s) => s.materials)];
    expect(plans.length).toBeGreaterThan(0);
    for (const plan of plans) expect(renderProblems(plan, everyMaterial, request.settings)).toEqual([]);
    expect(plans.map((p) => p.index)).toEqual(plans.map((_, i) => i + 1));
    // Same seed, same clips; only ids and times may differ.
    expect(clipsOf(planFixedAudioBatch(request))).toEqual(clipsOf(plans));
    expect(clipsOf(planFixedAudioBatch({ ...request, seed: 'other' }))).not.toEqual(clipsOf(plans));
  });

  it('carries the transition for ordered plans and "none" for unordered ones', () => {
    const dissolve = settings({ ordered_transition_type: 'dissolve', generate_count: 1 });
    const [ordered] = planFixedAudioBatch(input({ audios: [audio('v', 15000)], orderedShots: shotsTimed, settings: dissolve }));
    const [unordered] = planFixedAudioBatch(input({ mode: 'unordered', audios: [audio('v', 15000)], unorderedMaterials: pool, settings: dissolve }));
    expect([ordered.ordered_transition_type, unordered.ordered_transition_type]).toEqual(['dissolve', 'none']);
    expect(unordered.clips.every((c) => c.shot_id === null && c.source_usable_duration_ms === undefined)).toBe(true);
  });
});

describe('batches', () => {
  it('numbers per-audio plans 1 to 9, three per audio in list order', () => {
    const audios = [audio('p', 9000), audio('q', 10000), audio('r', 11000)];
    const plans = planFixedAudioBatch(input({ audioMode: 'multiple', mode: 'unordered', audios, unorderedMaterials: pool }));
    expect(plans.map((p) => `${p.index}:${p.audio.id}`)).toEqual([
      '1:a-p', '2:a-p', '3:a-p', '4:a-q', '5:a-q', '6:a-q', '7:a-r', '8:a-r', '9:a-r',
    ]);
  });

  it('random match deals every audio twice before any a third time', () => {
    const audios = [audio('p', 9000), audio('q', 10000), audio('r', 11000)];
    for (const seed of ['s1', 's2', 's3', 's4']) {
      const plans = planFixedAudioBatch(
        input({ seed, audioMode: 'multiple', generationRule: 'random-match', mode: 'unordered', audios, unorderedMaterials: pool, settings: settings({ generate_count: 7 }) }),
      );
      const counts = new Map<string, number>();
      for (const plan of plans.slice(0, 6)) counts.set(plan.audio.id, (counts.get(plan.audio.id) ?? 0) + 1);
      expect([...counts.values()]).toEqual([2, 2, 2]);
      expect(plans).toHaveLength(7);
    }
  });

  it('keeps audios whose paths differ in case, drops exact repeats and unusable entries', () => {
    const upper = { ...audio('x', 9000), id: 'upper', file_path: '/audio/A.wav' };
    const lower = { ...audio('x', 9000), id: 'lower', file_path: '/audio/a.wav' };
    const again = { ...upper, id: 'again' };
    const blank = { ...audio('y', 9000), file_path: '  ' };
    const silent = { ...audio('z', 0) };
    const plans = planFixedAudioBatch(
      input({ audioMode: 'multiple', mode: 'unordered', audios: [upper, lower, again, blank, silent], unorderedMaterials: pool, settings: settings({ per_audio_count: 1 }) }),
    );
    expect(plans.map((p) => p.audio.id)).toEqual(['upper', 'lower']);
  });

  it.each([
    ['no usable audio', { audios: [audio('z', 0)] }, 'audio_required'],
    ['per-audio count 0', { audioMode: 'multiple', audios: [audio('p', 9000)], settings: settings({ per_audio_count: 0 }) }, 'count_invalid'],
    ['generate count 1001', { audios: [audio('p', 9000)], settings: settings({ generate_count: 1001 }) }, 'count_invalid'],
    [
      'more than 10,000 plans',
      { audioMode: 'multiple', audios: Array.from({ length: 11 }, (_, i) => audio(`n${i}`, 9000)), settings: settings({ per_audio_count: 1000 }) },
      'batch_count_too_large',
    ],
  ] as [string, Partial<FixedAudioPlannerInput>, string][])('%s fails with %s', (_name, fields, code) => {
    expect(errorCode(() => planFixedAudioBatch(input({ mode: 'unordered', unorderedMaterials: pool, ...fields })))).toBe(code);
  });

  it('takes the fifteenth attempt when every attempt is like a recent plan', () => {
    const plans = planFixedAudioBatch(
      input({ mode: 'unordered', audios: [audio('v', 9000)], unorderedMaterials: [material('only', 20000)], settings: settings({ generate_count: 3 }) }),
    );
    expect(plans.map((p) => p.seed)).toEqual(['seed:1:0', 'seed:2:14', 'seed:3:14']);
  });

  it('takes the first attempt that is unlike the recent plans', () => {
    const plans = planFixedAudioBatch(input({ mode: 'unordered', audios: [audio('v', 9000)], unorderedMaterials: pool, settings: settings({ generate_count: 4 }) }));
    for (let i = 1; i < plans.length; i += 1) {
      const attempt = Number(plans[i].seed.split(':')[2]);
      expect(plans.slice(0, i).every((p) => planSimilarity(p, plans[i]) < 0.82)).toBe(true);
      expect(attempt).toBeLessThan(14);
    }
  });
});

describe('pre-checks', () => {
  const timed = (durations: number[]) =>
    durations.map((d, i) => shot(`t${i}`, [material(`t${i}`, d + 2000)], { duration_enabled: true, duration_ms: d }));

  it.each([
    ['shots 50 ms longer than the audio pass', [4000, 6050], undefined],
    ['shots 50 ms shorter pass', [4000, 5950], undefined],
    ['shots 60 ms longer fail', [4000, 6060], 'ordered_duration_mismatch'],
    ['shots 60 ms shorter fail', [4000, 5940], 'ordered_duration_mismatch'],
  ])('single audio, every shot timed: %s', (_name, durations, code) => {
    const run = () => planFixedAudioBatch(input({ audios: [audio('v', 10000)], orderedShots: timed(durations as number[]), settings: settings({ generate_count: 2 }) }));
    expect(errorCode(run)).toBe(code);
  });

  it('multiple ordered audios may be shorter than the shots, not longer', () => {
    const shots = timed([4000, 6000]);
    const many = (ms: number) => input({ audioMode: 'multiple', audios: [audio('v', ms)], orderedShots: shots, settings: settings({ per_audio_count: 1 }) });
    const [short] = planFixedAudioBatch(many(7000));
    expect(short.total_duration_ms).toBe(7000);
    expect(errorCode(() => planFixedAudioBatch(many(10051)))).toBe('ordered_capacity_insufficient');
    expect(errorCode(() => planFixedAudioBatch(many(10050)))).toBeUndefined();
  });

  it.each([
    ['a negative skip', { mode: 'unordered', unorderedMaterials: pool, settings: settings({ head_skip_ms: -1 }) }, 'skip_invalid'],
    ['no material in the pool', { mode: 'unordered' }, 'material_required'],
    ['no shot', { orderedShots: [] }, 'shot_required'],
    ['a timed shot of 0 ms', { orderedShots: [shot('z', [material('z', 9000)], { duration_enabled: true, duration_ms: 0 }), shot('y', [material('y', 12000)])] }, 'shot_duration_invalid'],
    ['a single-clip shot without a long enough material', { orderedShots: [shot('z', [material('z', 3000)], { duration_enabled: true, duration_ms: 9000 })] }, 'shot_material_insufficient'],
    ['untimed shots that cannot reach the audio', { orderedShots: [shot('z', [material('z', 5000)]), shot('y', [material('y', 3000)])] }, 'ordered_capacity_insufficient'],
    [
      'minimum 2 with one distinct material, timed',
      { orderedShots: [shot('z', [material('z', 20000)], { duration_enabled: true, duration_ms: 9000, multi_material_enabled: true, multi_material_min_count: 2 })] },
      'multi_material_insufficient',
    ],
    [
      'minimum 2 with one distinct material, untimed',
      { orderedShots: [shot('z', [material('z', 20000), { ...material('z', 20000), id: 'copy' }], { multi_material_enabled: true, multi_material_min_count: 2 })] },
      'multi_material_insufficient',
    ],
  ] as [string, Partial<FixedAudioPlannerInput>, string][])('%s: %s', (_name, fields, code) => {
    expect(errorCode(() => planFixedAudioBatch(input({ audios: [audio('v', 9000)], ...fields })))).toBe(code);
  });

  it('counts materials whose paths differ only in case as two distinct clips', () => {
    const pair = [material('x', 6000), { ...material('x', 6000), id: 'other', file_path: '/clips/X.mp4' }];
    const [plan] = planFixedAudioBatch(
      input({
        audios: [audio('v', 9000)],
        orderedShots: [shot('z', pair, { duration_enabled: true, duration_ms: 9000, multi_material_enabled: true, multi_material_min_count: 2 })],
        settings: settings({ generate_count: 1 }),
      }),
    );
    expect(new Set(plan.clips.map((c) => c.source_path))).toEqual(new Set(['/clips/x.mp4', '/clips/X.mp4']));
  });
});

describe('unordered segments', () => {
  it('one segment as long as an audio shorter than the minimum', () => {
    const [plan] = planFixedAudioBatch(input({ mode: 'unordered', audios: [audio('v', 2000)], unorderedMaterials: pool, settings: settings({ generate_count: 1 }) }));
    expect(plan.clips.map((c) => c.duration_ms)).toEqual([2000]);
  });

  it.each([
    [20000, 3000, 6000, 9000],
    [31234, 3000, 6000, 5000],
    [6000, 3000, 3000, 9000],
  ])('%d ms between %d and %d (longest %d) splits within the bounds', (total, lo, hi, longest) => {
    const parts = splitUnorderedDurations(total, lo, hi, longest, 'x');
    expect(parts.reduce((a, b) => a + b, 0)).toBe(total);
    expect(parts.slice(0, -1).every((d) => d % 100 === 0 || d === Math.min(hi, longest))).toBe(true);
    expect(parts.every((d) => d >= lo && d <= Math.min(hi, longest))).toBe(true);
  });

  it.each([
    [0, 3000, 6000, 9000, 'duration_range_invalid'],
    [9000, 3000, 2000, 9000, 'duration_range_invalid'],
    [2000, 3000, 6000, 1500, 'material_too_short'],
    [9000, 3000, 6000, 2500, 'material_too_short'],
    [7000, 4000, 5000, 9000, 'duration_range_impossible'],
  ])('%d ms between %d and %d (longest %d) fails with %s', (total, lo, hi, longest, code) => {
    expect(errorCode(() => splitUnorderedDurations(total, lo, hi, longest, 'x'))).toBe(code);
  });
});

describe('choices', () => {
  const [a, b, c] = [material('a', 9000), material('b', 9000), material('c', 9000)];

  it('an attempt\'s copy of the history leaves the original as it was', () => {
    const history = emptyHistory();
    recordInterval(history, a.file_path, 0, 1000);
    recordUsage(history, a.file_path, 1000);
    const copy = copyHistory(history);
    recordInterval(copy, a.file_path, 2000, 3000);
    recordInterval(copy, b.file_path, 0, 500);
    recordUsage(copy, a.file_path, 500);
    copy.firstSources.push(a.file_path);
    expect(history.intervals).toEqual(new Map([[a.file_path, [[0, 1000]]]]));
    expect([history.counts.get(a.file_path), history.firstSources]).toEqual([1, []]);
    expect(copy.intervals.get(a.file_path)).toEqual([[0, 1000], [2000, 3000]]);
  });

  it('prefers a material not used in the plan, then not the previous one', () => {
    const history = emptyHistory();
    expect(pickMaterial([a, b], history, new Set([a.file_path]), '', 1, () => 0.9)).toBe(b);
    expect(pickMaterial([a, b], history, new Set([a.file_path, b.file_path]), b.file_path, 1, () => 0.9)).toBe(a);
  });

  it('weighs counts over seconds over chance, and recent openers for a first clip', () => {
    const history = emptyHistory();
    history.counts.set(a.file_path, 1);
    history.seconds.set(b.file_path, 0.3);
    // b: 300 + draw; c: draw only, drawn 0.99 → 396; a: 1,000,000.
    const draws = [0, 0, 0.99];
    let i = 0;
    expect(pickMaterial([a, b, c], history, new Set(), '', 1, () => draws[i++])).toBe(b);
    history.firstSources.push(b.file_path);
    i = 0;
    expect(pickMaterial([a, b, c], history, new Set(), '', 0, () => draws[i++])).toBe(c);
  });

  it('starts where the source has shown the least', () => {
    const history = emptyHistory();
    history.intervals.set(a.file_path, [[500, 4500]]);
    const start = pickStartOffset(a, 3000, settings(), history, createFixedAudioRandom('x'));
    expect(start).toBeGreaterThanOrEqual(4500 - 300);
    expect(start).toBeLessThanOrEqual(5500);
    expect(pickStartOffset(material('d', 3000), 2000, settings(), history, () => 0.5)).toBe(500);
  });

  it('covers with each shot\'s best, capped at its set duration plus 500 ms', () => {
    const shots = [
      shot('x', [material('x1', 9000), material('x2', 4000)]),
      shot('y', [material('y1', 9000)], { duration_enabled: true, duration_ms: 3000 }),
      shot('z', [material('z1', 400)]),
      shot('w', materials('w', 3, [3000]), { multi_material_enabled: true, multi_material_max_count: 2 }),
    ];
    expect(sourceCoverageMs(shots, settings())).toBe(8000 + 3500 + 0 + 4000);
  });
});

describe('background music', () => {
  const plans = planFixedAudioBatch(input({ mode: 'unordered', audios: [audio('v', 9000)], unorderedMaterials: pool, settings: settings({ generate_count: 12 }) }));
  const music = (tracks: ReturnType<typeof audio>[], volume: unknown = 0.5) => ({
    settings: { background_music_enabled: true, background_music_volume: volume as number },
    backgroundMusic: tracks,
  });

  it('leaves plans alone while it is off', () => {
    expect(assignBackgroundMusic(plans, { settings: { background_music_enabled: false, background_music_volume: 0.2 }, backgroundMusic: [] })).toBe(plans);
  });

  it('one track goes to every plan; two never repeat back to back, also after the previous deal', () => {
    const one = assignBackgroundMusic(plans, music([audio('bg1', 60000)]));
    expect(new Set(one.map((p) => p.background_music_path))).toEqual(new Set(['/audio/bg1.wav']));
    for (let round = 0; round < 20; round += 1) {
      const dealt = assignBackgroundMusic(plans, music([audio('bg1', 60000), audio('bg2', 60000)]), '/audio/bg1.wav');
      const paths = ['/audio/bg1.wav', ...dealt.map((p) => p.background_music_path)];
      expect(paths.every((p, i) => i === 0 || p !== paths[i - 1])).toBe(true);
    }
  });

  it.each([
    [1.7, 1],
    [-1, 0],
    [Number.NaN, 0.2],
    ['loud', 0.2],
  ])('volume %s is dealt as %s', (volume, dealt) => {
    expect(assignBackgroundMusic(plans.slice(0, 1), music([audio('bg1', 60000)], volume))[0].background_music_volume).toBe(dealt);
  });

  it('needs a usable track', () => {
    expect(() => assignBackgroundMusic(plans, music([audio('bg', 0)]))).toThrow('FIXED_AUDIO_PLAN::background_music_required');
  });
});

describe('planUsesCurrentMaterials', () => {
  it('compares paths exactly against the pool of the plan\'s mode', () => {
    const [plan] = planFixedAudioBatch(input({ mode: 'unordered', audios: [audio('v', 4000)], unorderedMaterials: [material('a', 9000)], settings: settings({ generate_count: 1 }) }));
    expect(planUsesCurrentMaterials(plan, [], [material('a', 9000)])).toBe(true);
    expect(planUsesCurrentMaterials(plan, [shot('s', [material('a', 9000)])], [])).toBe(false);
    expect(planUsesCurrentMaterials(plan, [], [{ ...material('a', 9000), file_path: '/clips/A.mp4' }])).toBe(false);
  });
});
