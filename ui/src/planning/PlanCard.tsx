import { Button, Checkbox, Tag, Tooltip } from 'antd';
import { DeleteOutlined, EyeOutlined, LockOutlined, ReloadOutlined, UnlockOutlined } from '@ant-design/icons';
import type { ReactNode } from 'react';
import { diversityLevelOf } from './diversity';
import type { CombinationPlanItem, ProjectSnapshot } from '../records/types';
import { isDesktopShell, toAssetUrl } from '../shell/ipc';
import type { Translate } from '../shell/i18n/language';
import { estimatedDurationMs, levelText, planNumberText, planThumbnail, timeText } from './planView';

const LEVEL_COLOR = { high: 'green', extreme_low_repeat: 'cyan', low_repeat: 'blue', ordinary: 'default' } as const;

export interface PlanCardActions {
  onToggleSelected: (plan: CombinationPlanItem) => void;
  onOpenDetail: (plan: CombinationPlanItem) => void;
  onToggleLock: (plan: CombinationPlanItem) => void;
  onReroll: (plan: CombinationPlanItem) => void;
  onDelete: (plan: CombinationPlanItem) => void;
}

function scoreText(plan: CombinationPlanItem, t: Translate): string {
  return plan.diversity_score === null || plan.diversity_score === undefined ? t('diversity.unanalyzed') : String(plan.diversity_score);
}

function IconButton({ label, icon, onClick, disabled, testId }: { label: string; icon: ReactNode; onClick: () => void; disabled?: boolean; testId: string }) {
  return (
    <Tooltip title={label}>
      <Button
        type="text"
        size="small"
        icon={icon}
        aria-label={label}
        disabled={disabled}
        data-testid={testId}
        onClick={(event) => {
          event.stopPropagation();
          onClick();
        }}
      />
    </Tooltip>
  );
}

export function PlanCard({ plan, snapshot, t, actions }: { plan: CombinationPlanItem; snapshot: ProjectSnapshot; t: Translate; actions: PlanCardActions }) {
  const passed = plan.rule_check_status === 'passed';
  const failed = plan.rule_check_status === 'failed';
  const selected = plan.selected === true;
  const duration = timeText(estimatedDurationMs(snapshot, plan));
  const thumbnail = planThumbnail(snapshot, plan);
  const scored = plan.diversity_score !== null && plan.diversity_score !== undefined;
  const hover = [
    t('plan.number', { number: plan.sequence_number }),
    ...plan.shots.map((shot) => `${shot.shot_group_name}：${shot.asset_name}`),
    t('plan.diversityScore', { score: scoreText(plan, t) }),
    t('plan.estimatedDuration', { duration }),
  ].join('\n');
  const classes = ['plan-card', selected ? 'is-selected' : '', failed ? 'is-failed' : ''].filter(Boolean).join(' ');

  return (
    <div
      className={classes}
      title={hover}
      data-testid="plan-card"
      data-plan-id={plan.id}
      onClick={() => {
        if (passed) actions.onToggleSelected(plan);
      }}
    >
      <div className="plan-card-preview">
        {thumbnail && isDesktopShell() ? (
          <img className="plan-card-thumb" src={toAssetUrl(thumbnail)} alt="" draggable={false} />
        ) : (
          <div className="plan-card-thumb plan-card-thumb-none">{t('plan.noThumbnail')}</div>
        )}
        <Checkbox
          className="plan-card-check"
          checked={selected}
          disabled={failed}
          aria-label={t('plan.number', { number: plan.sequence_number })}
          onClick={(event) => event.stopPropagation()}
          onChange={() => actions.onToggleSelected(plan)}
        />
        <Tag className="plan-card-level" color={scored ? LEVEL_COLOR[diversityLevelOf(plan.diversity_score)] : 'default'}>
          {levelText(plan, t)}
        </Tag>
        <span className="plan-card-duration">{duration}</span>
      </div>
      <div className="plan-card-meta">
        <span className="plan-card-number" data-testid="plan-number">
          #{planNumberText(plan.sequence_number)}
        </span>
        <span className="plan-card-score">
          {scored
            ? t('plan.diversityScoreInline', { score: plan.diversity_score })
            : t('plan.diversityScore', { score: t('diversity.unanalyzed') })}
        </span>
        <span className="plan-card-actions">
          <IconButton label={t('plan.viewReplace')} icon={<EyeOutlined />} onClick={() => actions.onOpenDetail(plan)} testId="plan-detail" />
          <IconButton
            label={plan.locked ? t('plan.unlock') : t('plan.lock')}
            icon={plan.locked ? <LockOutlined /> : <UnlockOutlined />}
            onClick={() => actions.onToggleLock(plan)}
            testId="plan-lock"
          />
          <IconButton label={t('plan.reroll')} icon={<ReloadOutlined />} disabled={plan.locked} onClick={() => actions.onReroll(plan)} testId="plan-reroll" />
          <IconButton label={t('plan.delete')} icon={<DeleteOutlined />} onClick={() => actions.onDelete(plan)} testId="plan-delete" />
        </span>
      </div>
    </div>
  );
}
