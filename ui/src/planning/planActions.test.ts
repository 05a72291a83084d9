import { describe, expect, it, vi } from 'vitest';
import { planSignature } from './planSignature';
import type { CombinationPlanItem, ProjectSnapshot } from '../records/types';
import type { InvokeArgs } from '../shell/ipc';
import { fixedClock } from '../testing/clock';
import { commandTable, installWindow } from '../testing/fakeShell';
import { asset, group, link, plan, shot, snapshotWith } from '../testing/snapshots';
import { createProjectStore } from '../store/projectStore';

const NOW = '2025-06-01T12:00:00.000Z';

fixedClock(NOW);

/** Two shots: A over m1, m2; B over m3, m4, m5. */
function twoShots(extra: Partial<ProjectSnapshot> = {}): ProjectSnapshot {
  const snapshot = snapshotWith({
    assets: ['m1', 'm2', 'm3', 'm4', 'm5'].map((id) => asset(id, 6000)),
    shot_asset_links: [link('a', 'm1'), link('a', 'm2'), link('b', 'm3'), link('b', 'm4'), link('b', 'm5')],
    ...extra,
  });
  snapshot.global_settings = { ...snapshot.global_settings, generation_seed: 'seed-1', generate_count: 10 };
  return snapshot;
}

function storeWith(snapshot: ProjectSnapshot | null, table?: Record<string, (args: InvokeArgs) => unknown>) {
  const shell = table ? installWindow(commandTable(table)) : installWindow();
  const store = createProjectStore();
  store.setState({ snapshot });
  return { store, shell };
}

const assetsOf = (p: CombinationPlanItem) => p.shots.map((s) => s.asset_id).join('+');
const plansOf = (store: ReturnType<typeof createProjectStore>) => store.getState().snapshot!.combination_plans;

/** Plans over the given asset lists of shots A and B, signed as the store signs them. */
async function signed(snapshot: ProjectSnapshot, lists: string[][], extra: Partial<CombinationPlanItem> = {}) {
  const plans = lists.map((ids, index) =>
    plan(`p${index + 1}`, ids.map((id, at) => shot(at === 0 ? 'a' : 'b', id)), { sequence_number: index + 1, ...extra }),
  );
  return Promise.all(plans.map(async (p) => ({ ...p, signature: await planSignature(snapshot, p) })));
}

describe('generatePlans', () => {
  it('makes every combination once, unselected and signed, and opens the plans page', async () => {
    const { store } = storeWith(twoShots());
    const summary = await store.getState().generatePlans();
    expect(summary).toBeNull();
    const state = store.getState();
    expect(state).toMatchObject({ activePage: 'plans', dirty: true, lastDiversitySummary: null });
    const plans = plansOf(store);
    expect(plans).toHaveLength(6);
    expect(new Set(plans.map(assetsOf)).size).toBe(6);
    expect(plans.map((p) => p.sequence_number)).toEqual([1, 2, 3, 4, 5, 6]);
    for (const p of plans) {
      expect(p).toMatchObject({ selected: false, locked: false, rule_check_status: 'passed', rule_check_messages: [], created_at: NOW });
      expect(p).not.toHaveProperty('diversity_score');
      expect(p.signature).toBe(await planSignature(state.snapshot!, p));
    }
    const again = storeWith(twoShots()).store;
    await again.getState().generatePlans();
    expect(plansOf(again).map(assetsOf)).toEqual(plans.map(assetsOf));
  });

  it('keeps an edit made while the digests ran, and signs with the settings as they stand', async () => {
    const { store } = storeWith(twoShots());
    const running = store.getState().generatePlans();
    store.getState().updateProjectName('Renamed meanwhile');
    store.getState().updateGlobalSettings({ global_title: 'changed meanwhile' });
    await running;
    const snapshot = store.getState().snapshot!;
    expect(snapshot.project.name).toBe('Renamed meanwhile');
    expect(snapshot.global_settings.global_title).toBe('changed meanwhile');
    expect(snapshot.combination_plans).toHaveLength(6);
    for (const p of snapshot.combination_plans) expect(p.signature).toBe(await planSignature(snapshot, p));
  });

  it('drops a result for a project that is no longer open', async () => {
    const { store } = storeWith(twoShots());
    const running = store.getState().generatePlans();
    const other = snapshotWith({ project: { ...twoShots().project, id: 'project-2' } });
    store.setState({ snapshot: other, activePage: 'editor' });
    await expect(running).resolves.toBeNull();
    expect(store.getState().snapshot).toBe(other);
    expect(store.getState().activePage).toBe('editor');
  });

  it('leaves the snapshot as it was when generation fails', async () => {
    const snapshot = twoShots({ shot_asset_links: [] , assets: [] });
    const { store } = storeWith(snapshot);
    await expect(store.getState().generatePlans()).rejects.toThrow('至少需要一个启用的镜头池');
    expect(store.getState().snapshot).toBe(snapshot);
  });

  it('smart deduplication takes each plan material from its own group and counts the plans left out', async () => {
    const snapshot = twoShots();
    // Stored with B before A: still read by group. p3 holds a material no longer in A, p4 lacks B.
    const reversed = plan('p1', [shot('b', 'm3'), shot('a', 'm1')]);
    const plans = [
      reversed,
      plan('p2', [shot('a', 'm2'), shot('b', 'm4')], { locked: true, selected: true }),
      plan('p3', [shot('a', 'gone'), shot('b', 'm4')]),
      plan('p4', [shot('a', 'm1')]),
      plan('p5', [shot('a', 'm1'), shot('b', 'm3')]),
    ];
    const { store } = storeWith({ ...snapshot, combination_plans: plans });
    const summary = await store.getState().generatePlans({
      smartDiversity: true,
      replaceCurrentPlans: true,
      generationSeed: 'smart-dedup-strict-v1',
      diversityStrength: 95,
      allowDuplicateCombinations: false,
    });
    expect(summary).toMatchObject({ left_out_count: 2, full_duplicate_count: 1, generated_count: 2 });
    const made = plansOf(store);
    expect(made.map(assetsOf).sort()).toEqual(['m1+m3', 'm2+m4']);
    for (const p of made) {
      expect(p.shots.map((s) => s.shot_group_id)).toEqual(['a', 'b']);
      expect(plans.map((old) => old.id)).not.toContain(p.id);
      expect(p).toMatchObject({ locked: false, selected: false, generation_seed: 'smart-dedup-strict-v1' });
      expect(typeof p.diversity_score).toBe('number');
    }
    expect(store.getState().lastDiversitySummary).toEqual(summary);
  });

  it('smart deduplication with no plan fitting the shots is a clear error and changes nothing', async () => {
    const snapshot = { ...twoShots(), combination_plans: [plan('p1', [shot('a', 'gone'), shot('b', 'm3')])] };
    const { store } = storeWith(snapshot);
    await expect(store.getState().generatePlans({ smartDiversity: true, replaceCurrentPlans: true })).rejects.toThrow(
      /重新生成计划/,
    );
    expect(store.getState().snapshot).toBe(snapshot);
  });
});

describe('rerollPlan', () => {
  /** One shot over two materials, p1 holding m1 and p2 holding m2. */
  async function pairStore() {
    const snapshot = snapshotWith({
      shot_groups: [group('a', 0)],
      assets: [asset('m1'), asset('m2')],
      shot_asset_links: [link('a', 'm1'), link('a', 'm2')],
    });
    const plans = [
      plan('p1', [shot('a', 'm1')], { sequence_number: 1, title: 'T', diversity_score: 90, generation_seed: 's' }),
      plan('p2', [shot('a', 'm2')], { sequence_number: 2, title: 'T' }),
    ];
    const withPlans = { ...snapshot, combination_plans: await Promise.all(plans.map(async (p) => ({ ...p, signature: await planSignature(snapshot, p) }))) };
    return storeWith(withPlans).store;
  }

  it('never takes another plan’s combination, and notes how often it refused one', async () => {
    const messages = new Set<string>();
    for (let i = 0; i < 12; i += 1) {
      const store = await pairStore();
      vi.setSystemTime(new Date(Date.parse(NOW) + i * 7919));
      await store.getState().rerollPlan('p1');
      const [p1, p2] = plansOf(store);
      expect(p1.shots[0].asset_id).toBe('m1');
      expect(p1.signature).not.toBe(p2.signature);
      expect(p1).toMatchObject({ title: 'T', sequence_number: 1, rule_check_status: 'passed' });
      expect(p1).not.toHaveProperty('diversity_score');
      expect(p1).not.toHaveProperty('generation_seed');
      messages.add(JSON.stringify(p1.rule_check_messages));
    }
    expect([...messages].sort()).toEqual(['["已生成组合不会再次生成（1 次）"]', '[]']);
  });

  it('lands on the snapshot as it stands: an edit made meanwhile stays, a plan locked or deleted meanwhile is left alone', async () => {
    const edited = await pairStore();
    const running = edited.getState().rerollPlan('p1');
    edited.getState().updateProjectName('edited meanwhile');
    edited.getState().setPlanSelected('p1', false);
    await running;
    const p1 = plansOf(edited)[0];
    expect(edited.getState().snapshot!.project.name).toBe('edited meanwhile');
    expect(p1).toMatchObject({ selected: false, updated_at: NOW });
    expect(p1).not.toHaveProperty('diversity_score');

    const locked = await pairStore();
    const before = plansOf(locked)[0];
    const lockedRun = locked.getState().rerollPlan('p1');
    locked.getState().togglePlanLock('p1');
    await lockedRun;
    expect(plansOf(locked)[0]).toEqual({ ...before, locked: true, updated_at: NOW });

    const deleted = await pairStore();
    const deletedRun = deleted.getState().rerollPlan('p1');
    deleted.getState().deletePlan('p1');
    await deletedRun;
    expect(plansOf(deleted).map((p) => p.id)).toEqual(['p2']);
  });

  it('leaves a locked plan alone', async () => {
    const store = await pairStore();
    store.getState().togglePlanLock('p1');
    const before = store.getState().snapshot;
    await store.getState().rerollPlan('p1');
    expect(store.getState().snapshot).toBe(before);
  });

  it('fails with the voice-over text and leaves the plan as it was', async () => {
    const snapshot = snapshotWith({
      shot_groups: [group('a', 0, { voiceover_path: '/v.wav', voiceover_duration_ms: 9000 })],
      assets: [asset('m1', 1000), asset('m2', 1000)],
      shot_asset_links: [link('a', 'm1'), link('a', 'm2')],
      combination_plans: [plan('p1', [shot('a', 'm1')])],
    });
    const { store } = storeWith(snapshot);
    await expect(store.getState().rerollPlan('p1')).rejects.toThrow('还需要 7.00 秒');
    expect(store.getState().snapshot).toBe(snapshot);
  });

  it('rerolls every unlocked plan in order', async () => {
    const snapshot = twoShots();
    const plans = await signed(snapshot, [['m1', 'm3'], ['m1', 'm4'], ['m2', 'm5']]);
    plans[1].locked = true;
    const { store } = storeWith({ ...snapshot, combination_plans: plans });
    vi.setSystemTime(new Date(Date.parse(NOW) + 1));
    await store.getState().rerollUnlockedPlans();
    const after = plansOf(store);
    expect(after[1]).toEqual(plans[1]);
    expect(after[0].updated_at).not.toBe(plans[0].updated_at);
    expect(after[2].updated_at).not.toBe(plans[2].updated_at);
    expect(new Set(after.map(assetsOf)).size).toBe(3);
  });
});

describe('replacePlanShotAsset', () => {
  it('puts the material in the shot, drops the analysis and signs the plan anew', async () => {
    const snapshot = twoShots();
    const plans = await signed(snapshot, [['m1', 'm3'], ['m2', 'm4']], { diversity_score: 80, diversity_level: '极低重复' });
    const { store } = storeWith({ ...snapshot, combination_plans: plans });
    const running = store.getState().replacePlanShotAsset('p1', 'b', 'm5');
    store.getState().updateProjectName('edited meanwhile');
    await running;
    const state = store.getState().snapshot!;
    const [p1] = state.combination_plans;
    expect(state.project.name).toBe('edited meanwhile');
    expect(p1.shots.map((s) => s.asset_name)).toEqual(['m1.mp4', 'm5.mp4']);
    expect(p1).not.toHaveProperty('diversity_score');
    expect(p1.signature).toBe(await planSignature(state, p1));
    expect(p1.updated_at).toBe(NOW);
  });

  it('refuses a material that would make the plan another plan’s twin, changing nothing', async () => {
    const snapshot = twoShots();
    const plans = await signed(snapshot, [['m1', 'm3'], ['m1', 'm4']]);
    const { store } = storeWith({ ...snapshot, combination_plans: plans });
    const before = store.getState().snapshot;
    await expect(store.getState().replacePlanShotAsset('p1', 'b', 'm4')).rejects.toThrow('其他计划已使用相同组合');
    expect(store.getState().snapshot).toBe(before);
  });
});

describe('editing plans', () => {
  const four = () => [1, 2, 3, 4].map((n) => plan(`p${n}`, [shot('a', 'm1')], { sequence_number: n, selected: false }));

  it('deleting plan 2 of 4 numbers the rest 1, 2, 3', () => {
    const { store } = storeWith(snapshotWith({ combination_plans: four() }));
    store.getState().deletePlan('p2');
    expect(plansOf(store).map((p) => [p.id, p.sequence_number])).toEqual([['p1', 1], ['p3', 2], ['p4', 3]]);
    expect(store.getState().dirty).toBe(true);
  });

  it('lock and selection stamp only the plans they change', () => {
    const { store } = storeWith(snapshotWith({ combination_plans: four() }));
    store.getState().togglePlanLock('p1');
    store.getState().setPlansSelected(['p2', 'p3'], true);
    store.getState().setPlanSelected('p3', false);
    const plans = plansOf(store);
    expect(plans.map((p) => [p.locked, p.selected])).toEqual([[true, false], [false, true], [false, false], [false, false]]);
    expect(plans.map((p) => p.updated_at === NOW)).toEqual([true, true, true, false]);
  });
});

describe('confirmPlansToQueue', () => {
  const ready = () => snapshotWith({ combination_plans: [plan('p1', [shot('a', 'm1')], { selected: true })] });

  it('without a selected plan that passed, saves nothing and answers 0', async () => {
    const { store, shell } = storeWith(
      snapshotWith({ combination_plans: [plan('p1', [shot('a', 'm1')], { selected: false }), plan('p2', [shot('a', 'm1')], { rule_check_status: 'failed' })] }),
      { save_project: (args) => args.snapshot },
    );
    await expect(store.getState().confirmPlansToQueue()).resolves.toBe(0);
    expect(shell.calls).toHaveLength(0);
  });

  it('a refusal of the queue fails with its text; the plans stay and are saved', async () => {
    const { store, shell } = storeWith(ready(), {
      save_project: (args) => args.snapshot,
      confirm_combination_plans_to_queue: () => Promise.reject('database error: database is locked'),
    });
    store.setState({ dirty: true, activePage: 'plans' });
    await expect(store.getState().confirmPlansToQueue()).rejects.toBe('database error: database is locked');
    expect(shell.names()).toEqual(['save_project', 'confirm_combination_plans_to_queue']);
    expect(store.getState()).toMatchObject({ dirty: false, activePage: 'plans' });
    expect(plansOf(store)).toHaveLength(1);
  });

  it('queues through the queue command and opens the render tasks', async () => {
    const { store, shell } = storeWith(ready(), {
      save_project: (args) => args.snapshot,
      confirm_combination_plans_to_queue: () => 1,
      list_render_jobs: () => [{ id: 'job-1' }],
    });
    await expect(store.getState().confirmPlansToQueue()).resolves.toBe(1);
    expect(shell.calls[1].args).toEqual({ projectId: 'project-1' });
    expect(store.getState()).toMatchObject({ activePage: 'jobs', renderJobs: [{ id: 'job-1' }] });
  });
});
