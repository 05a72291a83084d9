import { useDeferredValue, useEffect, useRef, useState } from 'react';
import { ConfigProvider, Spin } from 'antd';
import { useProjectStore } from '../store/projectStore';
import { bootstrapProject } from './bootstrapProject';
import { ErrorBoundary } from './ErrorBoundary';
import { useI18n } from './i18n/LanguageProvider';
import { PageView } from './pages';
import { PathChooserHost } from './PathChooser';
import { ShellConfigProvider, shellConfig } from './ShellConfigProvider';
import { sideNavWidth } from './navigation';
import { SideNav } from './SideNav';
import { TopBar } from './TopBar';
import { useThemeMode } from './theme/ThemeProvider';

export function AppRoot() {
  const { t, language } = useI18n();
  const { themeMode } = useThemeMode();
  const activePage = useProjectStore((s) => s.activePage);
  // One flag, not its parts: the load starting (from this root's own effect) re-renders no shell.
  const loaded = useProjectStore((s) => !s.loading && s.snapshot !== null);
  const bootstrap = useProjectStore((s) => s.bootstrap);
  const [failure, setFailure] = useState<Error | null>(null);
  const bootstrapped = useRef(false);
  // The page arrives as a deferred render, which yields between components, so showing a big
  // project is no one long task; the loading state stays meanwhile and comes back at once.
  const pageShown = useDeferredValue(loaded, false) && loaded;
  // The navigation's menu, its popover and dialog are half the first screen's work: they come in a
  // deferred render right after it, into a column of their width, so the window's first task is short.
  const navShown = useDeferredValue(true, false);

  // Free-standing messages render with the shell's locale and theme.
  useEffect(() => {
    ConfigProvider.config({
      holderRender: (children) => <ConfigProvider {...shellConfig(language, themeMode)}>{children}</ConfigProvider>,
    });
    return () => ConfigProvider.config({ holderRender: undefined });
  }, [language, themeMode]);

  useEffect(() => {
    // Once per page load, whatever the effect's reruns.
    if (bootstrapped.current) return;
    bootstrapped.current = true;
    bootstrapProject(bootstrap, setFailure);
  }, [bootstrap]);

  // The outer error boundary takes over the whole shell.
  if (failure) throw failure;

  return (
    <ShellConfigProvider>
      <div className="app-shell">
        <TopBar />
        <div className="app-body">
          {navShown ? <SideNav /> : <aside className="side-nav" style={{ width: sideNavWidth(language) }} />}
          <main className="app-content">
            {!pageShown ? (
              <div className="centered-state">
                <Spin size="large" />
                <span>{t('app.initializing')}</span>
              </div>
            ) : (
              <ErrorBoundary key={activePage} inContent>
                <PageView page={activePage} />
              </ErrorBoundary>
            )}
          </main>
        </div>
      </div>
      <PathChooserHost />
    </ShellConfigProvider>
  );
}
