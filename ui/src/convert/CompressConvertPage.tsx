// Compress & Convert: a list of videos compressed or converted in one batch, a row per file.
import { Button, Modal, Progress, message } from 'antd';
import { useState } from 'react';
import { useStore } from 'zustand';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { translate } from '../shell/i18n/language';
import { errorMessage } from '../shell/ipc';
import { ToolToolbar } from './BackToVideoTools';
import { openOutputFolder } from '../tools/toolCommands';
import './videoTools.css';
import { useProgressEvents } from '../tools/useProgressEvents';
import { COMPRESS_PROGRESS_EVENT } from './compressCommands';
import { type CompressShell, createCompressStore } from './compressStore';
import { FileTable, ImportCard, OutputCard } from './CompressList';
import { ParametersCard } from './CompressSettings';

const openFolder = (outputDir: string) => openOutputFolder(outputDir).catch((err: unknown) => message.error(errorMessage(err)));

/** The page's messages and dialogs, in the language chosen last. */
const compressShell = (): CompressShell => ({
  notify: { success: (text) => void message.success(text), warning: (text) => void message.warning(text), error: (text) => void message.error(text) },
  probeFailed: ({ lines, more }) =>
    Modal.warning({
      title: translate('compress.partialFailed'),
      content: (
        <div>
          {lines.map((l) => (
            <div key={l}>{l}</div>
          ))}
          {more > 0 && <div>{translate('compress.moreFailed', { count: more })}</div>}
        </div>
      ),
    }),
  batchDone: (result, outputDir) => {
    const content = (
      <div data-testid="compress-summary">
        <div>{translate('compress.summary', { completed: result.completed, failed: result.failed, total: result.total })}</div>
        {result.failed > 0 && <div>{translate('compress.failureHint')}</div>}
      </div>
    );
    const dialog = result.failed > 0 ? Modal.warning : Modal.success;
    dialog({
      title: translate(result.failed > 0 ? 'compress.completedWithFailures' : 'compress.completed'),
      content,
      okText: translate('render.openOutputFolder'),
      okCancel: true,
      cancelText: translate('common.close'),
      onOk: () => openFolder(outputDir),
    });
  },
  batchFailed: (mode, text) =>
    Modal.error({ title: translate(mode === 'compress' ? 'compress.compressFailed' : 'compress.convertFailed'), content: text }),
});

export function CompressConvertPage() {
  const { t } = useI18n();
  const [store] = useState(() => createCompressStore(compressShell()));
  const mode = useStore(store, (s) => s.mode);
  const rows = useStore(store, (s) => s.rows);
  const outputDir = useStore(store, (s) => s.outputDir);
  const running = useStore(store, (s) => s.running);
  const busy = useStore(store, (s) => s.importing || s.running);
  const dialogOpen = useStore(store, (s) => s.dialogOpen);
  const percent = useStore(store, (s) => s.percent);
  const dialogText = useStore(store, (s) => s.dialogText);

  // Listens while the page is shown; the store keeps only its running batch's events.
  useProgressEvents(COMPRESS_PROGRESS_EVENT, store.getState().progress);

  return (
    <div className="video-tool-page compress-page" data-testid="page-compressConvert">
      <ToolToolbar
        title={t('compress.title')}
        description={t('compress.description')}
        actions={
          <>
            <Button onClick={store.getState().reset} disabled={running}>{t('compress.reset')}</Button>
            <Button type="primary" onClick={store.getState().start} loading={running}
              disabled={rows.length === 0 || outputDir.trim() === '' || busy}>
              {t(mode === 'compress' ? 'compress.startCompress' : 'compress.startConvert')}
            </Button>
          </>
        }
      />
      <div className="tool-grid">
        <ImportCard store={store} />
        <OutputCard store={store} openFolder={openFolder} />
        <ParametersCard store={store} />
      </div>
      <FileTable store={store} />
      <Modal open={dialogOpen} closable={false} maskClosable={false} footer={null}
        title={t(mode === 'compress' ? 'compress.batchCompress' : 'compress.batchConvert')}>
        <Progress percent={percent} status={percent >= 100 ? 'success' : 'active'} />
        <div>{dialogText || t('common.processing')}</div>
      </Modal>
    </div>
  );
}
