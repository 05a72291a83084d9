// Small records for the planner tests.
import { usableWindow } from './fixedAudioChoices';
import {
  DEFAULT_FIXED_AUDIO_SETTINGS,
  type FixedAudioMaterial,
  type FixedAudioPlan,
  type FixedAudioSettings,
  type FixedAudioShot,
  type FixedAudioTrack,
} from './fixedAudioTypes';
import type { FixedAudioPlannerInput } from './fixedAudioPlanner';

export const settings = (fields: Partial<FixedAudioSettings> = {}): FixedAudioSettings => ({
  ...DEFAULT_FIXED_AUDIO_SETTINGS,
  ...fields,
});

export const material = (name: string, duration_ms: number): FixedAudioMaterial => ({
  id: `m-${name}`,
  file_path: `/clips/${name}.mp4`,
  file_name: `${name}.mp4`,
  duration_ms,
  width: 1080,
  height: 1920,
  fps: 30,
});

export const audio = (name: string, duration_ms: number): FixedAudioTrack => ({
  id: `a-${name}`,
  file_path: `/audio/${name}.wav`,
  file_name: `${name}.wav`,
  duration_ms,
  preview_path: '',
});

export const shot = (id: string, materials: FixedAudioMaterial[], fields: Partial<FixedAudioShot> = {}): FixedAudioShot => ({
  id,
  name: '',
  duration_enabled: false,
  duration_ms: 3000,
  multi_material_enabled: false,
  multi_material_min_count: 1,
  multi_material_max_count: 3,
  materials,
  ...fields,
});

/** `count` materials named prefix0.. with lengths from the list, cycled. */
export const materials = (prefix: string, count: number, lengths: number[]): FixedAudioMaterial[] =>
  Array.from({ length: count }, (_, i) => material(`${prefix}${i}`, lengths[i % lengths.length]));

export const input = (fields: Partial<FixedAudioPlannerInput>): FixedAudioPlannerInput => ({
  mode: 'ordered',
  audioMode: 'single',
  audios: [],
  generationRule: 'per-audio',
  orderedShots: [],
  unorderedMaterials: [],
  settings: settings(),
  seed: 'seed',
  ...fields,
});

/** The clips without what differs from run to run. */
export const clipsOf = (plans: FixedAudioPlan[]) => plans.map((p) => ({ index: p.index, seed: p.seed, clips: p.clips }));

/** What the render refuses: a wrong total, short clips, broken order, clips outside the usable window. */
export function renderProblems(plan: FixedAudioPlan, pool: FixedAudioMaterial[], fixed: FixedAudioSettings): string[] {
  const problems: string[] = [];
  const total = plan.clips.reduce((t, c) => t + c.duration_ms, 0);
  if (Math.abs(total - plan.audio.duration_ms) > 50) problems.push(`total ${total} vs ${plan.audio.duration_ms}`);
  if (total !== plan.total_duration_ms) problems.push('total_duration_ms');
  if (plan.clips.length > 500) problems.push('too many clips');
  const orders = plan.clips.map((c) => c.order).sort((a, b) => a - b);
  if (orders.some((o, i) => o !== i)) problems.push(`orders ${orders}`);
  const byPath = new Map(pool.map((m) => [m.file_path, m]));
  for (const clip of plan.clips) {
    if (clip.duration_ms < 500 && plan.clips.length > 1) problems.push(`short clip ${clip.duration_ms}`);
    if (clip.end_ms !== clip.start_ms + clip.duration_ms) problems.push('end');
    const source = byPath.get(clip.source_path);
    if (!source) {
      problems.push(`unknown ${clip.source_path}`);
      continue;
    }
    const window = usableWindow(source, fixed);
    if (clip.start_ms < window.start_ms || clip.end_ms > window.start_ms + window.duration_ms) {
      problems.push(`outside window ${clip.source_path} ${clip.start_ms}-${clip.end_ms}`);
    }
  }
  return problems;
}
