import { describe, expect, it } from 'vitest';
import { asset, plan, shot, snapshotWith } from '../testing/snapshots';
import { canonicalJson, sha256Hex } from './canonicalJson';
import { planSignature } from './planSignature';

describe('canonicalJson', () => {
  it.each<[string, unknown, string]>([
    ['sorted keys, nested too', { b: 1, a: { d: true, c: null } }, '{"a":{"c":null,"d":true},"b":1}'],
    ['arrays keep their order', [3, 1, 2], '[3,1,2]'],
    // eslint-disable-next-line no-sparse-arrays -- the hole is the case
    ['a hole in an array', [1, , 2], '[1,,2]'],
    ['an element set to undefined, like a hole', [1, undefined, 2], '[1,,2]'],
    ['a member present without a value', { x: undefined, y: 1 }, '{"x":undefined,"y":1}'],
    ['whole numbers without exponent', [1e21, -0, 5], '[1000000000000000000000,0,5]'],
    ['fractions in their shortest form', [0.1, 1.5e-7], '[0.1,1.5e-7]'],
    ['non-finite numbers', [Number.NaN, Number.POSITIVE_INFINITY], '[null,null]'],
    ['escapes only what JSON must', 'a"\\\n\u0001é\u2028', '"a\\"\\\\\\n\\u0001é\u2028"'],
    ['a lone surrogate', '\ud800', '"\\ud800"'],
    ['keys by code unit', { b: 1, B: 2, ä: 3 }, '{"B":2,"b":1,"ä":3}'],
  ])('%s', (_name, value, expected) => {
    expect(canonicalJson(value)).toBe(expected);
  });

  it('hashes the UTF-8 bytes', async () => {
    expect(await sha256Hex('')).toBe('e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
    expect(await sha256Hex('镜头')).toBe('bec5dd6e9068921abffe03611903ac5db80092e7b4a31b0a867766fd6aaf55eb');
  });
});

describe('planSignature', () => {
  const snapshot = snapshotWith({ assets: [asset('m1')] });

  it('changes with the music and the settings version, not with trims of plain shots', async () => {
    const base = plan('p', [shot('a', 'm1')]);
    const signature = await planSignature(snapshot, base);
    expect(signature).toMatch(/^[0-9a-f]{64}$/);
    expect(await planSignature(snapshot, { ...base, id: 'other', locked: true, shots: [shot('a', 'm1', { trim_start_ms: 9 })] })).toBe(signature);
    expect(await planSignature(snapshot, { ...base, music_asset_id: 's1' })).not.toBe(signature);
    const bumped = { ...snapshot, global_settings: { ...snapshot.global_settings, version: 2 } };
    expect(await planSignature(bumped, base)).not.toBe(signature);
  });

  it('hashes the document with trim_params present but unset for plans without voice-over', async () => {
    const base = plan('p', [shot('a', 'm1')]);
    const expected = await sha256Hex(
      '{"asset_ids":["m1"],"background_music_id":null,"global_config_version":1,"project_id":"project-1",' +
        '"shot_group_ids":["a"],"shot_order":["a"],"title":"","trim_params":undefined}',
    );
    expect(await planSignature(snapshot, base)).toBe(expected);
  });
});
