// Layer presets kept in the page's local storage: a layer's look and place under a name.
import type { LayerKind, LayerMotion, WatermarkLayer } from './layers';

export const PRESETS_KEY = 'vantrel.watermark-presets.v1';

export type PresetLayer = Omit<WatermarkLayer, 'id' | 'imageAspect'>;

export interface WatermarkPreset {
  id: string;
  name: string;
  layer: PresetLayer;
}

type Store = Pick<Storage, 'getItem' | 'setItem'>;

function defaultStore(): Store | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isText = (v: unknown): v is string => typeof v === 'string';

function readLayer(v: unknown): PresetLayer | null {
  if (v === null || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  const kind = o.kind as LayerKind;
  const motion = o.motion as LayerMotion;
  if (kind !== 'image' && kind !== 'text') return null;
  if (motion !== 'static' && motion !== 'moving') return null;
  const numbers = ['fontSize', 'opacity', 'x', 'y', 'width', 'speed'] as const;
  const texts = ['imagePath', 'text', 'color'] as const;
  if (!numbers.every((k) => isNumber(o[k])) || !texts.every((k) => isText(o[k]))) return null;
  return {
    kind,
    motion,
    imagePath: o.imagePath as string,
    text: o.text as string,
    color: o.color as string,
    fontSize: o.fontSize as number,
    opacity: o.opacity as number,
    x: o.x as number,
    y: o.y as number,
    width: o.width as number,
    speed: o.speed as number,
  };
}

/** The stored presets; an unreadable store or entry is left out rather than failing the page. */
export function loadPresets(store: Store | null = defaultStore()): WatermarkPreset[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(store?.getItem(PRESETS_KEY) ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const out: WatermarkPreset[] = [];
  for (const entry of parsed) {
    if (entry === null || typeof entry !== 'object') continue;
    const { id, name, layer } = entry as Record<string, unknown>;
    const read = readLayer(layer);
    if (isText(id) && isText(name) && read) out.push({ id, name, layer: read });
  }
  return out;
}

function write(presets: WatermarkPreset[], store: Store | null): boolean {
  try {
    store?.setItem(PRESETS_KEY, JSON.stringify(presets));
    return store !== null;
  } catch {
    return false;
  }
}

export function presetLayer(layer: WatermarkLayer): PresetLayer {
  const { id: _id, imageAspect: _aspect, ...rest } = layer;
  return rest;
}

/**
 * Keeps the layer under the name (trimmed); a preset of the same name is replaced.
 * Returns the new list, or null when the name is blank or the store refused it.
 */
export function savePreset(
  name: string,
  layer: WatermarkLayer,
  newId: () => string = () => crypto.randomUUID(),
  store: Store | null = defaultStore(),
): WatermarkPreset[] | null {
  const trimmed = name.trim();
  if (!trimmed) return null;
  const presets = loadPresets(store);
  const at = presets.findIndex((p) => p.name === trimmed);
  const preset = { id: at >= 0 ? presets[at].id : newId(), name: trimmed, layer: presetLayer(layer) };
  if (at >= 0) presets[at] = preset;
  else presets.push(preset);
  return write(presets, store) ? presets : null;
}

export function deletePreset(id: string, store: Store | null = defaultStore()): WatermarkPreset[] {
  const presets = loadPresets(store).filter((p) => p.id !== id);
  write(presets, store);
  return presets;
}

/** A new layer from a preset, with its own id; the picture's aspect is learnt again when it loads. */
export function layerFromPreset(preset: WatermarkPreset, id: string): WatermarkLayer {
  return { ...preset.layer, id, imageAspect: 0 };
}
