import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { useProjectStore } from './store/projectStore';
import { AppRoot } from './shell/AppRoot';
import { blockContextMenu } from './shell/contextMenu';
import { DesktopWindow } from './shell/DesktopWindow';
import { type DiagnosticContext, installDiagnostics } from './shell/diagnostics';
import { ErrorBoundary } from './shell/ErrorBoundary';
import { LanguageProvider } from './shell/i18n/LanguageProvider';
import { invokeCommand, isDesktopShell } from './shell/ipc';
import { raisePageFault } from './shell/pageFault';
import { ThemeProvider } from './shell/theme/ThemeProvider';
import { guardUnsavedEdits } from './shell/unsavedGuard';
import './styles.css';

declare global {
  interface Window {
    __vantrelTest?: {
      isDesktopShell: typeof isDesktopShell;
      invokeCommand: typeof invokeCommand;
      projectStore: typeof useProjectStore;
      raisePageFault: (message: string) => void;
    };
  }
}

function diagnosticContext(): DiagnosticContext {
  // No page runs a long task yet: the render queue and previews report theirs once they exist.
  return { currentPage: useProjectStore.getState().activePage, taskStatus: 'idle' };
}

// End-to-end tests drive the page through this; it only wraps public functions.
window.__vantrelTest = {
  isDesktopShell,
  invokeCommand,
  projectStore: useProjectStore,
  raisePageFault: (message) => raisePageFault(useProjectStore.getState().activePage, message),
};

blockContextMenu();
guardUnsavedEdits(window, () => useProjectStore.getState().dirty);
installDiagnostics(diagnosticContext);

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <ThemeProvider>
        <LanguageProvider>
          <DesktopWindow>
            <ErrorBoundary>
              <AppRoot />
            </ErrorBoundary>
          </DesktopWindow>
        </LanguageProvider>
      </ThemeProvider>
    </StrictMode>,
  );
}
