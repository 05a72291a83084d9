// Compress & Convert's list: the import card with its drop zone and figures, the output card, and
// the table of files with each one's status and result.
import { DeleteOutlined } from '@ant-design/icons';
import { Alert, Button, Card, Checkbox, Input, InputNumber, Progress, Table, Tag } from 'antd';
import { useStore } from 'zustand';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { formatClock, formatSize } from '../tools/toolCommands';
import type { CompressRow } from './compressLogic';
import type { CompressStore } from './compressStore';

export function ImportCard({ store }: { store: CompressStore }) {
  const { t } = useI18n();
  const rows = useStore(store, (s) => s.rows);
  const importing = useStore(store, (s) => s.importing);
  const running = useStore(store, (s) => s.running);
  const actions = store.getState();
  const totalMs = rows.reduce((s, r) => s + r.duration_ms, 0);
  const totalBytes = rows.reduce((s, r) => s + r.file_size, 0);
  const onDrop = (e: React.DragEvent) => {
    e.preventDefault();
    actions.dropFiles(e.dataTransfer.files);
  };
  return (
    <Card title={t('compress.importVideos')} className="span-2">
      <div className="drop-zone" onDragOver={(e) => e.preventDefault()} onDrop={onDrop}>
        <div>{t('compress.dropVideos')}</div>
        <div className="tool-description">{t('compress.formatsHint')}</div>
        <Button onClick={actions.selectVideos} loading={importing} disabled={running}>{t('gif.selectVideo')}</Button>
      </div>
      {rows.length > 0 ? (
        <div className="tool-readout">
          <span>{t('compress.pendingFiles')}: {rows.length} {t('split.pieces', { count: rows.length })}</span>
          <span>{t('gif.totalDuration')}: {formatClock(totalMs)}</span>
          <span>{t('compress.originalVolume')}: {formatSize(totalBytes)}</span>
        </div>
      ) : (
        <div className="tool-description">{t('compress.addFilesHint')}</div>
      )}
      <Button onClick={actions.clearList} disabled={rows.length === 0 || running}>
        {t('compress.clearList')}
      </Button>
    </Card>
  );
}

export function OutputCard({ store, openFolder }: { store: CompressStore; openFolder: (outputDir: string) => void }) {
  const { t } = useI18n();
  const outputDir = useStore(store, (s) => s.outputDir);
  const suffix = useStore(store, (s) => s.suffix);
  const concurrency = useStore(store, (s) => s.concurrency);
  const overwrite = useStore(store, (s) => s.overwrite);
  const running = useStore(store, (s) => s.running);
  const lastResult = useStore(store, (s) => s.lastResult);
  const actions = store.getState();
  return (
    <Card title={t('gif.outputSettings')}>
      <Input readOnly value={outputDir} placeholder={t('gif.outputDirPlaceholder')} aria-label={t('common.outputFolder')} />
      <Button disabled={running} onClick={actions.chooseOutputFolder}>{t('common.selectOutputFolder')}</Button>
      <label>
        {t('compress.fileSuffix')}
        <Input aria-label={t('compress.fileSuffix')} disabled={running} value={suffix} onChange={(e) => actions.setSuffix(e.target.value)} />
      </label>
      <label>
        {t('compress.concurrency')}
        <InputNumber aria-label={t('compress.concurrency')} disabled={running} min={1} max={4} value={concurrency}
          onChange={(v) => actions.setConcurrency(v === null ? 1 : Number(v))} />
      </label>
      <div>{t('compress.overwriteSame')}</div>
      <Checkbox disabled={running} checked={overwrite} onChange={(e) => actions.setOverwrite(e.target.checked)}>
        {t('compress.allowOverwrite')}
      </Checkbox>
      {lastResult && (
        <Alert type={lastResult.failed > 0 ? 'warning' : 'success'} showIcon
          message={t('compress.lastSummary', { completed: lastResult.completed, failed: lastResult.failed })}
          action={<Button size="small" onClick={() => openFolder(outputDir)}>{t('gif.openDirectory')}</Button>} />
      )}
    </Card>
  );
}

export function FileTable({ store }: { store: CompressStore }) {
  const { t } = useI18n();
  const rows = useStore(store, (s) => s.rows);
  const running = useStore(store, (s) => s.running);
  const statusTag = (r: CompressRow) => {
    if (r.status === 'completed') return <Tag color="success">{t('render.statusCompleted')}</Tag>;
    if (r.status === 'failed') return <Tag color="error">{t('common.failed')}</Tag>;
    if (r.status === 'processing') return <Tag color="processing">{t('common.processing')}</Tag>;
    return <Tag>{t('compress.statusPending')}</Tag>;
  };
  return (
    <Card title={t('compress.pendingList')}>
      <Table<CompressRow>
        rowKey="file_path"
        dataSource={rows}
        pagination={{ pageSize: 7 }}
        rowClassName={(r) => (r.status === 'failed' ? 'row-failed' : '')}
        locale={{ emptyText: t('compress.emptyList') }}
        columns={[
          {
            title: t('compress.fileName'),
            render: (_, r) => (
              <div className="compress-cell-text">
                <div>{r.file_name}</div>
                <div className="tool-description">
                  {r.video_codec || 'video'} / {r.has_audio ? r.audio_codec || 'audio' : t('compress.noAudioTrack')}
                </div>
              </div>
            ),
          },
          { title: t('common.duration'), render: (_, r) => formatClock(r.duration_ms) },
          { title: t('gif.resolution'), render: (_, r) => `${r.width}×${r.height} ${r.fps.toFixed(1)}fps` },
          { title: t('compress.originalSize'), render: (_, r) => formatSize(r.file_size) },
          { title: t('common.status'), render: (_, r) => statusTag(r) },
          { title: t('common.progress'), render: (_, r) => <Progress size="small" percent={r.progress} status={r.status === 'failed' ? 'exception' : undefined} /> },
          {
            title: t('compress.result'),
            render: (_, r) =>
              r.status === 'failed' ? (
                <span className="compress-cell-text" style={{ color: '#ff4d4f' }}>{r.error_message ?? t('compress.processingFailed')}</span>
              ) : (
                <span className="compress-cell-text">{r.output_path ?? t('compress.pending')}</span>
              ),
          },
          {
            render: (_, r) => (
              <Button type="text" danger icon={<DeleteOutlined />} disabled={running}
                aria-label={t('compress.removeAria', { name: r.file_name })}
                onClick={() => store.getState().removeRow(r.file_path)} />
            ),
          },
        ]}
      />
    </Card>
  );
}
