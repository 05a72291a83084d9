// The render tasks of one remix: start the run, cancel, retry, clear, and open what was written.
import { Button, Empty, Popconfirm, Progress, Table, Tag, message } from 'antd';
import type { ColumnsType } from 'antd/es/table';
import { CaretRightOutlined, DeleteOutlined } from '@ant-design/icons';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { errorMessage } from '../shell/ipc';
import { OpenOutputButton } from '../queue/OpenOutputButton';
import { useFixedAudioStore } from './fixedAudioStore';
import type { TaskKind } from './fixedAudioTasks';
import type { FixedAudioTask } from './fixedAudioTypes';
import {
  PAGE_TEXT,
  TASK_STATUS_VIEW,
  canCancelTask,
  canOpenTaskFolder,
  canOpenTaskVideo,
  canRetryTask,
  taskDisplayName,
  taskErrorText,
  taskProgressStatus,
  tasksOfKind,
} from './taskView';
import '../queue/jobs.css';

type Translate = ReturnType<typeof useI18n>['t'];

const failedWith = (err: unknown) => void message.error(errorMessage(err));

function taskColumns(t: Translate): ColumnsType<FixedAudioTask> {
  const store = useFixedAudioStore.getState;
  return [
    { title: t('fixedAudioTasks.name'), key: 'name', width: 150, render: (_: unknown, task) => taskDisplayName(task, t) },
    {
      title: t('common.status'),
      dataIndex: 'status',
      width: 105,
      render: (_: unknown, task) => {
        const view = TASK_STATUS_VIEW[task.status];
        return <Tag color={view?.color ?? 'default'}>{view ? t(view.key) : task.status}</Tag>;
      },
    },
    {
      title: t('common.progress'),
      dataIndex: 'progress',
      width: 170,
      render: (_: unknown, task) => (
        <Progress size="small" percent={Math.round(task.progress)} status={taskProgressStatus(task)} />
      ),
    },
    { title: t('fixedAudioTasks.output'), dataIndex: 'output_path', ellipsis: true },
    {
      title: t('fixedAudioTasks.error'),
      key: 'error',
      ellipsis: true,
      render: (_: unknown, task) => taskErrorText(task, t),
    },
    {
      title: t('fixedAudioTasks.actions'),
      key: 'actions',
      width: 235,
      render: (_: unknown, task) => (
        <div className="jobs-row-actions">
          <OpenOutputButton target="file" path={task.output_path} disabled={!canOpenTaskVideo(task)} testId="task-open-video" />
          <OpenOutputButton target="folder" path={task.output_path} disabled={!canOpenTaskFolder(task)} testId="task-open-folder" />
          <Button
            size="small"
            danger
            disabled={!canCancelTask(task)}
            onClick={() => store().cancelTask(task.id)}
            data-testid="task-cancel"
          >
            {t('common.cancel')}
          </Button>
          <Button size="small" disabled={!canRetryTask(task)} onClick={() => store().retryTask(task.id)} data-testid="task-retry">
            {t('common.retry')}
          </Button>
        </div>
      ),
    },
  ];
}

export function GenerationTasksPage({ kind = 'fixed-audio' }: { kind?: TaskKind }) {
  const { t } = useI18n();
  const allTasks = useFixedAudioStore((s) => s.tasks);
  const running = useFixedAudioStore((s) => s.queueRunning);
  const store = useFixedAudioStore.getState;
  const tasks = tasksOfKind(allTasks, kind);
  const text = PAGE_TEXT[kind];

  const start = () => void store().runQueue(kind).catch(failedWith);

  const clearAll = async () => {
    try {
      const count = await store().clearTasksByKind(kind);
      message.success(t('fixedAudioTasks.clearedAll', { count }));
    } catch (err) {
      failedWith(err);
    }
  };

  return (
    <div className="jobs-page" data-testid={`page-generation-tasks-${kind}`}>
      <header className="jobs-head">
        <div className="jobs-head-text">
          <h2 className="jobs-title">{t(text.title)}</h2>
          <p className="jobs-description">{t(text.description)}</p>
        </div>
        <div className="jobs-head-actions">
          <Button
            type="primary"
            icon={<CaretRightOutlined />}
            loading={running}
            disabled={!tasks.some((task) => task.status === 'pending')}
            onClick={start}
            data-testid="tasks-start"
          >
            {t('fixedAudioTasks.startQueue')}
          </Button>
          <Popconfirm title={t('fixedAudioTasks.clearAllConfirm')} onConfirm={() => void clearAll()} disabled={tasks.length === 0}>
            <Button danger icon={<DeleteOutlined />} disabled={tasks.length === 0} data-testid="tasks-clear">
              {t('fixedAudioTasks.clearAll')}
            </Button>
          </Popconfirm>
        </div>
      </header>
      {tasks.length === 0 ? (
        <Empty className="jobs-empty" image={Empty.PRESENTED_IMAGE_SIMPLE} description={t('fixedAudioTasks.empty')} />
      ) : (
        <Table<FixedAudioTask>
          size="small"
          rowKey="id"
          dataSource={tasks}
          columns={taskColumns(t)}
          scroll={{ x: 980 }}
          pagination={{ pageSize: 20, showSizeChanger: false }}
          data-testid="tasks-table"
          onRow={(task) => ({ 'data-testid': 'task-row', 'data-task-status': task.status }) as React.HTMLAttributes<HTMLElement>}
        />
      )}
    </div>
  );
}
