import type { ReactNode } from 'react';
import { Button, Divider, Empty, Input, InputNumber, Popconfirm, Select, Slider, message } from 'antd';
import { DeleteOutlined, FolderOpenOutlined, PictureOutlined, PlusOutlined } from '@ant-design/icons';
import { FPS_CHOICES, RULE_MODES } from '../records/constants';
import type { MusicAsset } from '../records/types';
import { errorMessage, openFileDialog } from '../shell/ipc';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { useProjectStore } from '../store/projectStore';
import { importMusicFiles } from './importActions';
import { asPathList, partialFailure } from './importCommands';
import { ImportProgressNotice } from '../tools/ImportProgressNotice';
import {
  ASPECT_ENTRIES,
  MAX_GENERATE_COUNT,
  WATERMARK_EXTENSIONS,
  aspectChange,
  generateCountFrom,
  musicImportCounts,
  musicVolumeFromPercent,
  musicVolumePercent,
  resolutionChange,
  resolutionEntries,
  resolutionValue,
  trackLength,
} from './settingsLogic';
import { StateSwitch } from './StateSwitch';
import { useImportRunner } from '../tools/useImportRunner';

function showError(err: unknown) {
  message.error(errorMessage(err));
}

function Row({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div className="settings-field">
      <div className="settings-field-label">{label}</div>
      {children}
    </div>
  );
}

export function MusicRow({ music }: { music: MusicAsset }) {
  const { t } = useI18n();
  const updateMusicAsset = useProjectStore((s) => s.updateMusicAsset);
  const removeMusicAsset = useProjectStore((s) => s.removeMusicAsset);
  const remove = async () => {
    try {
      await removeMusicAsset(music.id);
      message.success(t('mix.musicRemoved'));
    } catch (err) {
      showError(err);
    }
  };
  return (
    <li className="music-row" data-testid="music-row">
      <div className="music-row-text">
        <div className="music-row-title" title={music.name}>
          {music.name}
        </div>
        <div className="music-row-description">
          {trackLength(music.duration_ms)}
          {music.enabled ? '' : t('mix.disabledSuffix')}
        </div>
      </div>
      <StateSwitch
        checked={music.enabled}
        onText={t('common.enabled')}
        offText={t('common.disabled')}
        label={t('common.enabled')}
        onChange={(enabled) => updateMusicAsset(music.id, { enabled })}
      />
      <Popconfirm
        title={t('mix.removeMusicTitle')}
        description={<div className="confirm-text">{t('mix.removeMusicDescription')}</div>}
        okText={t('common.delete')}
        cancelText={t('common.cancel')}
        okButtonProps={{ danger: true }}
        onConfirm={remove}
      >
        <Button
          size="small"
          type="text"
          danger
          icon={<DeleteOutlined />}
          aria-label={t('mix.deleteMusicAria', { name: music.name })}
        />
      </Popconfirm>
    </li>
  );
}

function MusicPool() {
  const { t } = useI18n();
  const snapshot = useProjectStore((s) => s.snapshot)!;
  const updateRuleConfig = useProjectStore((s) => s.updateRuleConfig);
  const updateGlobalSettings = useProjectStore((s) => s.updateGlobalSettings);
  const clearMusicAssets = useProjectStore((s) => s.clearMusicAssets);
  const { progress, runImport } = useImportRunner();
  const percent = musicVolumePercent(snapshot.global_settings.music_volume);
  const setPercent = (value: number | null) => updateGlobalSettings({ music_volume: musicVolumeFromPercent(value) });

  const addMusic = async () => {
    try {
      const result = await runImport((setProgress) => importMusicFiles(setProgress));
      const counts = musicImportCounts(result);
      if (counts) message.success(t('mix.musicPoolUpdated', counts));
      const partly = partialFailure(result);
      if (partly) message.warning(t('mix.importPartlyFailed', partly));
    } catch (err) {
      showError(err);
    }
  };

  const clearAll = async () => {
    try {
      await clearMusicAssets();
      message.success(t('mix.allMusicCleared'));
    } catch (err) {
      showError(err);
    }
  };

  return (
    <div className="settings-group" data-testid="music-pool">
      <h3 className="settings-group-title">{t('mix.backgroundMusic')}</h3>
      <Row label={t('mix.musicMode')}>
        <Select
          className="settings-control"
          value={snapshot.combination_rule_config.music_mode}
          options={[
            { value: RULE_MODES.randomUnique, label: t('mix.musicRandom') },
            { value: RULE_MODES.sequence, label: t('mix.musicSequence') },
          ]}
          onChange={(value: string) => updateRuleConfig({ music_mode: value })}
        />
      </Row>
      <div className="settings-buttons">
        <Button size="small" icon={<PlusOutlined />} disabled={progress !== null} onClick={addMusic}>
          {t('mix.addBackgroundMusic')}
        </Button>
        <Popconfirm
          title={t('mix.clearAllMusicTitle')}
          description={<div className="confirm-text">{t('mix.clearAllMusicDescription')}</div>}
          okText={t('common.clearAll')}
          cancelText={t('common.cancel')}
          okButtonProps={{ danger: true }}
          onConfirm={clearAll}
        >
          <Button size="small" danger disabled={snapshot.music_assets.length === 0}>
            {t('mix.clearAllMusic')}
          </Button>
        </Popconfirm>
      </div>
      <ImportProgressNotice progress={progress} />
      <Row
        label={
          <>
            {t('mix.backgroundMusicVolume')} <span className="settings-value">{percent}%</span>
          </>
        }
      >
        <div className="settings-slider-row">
          <Slider className="settings-slider" min={0} max={100} step={1} value={percent} onChange={setPercent} />
          <InputNumber
            className="settings-percent"
            size="small"
            min={0}
            max={100}
            step={1}
            value={percent}
            suffix="%"
            aria-label={t('mix.backgroundMusicVolume')}
            onChange={(value) => setPercent(typeof value === 'number' ? value : null)}
          />
        </div>
      </Row>
      {snapshot.music_assets.length === 0 ? (
        <Empty className="settings-empty" image={Empty.PRESENTED_IMAGE_SIMPLE} description={t('mix.noBackgroundMusic')} />
      ) : (
        <ul className="music-list">
          {snapshot.music_assets.map((music) => (
            <MusicRow key={music.id} music={music} />
          ))}
        </ul>
      )}
    </div>
  );
}

function OutputSettings() {
  const { t } = useI18n();
  const settings = useProjectStore((s) => s.snapshot!.global_settings);
  const update = useProjectStore((s) => s.updateGlobalSettings);

  const pickWatermark = async () => {
    try {
      const chosen = asPathList(
        await openFileDialog({
          multiple: false,
          directory: false,
          filters: [{ name: t('mix.watermarkImage'), extensions: WATERMARK_EXTENSIONS }],
        }),
      );
      if (chosen[0]) update({ watermark_path: chosen[0] });
    } catch (err) {
      showError(err);
    }
  };

  const pickOutputFolder = async () => {
    try {
      const chosen = asPathList(await openFileDialog({ multiple: false, directory: true }));
      if (chosen[0]) update({ output_dir: chosen[0] });
    } catch (err) {
      showError(err);
    }
  };

  const resolutionSelect = resolutionEntries(settings.aspect_ratio);

  return (
    <div className="settings-group" data-testid="output-settings">
      <h3 className="settings-group-title">{t('mix.outputSettings')}</h3>
      <Row label={t('mix.watermark')}>
        <Input
          readOnly
          size="small"
          value={settings.watermark_path ?? ''}
          title={settings.watermark_path ?? undefined}
          placeholder={t('mix.watermarkPath')}
        />
        <div className="settings-buttons">
          <Button size="small" icon={<PictureOutlined />} onClick={pickWatermark}>
            {t('mix.selectWatermark')}
          </Button>
          <Button size="small" danger disabled={!settings.watermark_path} onClick={() => update({ watermark_path: null })}>
            {t('mix.removeWatermark')}
          </Button>
        </div>
      </Row>
      <Divider className="settings-divider" />
      <Row label={t('mix.aspectRatio')}>
        <Select
          className="settings-control"
          data-testid="aspect-select"
          value={settings.aspect_ratio}
          options={ASPECT_ENTRIES.map((entry) => ({ value: entry.value, label: t(entry.labelKey) }))}
          onChange={(value: string) => update(aspectChange(value))}
        />
      </Row>
      {settings.aspect_ratio === 'original' ? (
        <div className="settings-note">{t('mix.originalAspectHint')}</div>
      ) : (
        <Row label={t('mix.resolution')}>
          <Select
            className="settings-control"
            data-testid="resolution-select"
            value={resolutionValue(settings.width, settings.height)}
            options={resolutionSelect.map((entry) => ({ value: entry.value, label: entry.label }))}
            onChange={(value: string) => {
              const change = resolutionChange(settings.aspect_ratio, value);
              if (change) update(change);
            }}
          />
        </Row>
      )}
      <Row label={t('mix.frameRate')}>
        <Select
          className="settings-control"
          value={settings.fps}
          options={FPS_CHOICES.map((fps) => ({ value: fps, label: `${fps} fps` }))}
          onChange={(fps: number) => update({ fps })}
        />
      </Row>
      <Row label={t('mix.quality')}>
        <Select
          className="settings-control"
          value={settings.quality}
          options={[
            { value: 'draft', label: t('mix.qualityDraft') },
            { value: 'standard', label: t('mix.qualityStandard') },
            { value: 'high', label: t('mix.qualityHigh') },
          ]}
          onChange={(quality: string) => update({ quality })}
        />
      </Row>
      <Row label={t('mix.generateCount')}>
        <InputNumber
          className="settings-control"
          min={1}
          max={MAX_GENERATE_COUNT}
          precision={0}
          value={settings.generate_count}
          aria-label={t('mix.generateCount')}
          onChange={(value) => update({ generate_count: generateCountFrom(typeof value === 'number' ? value : null) })}
        />
      </Row>
      <Row label={t('common.outputFolder')}>
        <Input
          readOnly
          size="small"
          value={settings.output_dir}
          title={settings.output_dir || undefined}
          placeholder={t('common.outputFolder')}
        />
      </Row>
      <Row label={t('mix.encoder')}>
        <StateSwitch
          checked={settings.hardware_accel}
          onText={t('mix.hardwareAcceleration')}
          offText={t('mix.softwareEncoding')}
          label={t('mix.encoder')}
          onChange={(hardware_accel) => update({ hardware_accel })}
        />
      </Row>
      <Row label={t('mix.originalAudio')}>
        <StateSwitch
          checked={settings.keep_original_audio}
          onText={t('mix.keepOriginalAudio')}
          offText={t('mix.disableOriginalAudio')}
          label={t('mix.originalAudio')}
          onChange={(keep_original_audio) => update({ keep_original_audio })}
        />
      </Row>
      <Row label={t('mix.originalVolume')}>
        <Slider min={0} max={2} step={0.05} value={settings.original_volume} onChange={(original_volume: number) => update({ original_volume })} />
      </Row>
      <Button size="small" block icon={<FolderOpenOutlined />} onClick={pickOutputFolder}>
        {t('common.selectOutputFolder')}
      </Button>
    </div>
  );
}

export function GlobalSettingsPanel() {
  const { t } = useI18n();
  const open = useProjectStore((s) => s.snapshot !== null);
  if (!open) return null;
  return (
    <section className="editor-panel settings-panel" data-testid="settings-panel">
      <header className="editor-panel-head">
        <h2 className="editor-panel-title">{t('mix.globalSettings')}</h2>
      </header>
      <div className="editor-panel-body">
        <MusicPool />
        <OutputSettings />
      </div>
    </section>
  );
}
