import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { invokeCommand, isDesktopShell } from './shell/ipc';
import './styles.css';

declare global {
  interface Window {
    __vantrelTest?: { isDesktopShell: typeof isDesktopShell; invokeCommand: typeof invokeCommand };
  }
}

// End-to-end tests drive the bridge through this; it only wraps public functions.
window.__vantrelTest = { isDesktopShell, invokeCommand };

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
