import { describe, expect, it } from 'vitest';
import { type TextKey, translateIn } from '../shell/i18n/language';
import { asset, group, link, plan, shot, snapshotWith } from '../testing/snapshots';
import {
  assetOptions,
  balanceText,
  categoryCounts,
  clampPage,
  csvFileName,
  currentResultIds,
  estimatedDurationMs,
  factorText,
  filterPlans,
  pageOf,
  planCsv,
  planNumberText,
  planThumbnail,
  timeText,
} from './planView';

const en = (key: TextKey, values?: Record<string, unknown>) => translateIn('en-US', key, values);

const scored = (id: string, sequence: number, score: number | null, extra = {}) =>
  plan(id, [shot('a', 'm1')], { sequence_number: sequence, diversity_score: score, ...extra });

describe('filters and order', () => {
  const plans = [scored('p1', 1, null), scored('p2', 2, 95), scored('p3', 3, 72), scored('p4', 4, 95), scored('p5', 5, 85, { rule_check_status: 'failed' })];

  it('counts every band, a plan without a score as standard', () => {
    expect(categoryCounts(plans)).toEqual({ all: 5, high: 2, extreme_low_repeat: 1, low_repeat: 1, ordinary: 1 });
  });

  it.each<[string, Parameters<typeof filterPlans>[1], Parameters<typeof filterPlans>[2], string[]]>([
    ['all, highest score first, ties by number, no score last', 'all', 'all', ['p2', 'p4', 'p5', 'p3', 'p1']],
    ['one band', 'high', 'all', ['p2', 'p4']],
    ['an unscored plan is standard', 'ordinary', 'all', ['p1']],
    ['a minimum score hides plans without one', 'all', '30', ['p2', 'p4', 'p5', 'p3']],
    ['a minimum score', 'all', '80', ['p2', 'p4', 'p5']],
  ])('%s', (_name, category, minimum, ids) => {
    expect(filterPlans(plans, category, minimum).map((p) => p.id)).toEqual(ids);
  });

  it('the current results leave out failed plans', () => {
    expect(currentResultIds(filterPlans(plans, 'all', '80'))).toEqual(['p2', 'p4']);
  });
});

describe('pages of 100', () => {
  const many = Array.from({ length: 250 }, (_, i) => i);
  it.each([
    [1, 100, 0],
    [2, 100, 100],
    [3, 50, 200],
    [4, 50, 200],
  ])('page %i shows %i cards from %i', (page, size, first) => {
    const cards = pageOf(many, page);
    expect(cards).toHaveLength(size);
    expect(cards[0]).toBe(first);
  });

  it('the last page emptied by a delete gives way to the new last page', () => {
    expect(clampPage(3, 200)).toBe(2);
    expect(clampPage(3, 201)).toBe(3);
    expect(clampPage(2, 0)).toBe(1);
  });
});

describe('texts of a plan', () => {
  it.each([
    [75300, '01:15.3'],
    [5000, '00:05.0'],
    [-20, '00:00.0'],
    [59990, '01:00.0'],
    [600000, '10:00.0'],
  ])('%i ms reads %s', (ms, text) => {
    expect(timeText(ms)).toBe(text);
  });

  it('numbers read with four digits', () => {
    expect(planNumberText(7)).toBe('0007');
    expect(planNumberText(12345)).toBe('12345');
  });

  it.each([
    ['首条代表组合', 'First representative combination'],
    ['与已选组合最多重合 2/3 个可变镜头', 'Overlaps selected combinations by up to 2/3 variable shots'],
    ['附近存在 4 条高度相似组合', '4 highly similar combinations are nearby'],
    ['部分素材使用趋于集中', 'Some materials are being used disproportionately'],
    ['something else', 'something else'],
  ])('factor %s', (stored, shown) => {
    expect(factorText(stored, en)).toBe(shown);
  });

  it('balance labels translate, others stay', () => {
    expect(balanceText('需优化', en)).toBe('Needs optimization');
    expect(balanceText('其他', en)).toBe('其他');
  });
});

describe('estimated duration', () => {
  const snapshot = snapshotWith({
    shot_groups: [
      group('a', 0, { shot_duration_enabled: true, shot_duration_ms: 3000, speed: 2 }),
      group('b', 1, { speed: 10 }),
      group('v', 2, { voiceover_path: '/v.wav', voiceover_duration_ms: 4300 }),
    ],
    assets: [asset('m1', 10000), asset('m2', 100)],
  });

  it('adds fixed lengths over speed, whole materials, and voice-over pieces', () => {
    const voiced = shot('v', 'm1', {
      voiceover_path: '/v.wav',
      voiceover_duration_ms: 4300,
      video_segments: [
        { asset_id: 'm1', asset_name: 'm1', trim_start_ms: 0, duration_ms: 3800 },
        { asset_id: 'm2', asset_name: 'm2', trim_start_ms: 0, duration_ms: 500 },
      ],
    });
    // 3000 / 2 + max(500, 100) / 4 (speed capped), floored at 200 + 3800 + 500
    const made = plan('p', [shot('a', 'm1'), shot('b', 'm2'), voiced, shot('gone', 'm1')]);
    expect(estimatedDurationMs(snapshot, made)).toBe(1500 + 200 + 4300);
    expect(estimatedDurationMs(snapshot, plan('q', [shot('gone', 'm1')]))).toBe(0);
  });

  it('reads the lists of the snapshot given: an edited material list gives the new length and thumbnail', () => {
    const timed = group('a', 0, { shot_duration_enabled: false, speed: 1 });
    const first = snapshotWith({
      shot_groups: [timed],
      // An id listed twice: the duration takes the last record, the thumbnail the first.
      assets: [asset('m1', 3000, { thumbnail_path: '/t/first.jpg' }), asset('m1', 4000, { thumbnail_path: '/t/second.jpg' })],
    });
    const made = plan('p', [shot('a', 'm1')]);
    expect([estimatedDurationMs(first, made), planThumbnail(first, made)]).toEqual([4000, '/t/first.jpg']);
    const edited = { ...first, assets: [asset('m1', 6000, { thumbnail_path: '/t/new.jpg' })] };
    expect([estimatedDurationMs(edited, made), planThumbnail(edited, made)]).toEqual([6000, '/t/new.jpg']);
    expect([estimatedDurationMs(first, made), planThumbnail(first, made)]).toEqual([4000, '/t/first.jpg']);
    expect(planThumbnail(first, plan('empty', []))).toBeUndefined();
  });

  it('offers the enabled materials of enabled links', () => {
    const s = snapshotWith({
      assets: [asset('m1'), asset('m2', 1, { enabled: false }), asset('m3')],
      shot_asset_links: [link('a', 'm1'), link('a', 'm2'), { ...link('a', 'm3'), enabled: false }, link('b', 'm3')],
    });
    expect(assetOptions(s, 'a')).toEqual([{ id: 'm1', name: 'm1.mp4' }]);
  });
});

describe('CSV export', () => {
  it('quotes every cell, doubles inner quotes and starts with a byte-order mark', () => {
    const rows = [
      plan('p1', [shot('a', 'm1'), shot('b', 'm2')], { sequence_number: 1, title: 'Say "hi"', music_name: 'song', signature: 'abc', diversity_score: 91 }),
      plan('p2', [shot('a', 'm1')], { sequence_number: 2, rule_check_status: 'failed', rule_check_messages: ['x', 'y'], signature: 'def' }),
    ];
    expect(planCsv(rows, en)).toBe(
      '\uFEFF"No.","Title","Music","Combination Difference","Difference Level","Combination Signature","Rule Result","Shot Materials"\n' +
        '"1","Say ""hi""","song","91","High Difference","abc","Passed","A:m1.mp4|B:m2.mp4"\n' +
        '"2","","","","Not Analyzed","def","x;y","A:m1.mp4"',
    );
  });

  it('names the file after the UTC date', () => {
    expect(csvFileName(new Date('2025-03-01T23:30:00-05:00'), en)).toBe('combination_plans_2025-03-02.csv');
  });
});
