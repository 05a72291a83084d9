import { afterEach, describe, expect, it, vi } from 'vitest';
import { installWindow } from '../../testing/fakeShell';
import {
  THEME_STORAGE_KEY,
  THEME_SWITCHING_ATTRIBUTE,
  markThemeSwitching,
  readStoredThemeMode,
  syncNativeWindowTheme,
} from './themeMode';

afterEach(() => vi.unstubAllGlobals());

function fakeDocument() {
  const attributes = new Map<string, string>();
  const documentElement = {
    style: {} as Record<string, string>,
    setAttribute: (name: string, value: string) => attributes.set(name, value),
    removeAttribute: (name: string) => attributes.delete(name),
  };
  vi.stubGlobal('document', { documentElement });
  return attributes;
}

/** Animation frames that run only when the test steps them. */
function frames() {
  let next = 1;
  const queued = new Map<number, () => void>();
  return {
    extra: {
      requestAnimationFrame: (fn: () => void) => {
        queued.set(next, fn);
        return next++;
      },
      cancelAnimationFrame: (id: number) => queued.delete(id),
    },
    pending: () => queued.size,
    step: () => {
      const due = [...queued.values()];
      queued.clear();
      for (const fn of due) fn();
    },
  };
}

describe('readStoredThemeMode', () => {
  it.each<[string | null, string]>([
    ['dark', 'dark'],
    ['light', 'light'],
    ['Dark', 'light'],
    ['blue', 'light'],
    [null, 'light'],
  ])('stored %j starts %s', (stored, expected) => {
    const { storage } = installWindow();
    if (stored !== null) storage.setItem(THEME_STORAGE_KEY, stored);
    expect(readStoredThemeMode()).toBe(expected);
  });

  it('starts light when storage refuses to be read', () => {
    installWindow().storage.failReads = true;
    expect(readStoredThemeMode()).toBe('light');
  });
});

describe('markThemeSwitching', () => {
  it('keeps the marker for two frames', () => {
    const clock = frames();
    installWindow(undefined, clock.extra);
    const attributes = fakeDocument();
    markThemeSwitching();
    expect(attributes.get(THEME_SWITCHING_ATTRIBUTE)).toBe('true');
    clock.step();
    expect(attributes.has(THEME_SWITCHING_ATTRIBUTE)).toBe(true);
    clock.step();
    expect(attributes.has(THEME_SWITCHING_ATTRIBUTE)).toBe(false);
  });

  it('leaves a single pending removal after two quick switches', () => {
    const clock = frames();
    installWindow(undefined, clock.extra);
    const attributes = fakeDocument();
    markThemeSwitching();
    clock.step();
    markThemeSwitching();
    expect(clock.pending()).toBe(1);
    clock.step();
    expect(attributes.has(THEME_SWITCHING_ATTRIBUTE)).toBe(true);
    clock.step();
    expect(attributes.has(THEME_SWITCHING_ATTRIBUTE)).toBe(false);
    expect(clock.pending()).toBe(0);
  });

  it('removes the marker at once without animation frames', () => {
    installWindow();
    const attributes = fakeDocument();
    markThemeSwitching();
    expect(attributes.has(THEME_SWITCHING_ATTRIBUTE)).toBe(false);
  });
});

describe('syncNativeWindowTheme', () => {
  it('asks the shell to theme the main window', async () => {
    const shell = installWindow(() => null);
    await syncNativeWindowTheme('dark');
    expect(shell.calls).toEqual([{ cmd: 'plugin:window|set_theme', args: { label: 'main', value: 'dark' } }]);
  });

  it('warns and goes on when the shell refuses', async () => {
    installWindow(() => Promise.reject('no window'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await expect(syncNativeWindowTheme('light')).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith('Failed to synchronize the native window theme.', 'no window');
    warn.mockRestore();
  });

  it('asks nothing in a plain browser', async () => {
    installWindow();
    await expect(syncNativeWindowTheme('dark')).resolves.toBeUndefined();
  });
});
