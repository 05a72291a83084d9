// The light and dark theme outside components: the stored mode, the document
// attributes, the switch marker that stops transitions, and the native window.
import { invokeRaw, isDesktopShell } from '../ipc';

export type ThemeMode = 'light' | 'dark';

export const THEME_STORAGE_KEY = 'vantrel.theme-mode';
export const THEME_SWITCHING_ATTRIBUTE = 'data-theme-switching';

export function readStoredThemeMode(): ThemeMode {
  if (typeof window === 'undefined') return 'light';
  try {
    const stored = window.localStorage.getItem(THEME_STORAGE_KEY);
    return stored === 'dark' || stored === 'light' ? stored : 'light';
  } catch {
    return 'light';
  }
}

export function storeThemeMode(mode: ThemeMode): void {
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, mode);
  } catch {
    // the mode stays in force until the page reloads
  }
}

export function applyThemeMode(mode: ThemeMode): void {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.setAttribute('data-theme', mode);
  root.style.colorScheme = mode;
}

let pendingRemoval: number | null = null;

/** Marks the document for two frames so that the colours change in one step. */
export function markThemeSwitching(): void {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.setAttribute(THEME_SWITCHING_ATTRIBUTE, 'true');
  if (typeof window === 'undefined' || typeof window.requestAnimationFrame !== 'function') {
    root.removeAttribute(THEME_SWITCHING_ATTRIBUTE);
    return;
  }
  if (pendingRemoval !== null) window.cancelAnimationFrame(pendingRemoval);
  pendingRemoval = window.requestAnimationFrame(() => {
    pendingRemoval = window.requestAnimationFrame(() => {
      pendingRemoval = null;
      root.removeAttribute(THEME_SWITCHING_ATTRIBUTE);
    });
  });
}

export function syncNativeWindowTheme(mode: ThemeMode): Promise<void> {
  if (!isDesktopShell()) return Promise.resolve();
  return invokeRaw('plugin:window|set_theme', { label: 'main', value: mode }).then(
    () => undefined,
    (err: unknown) => console.warn('Failed to synchronize the native window theme.', err),
  );
}
