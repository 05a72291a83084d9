// The Transcription page: the Video Link tab first, the Local File tab beside it. Both
// panels stay mounted, so a run and its results survive a switch of tabs.
import { Tabs } from 'antd';
import { useState } from 'react';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { ToolToolbar } from '../convert/BackToVideoTools';
import '../convert/videoTools.css';
import { LinkExtractPanel } from './LinkExtractPanel';
import { LocalFilePanel } from './LocalFilePanel';
import './transcription.css';

export function TranscriptionPage() {
  const { t } = useI18n();
  const [tab, setTab] = useState('link');
  return (
    <div className="video-tool-page transcription-page" data-testid="page-copyExtract">
      <ToolToolbar title={t('nav.transcription')} description={t(tab === 'local' ? 'copy.localDescription' : 'linkExtract.description')} />
      <Tabs
        activeKey={tab}
        onChange={setTab}
        destroyOnHidden={false}
        items={[
          { key: 'link', label: t('copy.tabLink'), children: <LinkExtractPanel />, forceRender: true },
          { key: 'local', label: t('copy.tabLocal'), children: <LocalFilePanel />, forceRender: true },
        ]}
      />
    </div>
  );
}
