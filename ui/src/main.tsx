import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { useProjectStore } from './store/projectStore';
import { AppRoot } from './shell/AppRoot';
import { blockContextMenu } from './shell/contextMenu';
import { DesktopWindow } from './shell/DesktopWindow';
import { type DiagnosticContext, installDiagnostics } from './shell/diagnostics';
import { ErrorBoundary } from './shell/ErrorBoundary';
import { LanguageProvider } from './shell/i18n/LanguageProvider';
import { SessionGate } from './shell/SessionNotice';
import { ThemeProvider } from './shell/theme/ThemeProvider';
import { guardUnsavedEdits } from './shell/unsavedGuard';
import './styles.css';

function diagnosticContext(): DiagnosticContext {
  const state = useProjectStore.getState();
  const taskStatus = state.queueRunning ? 'render_queue_running' : state.previewLoading ? 'preview_rendering' : 'idle';
  return { currentPage: state.activePage, taskStatus };
}

blockContextMenu();
guardUnsavedEdits(window, () => useProjectStore.getState().dirty);
installDiagnostics(diagnosticContext);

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
