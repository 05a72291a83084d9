import { useDeferredValue } from 'react';
import { GlobalSettingsPanel } from './GlobalSettingsPanel';
import { PreviewPanel } from '../render/PreviewPanel';
import { ShotPanel } from './ShotPanel';
import './editor.css';

/** The mix editor: shots on the left, the preview in the middle, global settings on the right. */
export function EditorLayout() {
  // The panels' first render is the page's heaviest: it runs as a deferred render, which
  // yields to the browser between components, so no single task holds the page for it.
  const panels = useDeferredValue(true, false);
  return (
    <div className="editor-layout" data-testid="page-editor">
      {panels && (
        <>
          <ShotPanel />
          <PreviewPanel />
          <GlobalSettingsPanel />
        </>
      )}
    </div>
  );
}
