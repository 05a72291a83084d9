// A stand-in for the native side, for pages that measure or test the page alone with a big
// project: the start-up commands answered from memory, anything else with null (and noted).
import type { CombinationPlanItem, ProjectSnapshot } from '../src/records/types';
import { asset, group, link, plan, shot, snapshotWith } from '../src/testing/snapshots';

/** `pools` shots sharing `materials` materials evenly, each linked once, and `plans` plans over them. */
export function bigProject(pools: number, materials: number, plans: number): ProjectSnapshot {
  const perPool = Math.round(materials / pools);
  const groups = Array.from({ length: pools }, (_, g) =>
    group(`g${g}`, g, { trim_mode: 'random', shot_duration_enabled: true, shot_duration_ms: 2000 }),
  );
  const assets = groups.flatMap((g) =>
    Array.from({ length: perPool }, (_, m) => asset(`${g.id}m${m}`, 3000 + ((m * 7919) % 12000))),
  );
  const links = assets.map((a) => link(a.id.split('m')[0], a.id));
  const planList: CombinationPlanItem[] = Array.from({ length: plans }, (_, p) =>
    plan(
      `plan-${p}`,
      groups.map((g, s) => shot(g.id, `${g.id}m${(p * (s + 3)) % perPool}`)),
      { sequence_number: p + 1, diversity_score: 40 + (p % 60), selected: false, signature: `sig-${p}` },
    ),
  );
  return snapshotWith({ shot_groups: groups, assets, shot_asset_links: links, combination_plans: planList });
}

/**
 * Put on the page before its script: a bridge answering the start-up commands (the project from
 * /bench-project.json, as JSON text parsed as a real reply is), and a record of every long task.
 */
export function installStandIn(environment: unknown) {
  const tasks: { start: number; duration: number }[] = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) tasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
  const unknown: string[] = [];
  const marks: Record<string, number> = {};
  const rows: Record<string, () => Promise<unknown>> = {
    bootstrap_fresh_project_session: async () => {
      marks.bootstrap = performance.now();
      const text = await (await fetch('/bench-project.json')).text();
      return JSON.parse(text);
    },
    get_environment_report: async () => environment,
    list_render_jobs: async () => [],
    list_export_records: async () => [],
    list_duplicate_candidates: async () => [],
  };
  let next = 1;
  (window as unknown as Record<string, unknown>).__bench = { tasks, unknown, marks };
  (window as unknown as Record<string, unknown>).__VANTREL_IPC__ = {
    platform: 'window',
    invoke: async (cmd: string) => {
      const row = rows[cmd];
      // A reply comes as a message of its own, as over the real bridge, never within the asking task.
      if (row) return new Promise((resolve, reject) => setTimeout(() => row().then(resolve, reject), 0));
      if (cmd.startsWith('plugin:event|')) return next++;
      unknown.push(cmd);
      return null;
    },
    transformCallback: () => next++,
    unregisterCallback: () => undefined,
    convertFileSrc: (path: string) => path,
  };
}

