// The Beat Editor's settings column: the pace, the output, and the buttons that plan, queue or
// start the videos.
import { Button, Card, Input, InputNumber, Radio, Select, Space, Tag, Typography } from 'antd';
import { FolderOpenOutlined } from '@ant-design/icons';
import { useStore } from 'zustand';
import { useI18n } from '../shell/i18n/LanguageProvider';
import type { BeatEditorStore } from './beatEditorStore';
import { useBeatMixStore } from './beatMixStore';
import type { BeatMixSettings } from './beatTypes';
import { useBeatCuts } from './BeatTrack';
import { useFixedAudioStore } from './fixedAudioStore';

export function SettingsColumn({ editor }: { editor: BeatEditorStore }) {
  const { t } = useI18n();
  const settings = useBeatMixStore((s) => s.settings);
  const audio = useBeatMixStore((s) => s.audio);
  const outputDir = useBeatMixStore((s) => s.outputDir);
  const plans = useBeatMixStore((s) => s.plans);
  const queueRunning = useFixedAudioStore((s) => s.queueRunning);
  const importing = useStore(editor, (s) => s.importProgress !== null);
  const cutPlan = useBeatCuts().plan;
  const actions = editor.getState();
  const setSetting = (partial: Partial<BeatMixSettings>) => useBeatMixStore.getState().updateSettings(partial);
  return (
    <Card size="small" title={t('beatMix.settings')} className="beat-column">
      <Space direction="vertical" style={{ width: '100%' }}>
        <label className="beat-field">
          <span>{t('beatMix.pace')}</span>
          <Radio.Group
            value={settings.pace}
            onChange={(e) => setSetting({ pace: e.target.value })}
            options={[
              { value: 'gentle', label: t('beatMix.gentle') },
              { value: 'standard', label: t('beatMix.standard') },
              { value: 'intense', label: t('beatMix.intense') },
            ]}
            optionType="button"
          />
        </label>
        <Typography.Text type="secondary">{t('beatMix.paceHint')}</Typography.Text>
        <Typography.Text strong>{t('beatMix.output')}</Typography.Text>
        <label className="beat-field">
          <span>{t('beatMix.generateCount')}</span>
          <InputNumber
            min={1}
            max={100}
            value={settings.generateCount}
            onChange={(value) => setSetting({ generateCount: value === null ? 1 : Number(value) })}
            data-testid="beat-count"
          />
        </label>
        <label className="beat-field">
          <span>{t('beatMix.ratio')}</span>
          <Select
            value={settings.aspectRatio}
            onChange={(aspectRatio) => setSetting({ aspectRatio })}
            options={[
              { value: '9:16', label: '9:16' },
              { value: '16:9', label: '16:9' },
              { value: '1:1', label: '1:1' },
              { value: 'source', label: t('beatMix.original') },
            ]}
          />
        </label>
        <label className="beat-field">
          <span>{t('beatMix.fit')}</span>
          <Select
            value={settings.fitMode}
            onChange={(fitMode) => setSetting({ fitMode })}
            options={[
              { value: 'cover', label: t('beatMix.cover') },
              { value: 'contain', label: t('beatMix.contain') },
            ]}
          />
        </label>
        <label className="beat-field">
          <span>{t('common.selectOutputFolder')}</span>
          <Space.Compact style={{ width: '100%' }}>
            <Input readOnly value={outputDir} placeholder={t('common.selectOutputFolder')} data-testid="beat-output-dir" />
            <Button icon={<FolderOpenOutlined />} onClick={() => void actions.chooseOutput()} aria-label={t('common.selectOutputFolder')} data-testid="beat-choose-output" />
          </Space.Compact>
        </label>
        <Button
          type="primary"
          block
          disabled={!cutPlan || !audio || queueRunning || importing}
          onClick={actions.startVideos}
          data-testid="beat-start-video"
        >
          {t('beatMix.startVideo')}
        </Button>
        <Typography.Text type="secondary">{t('beatMix.startVideoHint')}</Typography.Text>
        <Button block disabled={!cutPlan || importing} onClick={actions.generate} data-testid="beat-generate">
          {t('beatMix.generate')}
        </Button>
        <Button block disabled={plans.length === 0} onClick={actions.addQueue} data-testid="beat-add-queue">
          {t('beatMix.addQueue')}
        </Button>
        {plans.length > 0 && <Tag color="success">{t('beatMix.plansReady', { count: plans.length })}</Tag>}
      </Space>
    </Card>
  );
}
