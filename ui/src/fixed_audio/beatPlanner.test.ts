import { describe, expect, it } from 'vitest';
import { createSeededRandom } from '../planning/seededRandom';
import {
  BeatMixPlanError,
  pickBeatMaterial,
  pickBeatStartOffset,
  planBeatCuts,
  planBeatVideos,
  planShotSections,
} from './beatPlanner';
import type { BeatAnalysis, BeatMaterial, BeatPlanInput, BeatShot } from './beatTypes';

function analysis(duration: number, fields: Partial<BeatAnalysis> = {}): BeatAnalysis {
  return { analyzer_version: 1, duration_ms: duration, bpm: 120, confidence: 0.8, beat_ms: [], downbeat_ms: [], kick_ms: [], ...fields };
}

const every = (step: number, end: number, from = step) => {
  const out: number[] = [];
  for (let ms = from; ms < end; ms += step) out.push(ms);
  return out;
};

const codeOf = (run: () => unknown) => {
  try {
    run();
  } catch (err) {
    return err instanceof BeatMixPlanError ? err.code : `not a plan error: ${String(err)}`;
  }
  return 'no error';
};

const material = (name: string, duration: number): BeatMaterial => ({
  id: `id-${name}`,
  file_path: `/v/${name}.mp4`,
  file_name: `${name}.mp4`,
  duration_ms: duration,
  width: 1080,
  height: 1920,
  fps: 30,
});

describe('planBeatCuts', () => {
  it('gentle pace on downbeats every 2 s of an 8 s track cuts at each of them', () => {
    const plan = planBeatCuts(analysis(8000, { downbeat_ms: [2000, 4000, 6000], beat_ms: every(500, 8000) }), 'gentle', null);
    expect(plan).toEqual({ cutsMs: [0, 2000, 4000, 6000, 8000], skippedDenseCount: 0, fallbackUsed: false });
  });

  it('standard pace keeps every second beat of a 250 ms grid and counts the others as skipped', () => {
    const beats = every(250, 4000);
    const plan = planBeatCuts(analysis(4000, { beat_ms: beats }), 'standard', null);
    expect(plan.cutsMs).toEqual([0, 500, 1000, 1500, 2000, 2500, 3000, 3500, 4000]);
    expect(plan.skippedDenseCount).toBe(beats.length - 7);
  });

  it('a 10-minute track spaces its cuts 36 frames apart whatever the pace', () => {
    const marks = every(100, 600_000);
    for (const pace of ['gentle', 'standard', 'intense'] as const) {
      const cuts = planBeatCuts(analysis(600_000, { beat_ms: marks, downbeat_ms: marks, kick_ms: marks }), pace, null).cutsMs;
      expect(cuts[1]).toBe(1200);
      expect(Math.min(...cuts.slice(1).map((ms, i) => ms - cuts[i]))).toBeGreaterThanOrEqual(1200);
    }
  });

  it.each([
    ['intense without kicks uses the beats', 'intense', { beat_ms: [1000, 2000, 3000] }, [0, 1000, 2000, 3000, 4000], true],
    ['gentle without downbeats uses beats 0, 4, 8…', 'gentle', { beat_ms: every(250, 4000, 0) }, [0, 1000, 2000, 3000, 4000], true],
    ['standard never falls back', 'standard', { beat_ms: [1000, 2000, 3000] }, [0, 1000, 2000, 3000, 4000], false],
  ] as const)('%s', (_name, pace, fields, cuts, fallback) => {
    const plan = planBeatCuts(analysis(4000, fields as Partial<BeatAnalysis>), pace, null);
    expect(plan.cutsMs).toEqual(cuts);
    expect(plan.fallbackUsed).toBe(fallback);
  });

  it('ignores automatic marks at 0 and at the end, and snaps times to whole frames', () => {
    expect(planBeatCuts(analysis(4000, { beat_ms: [0, 1010, 2021, 4000] }), 'standard', null).cutsMs).toEqual([0, 1000, 2033, 4000]);
  });

  it('manual marks never set the fallback and keep the exact duration as the last cut', () => {
    expect(planBeatCuts(analysis(4010, { beat_ms: [] }), 'intense', [3000, 1000])).toEqual({
      cutsMs: [0, 1000, 3000, 4010],
      skippedDenseCount: 0,
      fallbackUsed: false,
    });
  });

  it.each([
    ['a duration below 1 s', analysis(999, { beat_ms: [500] }), 'standard', null, 'audio_invalid'],
    ['a duration that is no number', analysis(Number.NaN, { beat_ms: [500] }), 'standard', null, 'audio_invalid'],
    ['no beats at all', analysis(4000), 'standard', null, 'no_beats'],
    ['an empty manual list', analysis(4000, { beat_ms: [1000] }), 'standard', [], 'no_beats'],
    ['a manual mark at 0', analysis(4000), 'standard', [0, 2000], 'cuts_too_close'],
    ['a manual mark at the end', analysis(4000), 'standard', [2000, 4000], 'cuts_too_close'],
    ['two manual marks on one frame', analysis(4000), 'standard', [1000, 1010], 'cuts_too_close'],
    ['manual marks closer than the spacing', analysis(4000), 'gentle', [1000, 1500], 'cuts_too_close'],
    ['a manual mark too near the end', analysis(4000), 'standard', [3700], 'cuts_too_close'],
  ] as const)('%s fails with its code', (_name, input, pace, manual, code) => {
    expect(codeOf(() => planBeatCuts(input, pace, manual === null ? null : [...manual]))).toBe(code);
  });
});

describe('planShotSections', () => {
  const shot = (id: string, bars: number, materials = [material(id, 20_000)]): BeatShot => ({ id, name: id, bars, materials });
  const cuts = [0, 2000, 4000, 6000, 7600, 8400, 10_000, 12_000, 14_000, 16_000];

  it('ends the first of two equal sections at the cut nearest the downbeat nearest the middle', () => {
    const a = analysis(16_000, { downbeat_ms: [0, 3000, 7000, 11_000, 15_000] });
    expect(planShotSections([shot('a', 4), shot('b', 4)], cuts, a)).toEqual([7600, 16_000]);
  });

  it('without downbeats it anchors on the nearest cut, the earlier of two equally near', () => {
    const a = analysis(16_000);
    expect(planShotSections([shot('a', 1), shot('b', 1)], [0, 7000, 9000, 16_000], a)).toEqual([7000, 16_000]);
  });

  it.each([
    ['no shots', [], 'shot_material_required'],
    ['a shot without materials', [shot('a', 4, [])], 'shot_material_required'],
    ['a shot with no bars', [shot('a', 0)], 'shot_material_required'],
    ['more shots than intervals', [shot('a', 1), shot('b', 1), shot('c', 1)], 'too_many_shots'],
  ])('%s fails with its code', (_name, shots, code) => {
    expect(codeOf(() => planShotSections(shots as BeatShot[], [0, 2000, 4000], analysis(4000)))).toBe(code);
  });
});

describe('material and start choices', () => {
  it('takes the only long-enough material even if it was the previous clip', () => {
    const pool = [material('short', 900), material('long', 3000)];
    const chosen = pickBeatMaterial(pool, 1000, '/v/long.mp4', new Map(), createSeededRandom('x'));
    expect(chosen.file_name).toBe('long.mp4');
  });

  it('avoids the previous source when another long-enough one exists, and reports the needed length otherwise', () => {
    const pool = [material('a', 3000), material('b', 3000)];
    for (let i = 0; i < 20; i += 1) {
      expect(pickBeatMaterial(pool, 1000, '/v/a.mp4', new Map(), createSeededRandom(i)).file_name).toBe('b.mp4');
    }
    const error = (() => {
      try {
        pickBeatMaterial(pool, 3250, '', new Map(), createSeededRandom('x'));
      } catch (err) {
        return err as BeatMixPlanError;
      }
    })();
    expect([error?.code, error?.detail, error?.message]).toEqual(['material_too_short', '3.25s', 'material_too_short: 3.25s']);
  });

  it('starts a material exactly as long as the interval at 0, and keeps clear of ranges already taken', () => {
    expect(pickBeatStartOffset(material('a', 1000), 1000, new Map(), createSeededRandom('s'))).toBe(0);
    const used = new Map<string, [number, number][]>([['/v/a.mp4', [[0, 5000]]]]);
    const start = pickBeatStartOffset(material('a', 10_000), 1000, used, createSeededRandom('s'));
    expect(start).toBeGreaterThanOrEqual(5000);
  });
});

describe('planBeatVideos', () => {
  const audio = { id: 'a', file_path: '/m/song.mp3', file_name: 'song.mp3', duration_ms: 8000, preview_path: '' };
  const input = (fields: Partial<BeatPlanInput> = {}): BeatPlanInput => ({
    audio,
    analysis: analysis(8000, { beat_ms: every(1000, 8000) }),
    manualCutsMs: null,
    settings: { mode: 'unordered', pace: 'standard', generateCount: 3, aspectRatio: '9:16', fitMode: 'cover' },
    orderedShots: [],
    unorderedMaterials: [material('a', 5000), material('b', 6000), material('c', 7000)],
    ...fields,
  });
  const stripped = (plans: ReturnType<typeof planBeatVideos>) => plans.map(({ id: _id, created_at: _at, ...rest }) => rest);

  it('plans each video as clips between the cuts that add up to the track, the last one marked', () => {
    const plans = planBeatVideos(input(), 'seed');
    expect(plans.map((p) => [p.index, p.seed, p.kind, p.clips.length])).toEqual([
      [1, 'seed:0', 'beat', 8],
      [2, 'seed:1', 'beat', 8],
      [3, 'seed:2', 'beat', 8],
    ]);
    for (const plan of plans) {
      expect(plan.clips.reduce((sum, clip) => sum + clip.duration_ms, 0)).toBe(8000);
      expect(plan.clips.map((clip) => clip.trimmed_to_audio_end)).toEqual([false, false, false, false, false, false, false, true]);
      for (const [i, clip] of plan.clips.entries()) {
        expect(clip.order).toBe(i);
        expect(clip.end_ms).toBe(clip.start_ms + clip.duration_ms);
        expect(clip.start_ms + clip.duration_ms).toBeLessThanOrEqual(clip.source_usable_duration_ms);
        if (i > 0) expect(clip.source_path).not.toBe(plan.clips[i - 1].source_path);
      }
    }
  });

  it('the same seed gives the same plans, another seed others', () => {
    expect(stripped(planBeatVideos(input(), 'same'))).toEqual(stripped(planBeatVideos(input(), 'same')));
    expect(stripped(planBeatVideos(input(), 'same'))).not.toEqual(stripped(planBeatVideos(input(), 'other')));
  });

  it('rounds the count: 2.6 plans three videos', () => {
    expect(planBeatVideos(input({ settings: { ...input().settings, generateCount: 2.6 } }), 's')).toHaveLength(3);
  });

  it('fills ordered sections from their own shot groups', () => {
    const shots: BeatShot[] = [
      { id: 's1', name: 'shot-1', bars: 1, materials: [material('a', 9000)] },
      { id: 's2', name: 'shot-2', bars: 1, materials: [material('b', 9000)] },
    ];
    const [plan] = planBeatVideos(
      input({ settings: { ...input().settings, mode: 'ordered', generateCount: 1 }, orderedShots: shots }),
      's',
    );
    expect(plan.clips.map((clip) => clip.shot_id)).toEqual(['s1', 's1', 's1', 's1', 's2', 's2', 's2', 's2']);
    expect(plan.clips.every((clip) => clip.source_path === (clip.shot_id === 's1' ? '/v/a.mp4' : '/v/b.mp4'))).toBe(true);
  });

  it.each([
    ['no audio', { audio: null }, 'analysis_required'],
    ['an analysis of another length', { analysis: analysis(7000, { beat_ms: [1000] }) }, 'analysis_required'],
    ['a count of 0', { settings: { ...input().settings, generateCount: 0 } }, 'count_invalid'],
    ['a count of 101', { settings: { ...input().settings, generateCount: 101 } }, 'count_invalid'],
    ['materials shorter than an interval', { unorderedMaterials: [material('a', 900)] }, 'material_too_short'],
  ])('%s fails with its code', (_name, fields, code) => {
    expect(codeOf(() => planBeatVideos(input(fields as Partial<BeatPlanInput>), 's'))).toBe(code);
  });
});
