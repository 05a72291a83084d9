// Video to Audio: MP4 videos in, MP3 files out, one after another, stoppable.
import { DeleteOutlined } from '@ant-design/icons';
import { Alert, Button, Card, Progress, Table, Tag, Tooltip, message } from 'antd';
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { ToolToolbar } from './BackToVideoTools';
import { openOutputFolder } from '../tools/toolCommands';
import './videoTools.css';
import { AUDIO_STATUS_KEYS, type AudioRow, errorCodeKey, formatAudioSize, formatMinutes } from './videoAudioLogic';
import { createVideoAudioStore } from './videoAudioStore';

const tagColor: Record<string, string> = { completed: 'success', failed: 'error', processing: 'processing' };

export function VideoToAudioPage() {
  const { t } = useI18n();
  const [store] = useState(() =>
    createVideoAudioStore({
      notify: {
        success: (text) => void message.success(text),
        info: (text) => void message.info(text),
        warning: (text) => void message.warning(text),
        error: (text) => void message.error(text),
      },
    }),
  );
  const rows = useStore(store, (s) => s.rows);
  const outputDir = useStore(store, (s) => s.outputDir);
  const importing = useStore(store, (s) => s.importing);
  const running = useStore(store, (s) => s.running);
  const stopping = useStore(store, (s) => s.stopping);
  const overall = useStore(store, (s) => s.overall);
  const result = useStore(store, (s) => s.result);
  const actions = store.getState();

  // Leaving the page stops its job.
  useEffect(() => () => store.getState().leave(), [store]);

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
            <Button danger loading={stopping} onClick={actions.stop}>{t('videoAudio.stop')}</Button>
          ) : (
            <Button type="primary" onClick={actions.start} disabled={rows.length === 0 || outputDir.trim() === '' || importing}>
              {t('videoAudio.start')}
            </Button>
          )
        }
      />
      <div className="tool-grid">
        <Card title={t('videoAudio.import')} className="span-2">
          <div className="tool-toolbar-actions">
            <Button onClick={actions.addVideos} loading={importing} disabled={running}>{t('common.addVideos')}</Button>
            <Button onClick={actions.addFolder} disabled={running || importing}>{t('common.addFolder')}</Button>
            <Button onClick={actions.clearAll} disabled={running || rows.length === 0}>
              {t('common.clearAll')}
            </Button>
          </div>
          <div className="tool-description">{t('videoAudio.importHint')}</div>
          <div>{t('videoAudio.count', { count: rows.length })}</div>
        </Card>
        <Card title={t('videoAudio.output')}>
          <Button onClick={actions.chooseOutput} disabled={running}>{t('common.selectOutputFolder')}</Button>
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
                  onClick={() => actions.removeRow(r.file_path)} />
              ),
            },
          ]}
        />
      </Card>
    </div>
  );
}
