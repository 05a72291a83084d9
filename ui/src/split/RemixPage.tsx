// Material Remix: a pool of materials, plans of new videos drawn from it, and one batch that
// renders them. The page's store is made when the page is mounted; its panels read it.
import { Button, Card, Checkbox, Empty, Input, Progress, Typography } from 'antd';
import { useState } from 'react';
import { ImportProgressNotice } from '../tools/ImportProgressNotice';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { RemixParameters } from './RemixParameters';
import { RemixPlans } from './RemixPlans';
import { type RemixStore, RemixStoreContext, createRemixStore, useRemix, useRemixStore } from './remixStore';
import { formatTimecode } from './splitPageLogic';

export function RemixPage() {
  const [store] = useState(() => createRemixStore());
  return (
    <RemixStoreContext.Provider value={store}>
      <RemixView />
    </RemixStoreContext.Provider>
  );
}

function RemixView() {
  const { t } = useI18n();
  const store: RemixStore = useRemixStore();
  const importProgress = useRemix((s) => s.importProgress);
  const materials = useRemix((s) => s.materials);
  const selection = useRemix((s) => s.selection);
  const plans = useRemix((s) => s.plans);
  const outputFolder = useRemix((s) => s.outputFolder);
  const running = useRemix((s) => s.running);
  const progress = useRemix((s) => s.progress);

  return (
    <div className="remix-page" data-testid="remix-page">
      <div className="split-toolbar">
        <Button onClick={() => store.getState().addFiles()} disabled={importProgress !== null}>
          {t('shot.addMaterial')}
        </Button>
        <Button onClick={() => store.getState().addFolder()} disabled={importProgress !== null}>
          {t('common.addFolder')}
        </Button>
        <Button onClick={() => store.getState().removeTicked()} disabled={selection.length === 0}>
          {t('common.delete')}
        </Button>
        <Button onClick={() => store.getState().clearAll()}>{t('common.clearAll')}</Button>
      </div>
      <ImportProgressNotice progress={importProgress} />

      <div className="remix-cards">
        <Card size="small" title={t('remix.materialList', { count: materials.length })}>
          {materials.length === 0 ? (
            <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} />
          ) : (
            materials.map((m) => (
              <div key={m.file_path} className="remix-material-row" data-testid="remix-material">
                <Checkbox
                  checked={selection.includes(m.file_path)}
                  onChange={(e) => store.getState().setTicked(m.file_path, e.target.checked)}
                />
                <div>
                  <div className="split-video-name">{m.file_name}</div>
                  <Typography.Text type="secondary">
                    {formatTimecode(m.duration_ms)} · {m.width}×{m.height}
                  </Typography.Text>
                </div>
              </div>
            ))
          )}
        </Card>

        <RemixParameters />
      </div>

      <RemixPlans />


      <Card size="small">
        <div className="remix-row">
          <Button onClick={() => store.getState().chooseOutput()}>{t('common.selectOutputFolder')}</Button>
          <Input readOnly value={outputFolder} className="split-output-field" data-testid="remix-output-folder" />
          <Button type="primary" loading={running} disabled={plans.length === 0} onClick={() => store.getState().start()}>
            {t('remix.startBatch')}
          </Button>
        </div>
        {running && progress.total > 0 && (
          <Progress
            data-testid="remix-progress"
            percent={Math.round((progress.completed / progress.total) * 100)}
            format={() => progress.current}
          />
        )}
      </Card>
    </div>
  );
}
