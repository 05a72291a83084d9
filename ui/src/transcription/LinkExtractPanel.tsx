// The Video Link tab: links found in a share text become tasks that run one after another.
import { Alert, Button, Card, Empty, Input, Select, Spin, message } from 'antd';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { openOutputFolder } from '../convert/toolCommands';
import {
  type LinkExtractTask,
  type LinkLanguage,
  LinkTaskRun,
  findShareUrls,
  hasTimeline,
  isBusyStage,
  linkErrorKey,
  linkErrorHint,
  linkErrorMessage,
  recogniserFolder,
} from './linkLogic';
import { useProjectStore } from '../store/projectStore';
import {
  cancelLinkCopy,
  chooseTranscriptionFolder,
  copyToClipboard,
  exportCopyExtractText,
  exportLinkExtractSrt,
  extractLinkCopy,
  listenLinkProgress,
} from './transcriptionCommands';

export function LinkExtractPanel() {
  const { t } = useI18n();
  const recogniser = recogniserFolder(useProjectStore((s) => s.environment?.data_dir));
  const [shareText, setShareText] = useState('');
  const [language, setLanguage] = useState<LinkLanguage>('auto');
  const [outputDir, setOutputDir] = useState('');
  const [tasks, setTasks] = useState<LinkExtractTask[]>([]);
  const [running, setRunning] = useState(false);
  const [exporting, setExporting] = useState('');
  const runRef = useRef<LinkTaskRun | null>(null);
  if (runRef.current === null) {
    runRef.current = new LinkTaskRun({
      extract: extractLinkCopy,
      cancel: cancelLinkCopy,
      newId: () => crypto.randomUUID(),
      onChange: (next, isRunning) => {
        setTasks(next);
        setRunning(isRunning);
      },
    });
  }
  const run = runRef.current;
  const urls = useMemo(() => findShareUrls(shareText), [shareText]);

  // Listens for as long as the panel exists, also while its tab is hidden.
  useEffect(() => {
    let stop: (() => Promise<void>) | null = null;
    let gone = false;
    listenLinkProgress((p) => run.progress(p))
      .then((unlisten) => {
        if (gone) unlisten().catch(() => undefined);
        else stop = unlisten;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      if (stop) stop().catch(() => undefined);
    };
  }, [run]);

  const start = () => {
    if (urls.length === 0) {
      message.warning(t('linkExtract.noValidUrls'));
      return;
    }
    run.start(urls, language).catch((err: unknown) => console.error('Link extraction run failed:', err));
  };

  const chooseFolder = async () => {
    try {
      const folder = await chooseTranscriptionFolder();
      if (folder) setOutputDir(folder);
    } catch (err) {
      message.error(linkErrorMessage(err, t));
    }
  };

  const openFolder = () => openOutputFolder(outputDir).catch((err: unknown) => message.error(linkErrorMessage(err, t)));

  const copy = async (task: LinkExtractTask) => {
    try {
      await copyToClipboard(task.result?.text ?? '');
      message.success(t('copy.copied'));
    } catch (err) {
      message.error(linkErrorMessage(err, t));
    }
  };

  const exportAs = async (task: LinkExtractTask, kind: 'txt' | 'srt') => {
    const result = task.result;
    if (!result || outputDir === '') {
      message.warning(t('linkExtract.selectOutputFirst'));
      return;
    }
    setExporting(`${task.id}:${kind}`);
    try {
      const reply =
        kind === 'txt'
          ? await exportCopyExtractText({ output_dir: outputDir, output_file_name: result.suggested_file_name, text: result.text })
          : await exportLinkExtractSrt({ output_dir: outputDir, output_file_name: result.suggested_file_name, segments: result.segments });
      message.success(t('linkExtract.exportedTo', { path: reply.output_path }));
    } catch (err) {
      message.error(linkErrorMessage(err, t));
    } finally {
      setExporting('');
    }
  };

  const cancelButton = (task: LinkExtractTask) => (
    <Button size="small" danger onClick={() => run.cancel(task.id)}>
      {t('common.cancel')}
    </Button>
  );

  const taskCard = (task: LinkExtractTask) => {
    if (task.stage === 'waiting') {
      return (
        <Card key={task.id} size="small" className="link-task" data-testid="link-task" data-stage={task.stage}
          title={<strong className="link-task-url">{task.url}</strong>} extra={cancelButton(task)} />
      );
    }
    if (isBusyStage(task.stage)) {
      return (
        <Card key={task.id} size="small" className="link-task" data-testid="link-task" data-stage={task.stage}>
          <div className="link-task-busy">
            <Spin aria-label={t('common.processing')} />
            {cancelButton(task)}
          </div>
        </Card>
      );
    }
    const result = task.stage === 'completed' ? task.result : undefined;
    const title = result ? (
      <div className="link-task-head">
        <strong className="link-task-url">{result.title || task.url}</strong>
        <span className="link-task-link">{task.url}</span>
      </div>
    ) : (
      <strong className="link-task-url">{task.url}</strong>
    );
    return (
      <Card key={task.id} size="small" className="link-task" data-testid="link-task" data-stage={task.stage} title={title}>
        {task.stage === 'failed' && (
          <Alert
            type="error"
            showIcon
            message={t(linkErrorKey(task.errorCode ?? 'parse_failed'))}
            description={linkErrorHint(task.errorCode, t, recogniser)}
          />
        )}
        {task.stage === 'cancelled' && <Alert type="warning" showIcon message={t('linkExtract.error.cancelled')} />}
        {result && (
          <div className="link-result">
            <Input.TextArea readOnly value={result.text} autoSize={{ minRows: 10, maxRows: 18 }} aria-label={t('copy.recognizedText')} />
            <div className="link-result-foot">
              <span>{t('copy.characterCount', { count: result.text.length })}</span>
              <div className="link-result-actions">
                <Button size="small" onClick={() => copy(task)}>{t('linkExtract.copyText')}</Button>
                <Button size="small" loading={exporting === `${task.id}:txt`} onClick={() => exportAs(task, 'txt')}>
                  {t('copy.exportTxt')}
                </Button>
                {hasTimeline(result) && (
                  <Button size="small" loading={exporting === `${task.id}:srt`} onClick={() => exportAs(task, 'srt')}>
                    {t('linkExtract.exportSrt')}
                  </Button>
                )}
              </div>
            </div>
          </div>
        )}
      </Card>
    );
  };

  return (
    <div className="link-extract-panel" data-testid="link-extract-panel">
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
          <label>
            <span>{t('common.outputFolder')}</span>
            <Input readOnly value={outputDir} placeholder={t('gif.outputDirPlaceholder')} aria-label={t('common.outputFolder')} />
          </label>
          <div className="tool-toolbar-actions">
            <Button onClick={chooseFolder}>{t('common.selectOutputFolder')}</Button>
            {outputDir !== '' && <Button onClick={openFolder}>{t('gif.openDirectory')}</Button>}
          </div>
          <Button type="primary" block loading={running} disabled={urls.length === 0 || running} onClick={start}>
            {t('linkExtract.start')}
          </Button>
        </div>
      </Card>
      <Card
        className="link-result-card"
        title={t('copy.recognizedText')}
        extra={tasks.length > 1 ? t('linkExtract.taskCount', { count: tasks.length }) : undefined}
      >
        {tasks.length === 0 ? (
          <div className="link-empty">
            <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={t('copy.textPlaceholder')} />
          </div>
        ) : (
          <div className="link-task-list">{tasks.map(taskCard)}</div>
        )}
      </Card>
    </div>
  );
}
