// Video to Audio: MP4 videos in, MP3 files out, one after another, stoppable.
import { DeleteOutlined } from '@ant-design/icons';
import { Alert, Button, Card, Progress, Table, Tag, Tooltip, message } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { ToolToolbar } from './BackToVideoTools';
import { openOutputFolder } from './toolCommands';
import './videoTools.css';
import {
  cancelAudioJob,
  listenAudioProgress,
  pickAndListFolder,
  pickAudioOutputFolder,
  pickAudioVideos,
  probeAudioVideos,
  runAudioBatch,
} from './videoAudioCommands';
import {
  AUDIO_STATUS_KEYS,
  type AudioBatchResult,
  type AudioRow,
  MAX_ROWS,
  appendProbed,
  applyAudioProgress,
  applyAudioResult,
  errorCodeKey,
  finalPercent,
  finishToast,
  formatAudioSize,
  formatMinutes,
  planImport,
  requestStop,
} from './videoAudioLogic';

const tagColor: Record<string, string> = { completed: 'success', failed: 'error', processing: 'processing' };

export function VideoToAudioPage() {
  const { t } = useI18n();
  const [rows, setRows] = useState<AudioRow[]>([]);
  const [outputDir, setOutputDir] = useState('');
  const [importing, setImporting] = useState(false);
  const [running, setRunning] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [overall, setOverall] = useState(0);
  const [result, setResult] = useState<AudioBatchResult | null>(null);
  const jobRef = useRef<string | null>(null);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;

  // Leaving the page stops its job.
  useEffect(
    () => () => {
      const job = jobRef.current;
      if (job) cancelAudioJob(job).catch((err: unknown) => console.error(err));
    },
    [],
  );

  const importList = async (paths: string[]) => {
    const plan = planImport(rowsRef.current, paths);
    if (plan.kind === 'nothing') return;
    if (plan.kind === 'tooMany') {
      message.warning(t('videoAudio.tooMany', { count: MAX_ROWS }));
      return;
    }
    if (plan.kind === 'allDuplicates') {
      message.info(t('videoAudio.allDuplicates'));
      return;
    }
    const reply = await probeAudioVideos(plan.paths);
    setRows((r) => appendProbed(r, reply.videos));
    setResult(null);
    if (reply.videos.length > 0) message.success(t('videoAudio.added', { count: reply.videos.length }));
    if (reply.failed.length > 0) message.warning(t('videoAudio.importFailed', { count: reply.failed.length }));
  };

  const addVideos = async () => {
    setImporting(true);
    try {
      await importList(await pickAudioVideos());
    } catch (err) {
      console.error('Video-to-audio import failed:', err);
      message.error(t('videoAudio.importError'));
    } finally {
      setImporting(false);
    }
  };

  const addFolder = async () => {
    setImporting(true);
    try {
      const listed = await pickAndListFolder();
      if (listed === null) return;
      if (listed.length === 0) message.info(t('videoAudio.emptyFolder'));
      else await importList(listed);
    } catch (err) {
      console.error('Video-to-audio folder import failed:', err);
      const text = err instanceof Error ? err.message : String(err);
      message.error(text.includes('Too many MP4 files') ? t('videoAudio.tooMany', { count: MAX_ROWS }) : t('videoAudio.importError'));
    } finally {
      setImporting(false);
    }
  };

  const chooseOutput = async () => {
    try {
      const folder = await pickAudioOutputFolder();
      if (folder) setOutputDir(folder);
    } catch (err) {
      console.error('Video-to-audio output folder selection failed:', err);
      message.error(t('videoAudio.outputError'));
    }
  };

  const start = async () => {
    if (rows.length === 0 || outputDir.trim() === '' || running) return;
    const jobId = crypto.randomUUID();
    jobRef.current = jobId;
    setRunning(true);
    setStopping(false);
    setOverall(0);
    setResult(null);
    setRows((r) => r.map((x) => ({ ...x, status: 'pending', progress: 0, output_path: null, error_code: null })));
    let unlisten: (() => Promise<void>) | null = null;
    try {
      unlisten = await listenAudioProgress((p) => {
        if (p.job_id !== jobRef.current) return;
        setOverall(Math.round(p.overall_progress));
        setRows((r) => applyAudioProgress(r, p));
      });
      const reply = await runAudioBatch({ job_id: jobId, input_paths: rows.map((r) => r.file_path), output_dir: outputDir });
      if (jobRef.current !== jobId) return;
      setResult(reply);
      setOverall(finalPercent(reply));
      setRows((r) => applyAudioResult(r, reply));
      const toast = finishToast(reply);
      message[toast.kind](t(toast.key, { count: reply.failed }));
    } catch (err) {
      console.error('Video-to-audio batch failed:', err);
      message.error(t('videoAudio.batchError'));
    } finally {
      if (unlisten) await unlisten().catch(() => undefined);
      if (jobRef.current === jobId) jobRef.current = null;
      setRunning(false);
      setStopping(false);
    }
  };

  const stop = async () => {
    const outcome = await requestStop(jobRef.current, stopping, cancelAudioJob, setStopping);
    if (outcome === 'retry') message.warning(t('videoAudio.stopRetry'));
    if (outcome === 'error') message.error(t('videoAudio.stopError'));
  };

  const openFolder = () =>
    openOutputFolder(outputDir).catch((err: unknown) => {
      console.error(err);
      message.error(t('videoAudio.outputError'));
    });

  const barStatus = result
    ? result.failed > 0 ? 'exception' : result.canceled > 0 ? 'normal' : 'success'
    : stopping ? 'normal' : 'active';

  return (
    <div className="video-tool-page video-to-audio-page" data-testid="page-videoToAudio">
      <ToolToolbar
        title={t('nav.videoToAudio')}
        description={t('videoAudio.description')}
        actions={
          running ? (
            <Button danger loading={stopping} onClick={stop}>{t('videoAudio.stop')}</Button>
          ) : (
            <Button type="primary" onClick={start} disabled={rows.length === 0 || outputDir.trim() === '' || importing}>
              {t('videoAudio.start')}
            </Button>
          )
        }
      />
      <div className="tool-grid">
        <Card title={t('videoAudio.import')} className="span-2">
          <div className="tool-toolbar-actions">
            <Button onClick={addVideos} loading={importing} disabled={running}>{t('common.addVideos')}</Button>
            <Button onClick={addFolder} disabled={running || importing}>{t('common.addFolder')}</Button>
            <Button onClick={() => { setRows([]); setResult(null); setOverall(0); }} disabled={running || rows.length === 0}>
              {t('common.clearAll')}
            </Button>
          </div>
          <div className="tool-description">{t('videoAudio.importHint')}</div>
          <div>{t('videoAudio.count', { count: rows.length })}</div>
        </Card>
        <Card title={t('videoAudio.output')}>
          <Button onClick={chooseOutput} disabled={running}>{t('common.selectOutputFolder')}</Button>
          <Tooltip title={outputDir}>
            <div className="tool-description" style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
              {outputDir || t('videoAudio.noOutput')}
            </div>
          </Tooltip>
          <div className="tool-description">{t('videoAudio.outputHint')}</div>
        </Card>
      </div>
      <Card
        title={t('videoAudio.tasks')}
        extra={result && result.completed > 0 ? <Button onClick={openFolder}>{t('videoAudio.openFolder')}</Button> : null}
      >
        {(running || result) && (
          <div>
            <span>{t('videoAudio.overall')} {overall}%</span>
            <Progress percent={overall} showInfo={false} status={barStatus} />
            {result && (
              <div>{t('videoAudio.summary', { completed: result.completed, failed: result.failed, canceled: result.canceled })}</div>
            )}
          </div>
        )}
        {rows.some((r) => !r.has_audio) && <Alert type="warning" showIcon message={t('videoAudio.noAudioHint')} />}
        <Table<AudioRow>
          rowKey="file_path"
          dataSource={rows}
          pagination={{ pageSize: 8, showSizeChanger: false }}
          locale={{ emptyText: t('videoAudio.empty') }}
          columns={[
            {
              title: t('videoAudio.file'),
              render: (_, r) => (
                <Tooltip title={r.file_path}>
                  <div>{r.file_name}</div>
                  <div className="tool-description">{formatMinutes(r.duration_ms)} · {formatAudioSize(r.file_size)}</div>
                </Tooltip>
              ),
            },
            {
              title: t('videoAudio.status'),
              width: 126,
              render: (_, r) => {
                const key = errorCodeKey(r.error_code);
                return (
                  <Tooltip title={key ? t(key) : undefined}>
                    <Tag color={tagColor[r.status]}>{t(AUDIO_STATUS_KEYS[r.status])}</Tag>
                  </Tooltip>
                );
              },
            },
            {
              title: t('common.progress'),
              width: 155,
              render: (_, r) => <Progress size="small" percent={r.progress} status={r.status === 'failed' ? 'exception' : undefined} />,
            },
            {
              title: t('videoAudio.action'),
              width: 72,
              render: (_, r) => (
                <Button type="text" danger icon={<DeleteOutlined />} disabled={running}
                  aria-label={t('videoAudio.removeFile', { name: r.file_name })}
                  onClick={() => setRows((list) => list.filter((x) => x.file_path !== r.file_path))} />
              ),
            },
          ]}
        />
      </Card>
    </div>
  );
}
