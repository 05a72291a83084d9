// The Local File tab: one video from disk, its audio recognised on this computer.
import { Alert, Button, Card, Progress } from 'antd';
import { useState } from 'react';
import { useStore } from 'zustand';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { formatClock } from '../tools/toolCommands';
import { NoTranscript, OutputFolderFields, TranscriptResult, transcriptionShell } from './TranscriptionParts';
import { createLocalFileStore, localBusy } from './transcriptionStore';

export function LocalFilePanel() {
  const { t } = useI18n();
  const [store] = useState(() => createLocalFileStore(transcriptionShell()));
  const video = useStore(store, (s) => s.video);
  const probing = useStore(store, (s) => s.probing);
  const phase = useStore(store, (s) => s.phase);
  const percent = useStore(store, (s) => s.percent);
  const error = useStore(store, (s) => s.error);
  const result = useStore(store, (s) => s.result);
  const exporting = useStore(store, (s) => s.exporting);
  const busy = useStore(store, localBusy);
  const { pickVideo, start, copy, exportTxt } = store.getState();

  return (
    <div className="link-extract-panel" data-testid="local-file-panel">
      <Card className="link-input-card" title={t('copy.localTitle')}>
        <div className="tool-stack">
          <div className="tool-description">{t('copy.localHint')}</div>
          <Button onClick={pickVideo} loading={probing} disabled={busy}>
            {video ? t('copy.changeVideo') : t('copy.selectVideo')}
          </Button>
          {video ? (
            <div className="local-video-facts" data-testid="local-video-facts">
              <div className="link-task-url">{t('copy.fileName', { name: video.file_name })}</div>
              <div className="tool-description">{t('copy.duration', { duration: formatClock(video.duration_ms) })}</div>
            </div>
          ) : (
            <div className="tool-description">{probing ? t('copy.probing') : t('copy.noVideo')}</div>
          )}
          <OutputFolderFields store={store} />
          <Button type="primary" block loading={busy} disabled={!video || busy || probing} onClick={start}>
            {t('copy.start')}
          </Button>
          {busy && (
            <div data-testid="local-progress">
              <div className="tool-description">{phase === 'extracting' ? t('copy.extracting') : t('copy.recognizing')}</div>
              <Progress percent={phase === 'extracting' ? percent : 100} status="active" size="small" />
            </div>
          )}
          {phase === 'failed' && <Alert type="error" showIcon message={t('copy.failed')} description={error} style={{ whiteSpace: 'pre-line' }} />}
        </div>
      </Card>
      <Card className="link-result-card" title={t('copy.recognizedText')}>
        {result ? (
          <TranscriptResult text={result.text} testId="local-result">
            <Button size="small" onClick={copy}>{t('copy.copyText')}</Button>
            <Button size="small" loading={exporting} onClick={exportTxt}>{t('copy.exportTxt')}</Button>
          </TranscriptResult>
        ) : (
          <NoTranscript />
        )}
      </Card>
    </div>
  );
}
