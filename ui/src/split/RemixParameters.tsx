// Material Remix's parameters: the count, the lengths and rules of the plans, the output shape and music.
import { Button, Card, Checkbox, InputNumber, Radio, Select } from 'antd';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { RemixAnalysis } from './RemixAnalysis';
import { RemixMusic } from './RemixMusic';
import { useRemix, useRemixStore } from './remixStore';

function RangeField({
  min,
  max,
  onChange,
}: {
  min: number;
  max: number;
  onChange: (min: number, max: number) => void;
}) {
  return (
    <span className="remix-range">
      <InputNumber size="small" min={0} value={min} onChange={(v) => onChange(typeof v === 'number' ? v : 0, max)} />
      <span>～</span>
      <InputNumber size="small" min={min} value={max} onChange={(v) => onChange(min, typeof v === 'number' ? v : min)} />
    </span>
  );
}

export function RemixParameters() {
  const { t } = useI18n();
  const store = useRemixStore();
  const materials = useRemix((s) => s.materials);
  const settings = useRemix((s) => s.settings);
  const countMode = useRemix((s) => s.countMode);
  const patch = store.getState().patchSettings;

  return (
    <Card size="small" title={t('remix.parameters')}>
      <div className="remix-row">
        <span>{t('remix.generateCountMode')}</span>
        <Radio.Group value={countMode} onChange={(e) => store.getState().setCountMode(e.target.value)}>
          <Radio value="smart">{t('remix.smartRecommendation')}</Radio>
          <Radio value="custom">{t('remix.customCount')}</Radio>
        </Radio.Group>
      </div>

      <RemixAnalysis />

      <div className="remix-row">
        <span>{t('remix.targetDuration')}</span>
        <RangeField min={settings.target_min_seconds} max={settings.target_max_seconds} onChange={(a, b) => patch({ target_min_seconds: a, target_max_seconds: b })} />
      </div>
      <div className="remix-row">
        <span>{t('remix.preferredShotCount')}</span>
        <RangeField min={settings.preferred_clip_min} max={settings.preferred_clip_max} onChange={(a, b) => patch({ preferred_clip_min: a, preferred_clip_max: b })} />
      </div>
      <div className="remix-row">
        <span>{t('remix.singleShotDuration')}</span>
        <RangeField min={settings.clip_min_seconds} max={settings.clip_max_seconds} onChange={(a, b) => patch({ clip_min_seconds: a, clip_max_seconds: b })} />
      </div>
      <Checkbox checked={settings.avoid_same_source} onChange={(e) => patch({ avoid_same_source: e.target.checked })}>
        {t('remix.avoidSameSource')}
      </Checkbox>
      <Checkbox checked={settings.balance_usage} onChange={(e) => patch({ balance_usage: e.target.checked })}>
        {t('remix.balanceUsage')}
      </Checkbox>
      <Checkbox checked={settings.random_positions} onChange={(e) => patch({ random_positions: e.target.checked })}>
        {t('remix.randomPositions')}
      </Checkbox>
      <Checkbox checked={settings.avoid_edges} onChange={(e) => patch({ avoid_edges: e.target.checked })}>
        {t('remix.avoidEdges')}
      </Checkbox>
      <div className="remix-row">
        <span>{t('remix.edgeSeconds')}</span>
        <InputNumber size="small" min={0} value={settings.edge_seconds} onChange={(v) => patch({ edge_seconds: typeof v === 'number' ? v : 1 })} />
      </div>
      <div className="remix-row">
        <span>{t('remix.outputAspect')}</span>
        <Select
          value={settings.aspect_ratio}
          onChange={(aspect_ratio) => patch({ aspect_ratio })}
          options={[
            { value: 'source', label: t('remix.followFirst') },
            { value: '9:16', label: '9:16' },
            { value: '16:9', label: '16:9' },
            { value: '1:1', label: '1:1' },
          ]}
        />
      </div>
      <Checkbox checked={settings.remove_audio} onChange={(e) => patch({ remove_audio: e.target.checked })}>
        {t('remix.removeAudio')}
      </Checkbox>

      <RemixMusic />
      <Button type="primary" block onClick={() => store.getState().generate()} disabled={materials.length === 0}>
        {t('header.generatePlans')}
      </Button>
    </Card>
  );
}
