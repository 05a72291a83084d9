import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { translate } from '../shell/i18n/language';
import { ImportProgressNotice, fileNameOf, progressPercent } from './ImportProgressNotice';
import { STARTING_PROGRESS, importRunner } from './useImportRunner';
import { deferred } from '../testing/testShell';

describe('ImportProgressNotice', () => {
  it('renders nothing while idle', () => {
    expect(renderToStaticMarkup(<ImportProgressNotice progress={null} />)).toBe('');
  });

  it('before the first count shows the preparing line and no bar', () => {
    const html = renderToStaticMarkup(<ImportProgressNotice progress={STARTING_PROGRESS} />);
    expect(html).toContain('role="status"');
    expect(html).toContain('aria-live="polite"');
    expect(html).toContain(translate('import.preparing'));
    expect(html).not.toContain('ant-progress');
  });

  it('with a count shows it, a bar and only the file name of the path', () => {
    const html = renderToStaticMarkup(
      <ImportProgressNotice progress={{ completed: 1, total: 3, currentFile: 'C:\\clips\\day one\\a.mp4' }} />,
    );
    expect(html).toContain(translate('import.processing', { completed: 1, total: 3 }));
    expect(html).toContain('ant-progress');
    expect(html).toContain('>a.mp4<');
    expect(html).not.toContain('clips');
  });

  it.each([
    ['C:\\a\\b.mp4', 'b.mp4'],
    ['/x/y/z.mov', 'z.mov'],
    ['\\\\?\\C:\\mixed/dir\\c.mkv', 'c.mkv'],
    ['plain.mp4', 'plain.mp4'],
    ['', ''],
  ])('the file name of %j is %j', (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });

  it('rounds the bar to whole per cent', () => {
    expect([progressPercent({ completed: 1, total: 3, currentFile: '' }), progressPercent(STARTING_PROGRESS)]).toEqual([33, 0]);
  });
});

describe('importRunner', () => {
  it('runs one task at a time, shows progress from the start and clears it in the end, also on failure', async () => {
    const shown: unknown[] = [];
    const run = importRunner((p) => shown.push(p));
    const gate = deferred<string>();
    const first = run(async (setProgress) => {
      setProgress({ completed: 1, total: 2, currentFile: 'a' });
      return gate.promise;
    });
    await expect(run(async () => 'second')).resolves.toBeUndefined();
    gate.resolve('done');
    await expect(first).resolves.toBe('done');
    await expect(run(async () => Promise.reject(new Error('boom')))).rejects.toThrow('boom');
    expect(shown).toEqual([STARTING_PROGRESS, { completed: 1, total: 2, currentFile: 'a' }, null, STARTING_PROGRESS, null]);
    await expect(run(async () => 'again')).resolves.toBe('again');
  });
});
