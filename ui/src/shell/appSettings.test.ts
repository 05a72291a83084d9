import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installWindow } from '../testing/fakeShell';
import {
  PAGE_VERSION_FALLBACK,
  type SupportContact,
  applicationVersion,
  copyNumberAction,
  isAutostartEnabled,
  joinGroupAction,
  setAutostartEnabled,
} from './appSettings';
import { type TextKey, translateIn } from './i18n/language';

afterEach(() => vi.unstubAllGlobals());

const t = (key: TextKey, values?: Record<string, unknown>) => translateIn('en-US', key, values);

function notices() {
  const shown: [string, string][] = [];
  return {
    shown,
    notices: {
      success: (text: string) => shown.push(['success', text]),
      warning: (text: string) => shown.push(['warning', text]),
      error: (text: string) => shown.push(['error', text]),
    },
  };
}

/** A clipboard that writes or refuses, and a document whose copy command works or not. */
function clipboard({ writeFails = false, execCopy = true, withClipboard = true } = {}) {
  const written: string[] = [];
  vi.stubGlobal(
    'navigator',
    withClipboard
      ? {
          clipboard: {
            writeText: async (text: string) => {
              if (writeFails) throw new Error('denied');
              written.push(`clipboard:${text}`);
            },
          },
        }
      : {},
  );
  const areas: { value: string; removed: boolean }[] = [];
  vi.stubGlobal('document', {
    createElement: () => {
      const area = { value: '', readOnly: false, style: {}, removed: false, setAttribute: () => undefined, select: () => undefined, remove: () => (area.removed = true) };
      areas.push(area);
      return area;
    },
    body: { appendChild: () => undefined },
    execCommand: () => {
      if (execCopy) written.push(`command:${areas.at(-1)!.value}`);
      return execCopy;
    },
  });
  return { written, areas };
}

const contact = (number: string, link = ''): SupportContact => ({ qqGroupName: 'G', qqGroupNumber: number, qqGroupJoinUrl: link });

describe('copying the group number', () => {
  it('copies the trimmed number through the clipboard', async () => {
    const { written } = clipboard();
    const { shown, notices: n } = notices();
    await copyNumberAction(contact('  123456 '), t, n);
    expect(written).toEqual(['clipboard:123456']);
    expect(shown).toEqual([['success', 'QQ group number copied: 123456']]);
  });

  it('falls back to the copy command when the clipboard refuses', async () => {
    const { written, areas } = clipboard({ writeFails: true });
    const { shown, notices: n } = notices();
    await copyNumberAction(contact('42'), t, n);
    expect(written).toEqual(['command:42']);
    expect(areas.every((area) => area.removed)).toBe(true);
    expect(shown[0][0]).toBe('success');
  });

  it('uses the copy command where there is no clipboard, and tells the number when both ways fail', async () => {
    clipboard({ withClipboard: false, execCopy: false });
    const { shown, notices: n } = notices();
    await copyNumberAction(contact('42'), t, n);
    expect(shown).toEqual([['error', 'Copy failed. Copy the QQ group number manually: 42']]);
  });

  it('warns and copies nothing without a number', async () => {
    const { written } = clipboard();
    const { shown, notices: n } = notices();
    await copyNumberAction(contact('   '), t, n);
    expect(written).toEqual([]);
    expect(shown).toEqual([['warning', 'QQ group number is not configured']]);
  });
});

describe('joining the group', () => {
  it('copies the number with the join hint when there is no link', async () => {
    const { written } = clipboard();
    installWindow(() => null);
    const { shown, notices: n } = notices();
    await joinGroupAction(contact('7', ' '), t, n);
    expect(written).toEqual(['clipboard:7']);
    expect(shown).toEqual([['success', 'Group number copied. Open QQ and search for it to join.']]);
  });

  it.each([
    ['a file-transfer link', 'ftp://example.com/join', 'This QQ group invite link format is not supported'],
    ['an unparsable link', 'not a link', expect.stringMatching(/Invalid URL/i)],
  ])('refuses %s', async (_name, link, expected) => {
    const shell = installWindow(() => null);
    const { shown, notices: n } = notices();
    await joinGroupAction(contact('7', link), t, n);
    expect(shown).toEqual([['error', expected]]);
    expect(shell.calls).toEqual([]);
  });

  it('opens a web link through the shell, and names a refusal', async () => {
    const shell = installWindow((cmd) => (cmd === 'plugin:shell|open' && shell.calls.length > 1 ? Promise.reject('denied') : null));
    const { shown, notices: n } = notices();
    await joinGroupAction(contact('7', 'https://example.com/join?x=1'), t, n);
    await joinGroupAction(contact('7', 'https://example.com/join?x=1'), t, n);
    expect(shell.calls[0]).toEqual({ cmd: 'plugin:shell|open', args: { path: 'https://example.com/join?x=1' } });
    expect(shown).toEqual([['error', 'Failed to open the QQ group invite link']]);
  });
});

describe('shell settings', () => {
  it('answers without the shell: start with the system off, changes ignored', async () => {
    installWindow();
    await expect(isAutostartEnabled()).resolves.toBe(false);
    await expect(setAutostartEnabled(true)).resolves.toBeUndefined();
  });

  it('offers no start with the system to a browser tab of the served page', async () => {
    const shell = installWindow(() => true, {}, 'browser');
    await expect(isAutostartEnabled()).resolves.toBe(false);
    await setAutostartEnabled(true);
    expect(shell.calls).toEqual([]);
  });

  it('calls enable or disable, and falls back to the page version when the version query fails', async () => {
    const shell = installWindow((cmd) => (cmd === 'plugin:app|version' ? Promise.reject('no') : true));
    await setAutostartEnabled(true);
    await setAutostartEnabled(false);
    await expect(isAutostartEnabled()).resolves.toBe(true);
    await expect(applicationVersion()).resolves.toBe(PAGE_VERSION_FALLBACK);
    expect(shell.names()).toEqual(['plugin:autostart|enable', 'plugin:autostart|disable', 'plugin:autostart|is_enabled', 'plugin:app|version']);
  });

  it('shows the version the project build holds before and without an answer', () => {
    const cmake = readFileSync(new URL('../../../CMakeLists.txt', import.meta.url), 'utf8');
    expect(cmake).toMatch(/^project\(vantrel VERSION \d+\.\d+\.\d+ /m);
    expect(cmake).toContain(`project(vantrel VERSION ${PAGE_VERSION_FALLBACK} `);
  });
});
