import { message } from 'antd';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BootstrapOutcome } from '../store/projectStore';
import { bootstrapProject } from './bootstrapProject';
import { getCurrentLanguage, setCurrentLanguage, translateIn } from './i18n/language';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** A load the test ends when it likes. */
function pendingLoad() {
  let end!: (outcome: Promise<BootstrapOutcome>) => void;
  const load = new Promise<BootstrapOutcome>((resolve) => (end = resolve));
  return { bootstrap: () => load, end };
}

const startLanguage = getCurrentLanguage();
afterEach(() => {
  setCurrentLanguage(startLanguage);
  vi.restoreAllMocks();
});

describe('loading the project', () => {
  it('words the unsaved-repair warning in the language chosen while the project was loading', async () => {
    const warning = vi.spyOn(message, 'warning').mockReturnValue(undefined as never);
    setCurrentLanguage('zh-CN');
    const { bootstrap, end } = pendingLoad();
    const fail = vi.fn();
    bootstrapProject(bootstrap, fail);
    setCurrentLanguage('en-US');
    end(Promise.resolve({ repairSaveError: 'disk full' }));
    await settle();
    expect(warning.mock.calls).toEqual([[translateIn('en-US', 'app.repairSaveFailed', { detail: 'disk full' })]]);
    expect(fail).not.toHaveBeenCalled();
  });

  it.each<[string, () => Promise<BootstrapOutcome>, string | null, string | null]>([
    ['a load that needed no repair save warns of nothing', () => Promise.resolve({ repairSaveError: null }), null, null],
    ['a load that fails with an error hands that error on', () => Promise.reject(new Error('no project')), null, 'no project'],
    ['a load that fails with a text hands it on as an error', () => Promise.reject('the connection was closed'), null, 'the connection was closed'],
  ])('%s', async (_name, outcome, warned, failure) => {
    const warning = vi.spyOn(message, 'warning').mockReturnValue(undefined as never);
    const fail = vi.fn();
    bootstrapProject(outcome, fail);
    await settle();
    expect(warning.mock.calls.map(([text]) => text)).toEqual(warned === null ? [] : [warned]);
    expect(fail.mock.calls.map(([err]) => [err instanceof Error, (err as Error).message])).toEqual(failure === null ? [] : [[true, failure]]);
  });
});
