// Plan generation and smart deduplication on 12 shots × 40 materials, with the event loop's
// longest gap, beside the bare crypto.subtle time of the same digests and the plain evaluator.
// Run: cd ui && npm run bench
import { afterAll, bench, describe } from 'vitest';
import type { CombinationPlanItem, ProjectSnapshot } from '../ui/src/records/types';
import { generateDiverseCombinations, type GenerationRequest } from '../ui/src/planning/generators';
import { plainRerankScorer } from '../ui/src/planning/rerank';
import { createSeededRandom } from '../ui/src/planning/seededRandom';
import { buildShotPools } from '../ui/src/planning/shotPools';
import { createProjectStore } from '../ui/src/store/projectStore';
import { asset, group, link, snapshotWith } from '../ui/src/testing/snapshots';

const POOLS = 12;
const MATERIALS = 40;
const PLANS = 1000;

function benchSnapshot(): ProjectSnapshot {
  const random = createSeededRandom('bench-durations');
  const groups = Array.from({ length: POOLS }, (_, g) =>
    group(`g${g}`, g, { trim_mode: 'random', shot_duration_enabled: true, shot_duration_ms: 2000 }),
  );
  const assets = groups.flatMap((g) =>
    Array.from({ length: MATERIALS }, (_, m) => asset(`${g.id}m${m}`, 3000 + Math.floor(random() * 12000))),
  );
  const links = assets.map((a) => link(a.id.split('m')[0], a.id));
  return snapshotWith({ shot_groups: groups, assets, shot_asset_links: links });
}

const snapshot = benchSnapshot();
const baseRequest: GenerationRequest = {
  projectId: snapshot.project.id,
  pools: buildShotPools(snapshot),
  count: PLANS,
  seed: 'bench-seed',
  maxAttempts: snapshot.combination_rule_config.max_attempts,
  globalConfigVersion: snapshot.global_settings.version,
};

/** The 1,000 plans through the store's action: candidates, records with random trims, their signatures. */
async function generateThousand(): Promise<CombinationPlanItem[]> {
  const store = createProjectStore();
  store.setState({ snapshot });
  await store.getState().generatePlans({ count: PLANS, generationSeed: baseRequest.seed });
  return store.getState().snapshot!.combination_plans;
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

const figures: string[] = [];
const worstGap = new Map<string, number>();
function noteGap(name: string, gap: number) {
  worstGap.set(name, Math.max(worstGap.get(name) ?? 0, gap));
}

afterAll(() => {
  for (const [name, gap] of worstGap) figures.push(`${name}: longest event-loop gap ${gap.toFixed(1)} ms`);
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
  const request: GenerationRequest = {
    ...baseRequest,
    smartDiversity: true,
    diversityStrength: 95,
    seed: 'smart-dedup-strict-v1',
    candidateAssetIds: plans.map((p) => p.shots.map((s) => s.asset_id)),
    candidateShotGroupIds: plans.map((p) => p.shots.map((s) => s.shot_group_id)),
  };
  let fast: unknown = null;

  bench(
    'incremental evaluator (ours)',
    async () => {
      const { value, gap } = await withGapWatch(() => generateDiverseCombinations(request));
      fast = value.combinations;
      noteGap('smart deduplication', gap);
    },
    { iterations: 5, warmupIterations: 1, time: 0 },
  );

  bench(
    'plain evaluator as specified (reference)',
    async () => {
      const plain = await generateDiverseCombinations(request, plainRerankScorer);
      const same = JSON.stringify(plain.combinations, (_k, v) => (typeof v === 'bigint' ? v.toString() : v)) ===
        JSON.stringify(fast, (_k, v) => (typeof v === 'bigint' ? v.toString() : v));
      figures.push(`plain and incremental evaluators give the same order, scores and factors: ${same}`);
    },
    { iterations: 1, warmupIterations: 0, warmupTime: 0, time: 0 },
  );
});
