// Video to GIF: pick a video, trim it on its preview, set rate, width and output, convert.
import { Button, Modal, Progress, message } from 'antd';
import { useRef, useState } from 'react';
import { useStore } from 'zustand';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { translate } from '../shell/i18n/language';
import { errorMessage } from '../shell/ipc';
import { ToolToolbar } from './BackToVideoTools';
import { formatSize, openOutputFolder } from '../tools/toolCommands';
import './videoTools.css';
import { type GifShell, createGifStore, gifAllowed, gifMax } from './gifStore';
import { limit } from './gifTrim';
import { OutputCard, ParametersCard, VideoFileCard } from './GifPanels';
import { TrimCard } from './GifTrim';

function gifSize(bytes: number): string {
  return formatSize(bytes, false);
}

const openFolder = (outputDir: string) => openOutputFolder(outputDir).catch((err: unknown) => message.error(errorMessage(err)));

/** The page's messages and dialogs, in the language chosen last. */
const gifShell = (): GifShell => ({
  notify: { success: (text) => void message.success(text), warning: (text) => void message.warning(text), error: (text) => void message.error(text) },
  converted: (result, outputDir) =>
    Modal.confirm({
      title: translate('gif.completedTitle'),
      content: (
        <div data-testid="gif-result">
          <div>{result.output_path}</div>
          <div>{translate('gif.fileSize', { size: gifSize(result.file_size) })}</div>
        </div>
      ),
      okText: translate('render.openOutputFolder'),
      cancelText: translate('common.close'),
      onOk: () => openFolder(outputDir),
    }),
  convertFailed: (text) => Modal.error({ title: translate('gif.failedTitle'), content: text }),
});

export function GifPage() {
  const { t } = useI18n();
  const [store] = useState(() => createGifStore(gifShell()));
  const converting = useStore(store, (s) => s.converting);
  const allowed = useStore(store, gifAllowed);
  const progressOpen = useStore(store, (s) => s.progressOpen);
  const percent = useStore(store, (s) => s.percent);
  const progressLabel = useStore(store, (s) => s.progressLabel);
  const videoRef = useRef<HTMLVideoElement | null>(null);

  const seek = (seconds: number) => {
    const v = videoRef.current;
    if (v) v.currentTime = limit(seconds, 0, gifMax(store.getState()));
  };

  return (
    <div className="video-tool-page gif-page" data-testid="page-gif">
      <ToolToolbar
        title={t('gif.title')}
        description={t('gif.description')}
        actions={
          <>
            <Button onClick={store.getState().reset} disabled={converting}>
              {t('gif.reset')}
            </Button>
            <Button type="primary" onClick={store.getState().convert} loading={converting} disabled={!allowed}>
              {t('gif.startConvert')}
            </Button>
          </>
        }
      />
      <div className="tool-grid">
        <VideoFileCard store={store} />
        <TrimCard store={store} videoRef={videoRef} seek={seek} />
        <ParametersCard store={store} seek={seek} />
        <OutputCard store={store} openFolder={openFolder} />
      </div>
      <Modal open={progressOpen} closable={false} maskClosable={false} footer={null} title={t('gif.title')}>
        <Progress percent={percent} status={percent >= 100 ? 'success' : 'active'} />
        <div>{progressLabel || t('common.processing')}</div>
      </Modal>
    </div>
  );
}
