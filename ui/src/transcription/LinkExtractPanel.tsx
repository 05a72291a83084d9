// The Video Link tab: links found in a share text become tasks that run one after another.
import { Button, Card, Input, Select } from 'antd';
import { useMemo, useState } from 'react';
import { useStore } from 'zustand';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { useProgressEvents } from '../tools/useProgressEvents';
import { type LinkLanguage, findShareUrls } from './linkLogic';
import { LinkResultCard } from './LinkTasks';
import { LINK_PROGRESS_EVENT } from './transcriptionCommands';
import { OutputFolderFields, transcriptionShell } from './TranscriptionParts';
import { type LinkStore, createLinkStore } from './transcriptionStore';

export function LinkExtractPanel() {
  const [store] = useState(() => createLinkStore(transcriptionShell()));
  // Listens for as long as the panel exists, also while its tab is hidden.
  useProgressEvents(LINK_PROGRESS_EVENT, store.getState().progress);
  return (
    <div className="link-extract-panel" data-testid="link-extract-panel">
      <LinkInputCard store={store} />
      <LinkResultCard store={store} />
    </div>
  );
}

function LinkInputCard({ store }: { store: LinkStore }) {
  const { t } = useI18n();
  const shareText = useStore(store, (s) => s.shareText);
  const language = useStore(store, (s) => s.language);
  const running = useStore(store, (s) => s.running);
  const urls = useMemo(() => findShareUrls(shareText), [shareText]);
  const { setShareText, setLanguage, start } = store.getState();
  return (
    <Card className="link-input-card" title={t('linkExtract.inputTitle')}>
      <div className="tool-stack">
        <Input.TextArea
          value={shareText}
          onChange={(e) => setShareText(e.target.value)}
          placeholder={t('linkExtract.inputPlaceholder')}
          autoSize={{ minRows: 7, maxRows: 12 }}
          disabled={running}
          aria-label={t('linkExtract.inputTitle')}
        />
        <div className="tool-description" data-testid="link-detected">{t('linkExtract.detectedCount', { count: urls.length })}</div>
        <div className="link-settings-title">{t('linkExtract.settings')}</div>
        <label>
          <span>{t('linkExtract.speechLanguage')}</span>
          <Select<LinkLanguage>
            value={language}
            onChange={setLanguage}
            disabled={running}
            aria-label={t('linkExtract.speechLanguage')}
            options={[
              { value: 'auto', label: t('linkExtract.languageAuto') },
              { value: 'zh', label: t('linkExtract.languageChinese') },
              { value: 'en', label: 'English' },
            ]}
          />
        </label>
        <OutputFolderFields store={store} />
        <Button type="primary" block loading={running} disabled={urls.length === 0 || running} onClick={start}>
          {t('linkExtract.start')}
        </Button>
      </div>
    </Card>
  );
}
