// The fixed-audio planner: 1,000 ordered plans over 10 shots × 30 materials (material loop off
// and on) and 1,000 unordered plans, the slowest single plan, and the store write of the
// resulting 1,000 tasks beside a bare JSON.stringify of the same object. There is no bare tool
// for the planning itself. Run: cd ui && npm run bench -- fixed_audio_planner
import { loadavg } from 'node:os';
import { afterAll, bench, describe } from 'vitest';
import { createFixedAudioRandom, historyOf } from '../ui/src/fixed_audio/fixedAudioChoices';
import { FIXED_AUDIO_STORE_VERSION, savedFields } from '../ui/src/fixed_audio/fixedAudioPersistence';
import { type FixedAudioPlannerInput, planFixedAudioBatch, planFixedAudioVideos } from '../ui/src/fixed_audio/fixedAudioPlanner';
import { createFixedAudioStore } from '../ui/src/fixed_audio/fixedAudioStore';
import {
  DEFAULT_FIXED_AUDIO_SETTINGS,
  type FixedAudioMaterial,
  type FixedAudioPlan,
  type FixedAudioShot,
  type FixedAudioTrack,
} from '../ui/src/fixed_audio/fixedAudioTypes';

const SHOTS = 10;
const MATERIALS = 30;
const PLANS = 1000;

const random = createFixedAudioRandom('bench-materials');
const material = (name: string): FixedAudioMaterial => ({
  id: name,
  file_path: `/bench/${name}.mp4`,
  file_name: `${name}.mp4`,
  duration_ms: 3000 + Math.floor(random() * 12000),
  width: 1080,
  height: 1920,
  fps: 30,
});
const shots: FixedAudioShot[] = Array.from({ length: SHOTS }, (_, s) => ({
  id: `shot-${s}`,
  name: '',
  duration_enabled: true,
  duration_ms: 3000,
  multi_material_enabled: s % 3 === 2,
  multi_material_min_count: 1,
  multi_material_max_count: 3,
  materials: Array.from({ length: MATERIALS }, (_, m) => material(`s${s}m${m}`)),
}));
const pool = Array.from({ length: MATERIALS }, (_, m) => material(`u${m}`));
const track = (ms: number): FixedAudioTrack => ({ id: 'voice', file_path: '/bench/voice.wav', file_name: 'voice.wav', duration_ms: ms, preview_path: '' });

const cases: Record<string, FixedAudioPlannerInput> = {
  'ordered, loop off (30 s audio)': {
    mode: 'ordered',
    audioMode: 'single',
    audios: [track(30000)],
    generationRule: 'per-audio',
    orderedShots: shots,
    unorderedMaterials: [],
    settings: { ...DEFAULT_FIXED_AUDIO_SETTINGS, generate_count: PLANS },
    seed: 'bench',
  },
  'ordered, loop on (75 s audio)': {
    mode: 'ordered',
    audioMode: 'single',
    audios: [track(75000)],
    generationRule: 'per-audio',
    orderedShots: shots,
    unorderedMaterials: [],
    settings: { ...DEFAULT_FIXED_AUDIO_SETTINGS, generate_count: PLANS, ordered_material_loop_enabled: true },
    seed: 'bench',
  },
  'unordered (60 s audio)': {
    mode: 'unordered',
    audioMode: 'single',
    audios: [track(60000)],
    generationRule: 'per-audio',
    orderedShots: [],
    unorderedMaterials: pool,
    settings: { ...DEFAULT_FIXED_AUDIO_SETTINGS, generate_count: PLANS },
    seed: 'bench',
  },
};

const figures: string[] = [`load average at start: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`];
afterAll(() => console.log(`\n${figures.join('\n')}\n`));

/**
 * Each plan again on its own, after the plans before it, as a regeneration makes it: the same
 * plans as the batch (same seeds, same history), each timed with its history rebuilt.
 */
function slowestPlan(input: FixedAudioPlannerInput, plans: FixedAudioPlan[]): { ms: number; index: number; p99: number } {
  let worst = { ms: 0, index: 0, p99: 0 };
  const times: number[] = [];
  for (let k = 0; k < plans.length; k += 1) {
    const before = plans.slice(0, k);
    const rebuilt = performance.now();
    historyOf(before);
    const started = performance.now();
    planFixedAudioVideos({ ...input, audio: input.audios[0], count: 1, existingPlans: before, startIndex: k + 1 });
    // The batch keeps its history as it goes; only a regeneration rebuilds it.
    const ms = performance.now() - started - (started - rebuilt);
    times.push(ms);
    if (ms > worst.ms) worst = { ms, index: k + 1, p99: 0 };
  }
  times.sort((a, b) => a - b);
  return { ...worst, p99: times[Math.floor(times.length * 0.99)] };
}

for (const [name, input] of Object.entries(cases)) {
  describe(`${PLANS} plans, ${name}`, () => {
    const plans = planFixedAudioBatch(input);
    const worst = slowestPlan(input, plans);
    const clips = plans.reduce((n, p) => n + p.clips.length, 0);
    figures.push(
      `${name}: ${plans.length} plans, ${(clips / plans.length).toFixed(1)} clips each; slowest single plan ` +
        `${worst.ms.toFixed(1)} ms (plan ${worst.index}), 99th percentile ${worst.p99.toFixed(1)} ms (the rebuild of the history of the plans before each left out)`,
    );
    bench(`plan ${PLANS} videos (ours)`, () => void planFixedAudioBatch(input), { iterations: 5, warmupIterations: 1, time: 0 });
  });
}

describe(`store write of ${PLANS} queued tasks`, () => {
  const input = cases['ordered, loop off (30 s audio)'];
  const plans = planFixedAudioBatch(input);
  const storage = { bytes: 0, getItem: () => null, setItem: (_key: string, text: string) => void (storage.bytes = text.length) };
  const store = createFixedAudioStore(storage);
  store.setState({ audios: input.audios, orderedShots: shots, plans, outputDir: '/bench/out' });
  store.getState().enqueuePlans();
  let flip = false;
  // One change, one write of the whole item, as each progress update of a running task makes.
  const write = () => store.setState({ outputDir: (flip = !flip) ? '/bench/out2' : '/bench/out' });
  write();
  const bare = () => JSON.stringify({ state: savedFields(store.getState()), version: FIXED_AUDIO_STORE_VERSION });
  figures.push(`stored item with ${store.getState().tasks.length} tasks: ${storage.bytes} bytes (bare stringify ${bare().length})`);

  bench('one change written to the stored item (ours)', write, { iterations: 20, warmupIterations: 5, time: 0 });
  bench('bare JSON.stringify of the same state', () => void bare(), { iterations: 20, warmupIterations: 5, time: 0 });
});
