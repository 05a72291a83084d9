import { Typography } from 'antd';
import { RemixPage } from './RemixPage';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { SplitPage } from './SplitPage';
import './split.css';

/** The shell of Material Split and Material Remix: both mounted, the one not asked for hidden. */
export function BatchRemixPage({ mode }: { mode: 'split' | 'recompose' }) {
  const { t } = useI18n();
  const prefix = mode === 'split' ? 'split' : 'remix';
  return (
    <main className="video-tool-page split-extract-page">
      <div className="video-tool-toolbar">
        <Typography.Title level={4}>{t(`${prefix}.title`)}</Typography.Title>
        <Typography.Text type="secondary">{t(`${prefix}.description`)}</Typography.Text>
      </div>
      <div hidden={mode !== 'split'}>
        <SplitPage />
      </div>
      <div hidden={mode !== 'recompose'}>
        <RemixPage />
      </div>
    </main>
  );
}
