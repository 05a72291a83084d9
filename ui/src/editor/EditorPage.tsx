import { Empty } from 'antd';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { GlobalSettingsPanel } from './GlobalSettingsPanel';
import { ShotPanel } from './ShotPanel';
import './editor.css';

/** The preview region's own panel arrives with the preview; until then it holds its place. */
function PreviewRegion() {
  const { t } = useI18n();
  return (
    <section className="editor-panel preview-region" data-testid="preview-region">
      <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={t('mix.previewPending')} />
    </section>
  );
}

/** The mix editor: shots on the left, the preview in the middle, global settings on the right. */
export function EditorLayout() {
  return (
    <div className="editor-layout" data-testid="page-editor">
      <ShotPanel />
      <PreviewRegion />
      <GlobalSettingsPanel />
    </div>
  );
}
