// The Beat Editor's middle column: the track and its analysis, the cut markers on a timeline
// and in a list, and the plans once generated.
import { useMemo } from 'react';
import { Alert, Button, Card, Collapse, Empty, Input, InputNumber, Space, Tag, Tooltip, Typography } from 'antd';
import { DeleteOutlined, PlusOutlined, SoundOutlined, ThunderboltOutlined, UndoOutlined } from '@ant-design/icons';
import { useStore } from 'zustand';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { usePlayableUrl } from '../shell/usePlayableUrl';
import {
  type DerivedCuts,
  confidencePercent,
  deleteMarker,
  deriveCutPlan,
  editMarker,
  isLowConfidence,
  listedClips,
  secondsText,
  shownMarkers,
} from './beatEditorLogic';
import type { BeatEditorStore } from './beatEditorStore';
import { useBeatMixStore } from './beatMixStore';
import type { BeatPlan } from './beatTypes';

type Translate = ReturnType<typeof useI18n>['t'];

/** The cut plan of the mix as it stands, or the warning why there is none. */
export function useBeatCuts(): DerivedCuts {
  const analysis = useBeatMixStore((s) => s.analysis);
  const pace = useBeatMixStore((s) => s.settings.pace);
  const manualCutsMs = useBeatMixStore((s) => s.manualCutsMs);
  return useMemo(() => deriveCutPlan(analysis, pace, manualCutsMs), [analysis, pace, manualCutsMs]);
}

function PlanList({ plans, t }: { plans: BeatPlan[]; t: Translate }) {
  const items = plans.map((plan) => {
    const { listed, more } = listedClips(plan.clips);
    return {
      key: plan.id,
      label: t('beatMix.planSummary', {
        number: plan.index,
        count: plan.clips.length,
        duration: secondsText(plan.total_duration_ms),
      }),
      children: (
        <>
          <ol className="beat-plan-clips">
            {listed.map((clip) => (
              <li key={clip.order}>
                <Tooltip title={clip.source_path}>
                  <span className="beat-material-name">{clip.source_name}</span>
                </Tooltip>
                <span className="beat-material-duration">{secondsText(clip.duration_ms)}s</span>
              </li>
            ))}
          </ol>
          {more > 0 && <Typography.Text type="secondary">{t('beatMix.moreClips', { count: more })}</Typography.Text>}
        </>
      ),
    };
  });
  return (
    <Card size="small" title={t('beatMix.plansReady', { count: plans.length })} data-testid="beat-plans">
      <Collapse size="small" items={items} />
    </Card>
  );
}

function MusicCard({ editor, player }: { editor: BeatEditorStore; player: React.RefObject<HTMLAudioElement | null> }) {
  const { t } = useI18n();
  const audio = useBeatMixStore((s) => s.audio);
  const analysis = useBeatMixStore((s) => s.analysis);
  const audioUrl = usePlayableUrl(audio?.preview_path);
  const actions = editor.getState();
  return (
    <Card
      size="small"
      title={t('beatMix.music')}
      extra={
        <Space>
          <Button icon={<SoundOutlined />} onClick={() => void actions.chooseMusic()} data-testid="beat-choose-music">
            {t('beatMix.chooseMusic')}
          </Button>
          <Button type="primary" icon={<ThunderboltOutlined />} disabled={!audio} onClick={() => void actions.analyze()} data-testid="beat-analyze">
            {t('beatMix.analyze')}
          </Button>
        </Space>
      }
    >
      {audio ? (
        <Space direction="vertical" style={{ width: '100%' }}>
          <div data-testid="beat-track">
            <Typography.Text strong>{audio.file_name}</Typography.Text>{' '}
            <Typography.Text type="secondary">{secondsText(audio.duration_ms)}s</Typography.Text>
          </div>
          {audio.preview_path && (
            <audio
              ref={player}
              controls
              src={audioUrl ?? undefined}
              className="beat-player"
              onTimeUpdate={(e) => actions.setPlayhead(Math.round(e.currentTarget.currentTime * 1000))}
            />
          )}
          {analysis && (
            <div className="beat-analysis" data-testid="beat-analysis">
              <Tag color="blue">{`${analysis.bpm.toFixed(1)} BPM`}</Tag>
              <Tag>{`${t('beatMix.beatsLabel')} ${analysis.beat_ms.length}`}</Tag>
              <Tag>{`${t('beatMix.downbeatsLabel')} ${analysis.downbeat_ms.length}`}</Tag>
              <Tag>{`${t('beatMix.kicksLabel')} ${analysis.kick_ms.length}`}</Tag>
              <Tag>{t('beatMix.confidence', { value: confidencePercent(analysis.confidence) })}</Tag>
              {isLowConfidence(analysis.confidence) && (
                <Alert type="warning" showIcon message={t('beatMix.lowConfidence')} data-testid="beat-low-confidence" />
              )}
            </div>
          )}
        </Space>
      ) : (
        <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={t('beatMix.chooseMusic')} />
      )}
    </Card>
  );
}

function CutsCard({ editor }: { editor: BeatEditorStore }) {
  const { t } = useI18n();
  const store = useBeatMixStore.getState;
  const audio = useBeatMixStore((s) => s.audio);
  const analysis = useBeatMixStore((s) => s.analysis);
  const manualCutsMs = useBeatMixStore((s) => s.manualCutsMs);
  const cuts = useBeatCuts();
  const cutPlan = cuts.plan;
  const markers = shownMarkers(manualCutsMs, cutPlan);
  const durationMs = audio?.duration_ms ?? analysis?.duration_ms ?? 0;
  const playheadMs = useStore(editor, (s) => s.playheadMs);
  const newMarker = useStore(editor, (s) => s.newMarker);
  const actions = editor.getState();
  return (
    <Card
      size="small"
      title={t('beatMix.cuts')}
      extra={
        analysis && (
          <Button icon={<UndoOutlined />} disabled={manualCutsMs === null} onClick={() => store().setManualCuts(null)} data-testid="beat-reset-cuts">
            {t('beatMix.resetCuts')}
          </Button>
        )
      }
    >
      {!analysis ? (
        <Typography.Text type="secondary">{t('beatMix.errorAnalyze')}</Typography.Text>
      ) : (
        <Space direction="vertical" style={{ width: '100%' }}>
          <Typography.Text type="secondary">{t('beatMix.cutHint')}</Typography.Text>
          {cuts.warningKey && <Alert type="warning" showIcon message={t(cuts.warningKey, { detail: '' })} data-testid="beat-cut-warning" />}
          <Space wrap>
            {cutPlan && <Tag>{t('beatMix.clipCount', { count: cutPlan.cutsMs.length - 1 })}</Tag>}
            {cutPlan && cutPlan.skippedDenseCount > 0 && <Tag>{t('beatMix.skipped', { count: cutPlan.skippedDenseCount })}</Tag>}
            {cutPlan?.fallbackUsed && <Tag color="orange">{t('beatMix.fallback')}</Tag>}
            <Tag>{t('beatMix.currentTime', { value: secondsText(playheadMs) })}</Tag>
          </Space>
          <div className="beat-timeline" data-testid="beat-timeline">
            {markers.map((ms, i) => (
              <button
                key={i}
                type="button"
                className="beat-marker"
                style={{ left: `${durationMs > 0 ? (100 * ms) / durationMs : 0}%` }}
                title={`${secondsText(ms)}s`}
                aria-label={`${secondsText(ms)}s`}
                onClick={() => actions.seek(ms)}
                data-testid="beat-marker"
              />
            ))}
            <div className="beat-playhead" style={{ left: `${durationMs > 0 ? (100 * playheadMs) / durationMs : 0}%` }} />
          </div>
          <div className="beat-scale">
            <span>0:00</span>
            <span>{secondsText(durationMs)}s</span>
          </div>
          <ol className="beat-marker-list" data-testid="beat-marker-list">
            {markers.map((ms, i) => (
              <li key={i} className="beat-marker-row" data-testid="beat-marker-row">
                <span className="beat-material-index">{i + 1}</span>
                <InputNumber
                  size="small"
                  min={0}
                  max={durationMs / 1000}
                  step={0.01}
                  precision={2}
                  value={ms / 1000}
                  onChange={(value) => {
                    const next = editMarker(markers, i, value as number | null);
                    if (next) store().setManualCuts(next);
                  }}
                  data-testid="beat-marker-seconds"
                />
                <Button
                  size="small"
                  type="text"
                  danger
                  icon={<DeleteOutlined />}
                  aria-label={t('common.delete')}
                  onClick={() => store().setManualCuts(deleteMarker(markers, i))}
                />
              </li>
            ))}
          </ol>
          <Space wrap>
            <Input
              style={{ width: 120 }}
              placeholder={t('beatMix.seconds')}
              value={newMarker}
              onChange={(e) => actions.setNewMarker(e.target.value)}
              data-testid="beat-new-marker"
            />
            <Button icon={<PlusOutlined />} onClick={actions.addCut} data-testid="beat-add-marker">
              {t('beatMix.addCut')}
            </Button>
            <Typography.Text type="secondary">{t('beatMix.addCurrent')}</Typography.Text>
          </Space>
        </Space>
      )}
    </Card>
  );
}

export function TrackColumn({ editor, player }: { editor: BeatEditorStore; player: React.RefObject<HTMLAudioElement | null> }) {
  const { t } = useI18n();
  const plans = useBeatMixStore((s) => s.plans);
  return (
    <div className="beat-column beat-work">
      <MusicCard editor={editor} player={player} />
      <CutsCard editor={editor} />
      {plans.length > 0 && <PlanList plans={plans} t={t} />}
    </div>
  );
}
