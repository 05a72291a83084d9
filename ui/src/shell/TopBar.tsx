import { useState } from 'react';
import { Button, Input, Progress, Tooltip, message } from 'antd';
import { EyeOutlined, PlayCircleOutlined, SaveOutlined } from '@ant-design/icons';
import { usePoolTotals } from '../planning/poolTotals';
import type { Asset, ShotAssetLink, ShotGroup } from '../records/types';
import { runRandomPreview } from '../render/previewRun';
import { useProjectStore } from '../store/projectStore';
import { FitText } from './FitText';
import { errorMessage } from './ipc';
import { useI18n } from './i18n/LanguageProvider';
import type { TextKey } from './i18n/language';

const noGroups: ShotGroup[] = [];
const noAssets: Asset[] = [];
const noLinks: ShotAssetLink[] = [];

/** Three seconds per shot and output, in whole minutes. */
export function estimatedMinutes(ready: boolean, generateCount: number, shotGroupCount: number): number {
  return ready ? Math.round((generateCount * 3 * shotGroupCount) / 60) : 0;
}

function Figure({ label, value, testId }: { label: string; value: string; testId: string }) {
  return (
    <div className="top-bar-figure">
      <span className="top-bar-figure-label">{label}</span>
      <span className="top-bar-figure-value" data-testid={testId} title={value}>
        {value}
      </span>
    </div>
  );
}

export function TopBar() {
  const { t } = useI18n();
  const snapshot = useProjectStore((s) => s.snapshot);
  const dirty = useProjectStore((s) => s.dirty);
  const saveDraft = useProjectStore((s) => s.saveDraft);
  const updateProjectName = useProjectStore((s) => s.updateProjectName);
  const generatePlans = useProjectStore((s) => s.generatePlans);
  const previewLoading = useProjectStore((s) => s.previewLoading);
  const [generating, setGenerating] = useState(false);

  const { total, ready } = usePoolTotals(
    snapshot?.shot_groups ?? noGroups,
    snapshot?.assets ?? noAssets,
    snapshot?.shot_asset_links ?? noLinks,
  );
  const generateCount = snapshot?.global_settings.generate_count ?? 0;
  const minutes = estimatedMinutes(ready, generateCount, snapshot?.shot_groups.length ?? 0);
  const readyHint = (hint: TextKey) => (ready ? t(hint) : t('header.addMaterialHint'));

  const save = async () => {
    try {
      // Only a save that happened is reported as saved.
      if (await saveDraft()) message.success(t('header.draftSaved'));
    } catch (err) {
      message.error(errorMessage(err));
    }
  };

  const generate = async () => {
    setGenerating(true);
    try {
      await generatePlans();
      message.success(t('header.planCreated'));
    } catch (err) {
      message.error(errorMessage(err));
    } finally {
      setGenerating(false);
    }
  };

  return (
    <header className="top-bar">
      <div className="top-bar-project">
        <Button
          type={dirty ? 'primary' : 'default'}
          icon={<SaveOutlined style={{ fontSize: 17 }} />}
          onClick={() => void save()}
          data-testid="save-draft"
        >
          {t('header.saveDraft')}
        </Button>
        <Input
          className="project-title-input"
          aria-label={t('header.projectName')}
          value={snapshot?.project.name ?? ''}
          onChange={(event) => updateProjectName(event.target.value)}
        />
      </div>
      <div className="top-bar-figures">
        <Figure label={t('header.estimatedCombinations')} value={total.toString()} testId="estimated-combinations" />
        <Figure label={t('header.plannedOutputs')} value={String(generateCount)} testId="planned-outputs" />
        <Figure
          label={t('header.estimatedDuration')}
          value={`${minutes} ${t('header.minutes')}`}
          testId="estimated-duration"
        />
        <Progress
          className="top-bar-readiness"
          type="circle"
          size={42}
          percent={ready ? 100 : 0}
          format={() => (
            <FitText className="top-bar-readiness-text" maxSize={11} minSize={10}>
              {ready ? t('header.ready') : t('header.incomplete')}
            </FitText>
          )}
        />
      </div>
      <div className="top-bar-actions">
        <Tooltip title={readyHint('header.previewReadyHint')}>
          <Button
            icon={<EyeOutlined style={{ fontSize: 17 }} />}
            disabled={!ready}
            loading={previewLoading}
            onClick={() => void runRandomPreview(t('header.previewCreated'))}
            data-testid="header-preview"
          >
            {t('header.preview')}
          </Button>
        </Tooltip>
        <Tooltip title={readyHint('header.planReadyHint')}>
          <Button
            type="primary"
            icon={<PlayCircleOutlined style={{ fontSize: 17 }} />}
            disabled={!ready}
            loading={generating}
            onClick={() => void generate()}
            data-testid="generate-plans"
          >
            {t('header.generatePlans')}
          </Button>
        </Tooltip>
      </div>
    </header>
  );
}
