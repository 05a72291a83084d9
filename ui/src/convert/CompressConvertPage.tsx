// Compress & Convert: a list of videos compressed or converted in one batch, a row per file.
import { DeleteOutlined } from '@ant-design/icons';
import {
  Alert,
  Button,
  Card,
  Checkbox,
  Input,
  InputNumber,
  Modal,
  Progress,
  Radio,
  Select,
  Slider,
  Table,
  Tabs,
  Tag,
  message,
} from 'antd';
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { errorMessage } from '../shell/ipc';
import { ToolToolbar } from './BackToVideoTools';
import { formatClock, formatSize, openOutputFolder } from './toolCommands';
import './videoTools.css';
import {
  listenCompressProgress,
  probeCompressVideos,
  runCompressBatch,
  selectCompressFolder,
  selectCompressVideos,
} from './compressCommands';
import {
  type CompressBatchResult,
  type CompressRow,
  type CompressionSettings,
  type ConversionSettings,
  type Mode,
  applyBatchResult,
  applyProgressEvent,
  defaultCompression,
  defaultConversion,
  defaultSuffix,
  droppedPaths,
  estimatedTotalBytes,
  failureLines,
  mergeProbed,
  progressMessage,
  resetRows,
  suffixForTab,
  uniquePaths,
} from './compressLogic';

type Shared = Pick<CompressionSettings, 'resolution_mode' | 'custom_width' | 'custom_height' | 'frame_rate_mode' | 'custom_fps'>;

function SharedControls({ value, onChange, disabled }: { value: Shared; onChange: (v: Partial<Shared>) => void; disabled: boolean }) {
  const { t } = useI18n();
  return (
    <>
      <div>{t('compress.resolutionScale')}</div>
      <Radio.Group
        disabled={disabled}
        value={value.resolution_mode}
        onChange={(e) => onChange({ resolution_mode: e.target.value })}
        options={[
          { value: 'original', label: t('compress.originalResolution') },
          { value: 'p720', label: '720p' },
          { value: 'p480', label: '480p' },
          { value: 'custom', label: t('compress.custom') },
        ]}
      />
      {value.resolution_mode === 'custom' && (
        <div className="tool-toolbar-actions">
          <InputNumber aria-label={t('compress.width')} disabled={disabled} min={64} max={7680} step={2} value={value.custom_width}
            onChange={(v) => onChange({ custom_width: v === null ? 1280 : Number(v) })} />
          <InputNumber aria-label={t('compress.height')} disabled={disabled} min={64} max={4320} step={2} value={value.custom_height}
            onChange={(v) => onChange({ custom_height: v === null ? 720 : Number(v) })} />
        </div>
      )}
      <div>{t('compress.frameRateAdjust')}</div>
      <Radio.Group
        disabled={disabled}
        value={value.frame_rate_mode}
        onChange={(e) => onChange({ frame_rate_mode: e.target.value })}
        options={[
          { value: 'original', label: t('compress.originalFrameRate') },
          { value: 'fps30', label: '30fps' },
          { value: 'fps24', label: '24fps' },
          { value: 'custom', label: t('compress.custom') },
        ]}
      />
      {value.frame_rate_mode === 'custom' && (
        <InputNumber aria-label="fps" disabled={disabled} min={1} max={120} suffix="fps" value={value.custom_fps}
          onChange={(v) => onChange({ custom_fps: v === null ? 30 : Number(v) })} />
      )}
    </>
  );
}

export function CompressConvertPage() {
  const { t } = useI18n();
  const [mode, setMode] = useState<Mode>('compress');
  const [rows, setRows] = useState<CompressRow[]>([]);
  const [outputDir, setOutputDir] = useState('');
  const [suffix, setSuffix] = useState('_compressed');
  const [overwrite, setOverwrite] = useState(false);
  const [concurrency, setConcurrency] = useState(1);
  const [compression, setCompression] = useState<CompressionSettings>(defaultCompression);
  const [conversion, setConversion] = useState<ConversionSettings>(defaultConversion);
  const [importing, setImporting] = useState(false);
  const [running, setRunning] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [percent, setPercent] = useState(0);
  const [dialogText, setDialogText] = useState('');
  const [lastResult, setLastResult] = useState<CompressBatchResult | null>(null);
  const currentJob = useRef<string | null>(null);
  const busy = importing || running;

  // Listens while the page is shown, even when it closes before the subscription stands.
  useEffect(() => {
    let unlisten: (() => Promise<void>) | null = null;
    let closed = false;
    listenCompressProgress((e) => {
      if (currentJob.current === null || e.job_id !== currentJob.current) return;
      setPercent(Math.round(e.overall_progress));
      setDialogText(progressMessage(e.message, t));
      setRows((r) => applyProgressEvent(r, e));
    })
      .then((u) => {
        if (closed) void u().catch(() => undefined);
        else unlisten = u;
      })
      .catch(() => undefined);
    return () => {
      closed = true;
      if (unlisten) void unlisten().catch(() => undefined);
    };
  }, [t]);

  const importPaths = async (paths: string[]) => {
    setImporting(true);
    try {
      const reply = await probeCompressVideos(uniquePaths(paths));
      if (reply.videos.length > 0) {
        setRows((r) => mergeProbed(r, reply.videos));
        setLastResult(null);
        setOutputDir((dir) => (dir.trim() === '' ? (reply.videos.find((v) => v.suggested_output_dir)?.suggested_output_dir ?? dir) : dir));
        message.success(t('compress.addedVideos', { count: reply.videos.length }));
      }
      if (reply.failed.length > 0) {
        const { lines, more } = failureLines(reply.failed);
        Modal.warning({
          title: t('compress.partialFailed'),
          content: (
            <div>
              {lines.map((l) => (
                <div key={l}>{l}</div>
              ))}
              {more > 0 && <div>{t('compress.moreFailed', { count: more })}</div>}
            </div>
          ),
        });
      }
    } catch (err) {
      message.error(errorMessage(err));
    } finally {
      setImporting(false);
    }
  };

  const selectVideos = async () => {
    try {
      const paths = await selectCompressVideos();
      if (paths.length > 0) await importPaths(paths);
    } catch (err) {
      message.error(errorMessage(err));
    }
  };

  const onDrop = (e: React.DragEvent) => {
    e.preventDefault();
    if (busy) return;
    const paths = droppedPaths(e.dataTransfer.files);
    if (paths.length === 0) message.warning(t('compress.dropPathFailed'));
    else void importPaths(paths);
  };

  const switchTab = (next: Mode) => {
    setMode(next);
    setSuffix((s) => suffixForTab(next, s));
  };

  const start = async () => {
    if (rows.length === 0) {
      message.warning(t('compress.addAtLeastOne'));
      return;
    }
    if (outputDir.trim() === '') {
      message.warning(t('compress.selectOutputFirst'));
      return;
    }
    const jobId = crypto.randomUUID();
    currentJob.current = jobId;
    setRunning(true);
    setDialogOpen(true);
    setPercent(1);
    setDialogText(t(mode === 'compress' ? 'compress.prepareCompress' : 'compress.prepareConvert'));
    setLastResult(null);
    setRows((r) => resetRows(r));
    try {
      const result = await runCompressBatch({
        job_id: jobId,
        mode,
        input_paths: rows.map((r) => r.file_path),
        output_dir: outputDir,
        output_suffix: suffix,
        overwrite,
        concurrency,
        compression,
        conversion,
      });
      setLastResult(result);
      setPercent(100);
      setDialogText(t('compress.allCompleted'));
      setRows((r) => applyBatchResult(r, result));
      const content = (
        <div data-testid="compress-summary">
          <div>{t('compress.summary', { completed: result.completed, failed: result.failed, total: result.total })}</div>
          {result.failed > 0 && <div>{t('compress.failureHint')}</div>}
        </div>
      );
      const dialog = result.failed > 0 ? Modal.warning : Modal.success;
      dialog({
        title: t(result.failed > 0 ? 'compress.completedWithFailures' : 'compress.completed'),
        content,
        okText: t('render.openOutputFolder'),
        okCancel: true,
        cancelText: t('common.close'),
        onOk: () => openOutputFolder(outputDir).catch((err: unknown) => message.error(errorMessage(err))),
      });
    } catch (err) {
      setDialogText(t('compress.failed'));
      Modal.error({ title: t(mode === 'compress' ? 'compress.compressFailed' : 'compress.convertFailed'), content: errorMessage(err) });
    } finally {
      currentJob.current = null;
      setRunning(false);
      setDialogOpen(false);
    }
  };

  const reset = () => {
    setCompression(defaultCompression());
    setConversion(defaultConversion());
    setConcurrency(1);
    setOverwrite(false);
    setSuffix(defaultSuffix(mode));
    setLastResult(null);
  };

  const totalMs = rows.reduce((s, r) => s + r.duration_ms, 0);
  const totalBytes = rows.reduce((s, r) => s + r.file_size, 0);
  const estimate = estimatedTotalBytes(rows, compression);
  const isGif = conversion.output_format === 'gif';

  const compressTab = (
    <div className="tool-stack">
      <div>{t('compress.compressionMethod')}</div>
      <Radio.Group
        disabled={running}
        optionType="button"
        value={compression.method}
        onChange={(e) => setCompression({ ...compression, method: e.target.value })}
        options={[
          { value: 'target_size', label: t('compress.targetSize') },
          { value: 'bitrate', label: t('compress.bitrate') },
          { value: 'quality', label: t('compress.qualityCrf') },
        ]}
      />
      {compression.method === 'target_size' && (
        <label>
          {t('compress.singleTargetSize')}
          <InputNumber disabled={running} min={1} max={20480} suffix="MB" value={compression.target_size_mb}
            onChange={(v) => setCompression({ ...compression, target_size_mb: v === null ? 10 : Number(v) })} />
        </label>
      )}
      {compression.method === 'bitrate' && (
        <>
          <label>
            {t('compress.targetBitrate')}
            <InputNumber disabled={running} min={160} max={50000} step={100} suffix="kbps" value={compression.video_bitrate_kbps}
              onChange={(v) => setCompression({ ...compression, video_bitrate_kbps: v === null ? 1200 : Number(v) })} />
          </label>
          <Slider disabled={running} min={160} max={12000} step={100} value={compression.video_bitrate_kbps}
            onChange={(v) => setCompression({ ...compression, video_bitrate_kbps: v })} />
          {estimate !== null && <div>{t('compress.estimatedTotal', { size: formatSize(estimate) })}</div>}
        </>
      )}
      {compression.method === 'quality' && (
        <>
          <div>{t('compress.crfValue')}</div>
          <Slider disabled={running} min={0} max={51} value={compression.crf}
            marks={{ 18: t('compress.high'), 23: t('compress.default'), 32: t('compress.small') }}
            onChange={(v) => setCompression({ ...compression, crf: v })} />
          <InputNumber disabled={running} min={0} max={51} value={compression.crf}
            onChange={(v) => setCompression({ ...compression, crf: v === null ? 23 : Number(v) })} />
        </>
      )}
      <SharedControls value={compression} disabled={running} onChange={(v) => setCompression({ ...compression, ...v })} />
    </div>
  );

  const convertTab = (
    <div className="tool-stack">
      <label>
        {t('compress.outputFormat')}
        <Select disabled={running} value={conversion.output_format} style={{ minWidth: 120 }}
          onChange={(v) => setConversion({ ...conversion, output_format: v })}
          options={[
            { value: 'mp4', label: 'MP4' }, { value: 'mov', label: 'MOV' }, { value: 'avi', label: 'AVI' },
            { value: 'mkv', label: 'MKV' }, { value: 'webm', label: 'WebM' }, { value: 'gif', label: 'GIF' },
          ]} />
      </label>
      <label>
        {t('compress.videoEncoder')}
        <Select disabled={running || isGif || conversion.output_format === 'webm'} value={conversion.video_encoder} style={{ minWidth: 120 }}
          onChange={(v) => setConversion({ ...conversion, video_encoder: v })}
          options={[{ value: 'h264', label: 'H.264' }, { value: 'h265', label: 'H.265' }]} />
      </label>
      <label>
        {t('compress.audioEncoder')}
        <Select disabled={running || isGif} value={conversion.audio_encoder} style={{ minWidth: 140 }}
          onChange={(v) => setConversion({ ...conversion, audio_encoder: v })}
          options={[
            { value: 'aac', label: 'AAC' }, { value: 'mp3', label: 'MP3' }, { value: 'opus', label: 'Opus' },
            { value: 'copy', label: t('compress.copyAudio') }, { value: 'none', label: t('compress.noAudio') },
          ]} />
      </label>
      <div>{t('compress.qualityLevel')}</div>
      <Radio.Group disabled={running} value={conversion.quality} onChange={(e) => setConversion({ ...conversion, quality: e.target.value })}
        options={[
          { value: 'draft', label: t('compress.qualityFast') },
          { value: 'standard', label: t('compress.qualityStandard') },
          { value: 'high', label: t('compress.qualityHd') },
        ]} />
      <SharedControls value={conversion} disabled={running} onChange={(v) => setConversion({ ...conversion, ...v })} />
      {isGif && <Alert type="info" showIcon message={t('compress.gifHint')} />}
    </div>
  );

  const statusTag = (r: CompressRow) => {
    if (r.status === 'completed') return <Tag color="success">{t('render.statusCompleted')}</Tag>;
    if (r.status === 'failed') return <Tag color="error">{t('common.failed')}</Tag>;
    if (r.status === 'processing') return <Tag color="processing">{t('common.processing')}</Tag>;
    return <Tag>{t('compress.statusPending')}</Tag>;
  };

  return (
    <div className="video-tool-page compress-page" data-testid="page-compressConvert">
      <ToolToolbar
        title={t('compress.title')}
        description={t('compress.description')}
        actions={
          <>
            <Button onClick={reset} disabled={running}>{t('compress.reset')}</Button>
            <Button type="primary" onClick={start} loading={running}
              disabled={rows.length === 0 || outputDir.trim() === '' || busy}>
              {t(mode === 'compress' ? 'compress.startCompress' : 'compress.startConvert')}
            </Button>
          </>
        }
      />
      <div className="tool-grid">
        <Card title={t('compress.importVideos')} className="span-2">
          <div className="drop-zone" onDragOver={(e) => e.preventDefault()} onDrop={onDrop}>
            <div>{t('compress.dropVideos')}</div>
            <div className="tool-description">{t('compress.formatsHint')}</div>
            <Button onClick={selectVideos} loading={importing} disabled={running}>{t('gif.selectVideo')}</Button>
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
          <Button onClick={() => { setRows([]); setLastResult(null); setPercent(0); setDialogText(''); }}
            disabled={rows.length === 0 || running}>
            {t('compress.clearList')}
          </Button>
        </Card>
        <Card title={t('gif.outputSettings')}>
          <Input readOnly value={outputDir} placeholder={t('gif.outputDirPlaceholder')} aria-label={t('common.outputFolder')} />
          <Button disabled={running} onClick={async () => {
            try {
              const folder = await selectCompressFolder();
              if (folder) setOutputDir(folder);
            } catch (err) {
              message.error(errorMessage(err));
            }
          }}>{t('common.selectOutputFolder')}</Button>
          <label>
            {t('compress.fileSuffix')}
            <Input aria-label={t('compress.fileSuffix')} disabled={running} value={suffix} onChange={(e) => setSuffix(e.target.value)} />
          </label>
          <label>
            {t('compress.concurrency')}
            <InputNumber aria-label={t('compress.concurrency')} disabled={running} min={1} max={4} value={concurrency}
              onChange={(v) => setConcurrency(v === null ? 1 : Number(v))} />
          </label>
          <div>{t('compress.overwriteSame')}</div>
          <Checkbox disabled={running} checked={overwrite} onChange={(e) => setOverwrite(e.target.checked)}>
            {t('compress.allowOverwrite')}
          </Checkbox>
          {lastResult && (
            <Alert type={lastResult.failed > 0 ? 'warning' : 'success'} showIcon
              message={t('compress.lastSummary', { completed: lastResult.completed, failed: lastResult.failed })}
              action={<Button size="small" onClick={() => openOutputFolder(outputDir).catch((err: unknown) => message.error(errorMessage(err)))}>{t('gif.openDirectory')}</Button>} />
          )}
        </Card>
        <Card title={t('compress.parameters')} className="span-2">
          <Tabs activeKey={mode} onChange={(k) => switchTab(k as Mode)}
            items={[
              { key: 'compress', label: t('compress.videoCompression'), children: compressTab, disabled: running },
              { key: 'convert', label: t('compress.formatConversion'), children: convertTab, disabled: running },
            ]} />
        </Card>
      </div>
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
                  onClick={() => setRows((list) => list.filter((x) => x.file_path !== r.file_path))} />
              ),
            },
          ]}
        />
      </Card>
      <Modal open={dialogOpen} closable={false} maskClosable={false} footer={null}
        title={t(mode === 'compress' ? 'compress.batchCompress' : 'compress.batchConvert')}>
        <Progress percent={percent} status={percent >= 100 ? 'success' : 'active'} />
        <div>{dialogText || t('common.processing')}</div>
      </Modal>
    </div>
  );
}
