// The Local File tab: one video from disk, its audio recognised on this computer.
import { Alert, Button, Card, Empty, Input, Progress, message } from 'antd';
import { useRef, useState } from 'react';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { formatClock, openOutputFolder } from '../convert/toolCommands';
import { useProjectStore } from '../store/projectStore';
import { errorText, linkErrorMessage, recogniserFolder } from './linkLogic';
import {
  type CopyExtractProbe,
  type CopyExtractResult,
  chooseCopyExtractVideo,
  chooseTranscriptionFolder,
  copyToClipboard,
  exportCopyExtractText,
  extractVideoCopy,
  listenCopyProgress,
  probeCopyExtractVideo,
} from './transcriptionCommands';
import type { Translate } from '../shell/i18n/language';

type Phase = 'idle' | 'extracting' | 'recognizing' | 'completed' | 'failed';

/** A coded failure in the page's words; the native side's plain texts as they stand. */
function failureText(err: unknown, t: Translate, recogniser: string): string {
  return errorText(err).includes('LINK_EXTRACT_ERROR::') ? linkErrorMessage(err, t, recogniser) : errorText(err);
}

export function LocalFilePanel() {
  const { t } = useI18n();
  const recogniser = recogniserFolder(useProjectStore((s) => s.environment?.data_dir));
  const [video, setVideo] = useState<CopyExtractProbe | null>(null);
  const [probing, setProbing] = useState(false);
  const [phase, setPhase] = useState<Phase>('idle');
  const [percent, setPercent] = useState(0);
  const [error, setError] = useState('');
  const [result, setResult] = useState<CopyExtractResult | null>(null);
  const [outputDir, setOutputDir] = useState('');
  const [exporting, setExporting] = useState(false);
  const jobRef = useRef('');
  const busy = phase === 'extracting' || phase === 'recognizing';

  const pickVideo = async () => {
    try {
      const path = await chooseCopyExtractVideo();
      if (!path) return;
      setProbing(true);
      const probe = await probeCopyExtractVideo(path);
      setVideo(probe);
      setResult(null);
      setPhase('idle');
      setError('');
    } catch (err) {
      message.error(failureText(err, t, recogniser));
    } finally {
      setProbing(false);
    }
  };

  const start = async () => {
    if (!video || busy) return;
    const jobId = crypto.randomUUID();
    jobRef.current = jobId;
    setPhase('extracting');
    setPercent(0);
    setError('');
    setResult(null);
    let unlisten: (() => Promise<void>) | null = null;
    try {
      unlisten = await listenCopyProgress((p) => {
        if (p.job_id !== jobRef.current || p.progress === null) return;
        setPercent(Math.round(p.progress));
        // The audio is out once extraction reports its end; recognition follows.
        if (p.progress >= 100) setPhase('recognizing');
      }).catch(() => null);
      const reply = await extractVideoCopy({ job_id: jobId, input_path: video.input_path });
      if (jobRef.current !== jobId) return;
      setResult(reply);
      setPhase('completed');
    } catch (err) {
      if (jobRef.current !== jobId) return;
      setError(failureText(err, t, recogniser));
      setPhase('failed');
    } finally {
      if (unlisten) await unlisten().catch(() => undefined);
    }
  };

  const chooseFolder = async () => {
    try {
      const folder = await chooseTranscriptionFolder();
      if (folder) setOutputDir(folder);
    } catch (err) {
      message.error(failureText(err, t, recogniser));
    }
  };

  const copy = async () => {
    try {
      await copyToClipboard(result?.text ?? '');
      message.success(t('copy.copied'));
    } catch {
      message.error(t('copy.copyFailed'));
    }
  };

  const exportTxt = async () => {
    if (!result || outputDir === '') {
      message.warning(t('linkExtract.selectOutputFirst'));
      return;
    }
    setExporting(true);
    try {
      const reply = await exportCopyExtractText({ output_dir: outputDir, output_file_name: result.suggested_file_name, text: result.text });
      message.success(t('linkExtract.exportedTo', { path: reply.output_path }));
    } catch (err) {
      message.error(failureText(err, t, recogniser));
    } finally {
      setExporting(false);
    }
  };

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
          <label>
            <span>{t('common.outputFolder')}</span>
            <Input readOnly value={outputDir} placeholder={t('gif.outputDirPlaceholder')} aria-label={t('common.outputFolder')} />
          </label>
          <div className="tool-toolbar-actions">
            <Button onClick={chooseFolder}>{t('common.selectOutputFolder')}</Button>
            {outputDir !== '' && (
              <Button onClick={() => openOutputFolder(outputDir).catch((err: unknown) => message.error(failureText(err, t, recogniser)))}>
                {t('gif.openDirectory')}
              </Button>
            )}
          </div>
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
          <div className="link-result" data-testid="local-result">
            <Input.TextArea readOnly value={result.text} autoSize={{ minRows: 10, maxRows: 18 }} aria-label={t('copy.recognizedText')} />
            <div className="link-result-foot">
              <span>{t('copy.characterCount', { count: result.text.length })}</span>
              <div className="link-result-actions">
                <Button size="small" onClick={copy}>{t('copy.copyText')}</Button>
                <Button size="small" loading={exporting} onClick={exportTxt}>{t('copy.exportTxt')}</Button>
              </div>
            </div>
          </div>
        ) : (
          <div className="link-empty">
            <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={t('copy.textPlaceholder')} />
          </div>
        )}
      </Card>
    </div>
  );
}
