// The Video Link tab's results: one card per task, by its stage.
import { Alert, Button, Card, Spin } from 'antd';
import { useStore } from 'zustand';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { useProjectStore } from '../store/projectStore';
import { type LinkExtractTask, hasTimeline, isBusyStage, linkErrorHint, linkErrorKey, recogniserFolder } from './linkLogic';
import { NoTranscript, TranscriptResult } from './TranscriptionParts';
import type { LinkStore } from './transcriptionStore';

export function LinkResultCard({ store }: { store: LinkStore }) {
  const { t } = useI18n();
  const tasks = useStore(store, (s) => s.tasks);
  return (
    <Card
      className="link-result-card"
      title={t('copy.recognizedText')}
      extra={tasks.length > 1 ? t('linkExtract.taskCount', { count: tasks.length }) : undefined}
    >
      {tasks.length === 0 ? (
        <NoTranscript />
      ) : (
        <div className="link-task-list">
          {tasks.map((task) => (
            <TaskCard key={task.id} store={store} task={task} />
          ))}
        </div>
      )}
    </Card>
  );
}

function CancelButton({ store, task }: { store: LinkStore; task: LinkExtractTask }) {
  const { t } = useI18n();
  return (
    <Button size="small" danger onClick={() => store.getState().cancel(task.id)}>
      {t('common.cancel')}
    </Button>
  );
}

function TaskCard({ store, task }: { store: LinkStore; task: LinkExtractTask }) {
  const { t } = useI18n();
  const recogniser = useProjectStore((s) => recogniserFolder(s.environment?.data_dir));
  const exporting = useStore(store, (s) => s.exporting);
  const { copy, exportAs } = store.getState();
  if (task.stage === 'waiting') {
    return (
      <Card size="small" className="link-task" data-testid="link-task" data-stage={task.stage}
        title={<strong className="link-task-url">{task.url}</strong>} extra={<CancelButton store={store} task={task} />} />
    );
  }
  if (isBusyStage(task.stage)) {
    return (
      <Card size="small" className="link-task" data-testid="link-task" data-stage={task.stage}>
        <div className="link-task-busy">
          <Spin aria-label={t('common.processing')} />
          <CancelButton store={store} task={task} />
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
    <Card size="small" className="link-task" data-testid="link-task" data-stage={task.stage} title={title}>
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
        <TranscriptResult text={result.text}>
          <Button size="small" onClick={() => copy(task)}>{t('linkExtract.copyText')}</Button>
          <Button size="small" loading={exporting === `${task.id}:txt`} onClick={() => exportAs(task, 'txt')}>
            {t('copy.exportTxt')}
          </Button>
          {hasTimeline(result) && (
            <Button size="small" loading={exporting === `${task.id}:srt`} onClick={() => exportAs(task, 'srt')}>
              {t('linkExtract.exportSrt')}
            </Button>
          )}
        </TranscriptResult>
      )}
    </Card>
  );
}
