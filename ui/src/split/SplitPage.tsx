// Material Split: videos in, cut points found or set, pieces written in one batch. The state
// is the page store's (splitStore); the panels read it from there.
import { Button, Input, Modal, Progress, Radio, Typography } from 'antd';
import { useMemo } from 'react';
import { ImportProgressNotice } from '../tools/ImportProgressNotice';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { batchPlan } from './splitPageLogic';
import { SplitPreviewPanel } from './SplitPreviewPanel';
import { SplitSettingsPanel } from './SplitSettingsPanel';
import { currentVideoOf, selectedVideosOf, splitStore, useSplitStore } from './splitStore';
import { SplitVideoList } from './SplitVideoList';

export function SplitPage() {
  const { t } = useI18n();
  const store = splitStore.getState;
  const importProgress = useSplitStore((s) => s.importProgress);
  const videos = useSplitStore((s) => s.videos);
  const selected = useSplitStore((s) => s.selected);
  const settings = useSplitStore((s) => s.settings);
  const cutsByPath = useSplitStore((s) => s.cutsByPath);
  const outputFolder = useSplitStore((s) => s.outputFolder);
  const busy = useSplitStore((s) => s.busy);
  const splitProgress = useSplitStore((s) => s.splitProgress);
  const currentVideo = useSplitStore(currentVideoOf);
  const selectedVideos = useMemo(() => selectedVideosOf({ videos, selected }), [videos, selected]);
  const batch = useMemo(() => batchPlan(selectedVideos, settings, cutsByPath), [selectedVideos, settings, cutsByPath]);
  const isBusy = busy !== 'idle';
  const patch = store().patchSettings;

  return (
    <div className="split-page" data-testid="split-page">
      <div className="split-toolbar">
        <Button onClick={() => store().addVideos()} disabled={importProgress !== null}>
          {t('common.addVideos')}
        </Button>
        <Button onClick={() => store().addFolder()} disabled={importProgress !== null}>
          {t('common.addFolder')}
        </Button>
        <Button onClick={() => store().removeCurrent()} disabled={!currentVideo}>
          {t('common.delete')}
        </Button>
        <Button onClick={() => store().clearAll()} disabled={videos.length === 0}>
          {t('common.clearAll')}
        </Button>
      </div>
      <ImportProgressNotice progress={importProgress} />

      <SplitVideoList />

      <div className="split-main-grid">
        <SplitPreviewPanel />
        <SplitSettingsPanel />
      </div>

      <div className="split-action-bar">
        <Button onClick={() => store().analyzeCurrent()} loading={busy === 'analyzing'} disabled={!currentVideo || isBusy}>
          {t('split.analyzeCurrent')}
        </Button>
        <Button onClick={() => store().analyzeSelected()} disabled={selected.length === 0 || isBusy}>
          {t('split.analyzeSelected')}
        </Button>
        {batch.error ? (
          <Typography.Text type="danger">{batch.error}</Typography.Text>
        ) : (
          <Typography.Text data-testid="split-batch-estimate">{t('split.batchEstimate', { count: batch.total })}</Typography.Text>
        )}
        <Button onClick={() => store().chooseOutput()}>{t('common.selectOutputFolder')}</Button>
        <Input readOnly value={outputFolder} className="split-output-field" data-testid="split-output-folder" />
        <Radio.Group value={settings.folder_mode} onChange={(e) => patch({ folder_mode: e.target.value })}>
          <Radio value="per_source">{t('split.perSourceFolder')}</Radio>
          <Radio value="single">{t('split.singleFolder')}</Radio>
        </Radio.Group>
        <Button
          type="primary"
          onClick={() => store().startBatch()}
          loading={busy === 'splitting'}
          disabled={selected.length === 0 || !!batch.error || isBusy}
        >
          {t('split.startBatch')}
        </Button>
      </div>

      <Modal open={busy === 'splitting'} centered closable={false} footer={null} maskClosable={false} title={t('split.progressTitle')}>
        <div data-testid="split-progress-dialog">
          <Progress
            percent={splitProgress.total > 0 ? Math.round((splitProgress.completed / splitProgress.total) * 100) : 0}
            status="active"
          />
          <div>
            <b>{splitProgress.current || t('split.preparingTask')}</b>
          </div>
          <div>
            {t('split.progressDetails', {
              completed: splitProgress.completed,
              total: splitProgress.total || batch.total,
            })}
          </div>
        </div>
      </Modal>
    </div>
  );
}
