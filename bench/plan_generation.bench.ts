// Plan generation and smart deduplication on 12 shots × 40 materials, with the event loop's
// longest gap, beside the bare crypto.subtle time of the same digests and the reference evaluator;
// then generate + reroll + preview draw at 480 / 2k / 20k materials beside the 480-material run.
// These are unit figures, in Node's event loop; beside them, the real page: Generate Plans pressed
// on the built executable's page in Debian's chromium through browser mode, holding 20k materials,
// with its longest task and a setTimeout(0) watcher's longest gap (VANTREL_EXE: another build).
// Run: cd ui && npm run bench
import { loadavg } from 'node:os';
import { afterAll, bench, describe } from 'vitest';
import { diversityStrategyFor } from '../ui/src/planning/diversity';
import type { GenerationRequest } from '../ui/src/planning/generators';
import { type RankedCombination, referenceRerankScorer, rerankCombinations } from '../ui/src/planning/rerank';
import { createSeededRandom } from '../ui/src/planning/seededRandom';
import { buildShotPools } from '../ui/src/planning/shotPools';
import type { CombinationPlanItem, ProjectSnapshot } from '../ui/src/records/types';
import { createPreviewActions } from '../ui/src/render/previewActions';
import { createProjectStore } from '../ui/src/store/projectStore';
import { asset, group, link, snapshotWith } from '../ui/src/testing/snapshots';
import { type StepFigures, launchChromium, stepText, withRealPage, worstOf } from './support/realPage';

const POOLS = 12;
const MATERIALS = 40;
const PLANS = 1000;

function benchSnapshot(perPool = MATERIALS): ProjectSnapshot {
  const random = createSeededRandom('bench-durations');
  const groups = Array.from({ length: POOLS }, (_, g) =>
    group(`g${g}`, g, { trim_mode: 'random', shot_duration_enabled: true, shot_duration_ms: 2000 }),
  );
  const assets = groups.flatMap((g) =>
    Array.from({ length: perPool }, (_, m) => asset(`${g.id}m${m}`, 3000 + Math.floor(random() * 12000))),
  );
  const links = assets.map((a) => link(a.id.split('m')[0], a.id));
  return snapshotWith({ shot_groups: groups, assets, shot_asset_links: links });
}

const snapshot = benchSnapshot();
const baseRequest: Pick<GenerationRequest, 'pools'> = { pools: buildShotPools(snapshot) };

/** The page's project store holding the bench project and the given plans. */
function storeWith(plans: CombinationPlanItem[] = []) {
  const store = createProjectStore();
  store.setState({ snapshot: { ...snapshot, combination_plans: plans } });
  return store;
}

/** The 1,000 plans through the store's action: candidates, records with random trims, their signatures. */
async function generateThousand(): Promise<CombinationPlanItem[]> {
  const store = storeWith();
  await store.getState().generatePlans({ count: PLANS, generationSeed: 'bench-seed' });
  return store.getState().snapshot!.combination_plans;
}

/** Smart deduplication of the given plans as the plans page runs it. */
async function smartDedup(plans: CombinationPlanItem[]): Promise<void> {
  await storeWith(plans).getState().generatePlans({
    count: plans.length,
    generationSeed: 'smart-dedup-strict-v1',
    replaceCurrentPlans: true,
    smartDiversity: true,
    diversityStrength: 95,
    allowDuplicateCombinations: false,
  });
}

/** The longest stretch the event loop was held while the work ran, in milliseconds. */
async function withGapWatch<T>(work: () => Promise<T>): Promise<{ value: T; gap: number }> {
  let last = performance.now();
  let worst = 0;
  let watching = true;
  const tick = () => {
    const now = performance.now();
    worst = Math.max(worst, now - last);
    last = now;
    if (watching) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const value = await work();
  watching = false;
  worst = Math.max(worst, performance.now() - last);
  return { value, gap: worst };
}

/** The digest inputs of one run, taken from crypto.subtle itself. */
async function capturedDigestInputs(): Promise<Uint8Array[]> {
  const subtle = globalThis.crypto.subtle;
  const digest = subtle.digest.bind(subtle);
  const inputs: Uint8Array[] = [];
  subtle.digest = ((algorithm: AlgorithmIdentifier, data: BufferSource) => {
    inputs.push(new Uint8Array(data as ArrayBuffer).slice());
    return digest(algorithm, data);
  }) as typeof subtle.digest;
  try {
    await generateThousand();
  } finally {
    subtle.digest = digest;
  }
  return inputs;
}

const figures: string[] = [`load: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`];
const gaps = new Map<string, number[]>();
function noteGap(name: string, gap: number) {
  gaps.set(name, [...(gaps.get(name) ?? []), gap]);
}

afterAll(() => {
  for (const [name, runs] of gaps) {
    const sorted = [...runs].sort((a, b) => a - b);
    const median = sorted[Math.floor(sorted.length / 2)];
    figures.push(
      `${name}: longest event-loop gap ${sorted[sorted.length - 1].toFixed(1)} ms over ${runs.length} runs ` +
        `(warm-up included), median run ${median.toFixed(1)} ms`,
    );
  }
  figures.push(...sizeFigures());
  if (realRuns.length > 0) {
    figures.push(
      `the real page in browser mode, Generate Plans (${PLANS}) at ${REAL_MATERIALS} materials: ` +
        `${stepText(worstOf(realRuns))} (median of ${realRuns.length})`,
    );
  }
  figures.push(`load at the end: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  console.log(`\n${figures.join('\n')}\n`);
});

describe(`generate ${PLANS} plans over ${POOLS} shots × ${MATERIALS} materials`, async () => {
  const inputs = await capturedDigestInputs();
  figures.push(`digests per generation: ${inputs.length}`);

  bench(
    'generate plans (ours)',
    async () => {
      const { gap } = await withGapWatch(generateThousand);
      noteGap('generate plans', gap);
    },
    { iterations: 10, warmupIterations: 2, time: 0 },
  );

  bench(
    `bare crypto.subtle, the same ${inputs.length} digests`,
    async () => {
      await Promise.all(inputs.map((data) => crypto.subtle.digest('SHA-256', data)));
    },
    { iterations: 10, warmupIterations: 2, time: 0 },
  );
});

describe(`smart deduplication of ${PLANS} plans at strength 95`, async () => {
  const plans = await generateThousand();
  const lists = plans.map((p) => p.shots.map((s) => s.asset_id));
  const sizes = baseRequest.pools.map((pool) => pool.assets.length);
  const strategy = diversityStrategyFor(95);
  let fast: RankedCombination[] = [];

  bench(
    'Smart Deduplication action, records and signatures included (ours)',
    async () => {
      const { gap } = await withGapWatch(() => smartDedup(plans));
      noteGap('smart deduplication action', gap);
    },
    { iterations: 5, warmupIterations: 1, time: 0 },
  );

  bench(
    'reordering with the incremental evaluator (ours)',
    async () => {
      const { value, gap } = await withGapWatch(() =>
        rerankCombinations(lists, sizes, strategy, 'smart-dedup-strict-v1'),
      );
      fast = value;
      noteGap('reordering', gap);
    },
    { iterations: 5, warmupIterations: 1, time: 0 },
  );

  bench(
    'reordering with the reference evaluator, every candidate against every accepted one',
    async () => {
      const reference = await rerankCombinations(lists, sizes, strategy, 'smart-dedup-strict-v1', null, referenceRerankScorer);
      const same = JSON.stringify(reference) === JSON.stringify(fast);
      figures.push(`reference and incremental evaluators give the same order, costs, scores and factors: ${same}`);
    },
    { iterations: 1, warmupIterations: 0, warmupTime: 0, time: 0 },
  );
});

/**
 * One round the page runs on a project: 1,000 plans through the store's action, one plan
 * redrawn, one preview drawn (the render itself answered at once: it is ffmpeg's time).
 */
async function generateRerollPreview(project: ProjectSnapshot): Promise<{ gap: number; total: number }> {
  const store = createProjectStore();
  store.setState({ snapshot: { ...project, combination_plans: [] } });
  const preview = createPreviewActions(store.setState, store.getState, {
    renderPreview: async (_snapshot, plan) => ({ output_path: '', signature: plan.signature, cached: true, ffmpeg_log: '' }),
    readPreviewVideoFile: async () => [],
  });
  const started = performance.now();
  const { gap } = await withGapWatch(async () => {
    await store.getState().generatePlans({ count: PLANS, generationSeed: 'bench-seed' });
    await store.getState().rerollPlan(store.getState().snapshot!.combination_plans[0].id);
    await preview.generateRandomPreview();
  });
  return { gap, total: performance.now() - started };
}

const SIZES = [480, 2000, 20000];

const sizeRuns = new Map<number, { gap: number; total: number }[]>();

/** Each size's median total next to the smallest size's, and its longest gap. */
function sizeFigures(): string[] {
  const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const first = sizeRuns.get(SIZES[0]);
  if (!first?.length) return [];
  const floor = median(first.map((run) => run.total));
  return SIZES.filter((size) => sizeRuns.get(size)?.length).map((size) => {
    const all = sizeRuns.get(size)!;
    const total = median(all.map((run) => run.total));
    const gap = Math.max(...all.map((run) => run.gap));
    return (
      `${size} materials: generate + reroll + preview ${total.toFixed(0)} ms (median of ${all.length}), ` +
      `${(total / floor).toFixed(2)}× the ${SIZES[0]}-material run's ${floor.toFixed(0)} ms; longest event-loop gap ${gap.toFixed(1)} ms`
    );
  });
}

describe(`generate ${PLANS} plans, reroll one, draw a preview: ${SIZES.join(' / ')} materials`, () => {
  for (const size of SIZES) {
    const project = benchSnapshot(Math.round(size / POOLS));
    bench(
      `${size} materials${size === SIZES[0] ? ' (floor)' : ' (ours)'}`,
      async () => {
        const run = await generateRerollPreview(project);
        sizeRuns.set(size, [...(sizeRuns.get(size) ?? []), run]);
      },
      { iterations: 3, warmupIterations: 1, time: 0, warmupTime: 0 },
    );
  }
});

const REAL_MATERIALS = SIZES[SIZES.length - 1];
const realRuns: StepFigures[] = [];

describe(`the real page generating ${PLANS} plans at ${REAL_MATERIALS} materials (chromium, browser mode, the built executable)`, () => {
  bench(
    'Generate Plans on the real page',
    async () => {
      const chromium = await launchChromium();
      try {
        const size = { pools: POOLS, materials: REAL_MATERIALS, plans: 0, generateCount: PLANS };
        await withRealPage(chromium, size, async (page) => {
          await page.open();
          realRuns.push(await page.generate());
        });
      } finally {
        await chromium.close();
      }
    },
    { iterations: 2, warmupIterations: 0, time: 0, warmupTime: 0 },
  );
});
