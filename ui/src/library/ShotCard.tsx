import { type MouseEvent, useCallback } from 'react';
import { Button, Collapse, Input, InputNumber, Popconfirm, Select, Slider, Tag, Tooltip, message } from 'antd';
import {
  ArrowDownOutlined,
  ArrowUpOutlined,
  AudioOutlined,
  CopyOutlined,
  DeleteOutlined,
  PlusOutlined,
} from '@ant-design/icons';
import { AUDIO_MODES, TRIM_MODES } from '../records/constants';
import type { Asset, ShotGroup } from '../records/types';
import { errorMessage } from '../shell/ipc';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { useProjectStore } from '../store/projectStore';
import { importVideosForShot } from './importActions';
import { partialFailure } from './importCommands';
import {
  PICTURE_CHOICES,
  SOUND_CHOICES,
  audioChoice,
  durationOverMaximum,
  hasVoiceover,
  pictureChoice,
  secondsText,
  soundChoice,
  trimChoice,
  withDurationSeconds,
  withDurationSwitch,
  withPictureChoice,
  withSoundChoice,
  withTransitionDuration,
  withoutVoiceover,
} from './shotLogic';
import { StateSwitch } from './StateSwitch';
import { useDraft } from './useDraft';
import { ChipRemove, MaterialChipList } from './MaterialChipList';
import { pickVoiceover, voiceoverErrorText } from './voiceover';

export interface ShotCardProps {
  group: ShotGroup;
  materials: Asset[];
  /** How far at least the card starts below the top of the shot panel. */
  belowPx: number;
  maxMs: number | null;
  previousId: string | null;
  nextId: string | null;
  selected: boolean;
  importing: boolean;
}

// Presses on these (also inside their pop-ups, whose events bubble through React) are not card clicks.
const CONTROLS =
  'button, input, textarea, a, [role="switch"], [role="slider"], .state-switch, .ant-select, .ant-select-dropdown, .ant-slider, ' +
  '.ant-input-number, .ant-collapse-header, .ant-popover, .ant-tooltip';

function showError(err: unknown) {
  message.error(errorMessage(err));
}


function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="shot-field">
      <div className="shot-field-label">{label}</div>
      {children}
    </div>
  );
}

export function ShotCard({ group, materials, belowPx, maxMs, previousId, nextId, selected, importing }: ShotCardProps) {
  const { t } = useI18n();
  const updateShot = useProjectStore((s) => s.updateShot);
  const reorderShots = useProjectStore((s) => s.reorderShots);
  const duplicateShot = useProjectStore((s) => s.duplicateShot);
  const deleteShot = useProjectStore((s) => s.deleteShot);
  const selectShot = useProjectStore((s) => s.selectShot);
  const removeAssetFromShot = useProjectStore((s) => s.removeAssetFromShot);

  const removeMaterial = useCallback((assetId: string) => removeAssetFromShot(group.id, assetId), [removeAssetFromShot, group.id]);

  const voice = hasVoiceover(group);
  const write = (next: ShotGroup) => updateShot(next).catch(showError);
  const writeIf = (next: ShotGroup | null) => (next ? write(next) : Promise.resolve());

  // Typed and dragged values stay in the card until committed: one write per edit, not per keystroke or tick.
  const name = useDraft(group.name, (value) => write({ ...group, name: value }));
  const volume = useDraft(group.volume, (value) => write({ ...group, volume: value }));
  const seconds = useDraft(group.shot_duration_ms === null ? null : group.shot_duration_ms / 1000, (value) =>
    writeIf(withDurationSeconds(group, value)),
  );
  const transitionMs = useDraft<number | null>(group.transition_duration_ms, (value) =>
    write(withTransitionDuration(group, value)),
  );

  const onCardClick = (event: MouseEvent<HTMLDivElement>) => {
    if ((event.target as HTMLElement).closest(CONTROLS)) return;
    selectShot(group.id);
  };

  const attachVoiceover = async () => {
    try {
      const next = await pickVoiceover(group);
      if (next) await updateShot(next);
    } catch (err) {
      message.error(voiceoverErrorText(err));
    }
  };

  const durationNote = voice
    ? t('shot.voiceoverControlsDuration')
    : maxMs === null
      ? t('shot.addMaterialFirst')
      : t('shot.maximumDuration', { seconds: secondsText(maxMs) });

  const sections = [
    {
      key: 'duration',
      label: t('shot.duration'),
      children: (
        <div className="shot-section">
          <StateSwitch
            checked={group.shot_duration_enabled}
            disabled={voice}
            onText={t('shot.on')}
            offText={t('shot.off')}
            label={t('shot.duration')}
            onChange={(on) => write(withDurationSwitch(group, on, maxMs))}
          />
          {group.shot_duration_enabled && (
            <>
              <InputNumber
                className="shot-number"
                min={0.1}
                step={0.1}
                precision={1}
                max={voice || maxMs === null ? undefined : maxMs / 1000}
                disabled={voice || maxMs === null}
                status={durationOverMaximum(group, maxMs) ? 'error' : undefined}
                value={seconds.value}
                suffix={t('common.seconds')}
                aria-label={t('shot.duration')}
                onChange={(value) => seconds.change(value)}
                onBlur={() => seconds.commit()}
                onPressEnter={() => seconds.commit()}
              />
              {!voice && (
                <Field label={t('shot.trimPosition')}>
                  <Select
                    className="shot-select"
                    value={trimChoice(group)}
                    options={[
                      { value: TRIM_MODES.fromStart, label: t('shot.trimFromStart') },
                      { value: TRIM_MODES.random, label: t('shot.trimRandom') },
                    ]}
                    onChange={(value: string) => write({ ...group, trim_mode: value })}
                  />
                </Field>
              )}
              <div className="shot-note">{durationNote}</div>
            </>
          )}
        </div>
      ),
    },
    {
      key: 'audio',
      label: t('shot.audioSettings'),
      children: (
        <div className="shot-section">
          <Select
            className="shot-select"
            value={audioChoice(group)}
            disabled={voice}
            aria-label={t('shot.audioSettings')}
            options={[
              { value: AUDIO_MODES.keep, label: t('mix.keepOriginalAudio') },
              { value: AUDIO_MODES.mute, label: t('shot.mute') },
            ]}
            onChange={(value: string) => write({ ...group, audio_mode: value })}
          />
          <Field label={t('shot.volume')}>
            <Slider
              min={0}
              max={2}
              step={0.05}
              value={volume.value}
              disabled={voice}
              onChange={(value: number) => volume.change(value)}
              onChangeComplete={(value: number) => volume.commit(value)}
            />
          </Field>
        </div>
      ),
    },
    {
      key: 'transition',
      label: t('shot.transitionSettings'),
      children: (
        <div className="shot-section">
          <div className="shot-note">{t('shot.transitionHint')}</div>
          <Field label={t('shot.pictureTransition')}>
            <Select
              className="shot-select"
              value={pictureChoice(group)}
              options={[
                { value: PICTURE_CHOICES.direct, label: t('shot.directCut') },
                { value: PICTURE_CHOICES.dissolve, label: t('shot.dissolve') },
              ]}
              onChange={(value: string) => write(withPictureChoice(group, value))}
            />
          </Field>
          <Field label={t('shot.soundTransition')}>
            <Select
              className="shot-select"
              value={soundChoice(group)}
              disabled={voice}
              options={[
                { value: SOUND_CHOICES.direct, label: t('shot.directCut') },
                { value: SOUND_CHOICES.fade, label: t('shot.soundFade') },
              ]}
              onChange={(value: string) => write(withSoundChoice(group, value))}
            />
          </Field>
          <Field label={t('shot.transitionDuration')}>
            <InputNumber
              className="shot-number"
              min={0}
              max={2000}
              step={100}
              precision={0}
              value={transitionMs.value}
              suffix={t('shot.milliseconds')}
              aria-label={t('shot.transitionDuration')}
              onChange={(value) => transitionMs.change(value)}
              onBlur={() => transitionMs.commit()}
              onPressEnter={() => transitionMs.commit()}
            />
          </Field>
          <StateSwitch
            checked={group.enabled}
            onText={t('common.enabled')}
            offText={t('common.disabled')}
            label={t('common.enabled')}
            onChange={(enabled) => write({ ...group, enabled })}
          />
        </div>
      ),
    },
  ];

  return (
    <div
      className={selected ? 'shot-card selected' : 'shot-card'}
      data-testid="shot-card"
      data-shot-id={group.id}
      onClick={onCardClick}
    >
      <div className="shot-card-head">
        <div className="shot-order">
          <Tooltip title={previousId ? t('shot.moveUp') : t('shot.alreadyFirst')}>
            <Button
              size="small"
              type="text"
              icon={<ArrowUpOutlined />}
              aria-label={t('shot.moveUp')}
              disabled={!previousId}
              onClick={() => previousId && reorderShots(group.id, previousId, 'before').catch(showError)}
            />
          </Tooltip>
          <Tooltip title={nextId ? t('shot.moveDown') : t('shot.alreadyLast')}>
            <Button
              size="small"
              type="text"
              icon={<ArrowDownOutlined />}
              aria-label={t('shot.moveDown')}
              disabled={!nextId}
              onClick={() => nextId && reorderShots(group.id, nextId, 'after').catch(showError)}
            />
          </Tooltip>
        </div>
        <Input
          className="shot-name"
          variant="borderless"
          value={name.value}
          aria-label={t('shot.name')}
          onChange={(event) => name.change(event.target.value)}
          onBlur={() => name.commit()}
          onPressEnter={() => name.commit()}
        />
        <Tag color={materials.length > 0 ? 'green' : 'orange'} className="shot-count">
          {t('shot.materialCount', { count: materials.length })}
        </Tag>
      </div>

      <div className="shot-actions">
        <Button
          size="small"
          type="primary"
          icon={<PlusOutlined />}
          disabled={importing}
          onClick={() =>
            importVideosForShot(group.id)
              .then((result) => {
                const partly = partialFailure(result);
                if (partly) message.warning(t('mix.importPartlyFailed', partly));
              })
              .catch(showError)
          }
        >
          {t('shot.addMaterial')}
        </Button>
        <Button size="small" icon={<AudioOutlined />} onClick={attachVoiceover}>
          {t('shot.addVoiceover')}
        </Button>
        <span className="shot-actions-icons">
          <Tooltip title={t('shot.copyConfiguration')}>
            <Button
              size="small"
              icon={<CopyOutlined />}
              aria-label={t('shot.copyConfiguration')}
              onClick={() => duplicateShot(group.id).catch(showError)}
            />
          </Tooltip>
          <Popconfirm
            title={t('shot.deleteTitle')}
            okText={t('common.delete')}
            cancelText={t('common.cancel')}
            okButtonProps={{ danger: true }}
            onConfirm={() => deleteShot(group.id).catch(showError)}
          >
            <Button size="small" danger icon={<DeleteOutlined />} aria-label={t('common.delete')} />
          </Popconfirm>
        </span>
      </div>

      {voice && (
        <div className="voiceover-chip" data-testid="voiceover-chip">
          <AudioOutlined />
          <Tooltip title={group.voiceover_path}>
            <span className="material-chip-name">{group.voiceover_name || group.voiceover_path}</span>
          </Tooltip>
          <span className="voiceover-length">
            {((group.voiceover_duration_ms ?? 0) / 1000).toFixed(2)} {t('common.seconds')}
          </span>
          <ChipRemove tip={t('shot.removeVoiceover')} label={t('shot.removeVoiceover')} onClick={() => write(withoutVoiceover(group))} />
        </div>
      )}

      {materials.length > 0 && (
        <MaterialChipList materials={materials} onRemove={removeMaterial} belowPx={belowPx} />
      )}

      <Collapse className="shot-sections" size="small" ghost items={sections} defaultActiveKey={[]} />
    </div>
  );
}
