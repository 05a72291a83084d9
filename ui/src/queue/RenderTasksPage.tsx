// The Render Tasks page: the project's render jobs, the queue's start and stop, retry, clear and the outputs.
import { useEffect, useMemo } from 'react';
import { Button, Empty, Popconfirm, Progress, Table, Tag, Tooltip, message } from 'antd';
import type { ColumnsType } from 'antd/es/table';
import {
  CaretRightOutlined,
  DeleteOutlined,
  ReloadOutlined,
  RedoOutlined,
} from '@ant-design/icons';
import type { RenderJob, RenderQueueSummary } from '../records/queueTypes';
import { SquareGlyph } from '../shell/glyphs';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { errorMessage } from '../shell/ipc';
import { useProjectStore } from '../store/projectStore';
import { OpenOutputButton } from './OpenOutputButton';
import {
  canOpenFolder,
  canOpenVideo,
  canRetry,
  diversityView,
  jobPlanNumber,
  planNumbersById,
  progressPercent,
  queueErrorText,
  ranNothing,
  statusView,
} from './jobView';
import './jobs.css';

type Translate = ReturnType<typeof useI18n>['t'];

const failedWith = (err: unknown) => void message.error(errorMessage(err));

/** The toast a run's end gives, whichever page started the run. */
function tellRunEnd(summary: RenderQueueSummary | null, t: Translate) {
  if (summary && ranNothing(summary)) message.info(t('render.nothingWaiting'));
  else if (summary?.stopped) message.warning(t('render.queueStopped', { canceled: summary.canceled }));
  else if (summary) message.success(t('render.queueCompleted', { ...summary }));
}

function StatusTag({ status, t }: { status: string; t: Translate }) {
  const view = statusView(status);
  return <Tag color={view?.color ?? 'default'}>{view ? t(view.key) : status}</Tag>;
}

function DiversityTag({ score, t }: { score: number | null; t: Translate }) {
  const view = diversityView(score);
  if (!view) return <Tag>{t('diversity.unrated')}</Tag>;
  return <Tag className="jobs-diversity-tag" color={view.color}>{`${view.score} · ${t(view.levelKey)}`}</Tag>;
}

/** A long text cut to its cell, whole in a tooltip. */
function CutText({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <Tooltip title={text} placement="topLeft">
      <span className="jobs-cut-text">{text}</span>
    </Tooltip>
  );
}

function jobColumns(t: Translate, retry: (job: RenderJob) => void, planNumbers: ReadonlyMap<string, number>): ColumnsType<RenderJob> {
  return [
    {
      title: t('render.plan'),
      key: 'plan',
      width: 80,
      render: (_: unknown, job) => <span data-testid="job-plan">{jobPlanNumber(job, planNumbers) ?? '—'}</span>,
    },
    {
      title: t('common.status'),
      dataIndex: 'status',
      width: 100,
      render: (status: string) => <StatusTag status={status} t={t} />,
    },
    {
      title: t('common.progress'),
      dataIndex: 'progress',
      width: 160,
      render: (_: number, job) => <Progress size="small" percent={progressPercent(job)} />,
    },
    {
      title: t('render.diversity'),
      dataIndex: 'diversity_score',
      width: 190,
      render: (score: number | null) => <DiversityTag score={score} t={t} />,
    },
    {
      title: t('render.outputFile'),
      dataIndex: 'output_path',
      ellipsis: { showTitle: false },
      render: (path: string) => <CutText text={path} />,
    },
    {
      title: t('render.error'),
      dataIndex: 'error_message',
      ellipsis: { showTitle: false },
      render: (text: string | null) => <CutText text={text} />,
    },
    {
      title: t('render.actions'),
      key: 'actions',
      width: 230,
      render: (_: unknown, job) => (
        <div className="jobs-row-actions">
          <OpenOutputButton target="file" path={job.output_path} disabled={!canOpenVideo(job)} testId="job-open-video" />
          <Button
            size="small"
            icon={<RedoOutlined />}
            disabled={!canRetry(job)}
            onClick={() => retry(job)}
            data-testid="job-retry"
          >
            {t('common.retry')}
          </Button>
          <OpenOutputButton target="folder" path={job.output_path} disabled={!canOpenFolder(job)} testId="job-open-folder" />
        </div>
      ),
    },
  ];
}

export function RenderTasksPage() {
  const { t } = useI18n();
  const snapshot = useProjectStore((s) => s.snapshot);
  const jobs = useProjectStore((s) => s.renderJobs);
  const running = useProjectStore((s) => s.queueRunning);
  const stopping = useProjectStore((s) => s.queueStopping);
  const store = useProjectStore.getState;
  const hasSnapshot = snapshot !== null;
  const plans = snapshot?.combination_plans;
  const planNumbers = useMemo(() => planNumbersById(plans ?? []), [plans]);

  useEffect(() => {
    if (hasSnapshot) void store().loadRenderJobs().catch(failedWith);
  }, [hasSnapshot, store]);

  useEffect(() => store().onFollowedRunEnd((summary) => tellRunEnd(summary, t)), [store, t]);

  if (!snapshot) return null;

  const start = async () => {
    try {
      tellRunEnd(await store().runRenderQueue(), t);
    } catch (err) {
      message.error(queueErrorText(errorMessage(err), t));
    }
  };

  const stop = async () => {
    try {
      if (await store().stopRenderQueue()) message.info(t('render.stopRequested'));
    } catch (err) {
      failedWith(err);
    }
  };

  const clearAll = async () => {
    try {
      const count = await store().clearAllJobs();
      message.success(t('render.clearedAll', { count }));
    } catch (err) {
      failedWith(err);
    }
  };

  const retry = (job: RenderJob) => void store().retryJob(job.id).catch(failedWith);

  return (
    <div className="jobs-page" data-testid="page-jobs">
      <header className="jobs-head">
        <div className="jobs-head-text">
          <h2 className="jobs-title">{t('render.title')}</h2>
          <p className="jobs-description">{t('render.description')}</p>
        </div>
        <div className="jobs-head-actions">
          <Button icon={<ReloadOutlined />} onClick={() => void store().loadRenderJobs().catch(failedWith)} data-testid="jobs-refresh">
            {t('common.refresh')}
          </Button>
          {running ? (
            <Button type="primary" danger icon={<SquareGlyph size={14} />} loading={stopping} onClick={() => void stop()} data-testid="jobs-stop">
              {stopping ? t('render.stoppingQueue') : t('render.stopQueue')}
            </Button>
          ) : (
            <Button type="primary" icon={<CaretRightOutlined />} onClick={() => void start()} data-testid="jobs-start">
              {t('render.startQueue')}
            </Button>
          )}
          <Popconfirm title={t('render.clearAllConfirm')} onConfirm={() => void clearAll()} disabled={jobs.length === 0 || running}>
            <Button danger icon={<DeleteOutlined />} disabled={jobs.length === 0 || running} data-testid="jobs-clear">
              {t('render.clearAll')}
            </Button>
          </Popconfirm>
        </div>
      </header>
      {jobs.length === 0 ? (
        <Empty className="jobs-empty" image={Empty.PRESENTED_IMAGE_SIMPLE} description={t('render.empty')} />
      ) : (
        <Table<RenderJob>
          size="small"
          rowKey="id"
          dataSource={jobs}
          columns={jobColumns(t, retry, planNumbers)}
          pagination={{ pageSize: 20, showSizeChanger: false }}
          data-testid="jobs-table"
          onRow={(job) => ({ 'data-testid': 'job-row', 'data-job-status': job.status }) as React.HTMLAttributes<HTMLElement>}
        />
      )}
    </div>
  );
}
