// Material Split's settings: the method and its values, the parts cut off, what is written and how.
import { Alert, Card, Checkbox, InputNumber, Radio, Segmented, Select, Typography } from 'antd';
import type { ReactNode } from 'react';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { METHOD_LABEL_KEYS, SENSITIVITY_LABEL_KEYS } from './splitPageLogic';
import { type Sensitivity, type SplitMethod, maxSplitSegments } from './splitPlanner';
import { currentVideoOf, splitStore, useSplitStore } from './splitStore';

export function SettingRow({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div className="split-setting-row">
      <div className="split-setting-label">{label}</div>
      <div className="split-setting-control">{children}</div>
    </div>
  );
}

export function SplitSettingsPanel() {
  const { t } = useI18n();
  const settings = useSplitStore((s) => s.settings);
  const currentVideo = useSplitStore(currentVideoOf);
  const patch = splitStore.getState().patchSettings;
  const sensitivityOptions = (['low', 'standard', 'high'] as Sensitivity[]).map((value) => ({
    value,
    label: t(SENSITIVITY_LABEL_KEYS[value]),
  }));
  const num = (v: number | string | null, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

  return (
    <Card size="small" title={t('split.settings')}>
      <SettingRow label={t('split.settings')}>
        <Select<SplitMethod>
          value={settings.method}
          style={{ width: '100%' }}
          data-testid="split-method"
          onChange={(method) => patch({ method })}
          options={(['fixed', 'random', 'average', 'scene', 'silence', 'manual'] as SplitMethod[]).map((value) => ({
            value,
            label: t(METHOD_LABEL_KEYS[value]),
          }))}
        />
      </SettingRow>
      {settings.method === 'fixed' && (
        <SettingRow label={t('split.eachDuration')}>
          <InputNumber
            min={0.1}
            value={settings.fixed_seconds}
            addonAfter={t('common.seconds')}
            data-testid="split-fixed-seconds"
            onChange={(v) => patch({ fixed_seconds: num(v, 5) })}
          />
        </SettingRow>
      )}
      {settings.method === 'random' && (
        <>
          <SettingRow label={t('split.minimumDuration')}>
            <InputNumber min={0.1} value={settings.random_min_seconds} addonAfter={t('common.seconds')} onChange={(v) => patch({ random_min_seconds: num(v, 2) })} />
          </SettingRow>
          <SettingRow label={t('split.maximumDuration')}>
            <InputNumber min={0.1} value={settings.random_max_seconds} addonAfter={t('common.seconds')} onChange={(v) => patch({ random_max_seconds: num(v, 5) })} />
          </SettingRow>
        </>
      )}
      {settings.method === 'average' && (
        <SettingRow label={t('split.averageInto')}>
          <InputNumber min={1} max={maxSplitSegments} value={settings.average_count} addonAfter={t('split.sections')} onChange={(v) => patch({ average_count: num(v, 4) })} />
        </SettingRow>
      )}
      {settings.method === 'scene' && (
        <>
          <SettingRow label={t('split.sceneSensitivity')}>
            <Segmented value={settings.scene_sensitivity} options={sensitivityOptions} onChange={(v) => patch({ scene_sensitivity: v as Sensitivity })} />
          </SettingRow>
          <SettingRow label={t('split.sceneMinimumDuration')}>
            <InputNumber
              min={0.5}
              max={60}
              step={0.5}
              precision={1}
              value={settings.minimum_segment_seconds}
              addonAfter={t('common.seconds')}
              onChange={(v) => patch({ minimum_segment_seconds: num(v, 3), short_segment_policy: 'merge' })}
            />
          </SettingRow>
          <Typography.Text type="secondary">{t('split.sceneMinimumHint')}</Typography.Text>
          {currentVideo && currentVideo.duration_ms < settings.minimum_segment_seconds * 1000 && (
            <Alert type="info" message={t('split.sourceShorterThanMinimum')} />
          )}
        </>
      )}
      {settings.method === 'silence' && (
        <>
          <SettingRow label={t('split.silenceSensitivity')}>
            <Segmented value={settings.silence_sensitivity} options={sensitivityOptions} onChange={(v) => patch({ silence_sensitivity: v as Sensitivity })} />
          </SettingRow>
          <SettingRow label={t('split.minimumSilence')}>
            <InputNumber min={0.1} step={0.1} value={settings.minimum_silence_seconds} addonAfter={t('common.seconds')} onChange={(v) => patch({ minimum_silence_seconds: num(v, 0.5) })} />
          </SettingRow>
        </>
      )}
      <SettingRow label={<Checkbox checked={settings.remove_intro} onChange={(e) => patch({ remove_intro: e.target.checked })}>{t('split.removeIntro')}</Checkbox>}>
        <InputNumber size="small" min={0} disabled={!settings.remove_intro} value={settings.intro_seconds} addonAfter={t('common.seconds')} onChange={(v) => patch({ intro_seconds: num(v, 0) })} />
      </SettingRow>
      <SettingRow label={<Checkbox checked={settings.remove_outro} onChange={(e) => patch({ remove_outro: e.target.checked })}>{t('split.removeOutro')}</Checkbox>}>
        <InputNumber size="small" min={0} disabled={!settings.remove_outro} value={settings.outro_seconds} addonAfter={t('common.seconds')} onChange={(v) => patch({ outro_seconds: num(v, 0) })} />
      </SettingRow>
      <SettingRow label={t('split.outputContent')}>
        <Radio.Group value={settings.output_content} onChange={(e) => patch({ output_content: e.target.value })}>
          <Radio value="video_audio">{t('split.videoAudio')}</Radio>
          <Radio value="video_only">{t('split.videoOnly')}</Radio>
          <Radio value="audio_only">{t('split.audioOnly')}</Radio>
        </Radio.Group>
      </SettingRow>
      {settings.output_content === 'audio_only' && (
        <SettingRow label={t('split.audioFormat')}>
          <Select value={settings.audio_format} onChange={(audio_format) => patch({ audio_format })} options={['mp3', 'wav', 'aac'].map((f) => ({ value: f, label: f.toUpperCase() }))} />
        </SettingRow>
      )}
      <SettingRow label={t('split.processMode')}>
        <Radio.Group value={settings.process_mode} onChange={(e) => patch({ process_mode: e.target.value })}>
          <Radio value="precise">{t('split.precise')}</Radio>
          <Radio value="fast">{t('split.fast')}</Radio>
        </Radio.Group>
      </SettingRow>
      {settings.process_mode === 'fast' && <Alert type="info" message={t('split.fastHint')} />}
    </Card>
  );
}
