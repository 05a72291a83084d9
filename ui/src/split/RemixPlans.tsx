// Material Remix's plans: each video's clips, and how evenly the sources are used.
import { Button, Card, Collapse } from 'antd';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { usageRange } from './remixLists';
import { useRemix, useRemixStore } from './remixStore';
import { formatTimecode } from './splitPageLogic';

const pad3 = (n: number) => String(n).padStart(3, '0');

export function RemixPlans() {
  const { t } = useI18n();
  const store = useRemixStore();
  const plans = useRemix((s) => s.plans);
  const usage = usageRange(plans);
  if (plans.length === 0) return null;

  return (
    <Card
      size="small"
      title={t('remix.planList', { count: plans.length })}
      extra={
        <Button size="small" onClick={() => store.getState().generate()}>
          {t('remix.regeneratePlans')}
        </Button>
      }
    >
      <Collapse
        size="small"
        items={plans.map((p) => ({
          key: String(p.index) + ':' + p.clips.length,
          label: t('remix.planSummary', {
            number: pad3(p.index),
            duration: formatTimecode(p.estimated_duration_ms),
            clips: p.clips.length,
            sources: new Set(p.clips.map((c) => c.input_path)).size,
          }),
          children: p.clips.map((c, i) => (
            <div key={i}>
              {t('remix.shotLine', {
                number: i + 1,
                name: c.file_name,
                start: formatTimecode(c.start_ms),
                end: formatTimecode(c.end_ms),
                seconds: (c.duration_ms / 1000).toFixed(1),
              })}
            </div>
          )),
        }))}
      />
      <div>
        {t('remix.usageRange')}: {usage ? t('remix.timesRange', usage) : '-'}
      </div>
    </Card>
  );
}
