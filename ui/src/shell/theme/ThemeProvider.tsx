import { type ReactNode, createContext, useCallback, useContext, useLayoutEffect, useMemo, useState } from 'react';
import { flushSync } from 'react-dom';
import {
  type ThemeMode,
  applyThemeMode,
  markThemeSwitching,
  readStoredThemeMode,
  storeThemeMode,
  syncNativeWindowTheme,
} from './themeMode';

export interface ThemeValue {
  themeMode: ThemeMode;
  setThemeMode: (mode: ThemeMode) => void;
}

const outsideProvider: ThemeValue = { themeMode: 'light', setThemeMode: () => undefined };
const ThemeContext = createContext<ThemeValue | null>(null);

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [themeMode, setState] = useState<ThemeMode>(readStoredThemeMode);

  const setThemeMode = useCallback((mode: ThemeMode) => {
    markThemeSwitching();
    applyThemeMode(mode);
    // Rendered at once, inside the frames that the switch marker covers.
    flushSync(() => setState(mode));
    storeThemeMode(mode);
  }, []);

  useLayoutEffect(() => {
    applyThemeMode(themeMode);
    void syncNativeWindowTheme(themeMode);
  }, [themeMode]);

  const value = useMemo(() => ({ themeMode, setThemeMode }), [themeMode, setThemeMode]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useThemeMode(): ThemeValue {
  return useContext(ThemeContext) ?? outsideProvider;
}
