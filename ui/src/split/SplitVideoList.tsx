// Material Split's video list: the ticks, the current video and each video's status.
import { Button, Card, Checkbox, Empty, Tag, Typography } from 'antd';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { formatDurationShort, splitStatusKey } from './splitPageLogic';
import { currentVideoOf, splitStore, useSplitStore } from './splitStore';

export function SplitVideoList() {
  const { t } = useI18n();
  const store = splitStore.getState;
  const videos = useSplitStore((s) => s.videos);
  const selected = useSplitStore((s) => s.selected);
  const errors = useSplitStore((s) => s.errors);
  const currentPath = useSplitStore((s) => currentVideoOf(s)?.file_path);
  const isBusy = useSplitStore((s) => s.busy !== 'idle');

  const allSelected = videos.length > 0 && selected.length === videos.length;
  const someSelected = selected.length > 0 && !allSelected;

  return (
    <Card
      size="small"
      title={t('split.videoList', { count: videos.length })}
      extra={
        <div className="split-list-tools">
          <Checkbox
            checked={allSelected}
            indeterminate={someSelected}
            disabled={videos.length === 0 || isBusy}
            onChange={(e) => store().tickAll(e.target.checked)}
          >
            {t('split.selectAll')}
          </Checkbox>
          <Button size="small" onClick={() => store().applyToSelected()} disabled={selected.length === 0 || isBusy}>
            {t('split.applyToSelected')}
          </Button>
          <Typography.Text type="secondary">{t('split.selectedCount', { count: selected.length })}</Typography.Text>
        </div>
      }
    >
      {videos.length === 0 ? (
        <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={t('split.addVideoEmpty')} />
      ) : (
        <div className="split-video-grid">
          {videos.map((v) => (
            <div
              key={v.file_path}
              className={`split-video-tile${v.file_path === currentPath ? ' current' : ''}`}
              data-testid="split-video-tile"
              onClick={() => store().setCurrentPath(v.file_path)}
            >
              <Checkbox
                aria-label={t('split.selectVideoAria', { name: v.file_name })}
                checked={selected.includes(v.file_path)}
                disabled={isBusy}
                onClick={(e) => e.stopPropagation()}
                onChange={(e) => store().setTicked(v.file_path, e.target.checked)}
              />
              <div className="split-video-text">
                <div className="split-video-name">{v.file_name}</div>
                <div className="split-video-meta">
                  {errors[v.file_path] ?? `${formatDurationShort(v.duration_ms)} · ${v.width}×${v.height}`}
                </div>
              </div>
              <Tag data-testid="split-video-status">{t(splitStatusKey(v.status))}</Tag>
            </div>
          ))}
        </div>
      )}
    </Card>
  );
}
