import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { type BootstrapOutcome, useProjectStore } from './store/projectStore';
import { AppRoot } from './shell/AppRoot';
import { blockContextMenu } from './shell/contextMenu';
import { DesktopWindow } from './shell/DesktopWindow';
import { type DiagnosticContext, installDiagnostics } from './shell/diagnostics';
import { ErrorBoundary } from './shell/ErrorBoundary';
import { LanguageProvider } from './shell/i18n/LanguageProvider';
import { isBrowserMode, isDesktopShell } from './shell/ipc';
import { SessionGate } from './shell/SessionNotice';
import { ThemeProvider } from './shell/theme/ThemeProvider';
import { guardUnsavedEdits } from './shell/unsavedGuard';
import './styles.css';

function diagnosticContext(): DiagnosticContext {
  const state = useProjectStore.getState();
  const taskStatus = state.queueRunning ? 'render_queue_running' : state.previewLoading ? 'preview_rendering' : 'idle';
  return { currentPage: state.activePage, taskStatus };
}

/**
 * The window's page may call at once (a browser-mode page waits for its seat), so its project
 * starts loading now and comes while the first render runs, instead of after it: the shell's
 * start-up, which asks for it once the first render is done, takes this load.
 */
function startProjectLoad() {
  if (!isDesktopShell() || isBrowserMode()) return;
  const load = useProjectStore.getState().bootstrap;
  let started: Promise<BootstrapOutcome> | null = load();
  // Its failure is the start-up's to show, once it takes the load.
  started.catch(() => undefined);
  useProjectStore.setState({
    bootstrap: () => {
      const taken = started ?? load();
      started = null;
      return taken;
    },
  });
}

blockContextMenu();
guardUnsavedEdits(window, () => useProjectStore.getState().dirty);
installDiagnostics(diagnosticContext);
startProjectLoad();

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <ThemeProvider>
        <LanguageProvider>
          <SessionGate>
            <DesktopWindow>
              <ErrorBoundary>
                <AppRoot />
              </ErrorBoundary>
            </DesktopWindow>
          </SessionGate>
        </LanguageProvider>
      </ThemeProvider>
    </StrictMode>,
  );
}
