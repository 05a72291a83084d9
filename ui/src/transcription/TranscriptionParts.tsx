// What both tabs of the Transcription page show alike: the output folder, the recognised
// text with its actions, the empty result, and the page's messages.
import { Button, Empty, Input, message } from 'antd';
import type { ReactNode } from 'react';
import { type StoreApi, useStore } from 'zustand';
import { useI18n } from '../shell/i18n/LanguageProvider';
import type { OutputFolder, TranscriptionShell } from './transcriptionStore';

export const transcriptionShell = (): TranscriptionShell => ({
  notify: { success: (text) => void message.success(text), warning: (text) => void message.warning(text), error: (text) => void message.error(text) },
});

export function OutputFolderFields<S extends OutputFolder>({ store }: { store: StoreApi<S> }) {
  const { t } = useI18n();
  const outputDir = useStore(store, (s) => s.outputDir);
  const { chooseFolder, openFolder } = store.getState();
  return (
    <>
      <label>
        <span>{t('common.outputFolder')}</span>
        <Input readOnly value={outputDir} placeholder={t('gif.outputDirPlaceholder')} aria-label={t('common.outputFolder')} />
      </label>
      <div className="tool-toolbar-actions">
        <Button onClick={chooseFolder}>{t('common.selectOutputFolder')}</Button>
        {outputDir !== '' && <Button onClick={openFolder}>{t('gif.openDirectory')}</Button>}
      </div>
    </>
  );
}

/** The recognised text, its length, and the actions given as children. */
export function TranscriptResult({ text, testId, children }: { text: string; testId?: string; children: ReactNode }) {
  const { t } = useI18n();
  return (
    <div className="link-result" data-testid={testId}>
      <Input.TextArea readOnly value={text} autoSize={{ minRows: 10, maxRows: 18 }} aria-label={t('copy.recognizedText')} />
      <div className="link-result-foot">
        <span>{t('copy.characterCount', { count: text.length })}</span>
        <div className="link-result-actions">{children}</div>
      </div>
    </div>
  );
}

export function NoTranscript() {
  const { t } = useI18n();
  return (
    <div className="link-empty">
      <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={t('copy.textPlaceholder')} />
    </div>
  );
}
