import { Typography } from 'antd';
import { RemixPage } from './RemixPage';
import type { TextKey } from '../shell/i18n/language';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { SplitPage } from './SplitPage';
import './split.css';

const PAGE_TEXT: Record<'split' | 'recompose', { title: TextKey; description: TextKey }> = {
  split: { title: 'split.title', description: 'split.description' },
  recompose: { title: 'remix.title', description: 'remix.description' },
};

/** The shell of Material Split and Material Remix: both mounted, the one not asked for hidden. */
export function BatchRemixPage({ mode }: { mode: 'split' | 'recompose' }) {
  const { t } = useI18n();
  const text = PAGE_TEXT[mode];
  return (
    <main className="video-tool-page split-extract-page">
      <div className="video-tool-toolbar">
        <Typography.Title level={4}>{t(text.title)}</Typography.Title>
        <Typography.Text type="secondary">{t(text.description)}</Typography.Text>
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
