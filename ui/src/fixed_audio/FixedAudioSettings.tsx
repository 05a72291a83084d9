// The Fixed-Audio Editor's settings: the generation rule of an audio pool and the common settings.
import { Card, InputNumber, Radio, Select, Space, Tag } from 'antd';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { useFixedAudioStore } from './fixedAudioStore';
import type { FixedAudioSettings } from './fixedAudioTypes';
import { secondsToMs } from './editorView';

function SecondsField(props: { label: string; ms: number; min: number; empty: number; onChange: (ms: number) => void; testId?: string }) {
  const { t } = useI18n();
  return (
    <label className="fixed-audio-setting">
      <span className="fixed-audio-label">{props.label}</span>
      <InputNumber
        size="small"
        min={props.min}
        step={0.1}
        value={props.ms / 1000}
        suffix={t('common.seconds')}
        onChange={(v) => props.onChange(secondsToMs(v, props.empty))}
        data-testid={props.testId}
      />
    </label>
  );
}

function CountField(props: { label: string; value: number; empty: number; onChange: (value: number) => void; testId?: string }) {
  return (
    <label className="fixed-audio-setting">
      <span className="fixed-audio-label">{props.label}</span>
      <InputNumber
        size="small"
        min={1}
        max={1000}
        precision={0}
        value={props.value}
        onChange={(v) => props.onChange(typeof v === 'number' ? v : props.empty)}
        data-testid={props.testId}
      />
    </label>
  );
}

export function SettingsCards({ audiosInUse }: { audiosInUse: number }) {
  const { t } = useI18n();
  const store = useFixedAudioStore.getState;
  const settings = useFixedAudioStore((s) => s.settings);
  const mode = useFixedAudioStore((s) => s.mode);
  const audioMode = useFixedAudioStore((s) => s.audioMode);
  const rule = useFixedAudioStore((s) => s.generationRule);
  const update = (fields: Partial<FixedAudioSettings>) => store().updateSettings(fields);
  const perAudio = rule !== 'random-match';
  return (
    <>
      {audioMode === 'multiple' && (
        <Card size="small" title={t('fixedAudio.generationRule')}>
          <Space wrap>
            <Radio.Group
              value={rule}
              onChange={(e) => store().setGenerationRule(e.target.value)}
              options={[
                { value: 'per-audio', label: t('fixedAudio.perAudioRule') },
                { value: 'random-match', label: t('fixedAudio.randomAudioRule') },
              ]}
            />
            {perAudio ? (
              <CountField label={t('fixedAudio.perAudioCount')} value={settings.per_audio_count} empty={3} onChange={(v) => update({ per_audio_count: v })} />
            ) : (
              <CountField label={t('fixedAudio.generateCount')} value={settings.generate_count} empty={10} onChange={(v) => update({ generate_count: v })} />
            )}
            <Tag color="blue">
              {t('fixedAudio.totalOutputCount', { count: perAudio ? audiosInUse * settings.per_audio_count : settings.generate_count })}
            </Tag>
          </Space>
        </Card>
      )}
      <Card size="small" title={t('fixedAudio.commonSettings')}>
        <div className="fixed-audio-settings">
          {audioMode !== 'multiple' && (
            <CountField
              label={t('fixedAudio.generateCount')}
              value={settings.generate_count}
              empty={10}
              onChange={(v) => update({ generate_count: v })}
              testId="fixed-audio-generate-count"
            />
          )}
          <SecondsField label={t('fixedAudio.skipHead')} ms={settings.head_skip_ms} min={0} empty={0} onChange={(ms) => update({ head_skip_ms: ms })} />
          <SecondsField label={t('fixedAudio.skipTail')} ms={settings.tail_skip_ms} min={0} empty={0} onChange={(ms) => update({ tail_skip_ms: ms })} />
          {mode === 'unordered' && (
            <>
              <SecondsField label={t('fixedAudio.minimumShot')} ms={settings.unordered_min_ms} min={0.1} empty={3} onChange={(ms) => update({ unordered_min_ms: ms })} />
              <SecondsField label={t('fixedAudio.maximumShot')} ms={settings.unordered_max_ms} min={0.1} empty={6} onChange={(ms) => update({ unordered_max_ms: ms })} />
            </>
          )}
          <label className="fixed-audio-setting">
            <span className="fixed-audio-label">{t('fixedAudio.outputRatio')}</span>
            <Select
              size="small"
              value={settings.aspect_ratio}
              onChange={(aspect_ratio) => update({ aspect_ratio })}
              options={[
                { value: '9:16', label: '9:16' },
                { value: '16:9', label: '16:9' },
                { value: '1:1', label: '1:1' },
                { value: 'source', label: t('fixedAudio.followSource') },
              ]}
            />
          </label>
          <label className="fixed-audio-setting">
            <span className="fixed-audio-label">{t('fixedAudio.fitMode')}</span>
            <Select
              size="small"
              value={settings.fit_mode}
              onChange={(fit_mode) => update({ fit_mode })}
              options={[
                { value: 'cover', label: t('fixedAudio.cover') },
                { value: 'contain', label: t('fixedAudio.contain') },
              ]}
            />
          </label>
        </div>
      </Card>
    </>
  );
}
