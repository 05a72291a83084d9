import { Drawer, Select } from 'antd';
import { isVoiceoverShot } from './planRecords';
import type { CombinationPlanItem, ProjectSnapshot } from '../records/types';
import type { Translate } from '../shell/i18n/language';
import { assetOptions, estimatedDurationMs, factorText, fixedShotMs, timeText } from './planView';

function ShotLine({ plan, index, snapshot, t, onReplace }: { plan: CombinationPlanItem; index: number; snapshot: ProjectSnapshot; t: Translate; onReplace: (shotGroupId: string, assetId: string) => void }) {
  const shot = plan.shots[index];
  const options = assetOptions(snapshot, shot.shot_group_id);
  const listed = options.some((option) => option.id === shot.asset_id);
  const fixed = fixedShotMs(snapshot, shot.shot_group_id);
  let note: string | null = null;
  if (isVoiceoverShot(shot)) {
    note = t('plan.voiceoverSegments', {
      seconds: ((shot.voiceover_duration_ms ?? 0) / 1000).toFixed(2),
      count: (shot.video_segments ?? []).length,
    });
  } else if (fixed !== null) {
    note = t('plan.sourceRange', { start: timeText(shot.trim_start_ms), end: timeText(shot.trim_start_ms + fixed) });
  }
  return (
    <div className="plan-detail-shot" data-testid="plan-detail-shot">
      <div className="plan-detail-shot-name">{shot.shot_group_name}</div>
      <Select
        className="plan-detail-shot-select"
        aria-label={shot.shot_group_name}
        value={shot.asset_id}
        disabled={plan.locked}
        options={[
          ...(listed ? [] : [{ value: shot.asset_id, label: shot.asset_name }]),
          ...options.map((option) => ({ value: option.id, label: option.name })),
        ]}
        onChange={(assetId: string) => onReplace(shot.shot_group_id, assetId)}
      />
      {note && <div className="plan-detail-shot-note">{note}</div>}
    </div>
  );
}

export function PlanDetailDrawer({
  plan,
  snapshot,
  t,
  onClose,
  onReplace,
}: {
  plan: CombinationPlanItem | null;
  snapshot: ProjectSnapshot;
  t: Translate;
  onClose: () => void;
  onReplace: (plan: CombinationPlanItem, shotGroupId: string, assetId: string) => void;
}) {
  const factors = (plan?.diversity_meta?.factors ?? []).map((factor) => factorText(factor, t));
  const score = plan?.diversity_score;
  return (
    <Drawer
      open={plan !== null}
      onClose={onClose}
      size={420}
      title={plan ? t('plan.number', { number: plan.sequence_number }) : t('plan.details')}
      rootClassName="plan-detail"
      data-testid="plan-detail-drawer"
    >
      {plan && (
        <div className="plan-detail-body">
          {plan.shots.map((shot, index) => (
            <ShotLine key={`${shot.shot_group_id}-${index}`} plan={plan} index={index} snapshot={snapshot} t={t} onReplace={(groupId, assetId) => onReplace(plan, groupId, assetId)} />
          ))}
          <div className="plan-detail-figures">
            <div>{t('plan.estimatedDuration', { duration: timeText(estimatedDurationMs(snapshot, plan)) })}</div>
            <div>{t('plan.diversityScore', { score: score === null || score === undefined ? t('diversity.unanalyzed') : score })}</div>
            {factors.length > 0 && <div className="plan-detail-factors">{factors.join(' · ')}</div>}
          </div>
        </div>
      )}
    </Drawer>
  );
}
