import { afterEach, describe, expect, it, vi } from 'vitest';
import type { InvokeArgs, VantrelIpc } from './shell/ipc';
import { commandTable, installWindow } from './testing/fakeShell';
import { snapshotWith } from './testing/snapshots';

type Table = Record<string, (args: InvokeArgs) => unknown>;

const table: Table = {
  bootstrap_fresh_project_session: () => snapshotWith(),
  get_environment_report: () => ({ warnings: [] }),
  list_render_jobs: () => [],
  list_export_records: () => [],
  list_duplicate_candidates: () => [],
};

/** Loads the page's entry as the shell would, without a root to render into. */
async function startPage(platform: VantrelIpc['platform'] | null, answers: Table = table) {
  vi.resetModules();
  const listeners = { addEventListener: () => undefined, removeEventListener: () => undefined };
  const shell = installWindow(platform ? commandTable(answers) : undefined, listeners, platform ?? 'window');
  vi.stubGlobal('document', { ...listeners, getElementById: () => null });
  await import('./main');
  const { useProjectStore } = await import('./store/projectStore');
  const loads = () => shell.names().filter((name) => name === 'bootstrap_fresh_project_session').length;
  return { shell, store: useProjectStore, loads };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

// The first import compiles the whole page: seconds on a loaded machine.
describe('the page entry', { timeout: 60_000 }, () => {
  it("starts the window's project load before the first render, and the start-up takes that load", async () => {
    const { shell, store, loads } = await startPage('window');
    // Asked for at once, with nothing rendered yet.
    expect(shell.names().slice(0, 2).sort()).toEqual(['bootstrap_fresh_project_session', 'get_environment_report']);
    await expect(store.getState().bootstrap()).resolves.toEqual({ repairSaveError: null });
    expect(loads()).toBe(1);
    expect(store.getState()).toMatchObject({ loading: false, dirty: false });
    // A later start-up (none today) loads again.
    await store.getState().bootstrap();
    expect(loads()).toBe(2);
  });

  it.each([
    ['a browser-mode page, which waits for its seat', 'browser' as const],
    ['a plain browser', null],
  ])('leaves the load to the start-up in %s', async (_name, platform) => {
    const { shell, store, loads } = await startPage(platform);
    expect(shell.names()).not.toContain('bootstrap_fresh_project_session');
    if (platform) {
      await store.getState().bootstrap();
      expect(loads()).toBe(1);
    }
  });

  it('keeps a failed early load for the start-up to show', async () => {
    const rejections: unknown[] = [];
    const onRejection = (reason: unknown) => rejections.push(reason);
    process.on('unhandledRejection', onRejection);
    try {
      const failing: Table = { ...table, bootstrap_fresh_project_session: () => Promise.reject('database error: disk I/O error') };
      const { store } = await startPage('window', failing);
      // One turn of the event loop, after which Node reports a rejection nobody handled.
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(rejections).toEqual([]);
      await expect(store.getState().bootstrap()).rejects.toBe('database error: disk I/O error');
    } finally {
      process.off('unhandledRejection', onRejection);
    }
  });
});
