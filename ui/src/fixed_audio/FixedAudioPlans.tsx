// The Fixed-Audio Editor's plans and output: the plan preview with its clips, and the output folder
// with the button that starts the batch.
import { Alert, Button, Card, Collapse, Empty, Input, Space, Tag } from 'antd';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { useFixedAudioStore } from './fixedAudioStore';
import type { FixedAudioPlan } from './fixedAudioTypes';
import type { EditorHandlers } from './editorHandlers';
import { type EditorFigures, clipRows, formatClipTime, skippedShotCount, startBatchEnabled } from './editorView';

function PlanBody({ plan }: { plan: FixedAudioPlan }) {
  const { t } = useI18n();
  const shots = useFixedAudioStore((s) => s.orderedShots);
  const mode = useFixedAudioStore((s) => s.mode);
  const rows = clipRows(plan, shots);
  const skipped = mode === 'ordered' ? skippedShotCount(plan, shots) : 0;
  return (
    <div className="fixed-audio-plan" data-testid="fixed-audio-plan-body">
      <div>{t('fixedAudio.planAudio', { name: plan.audio.file_name })}</div>
      {plan.background_music_name && <div>{t('fixedAudio.planBackgroundMusic', { name: plan.background_music_name })}</div>}
      {plan.clips.map((clip, i) => (
        <div key={i} className="fixed-audio-clip" data-testid="fixed-audio-clip">
          <span className="fixed-audio-number">{i + 1}</span>
          <span className="fixed-audio-clip-name">
            {clip.shot_id !== null ? `${t('fixedAudio.shotClipLabel', { ...rows[i] })} · ${clip.source_name}` : clip.source_name}
          </span>
          <span className="fixed-audio-clip-time">
            {formatClipTime(clip.start_ms)} – {formatClipTime(clip.end_ms)} ({formatClipTime(clip.duration_ms)})
          </span>
          {clip.trimmed_to_audio_end && <Tag color="blue">{t('fixedAudio.trimmedAtAudioEnd')}</Tag>}
          {clip.trimmed_to_shot_end && <Tag>{t('fixedAudio.trimmedAtShotEnd')}</Tag>}
        </div>
      ))}
      {skipped > 0 && <Alert type="info" showIcon message={t('fixedAudio.remainingShotsSkipped', { count: skipped })} />}
    </div>
  );
}

export function PlansCard({ handlers }: { handlers: EditorHandlers }) {
  const { t } = useI18n();
  const plans = useFixedAudioStore((s) => s.plans);
  return (
    <Card
      size="small"
      title={t('fixedAudio.planPreview')}
      data-testid="fixed-audio-plans"
      extra={
        <Space>
          <Button size="small" disabled={plans.length === 0} onClick={handlers.regenerateAll}>
            {t('fixedAudio.regenerateAll')}
          </Button>
          <Button size="small" type="primary" onClick={handlers.generatePlans} data-testid="fixed-audio-generate">
            {t('fixedAudio.generatePlans')}
          </Button>
        </Space>
      }
    >
      {plans.length === 0 ? (
        <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={t('fixedAudio.noPlans')} />
      ) : (
        <Collapse
          size="small"
          items={plans.map((plan) => ({
            key: plan.id,
            label: (
              <span data-testid="fixed-audio-plan">
                {t('fixedAudio.planLabel', { number: plan.index, count: plan.clips.length, duration: formatClipTime(plan.total_duration_ms) })}
              </span>
            ),
            extra: (
              <Button
                size="small"
                type="link"
                onClick={(event) => {
                  event.stopPropagation();
                  handlers.regeneratePlan(plan.id);
                }}
              >
                {t('fixedAudio.regenerate')}
              </Button>
            ),
            children: <PlanBody plan={plan} />,
          }))}
        />
      )}
    </Card>
  );
}

export function OutputCard({ handlers, figures }: { handlers: EditorHandlers; figures: EditorFigures }) {
  const { t } = useI18n();
  const outputDir = useFixedAudioStore((s) => s.outputDir);
  const plans = useFixedAudioStore((s) => s.plans);
  return (
    <Card size="small" title={t('fixedAudio.outputSettings')}>
      <Space.Compact className="fixed-audio-output">
        <Input readOnly value={outputDir} placeholder={t('common.selectOutputFolder')} data-testid="fixed-audio-output-dir" />
        <Button onClick={() => void handlers.chooseOutputFolder()} data-testid="fixed-audio-output-pick">
          {t('common.selectOutputFolder')}
        </Button>
      </Space.Compact>
      <Button
        type="primary"
        disabled={!startBatchEnabled(figures, plans)}
        onClick={handlers.startBatch}
        data-testid="fixed-audio-start"
      >
        {t('fixedAudio.startBatch')}
      </Button>
    </Card>
  );
}
