import { describe, expect, it } from 'vitest';
import type { ShotGroup } from '../records/types';
import { asset, group, link, plan, shot, snapshotWith } from '../testing/snapshots';
import {
  type TrimWindows,
  buildPlanShots,
  buildPreviewPlan,
  buildVoiceoverSegments,
  choicesOf,
  nextPiece,
  pickTrimStart,
  snapshotLookup,
  usedTrimWindows,
} from './planRecords';
import { planSignature } from './planSignature';
import { createSeededRandom } from './seededRandom';

function voiced(voiceMs: number | null): ShotGroup {
  return group('v', 0, { name: 'Voice', voiceover_path: '/voice/a.wav', voiceover_duration_ms: voiceMs, shot_duration_enabled: true, shot_duration_ms: voiceMs });
}

/** A voice-over group over materials of the given lengths; the first is the shot's own. */
function voiceFixture(voiceMs: number | null, lengths: number[]) {
  const assets = lengths.map((ms, index) => asset(`m${index}`, ms));
  const snapshot = snapshotWith({
    shot_groups: [voiced(voiceMs)],
    assets,
    shot_asset_links: assets.map((a) => link('v', a.id)),
  });
  return { snapshot, group: snapshot.shot_groups[0] };
}

describe('voice-over pieces', () => {
  it.each<[string, number, number[], number[]]>([
    ['the own material, then one that covers the rest whole', 7200, [4000, 3000, 6000], [4000, 3200]],
    ['a 300 ms tail borrows from the piece before it', 4300, [4000, 2000], [3800, 500]],
    ['a voice-over the own material covers is one piece', 2500, [4000, 3000], [2500]],
  ])('%s', (_name, voiceMs, lengths, expected) => {
    const { snapshot, group: g } = voiceFixture(voiceMs, lengths);
    const segments = buildVoiceoverSegments(snapshot, g, 'm0', 0, 'seed');
    expect(segments.map((s) => s.duration_ms)).toEqual(expected);
    expect(segments[0].asset_id).toBe('m0');
    expect(segments.every((s) => s.trim_start_ms === 0)).toBe(true);
    expect(new Set(segments.map((s) => s.asset_id)).size).toBe(segments.length);
  });

  it.each<[string, number | null, number[], string, string]>([
    ['materials 0.8 s short in total', 7800, [4000, 3000], 'm0', '“Voice”还需要 0.80 秒视频素材，请先添加素材再生成。'],
    ['a tail that cannot borrow', 900, [600, 2000], 'm0', '“Voice”的结尾画面会过短，请添加更长的视频素材。'],
    ['a shot material outside the pool', 2000, [4000], 'other', '请先添加素材'],
    ['a voice-over without a length', null, [4000], 'm0', '镜头“Voice”的配音时长无效，请重新添加。'],
  ])('%s fails with its text', (_name, voiceMs, lengths, assetId, text) => {
    const { snapshot, group: g } = voiceFixture(voiceMs, lengths);
    expect(() => buildVoiceoverSegments(snapshot, g, assetId, 0, 'seed')).toThrow(text);
  });

  it('draws the other materials in the same seeded order every time', () => {
    const { snapshot, group: g } = voiceFixture(9000, [1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000]);
    const once = buildVoiceoverSegments(snapshot, g, 'm0', 0, 'seed').map((s) => s.asset_id);
    expect(buildVoiceoverSegments(snapshot, g, 'm0', 0, 'seed').map((s) => s.asset_id)).toEqual(once);
    expect(buildVoiceoverSegments(snapshot, g, 'm0', 0, 'other seed').map((s) => s.asset_id)).not.toEqual(once);
  });
});

describe('the next voice-over piece', () => {
  /** The rule as first written: a piece whose rest some other material covers whole. */
  function plainNextPiece(order: { duration_ms: number }[], remaining: number, first: boolean): number {
    if (first) return 0;
    if (remaining < 500) {
      const long = order.findIndex((a) => a.duration_ms >= 500);
      return long >= 0 ? long : 0;
    }
    const whole = order.findIndex((a) => a.duration_ms >= remaining);
    if (whole >= 0) return whole;
    const bridging = order.findIndex((a, index) => {
      const rest = remaining - a.duration_ms;
      return rest >= 500 && order.some((other, at) => at !== index && other.duration_ms >= rest);
    });
    return bridging >= 0 ? bridging : 0;
  }

  it.each<[string, number[], number, number]>([
    // The longest (6000) leaves 2000 that only it could cover: no bridge, the first piece.
    ['the longest may not bridge with itself', [1400, 6000, 1500], 8000, 0],
    ['the longest bridges with the second longest', [1400, 6000, 2000], 8000, 1],
    ['two equally long ones bridge with each other', [1000, 5000, 5000], 9000, 1],
    ['a lone material cannot bridge', [3000], 6000, 0],
  ])('%s', (_name, lengths, remaining, expected) => {
    const order = lengths.map((duration_ms) => ({ duration_ms }));
    expect(nextPiece(order, remaining, false)).toBe(expected);
    expect(plainNextPiece(order, remaining, false)).toBe(expected);
  });

  it('chooses as the plain rule does over many seeded pools, ties included', () => {
    const random = createSeededRandom('pieces');
    for (let run = 0; run < 500; run += 1) {
      const order = Array.from({ length: 1 + Math.floor(random() * 8) }, () => ({ duration_ms: 100 * (1 + Math.floor(random() * 60)) }));
      const remaining = 100 * Math.floor(random() * 120);
      expect(nextPiece(order, remaining, false)).toBe(plainNextPiece(order, remaining, false));
    }
  });

  it('a batch sharing one lookup builds the same pieces as plans built one by one', () => {
    const { snapshot } = voiceFixture(9000, [1000, 2500, 4000, 1500, 3000, 700]);
    const choices = (assetId: string) => [{ shotGroupId: 'v', assetId, position: 0 }];
    const lookup = snapshotLookup(snapshot);
    for (const assetId of ['m0', 'm2', 'm4']) {
      const shared = buildPlanShots(snapshot, choices(assetId), `seed-${assetId}`, new Map(), lookup);
      expect(shared).toEqual(buildPlanShots(snapshot, choices(assetId), `seed-${assetId}`, new Map()));
    }
  });
});

describe('trim starts', () => {
  const randomGroup = group('a', 0, { shot_duration_enabled: true, shot_duration_ms: 3000, trim_mode: 'random' });
  const snapshot = snapshotWith({
    shot_groups: [randomGroup, group('b', 1, { shot_duration_enabled: true, shot_duration_ms: 3000, trim_mode: 'random' })],
    assets: [asset('long', 10000), asset('short', 2000)],
  });

  it('a second plan over the same material takes a stretch the first left free', () => {
    for (const seed of ['s1', 's2', 's3', 's4', 's5']) {
      const windows: TrimWindows = new Map();
      const [first] = buildPlanShots(snapshot, choicesOf(['a'], ['long']), `${seed}:0`, windows);
      const [second] = buildPlanShots(snapshot, choicesOf(['a'], ['long']), `${seed}:1`, windows);
      for (const start of [first.trim_start_ms, second.trim_start_ms]) {
        expect(start).toBeGreaterThanOrEqual(0);
        expect(start).toBeLessThanOrEqual(7000);
      }
      expect(Math.abs(first.trim_start_ms - second.trim_start_ms)).toBeGreaterThanOrEqual(3000);
      expect(windows.get('long')).toHaveLength(2);
    }
  });

  it('the least-overlapping start wins among the tries', () => {
    // Everything but [0, 1000] is taken: only a start near 0 avoids overlap.
    const taken: [number, number][] = [[4000, 10000]];
    const start = pickTrimStart(7000, 3000, taken, 'x');
    const overlapOf = (s: number) => Math.max(0, Math.min(s + 3000, 10000) - Math.max(s, 4000));
    const free = pickTrimStart(7000, 3000, [], 'x');
    expect(overlapOf(start)).toBeLessThanOrEqual(overlapOf(free));
    expect(overlapOf(start)).toBeLessThan(1000);
  });

  it.each<[string, Partial<ShotGroup>, string]>([
    ['a material shorter than the shot', {}, 'short'],
    ['trim mode from the start', { trim_mode: 'from_start' }, 'long'],
    ['no shot length', { shot_duration_enabled: false }, 'long'],
  ])('%s starts at 0', (_name, change, assetId) => {
    const s = { ...snapshot, shot_groups: [{ ...randomGroup, ...change }] };
    const windows: TrimWindows = new Map();
    const [made] = buildPlanShots(s, choicesOf(['a'], [assetId]), 'seed', windows);
    expect(made.trim_start_ms).toBe(0);
    expect(made).not.toHaveProperty('voiceover_path');
    expect(windows.has('short')).toBe(false);
  });

  it('counts the plans in hand: pieces of voice-over shots and fixed-length shots', () => {
    const plans = [
      plan('p1', [
        shot('a', 'long', { trim_start_ms: 1200 }),
        shot('b', 'x', {
          voiceover_path: '/v.wav',
          voiceover_duration_ms: 5000,
          video_segments: [
            { asset_id: 'x', asset_name: 'x', trim_start_ms: 0, duration_ms: 4000 },
            { asset_id: 'y', asset_name: 'y', trim_start_ms: 0, duration_ms: 1000 },
          ],
        }),
      ]),
      plan('p2', [shot('none', 'long', { trim_start_ms: 100 })]),
    ];
    expect(Object.fromEntries(usedTrimWindows(snapshot, plans))).toEqual({
      long: [[1200, 4200]],
      x: [[0, 4000]],
      y: [[0, 1000]],
    });
  });
});

describe('plan signature', () => {
  const snapshot = snapshotWith({ assets: [asset('m1')] });
  it('ignores trim starts of plain shots but not the title', async () => {
    const one = plan('p1', [shot('a', 'm1', { trim_start_ms: 0 })], { title: 'T' });
    const other = plan('p2', [shot('a', 'm1', { trim_start_ms: 900 })], { title: 'T', sequence_number: 5 });
    expect(await planSignature(snapshot, one)).toBe(await planSignature(snapshot, other));
    expect(await planSignature(snapshot, { ...other, title: 'U' })).not.toBe(await planSignature(snapshot, one));
  });
});

describe('preview plan', () => {
  it('takes the project title and music when the combination has none', async () => {
    const snapshot = snapshotWith({
      assets: [asset('m1')],
      shot_asset_links: [link('a', 'm1')],
      music_assets: [{ id: 'mu', name: 'song.mp3', file_path: '/m.mp3', file_hash: '', duration_ms: 1, enabled: true, favorite: false, usage_count: 0, created_at: '', updated_at: '' }],
    });
    snapshot.global_settings = { ...snapshot.global_settings, global_title: 'Global', music_asset_id: 'mu' };
    const made = await buildPreviewPlan(snapshot, { shotIds: ['a'], assetIds: ['m1'] }, 1);
    expect(made).toMatchObject({ title: 'Global', music_asset_id: 'mu', music_name: 'song.mp3', rule_check_status: 'passed' });
    expect(made).not.toHaveProperty('selected');
    expect(made.signature).toBe(await planSignature(snapshot, made));
    const named = await buildPreviewPlan(snapshot, { shotIds: ['a'], assetIds: ['m1'], title: 'Own', musicAssetId: null, musicName: '' }, 1);
    expect(named).toMatchObject({ title: 'Own', music_asset_id: 'mu', music_name: '' });
  });
});
