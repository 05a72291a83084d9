import { describe, expect, it, vi } from 'vitest';
import { buildPlanCandidates } from '../planning/generators';
import type { CombinationPlanItem, ProjectSnapshot } from '../records/types';
import { type InvokeArgs, errorMessage } from '../shell/ipc';
import { fixedClock } from '../testing/clock';
import { commandTable, installWindow } from '../testing/fakeShell';
import { asset, group, link, plan, shot, snapshotWith } from '../testing/snapshots';
import { PREVIEW_NEEDS_DESKTOP, type RenderResult } from './previewCommands';
import type { PreviewEntry } from './previewActions';
import { createProjectStore } from '../store/projectStore';

const NOW = '2025-06-01T12:00:00.000Z';
const NOW_MS = Date.parse(NOW);

fixedClock(NOW);

// The generator runs for real; a test may make one draw come back empty.
vi.mock('../planning/generators', async (original) => {
  const real = await original<typeof import('../planning/generators')>();
  return { ...real, buildPlanCandidates: vi.fn(real.buildPlanCandidates) };
});

/** A over m1, m2, m3; B over m4. */
function pools(extra: Partial<ProjectSnapshot> = {}): ProjectSnapshot {
  return snapshotWith({
    assets: ['m1', 'm2', 'm3', 'm4'].map((id) => asset(id, 6000)),
    shot_asset_links: [link('a', 'm1'), link('a', 'm2'), link('a', 'm3'), link('b', 'm4')],
    ...extra,
  });
}

const output = (n: number): RenderResult => ({
  output_path: `/cache/previews/p${n}.mp4`,
  signature: `s${n}`,
  cached: false,
  ffmpeg_log: 'encoder=libx264',
});

/** A store on a desktop shell whose renders answer p1, p2, ... in turn. */
function desktopStore(snapshot: ProjectSnapshot | null, table: Record<string, (args: InvokeArgs) => unknown> = {}) {
  let renders = 0;
  const shell = installWindow(
    commandTable({
      render_preview: () => output(++renders),
      reorder_shot_groups: () => snapshot,
      update_shot_group: (args) => args.shotGroup,
      ...table,
    }),
  );
  const store = createProjectStore();
  store.setState({ snapshot });
  return { store, shell };
}

const shownPaths = (history: PreviewEntry[]) => history.map((entry) => entry.output.output_path);

describe('generateRandomPreview', () => {
  it('renders one plan of the current pools and shows it, leaving the snapshot and its flag alone', async () => {
    const snapshot = pools();
    const { store, shell } = desktopStore(snapshot);
    store.setState({ activePage: 'plans', dirty: true });
    const result = await store.getState().generateRandomPreview();
    expect(result).toEqual(output(1));
    const state = store.getState();
    expect(state).toMatchObject({
      previewOutput: output(1),
      previewHistoryIndex: 0,
      previewLoading: false,
      activePage: 'editor',
      dirty: true,
    });
    expect(state.snapshot).toBe(snapshot);
    const sent = shell.calls[0].args.request as { snapshot: ProjectSnapshot; plan: CombinationPlanItem };
    expect(Object.keys(sent)).toEqual(['snapshot', 'plan']);
    expect(sent.snapshot).toEqual(snapshot);
    expect(sent.plan).toEqual(state.previewPlan);
    expect(sent.plan.sequence_number).toBe(1);
    expect(sent.plan.shots.map((s) => s.shot_group_id)).toEqual(['a', 'b']);
    expect(['m1', 'm2', 'm3']).toContain(sent.plan.shots[0].asset_id);
    expect(sent.plan.signature).toMatch(/^[0-9a-f]{64}$/);
    expect(state.previewHistory).toEqual([{ plan: sent.plan, output: output(1) }]);
  });

  it('without a project answers null and calls nothing', async () => {
    const { store, shell } = desktopStore(null);
    expect(await store.getState().generateRandomPreview()).toBeNull();
    expect(shell.calls).toEqual([]);
    expect(store.getState().previewLoading).toBe(false);
  });

  it('randomizePreview is the same action', () => {
    const { store } = desktopStore(pools());
    expect(store.getState().randomizePreview).toBe(store.getState().generateRandomPreview);
  });

  it('three previews, back twice, a new one: the first and the new one stay, the new one on show', async () => {
    const { store } = desktopStore(pools());
    const { generateRandomPreview, goPreviewHistory } = store.getState();
    for (let i = 0; i < 3; i += 1) await generateRandomPreview();
    goPreviewHistory(-1);
    goPreviewHistory(-1);
    expect(store.getState().previewOutput).toEqual(output(1));
    await generateRandomPreview();
    const state = store.getState();
    expect(shownPaths(state.previewHistory)).toEqual([output(1).output_path, output(4).output_path]);
    expect(state.previewHistoryIndex).toBe(1);
    expect(state.previewOutput).toEqual(output(4));
    expect(state.previewPlan).toBe(state.previewHistory[1].plan);
  });

  it('fifty-one previews keep the last fifty, the newest on show at 49', async () => {
    const { store } = desktopStore(pools());
    for (let i = 0; i < 51; i += 1) await store.getState().generateRandomPreview();
    const state = store.getState();
    expect(state.previewHistory).toHaveLength(50);
    expect(state.previewHistory[0].output).toEqual(output(2));
    expect(state.previewHistory[49].output).toEqual(output(51));
    expect(state.previewHistoryIndex).toBe(49);
  });

  it('a step through the history made during the render decides where the new entry goes', async () => {
    let finish: (value: RenderResult) => void = () => undefined;
    let renders = 0;
    const { store } = desktopStore(pools(), {
      render_preview: () => {
        renders += 1;
        return renders < 3 ? output(renders) : new Promise<RenderResult>((resolve) => (finish = resolve));
      },
    });
    await store.getState().generateRandomPreview();
    await store.getState().generateRandomPreview();
    const pending = store.getState().generateRandomPreview();
    await vi.waitFor(() => expect(renders).toBe(3));
    expect(store.getState().previewLoading).toBe(true);
    store.getState().goPreviewHistory(-1);
    finish(output(3));
    await pending;
    expect(shownPaths(store.getState().previewHistory)).toEqual([output(1).output_path, output(3).output_path]);
  });

  it('goes nowhere past either end of the history', async () => {
    const { store } = desktopStore(pools());
    store.getState().goPreviewHistory(-1);
    expect(store.getState()).toMatchObject({ previewHistoryIndex: -1, previewPlan: null });
    await store.getState().generateRandomPreview();
    await store.getState().generateRandomPreview();
    store.getState().goPreviewHistory(1);
    expect(store.getState().previewOutput).toEqual(output(2));
    store.getState().goPreviewHistory(-1);
    store.getState().goPreviewHistory(-1);
    expect(store.getState()).toMatchObject({ previewHistoryIndex: 0, previewOutput: output(1) });
  });

  async function storeShowingOnePreview(snapshot: ProjectSnapshot, render: (args: InvokeArgs) => unknown) {
    let first = true;
    const { store } = desktopStore(snapshot, {
      render_preview: (args) => {
        if (!first) return render(args);
        first = false;
        return output(1);
      },
    });
    store.setState({ snapshot: pools() });
    await store.getState().generateRandomPreview();
    store.setState({ snapshot });
    return store;
  }

  const fields = (state: ReturnType<ReturnType<typeof createProjectStore>['getState']>) => ({
    previewLoading: state.previewLoading,
    previewPlan: state.previewPlan,
    previewOutput: state.previewOutput,
    previewHistory: state.previewHistory,
    previewHistoryIndex: state.previewHistoryIndex,
  });

  it.each([
    ['the native refusal', pools(), null, 'FFmpeg 渲染失败：boom'],
    ['the pool error', snapshotWith(), null, '至少需要一个启用的镜头池'],
    ['the conflict texts joined', pools(), ['已生成组合不会再次生成（3 次）', '素材不足（1 次）'], '已生成组合不会再次生成（3 次） · 素材不足（1 次）'],
    ['its own text without conflicts', pools(), [], '未生成预览组合'],
  ])('a failure passes on %s and leaves the preview as it was', async (_, snapshot, conflicts, text) => {
    const store = await storeShowingOnePreview(snapshot, () => Promise.reject('FFmpeg 渲染失败：boom'));
    const before = fields(store.getState());
    if (conflicts) {
      vi.mocked(buildPlanCandidates).mockResolvedValueOnce({
        requestedCount: 1,
        actualCount: 0,
        total: 0n,
        plans: [],
        conflicts,
        skippedPlanCount: 0,
      });
    }
    const failure = await store.getState().generateRandomPreview().then(
      () => null,
      (err: unknown) => errorMessage(err),
    );
    expect(failure).toBe(text);
    expect(fields(store.getState())).toEqual({ ...before, previewLoading: false });
  });

  it('outside the desktop shell fails at once without storing anything', async () => {
    installWindow();
    const store = createProjectStore();
    store.setState({ snapshot: pools() });
    await expect(store.getState().generateRandomPreview()).rejects.toThrow(PREVIEW_NEEDS_DESKTOP);
    expect(store.getState()).toMatchObject({ previewLoading: false, previewPlan: null, previewHistory: [] });
  });
});

describe('what edits do to the preview', () => {
  /** A store showing the second of two previews. */
  async function showingTwo(snapshot = pools()) {
    const { store, shell } = desktopStore(snapshot, {
      clear_project_workspace: () => snapshotWith({ shot_groups: [], combination_plans: [] }),
    });
    await store.getState().generateRandomPreview();
    await store.getState().generateRandomPreview();
    return { store, shell };
  }

  const cleared = { previewPlan: null, previewOutput: null, previewHistory: [], previewHistoryIndex: -1 };

  it.each([
    ['clearing the shots', (s: Store) => s.getState().clearShotConfiguration(), cleared],
    ['moving a shot', (s: Store) => s.getState().reorderShots('b', 'a'), { ...cleared, previewSeed: NOW_MS }],
    [
      'a new voice-over',
      (s: Store) => s.getState().updateShot({ ...group('a', 0), voiceover_path: '/v.wav', voiceover_duration_ms: 2000 }),
      cleared,
    ],
  ])('%s empties the preview and its history', async (_, edit, expected) => {
    const { store } = await showingTwo();
    store.setState({ previewSeed: 1 });
    await edit(store);
    expect(store.getState()).toMatchObject(expected);
  });

  it('a shot edit that keeps the voice-over keeps the preview', async () => {
    const { store } = await showingTwo();
    await store.getState().updateShot({ ...group('a', 0), name: 'Opening' });
    expect(store.getState()).toMatchObject({ previewHistoryIndex: 1, previewOutput: output(2) });
    expect(store.getState().previewHistory).toHaveLength(2);
  });
});

type Store = ReturnType<typeof createProjectStore>;

describe('removing a material from a pool', () => {
  /** The preview on show fills A with `a` (and B with m4); one history entry holds it. */
  function showing(a: string, snapshot: ProjectSnapshot, extra: Partial<CombinationPlanItem['shots'][number]> = {}) {
    const { store } = desktopStore(snapshot);
    const shown = plan('shown', [shot('a', a, extra), shot('b', 'm4')], { signature: 'sig' });
    const entry = { plan: shown, output: output(1) };
    store.setState({ previewPlan: shown, previewOutput: output(1), previewHistory: [entry], previewHistoryIndex: 0 });
    return store;
  }

  const withLinks = (links: ReturnType<typeof link>[], assets = ['m1', 'm2', 'm3', 'm4'].map((id) => asset(id))) =>
    snapshotWith({ assets, shot_asset_links: links });
  const abc = [link('a', 'm1'), link('a', 'm2'), link('a', 'm3'), link('b', 'm4')];

  it.each([
    ['the next material takes its place', 'm2', {}, withLinks(abc), 'm2', 'm3'],
    ['the last one gives way to the one before', 'm3', {}, withLinks(abc), 'm3', 'm2'],
    [
      'a disabled material is skipped',
      'm2',
      {},
      withLinks(abc, [asset('m1'), asset('m2'), asset('m3', 4000, { enabled: false }), asset('m4')]),
      'm2',
      'm1',
    ],
    [
      'one out of the pool gives way to the first other',
      'm2',
      {},
      withLinks([link('a', 'm1'), { ...link('a', 'm2'), enabled: false }, link('a', 'm3'), link('b', 'm4')]),
      'm2',
      'm1',
    ],
    [
      'a material used only in a segment counts',
      'm1',
      { video_segments: [{ asset_id: 'm2', asset_name: 'm2.mp4', trim_start_ms: 0, duration_ms: 1000 }] },
      withLinks(abc),
      'm2',
      'm3',
    ],
    ['the last of its pool leaves no preview', 'm1', {}, withLinks([link('a', 'm1'), link('b', 'm4')]), 'm1', null],
  ])('%s', (_, shownA, extra, snapshot, removed, replacement) => {
    const store = showing(shownA, snapshot, extra);
    store.getState().removeAssetFromShot('a', removed);
    const state = store.getState();
    expect(state).toMatchObject({ previewOutput: null, previewHistory: [], previewHistoryIndex: -1, previewSeed: NOW_MS });
    if (replacement === null) {
      expect(state.previewPlan).toBeNull();
      return;
    }
    expect(state.previewPlan!.signature).toBe(`sig:local:${replacement}:${NOW_MS}`);
    expect(state.previewPlan!.updated_at).toBe(NOW);
    expect(state.previewPlan!.shots.map((s) => [s.asset_id, s.asset_name, s.trim_start_ms])).toEqual([
      [replacement, `${replacement}.mp4`, 0],
      ['m4', 'm4.mp4', 500],
    ]);
  });

  it('a material the preview does not use drops only the history entries that use it; the index follows the one on show', () => {
    const snapshot = withLinks([...abc, link('b', 'm1')]);
    const store = showing('m1', snapshot);
    const entry = (id: string, a: string, n: number) => ({ plan: plan(id, [shot('a', a), shot('b', 'm4')]), output: output(n) });
    const history = [entry('e0', 'm2', 0), entry('e1', 'm1', 1), entry('e2', 'm1', 2), entry('e3', 'm3', 3), entry('e4', 'm2', 4)];
    store.setState({ previewPlan: history[2].plan, previewOutput: history[2].output, previewHistory: history, previewHistoryIndex: 2 });

    // The same material in another group is another pair.
    store.getState().removeAssetFromShot('b', 'm1');
    expect(store.getState().previewHistory).toBe(history);

    store.getState().removeAssetFromShot('a', 'm2');
    const state = store.getState();
    expect(state.previewHistory.map((e) => e.plan.id)).toEqual(['e1', 'e2', 'e3']);
    expect(state.previewHistoryIndex).toBe(1);
    expect(state.previewOutput).toEqual(output(2));
    store.getState().goPreviewHistory(1);
    expect(store.getState().previewOutput).toEqual(output(3));
  });
});
