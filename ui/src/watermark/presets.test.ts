import { describe, expect, it } from 'vitest';
import { newLayer } from './layers';
import { PRESETS_KEY, deletePreset, layerFromPreset, loadPresets, savePreset } from './presets';

function memoryStore(initial?: string) {
  const data = new Map<string, string>();
  if (initial !== undefined) data.set(PRESETS_KEY, initial);
  return {
    data,
    failWrites: false,
    getItem: (k: string) => data.get(k) ?? null,
    setItem(k: string, v: string) {
      if (this.failWrites) throw new Error('quota');
      data.set(k, v);
    },
  };
}

const layer = { ...newLayer('text', 'layer-1', { width: 1280, height: 720 }), text: '水印', x: 40, y: 60 };
let n = 0;
const ids = () => `p${++n}`;

describe('watermark presets', () => {
  it('keep a layer under its name, replace one of the same name, and drop by id', () => {
    const store = memoryStore();
    savePreset(' Corner ', layer, ids, store);
    savePreset('Logo', { ...layer, kind: 'image', imagePath: '/a/logo.png' }, ids, store);
    const replaced = savePreset('Corner', { ...layer, x: 99 }, ids, store)!;
    expect(replaced.map((p) => [p.name, p.layer.x])).toEqual([['Corner', 99], ['Logo', 40]]);
    expect(replaced[0].id).toBe(loadPresets(store)[0].id);
    expect(loadPresets(store)[0].layer).not.toHaveProperty('id');
    expect(deletePreset(replaced[0].id, store).map((p) => p.name)).toEqual(['Logo']);
    expect(loadPresets(store).map((p) => p.name)).toEqual(['Logo']);
  });

  it('give a new layer of its own from a preset', () => {
    const store = memoryStore();
    const [p] = savePreset('Corner', { ...layer, imageAspect: 0.5 }, ids, store)!;
    expect(layerFromPreset(p, 'new-id')).toEqual({ ...layer, id: 'new-id', imageAspect: 0 });
  });

  it.each([
    ['not JSON', '{'],
    ['not a list', '{"a":1}'],
    ['entries of the wrong shape', '[1,null,{"id":"x","name":"n"},{"id":"y","name":"m","layer":{"kind":"video"}}]'],
  ])('read a store holding %s as empty', (_what, text) => {
    expect(loadPresets(memoryStore(text))).toEqual([]);
  });

  it('keep the good entries beside a broken one', () => {
    const store = memoryStore();
    savePreset('Good', layer, ids, store);
    const list = JSON.parse(store.data.get(PRESETS_KEY)!);
    list.push({ id: 'bad', name: 'Bad', layer: { ...list[0].layer, opacity: 'high' } });
    store.data.set(PRESETS_KEY, JSON.stringify(list));
    expect(loadPresets(store).map((p) => p.name)).toEqual(['Good']);
  });

  it('refuse a blank name and report a refused write', () => {
    const store = memoryStore();
    expect(savePreset('  ', layer, ids, store)).toBeNull();
    store.failWrites = true;
    expect(savePreset('Corner', layer, ids, store)).toBeNull();
    expect(loadPresets(store)).toEqual([]);
  });
});
