// The "Back to Video Tools" button that heads every tool page.
import { ArrowLeftOutlined } from '@ant-design/icons';
import { Button } from 'antd';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { useProjectStore } from '../store/projectStore';

export function BackToVideoTools() {
  const { t } = useI18n();
  const setActivePage = useProjectStore((s) => s.setActivePage);
  return (
    <Button type="link" size="small" icon={<ArrowLeftOutlined />} onClick={() => setActivePage('videoTools')}>
      {t('videoTools.back')}
    </Button>
  );
}

/** The head of a tool page: back button, title, description, and the page's own actions on the right. */
export function ToolToolbar({ title, description, actions }: { title: string; description: string; actions?: React.ReactNode }) {
  return (
    <div className="tool-toolbar">
      <div className="tool-toolbar-text">
        <BackToVideoTools />
        <h2 className="tool-title">{title}</h2>
        <div className="tool-description">{description}</div>
      </div>
      <div className="tool-toolbar-actions">{actions}</div>
    </div>
  );
}
