// The Watermark page's output: folder and file name, the last result, and the render's dialogs.
import { FolderOpenOutlined } from '@ant-design/icons';
import { Alert, Button, Card, Input, Modal, Progress } from 'antd';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { formatSize } from '../tools/toolCommands';
import { useWatermarkStore, watermarkStore } from './watermarkStore';

export function WatermarkOutput() {
  const { t } = useI18n();
  const store = watermarkStore.getState;
  const outputDir = useWatermarkStore((s) => s.outputDir);
  const outputName = useWatermarkStore((s) => s.outputName);
  const running = useWatermarkStore((s) => s.running);
  const result = useWatermarkStore((s) => s.result);

  return (
    <Card title={t('watermark.outputSettings')} className="wm-output-card">
      <div className="wm-output-row">
        <Input readOnly value={outputDir} placeholder={t('watermark.outputDirPlaceholder')} />
        <Button icon={<FolderOpenOutlined />} onClick={() => void store().pickFolder()} disabled={running}>
          {t('common.selectOutputFolder')}
        </Button>
        <Input
          value={outputName}
          addonBefore={t('watermark.outputFileName')}
          addonAfter=".mp4"
          onChange={(e) => store().setOutputName(e.target.value)}
          disabled={running}
          data-testid="watermark-output-name"
        />
      </div>
      {result && (
        <Alert
          type="success"
          showIcon
          message={t('watermark.lastResult', { path: result.output_path })}
          action={
            <Button size="small" onClick={() => void store().openFolder()}>
              {t('watermark.openFolder')}
            </Button>
          }
        />
      )}
    </Card>
  );
}

export function WatermarkDialogs() {
  const { t } = useI18n();
  const store = watermarkStore.getState;
  const progress = useWatermarkStore((s) => s.progress);
  const result = useWatermarkStore((s) => s.result);
  const resultOpen = useWatermarkStore((s) => s.resultOpen);

  return (
    <>
    <Modal open={progress.open} title={t('watermark.progressTitle')} closable={false} maskClosable={false} footer={null}>
      <Progress percent={progress.percent} />
      <div className="wm-muted" data-testid="watermark-progress-text">
        {progress.text}
      </div>
    </Modal>
    <Modal
      open={resultOpen}
      title={t('watermark.resultTitle')}
      onCancel={() => store().closeResult()}
      footer={[
        <Button key="close" onClick={() => store().closeResult()}>
          {t('common.close')}
        </Button>,
        <Button key="open" type="primary" onClick={() => void store().openFolder()}>
          {t('watermark.openFolder')}
        </Button>,
      ]}
    >
      {result && (
        <div className="wm-stack" data-testid="watermark-result">
          <div className="wm-break">{t('watermark.resultPath', { path: result.output_path })}</div>
          <div>{t('watermark.fileSize', { size: formatSize(result.file_size, false) })}</div>
        </div>
      )}
    </Modal>
    </>
  );
}
