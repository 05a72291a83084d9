import { GlobalSettingsPanel } from './GlobalSettingsPanel';
import { PreviewPanel } from './PreviewPanel';
import { ShotPanel } from './ShotPanel';
import './editor.css';

/** The mix editor: shots on the left, the preview in the middle, global settings on the right. */
export function EditorLayout() {
  return (
    <div className="editor-layout" data-testid="page-editor">
      <ShotPanel />
      <PreviewPanel />
      <GlobalSettingsPanel />
    </div>
  );
}
