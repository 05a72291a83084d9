import { Progress, Spin, Tooltip, Typography } from 'antd';
import type { ImportProgress } from '../shell/ipc';
import { useI18n } from '../shell/i18n/LanguageProvider';

/** The last component of a path written with either separator. */
export function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

export function progressPercent(progress: ImportProgress): number {
  return progress.total > 0 ? Math.round((progress.completed / progress.total) * 100) : 0;
}

export function ImportProgressNotice({ progress }: { progress: ImportProgress | null }) {
  const { t } = useI18n();
  if (!progress) return null;
  const counting = progress.total > 0;
  const fileName = fileNameOf(progress.currentFile);
  return (
    <div className="import-progress-notice" role="status" aria-live="polite" data-testid="import-progress">
      <div className="import-progress-heading">
        {counting ? (
          t('import.processing', { completed: progress.completed, total: progress.total })
        ) : (
          <>
            <Spin size="small" />
            <span>{t('import.preparing')}</span>
          </>
        )}
      </div>
      {counting && <Progress percent={progressPercent(progress)} showInfo={false} size="small" />}
      {fileName && (
        <Tooltip title={fileName}>
          <Typography.Text type="secondary" className="import-progress-file">
            {fileName}
          </Typography.Text>
        </Tooltip>
      )}
    </div>
  );
}
