// The ordered shots card of the Fixed-Audio Editor: transition, one card per shot, figures and notices.
import { Alert, Button, Card, Empty, InputNumber, Popconfirm, Radio, Space, Switch, Tag, Typography } from 'antd';
import { ArrowDownOutlined, ArrowUpOutlined, DeleteOutlined } from '@ant-design/icons';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { useFixedAudioStore } from './fixedAudioStore';
import type { FixedAudioMaterial, FixedAudioShot } from './fixedAudioTypes';
import type { EditorHandlers } from './editorHandlers';
import { type EditorFigures, differenceIsOff, formatClipTime, orderedNotices, secondsToMs, usableMaterialTag } from './editorView';

export function MaterialList({ materials, onRemove }: { materials: FixedAudioMaterial[]; onRemove: (id: string) => void }) {
  const { t } = useI18n();
  if (materials.length === 0) return <Typography.Text type="secondary">{t('fixedAudio.noMaterials')}</Typography.Text>;
  return (
    <div className="fixed-audio-materials">
      {materials.map((m) => (
        <div key={m.id} className="fixed-audio-row" data-testid="fixed-audio-material">
          <div className="fixed-audio-row-main">
            <Typography.Text ellipsis={{ tooltip: m.file_path }}>{m.file_name}</Typography.Text>
            <Typography.Text type="secondary" className="fixed-audio-row-note">
              {formatClipTime(m.duration_ms)} · {m.width}×{m.height}
            </Typography.Text>
          </div>
          <Button size="small" type="text" danger icon={<DeleteOutlined />} aria-label={t('common.delete')} onClick={() => onRemove(m.id)} />
        </div>
      ))}
    </div>
  );
}

interface PoolButtonsProps {
  count: number;
  importing: boolean;
  onAddFiles: () => void;
  onAddFolder: () => void;
  onClear: () => void;
}

export function PoolButtons({ count, importing, onAddFiles, onAddFolder, onClear }: PoolButtonsProps) {
  const { t } = useI18n();
  return (
    <Space wrap size={6}>
      <Button size="small" disabled={importing} onClick={onAddFiles}>
        {t('common.addVideos')}
      </Button>
      <Button size="small" disabled={importing} onClick={onAddFolder}>
        {t('common.addFolder')}
      </Button>
      <Button size="small" disabled={count === 0} onClick={onClear}>
        {t('common.clearAll')}
      </Button>
      <Tag>{t('fixedAudio.materialCount', { count })}</Tag>
    </Space>
  );
}

const seconds = (ms: number) => Math.round(ms / 100) / 10;

function ShotCard(props: {
  shot: FixedAudioShot;
  position: number;
  last: boolean;
  validCount: number;
  safeMs: number;
  maximumMs: number;
  importing: boolean;
  handlers: EditorHandlers;
}) {
  const { t } = useI18n();
  const { shot, position, last, handlers } = props;
  const store = useFixedAudioStore.getState;
  const settings = useFixedAudioStore((s) => s.settings);
  const update = (fields: Partial<FixedAudioShot>) => store().updateShot(shot.id, fields);
  const tag = usableMaterialTag(shot, props.validCount, settings);
  const bounds = { minimum: shot.multi_material_min_count, maximum: shot.multi_material_max_count };
  return (
    <Card
      size="small"
      className="fixed-audio-shot"
      data-testid="fixed-audio-shot"
      title={t('fixedAudio.shotNumber', { number: position })}
      extra={
        <Space size={2}>
          <Button size="small" type="text" icon={<ArrowUpOutlined />} aria-label={t('fixedAudio.moveUp')} disabled={position === 1} onClick={() => store().moveShot(shot.id, -1)} />
          <Button size="small" type="text" icon={<ArrowDownOutlined />} aria-label={t('fixedAudio.moveDown')} disabled={last} onClick={() => store().moveShot(shot.id, 1)} />
          <Popconfirm title={t('fixedAudio.deleteShotConfirm')} onConfirm={() => store().deleteShot(shot.id)}>
            <Button size="small" type="text" danger icon={<DeleteOutlined />} aria-label={t('common.delete')} />
          </Popconfirm>
        </Space>
      }
    >
      <div className="fixed-audio-field">
        <span className="fixed-audio-label">{t('fixedAudio.shotDuration')}</span>
        <Switch
          size="small"
          checked={shot.duration_enabled}
          checkedChildren={t('shot.on')}
          unCheckedChildren={t('shot.off')}
          onChange={(on) => update({ duration_enabled: on })}
          data-testid="fixed-audio-shot-duration-switch"
        />
        {shot.duration_enabled ? (
          <InputNumber
            size="small"
            min={0.1}
            step={0.1}
            precision={1}
            value={seconds(shot.duration_ms)}
            suffix={t('common.seconds')}
            onChange={(v) => update({ duration_ms: secondsToMs(v, 0.1) })}
            data-testid="fixed-audio-shot-duration"
          />
        ) : (
          <Typography.Text type="secondary">{t('fixedAudio.sourceDurationHint')}</Typography.Text>
        )}
      </div>
      <div className="fixed-audio-field">
        <span className="fixed-audio-label">{t('fixedAudio.multiMaterial')}</span>
        <Switch size="small" checked={shot.multi_material_enabled} onChange={(on) => update({ multi_material_enabled: on })} />
        {shot.multi_material_enabled ? (
          <>
            <InputNumber
              size="small"
              min={1}
              max={20}
              precision={0}
              value={bounds.minimum}
              onChange={(v) => {
                const minimum = typeof v === 'number' ? v : 1;
                update({ multi_material_min_count: minimum, multi_material_max_count: Math.max(bounds.maximum, minimum) });
              }}
            />
            <span>{t('fixedAudio.countTo')}</span>
            <InputNumber
              size="small"
              min={bounds.minimum}
              max={20}
              precision={0}
              value={bounds.maximum}
              onChange={(v) => update({ multi_material_max_count: typeof v === 'number' ? v : bounds.minimum })}
            />
            <span>{t('fixedAudio.materialUnit')}</span>
            <Typography.Text type="secondary" className="fixed-audio-hint">
              {t(shot.duration_enabled ? 'fixedAudio.multiMaterialHint' : 'fixedAudio.multiMaterialOriginalDurationHint', bounds)}
            </Typography.Text>
          </>
        ) : (
          <Typography.Text type="secondary">{t('fixedAudio.multiMaterialDisabledHint')}</Typography.Text>
        )}
      </div>
      <div className="fixed-audio-field">
        <PoolButtons
          count={shot.materials.length}
          importing={props.importing}
          onAddFiles={() => void handlers.addVideos(shot.id, false)}
          onAddFolder={() => void handlers.addVideos(shot.id, true)}
          onClear={() => store().clearShotMaterials(shot.id)}
        />
        {props.validCount > 0 && (
          <Tag>{t('fixedAudio.materialDurationRange', { safe: formatClipTime(props.safeMs), maximum: formatClipTime(props.maximumMs) })}</Tag>
        )}
        {tag && <Tag color={tag.color}>{t('fixedAudio.usableMaterialCount', { usable: tag.usable, total: tag.total })}</Tag>}
      </div>
      <MaterialList materials={shot.materials} onRemove={(id) => store().removeShotMaterial(shot.id, id)} />
    </Card>
  );
}

export function OrderedShotsCard({ figures, importing, handlers }: { figures: EditorFigures; importing: boolean; handlers: EditorHandlers }) {
  const { t } = useI18n();
  const store = useFixedAudioStore.getState;
  const shots = useFixedAudioStore((s) => s.orderedShots);
  const settings = useFixedAudioStore((s) => s.settings);
  const audioMode = useFixedAudioStore((s) => s.audioMode);
  const dissolve = settings.ordered_transition_type === 'dissolve';
  const off = differenceIsOff(figures);
  return (
    <Card
      size="small"
      title={t('fixedAudio.orderedShots')}
      extra={
        <Space>
          <Button size="small" onClick={handlers.autoAllocate} data-testid="fixed-audio-auto-allocate">
            {t('fixedAudio.autoAllocate')}
          </Button>
          <Button size="small" onClick={() => store().addShot()} data-testid="fixed-audio-add-shot">
            {t('fixedAudio.addShot')}
          </Button>
        </Space>
      }
    >
      <div className="fixed-audio-field">
        <span className="fixed-audio-label">{t('fixedAudio.pictureTransition')}</span>
        <Radio.Group
          size="small"
          value={settings.ordered_transition_type}
          onChange={(e) => store().updateSettings({ ordered_transition_type: e.target.value })}
          options={[
            { value: 'none', label: t('shot.directCut') },
            { value: 'dissolve', label: t('shot.dissolve') },
          ]}
          optionType="button"
        />
        {dissolve && (
          <>
            <span>{t('fixedAudio.transitionDuration')}</span>
            <InputNumber
              size="small"
              min={0.1}
              max={0.6}
              step={0.1}
              precision={1}
              value={settings.ordered_transition_duration_ms / 1000}
              suffix={t('common.seconds')}
              onChange={(v) => store().updateSettings({ ordered_transition_duration_ms: secondsToMs(v, 0.3) })}
            />
            <Typography.Text type="secondary" className="fixed-audio-hint">
              {t('fixedAudio.transitionHint')}
            </Typography.Text>
          </>
        )}
      </div>
      {shots.length === 0 ? (
        <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={t('fixedAudio.noShots')} />
      ) : (
        <div className="fixed-audio-shots">
          {shots.map((shot, i) => {
            const entry = figures.capacity.shots[i];
            return (
              <ShotCard
                key={shot.id}
                shot={shot}
                position={i + 1}
                last={i === shots.length - 1}
                validCount={entry?.valid_material_count ?? 0}
                safeMs={entry?.safe_max_ms ?? 0}
                maximumMs={entry?.maximum_ms ?? 0}
                importing={importing}
                handlers={handlers}
              />
            );
          })}
        </div>
      )}
      <div className="fixed-audio-figures" data-testid="fixed-audio-figures">
        <Tag>{t(audioMode === 'multiple' ? 'fixedAudio.longestAudio' : 'fixedAudio.audioTotal', { duration: formatClipTime(figures.referenceMs) })}</Tag>
        <Tag>{t('fixedAudio.safeCoverage', { duration: formatClipTime(figures.capacity.safe_total_ms) })}</Tag>
        <Tag>{t('fixedAudio.maximumCoverage', { duration: formatClipTime(figures.maximumCoverage) })}</Tag>
        {figures.allTimed ? (
          <>
            <Tag>{t('fixedAudio.shotTotal', { duration: formatClipTime(figures.shotTotal) })}</Tag>
            <Tag color={off ? 'red' : undefined} data-testid="fixed-audio-difference">
              {figures.difference >= 0
                ? t('fixedAudio.remaining', { duration: formatClipTime(figures.difference) })
                : t('fixedAudio.exceeded', { duration: formatClipTime(Math.abs(figures.difference)) })}
            </Tag>
          </>
        ) : (
          <Tag>
            {t('fixedAudio.shotDuration')}: {t('fixedAudio.sourceDuration')}
          </Tag>
        )}
      </div>
      <div className="fixed-audio-field">
        <span className="fixed-audio-label">{t('fixedAudio.materialLoop')}</span>
        <Switch
          size="small"
          checked={figures.loop}
          onChange={(on) => store().updateSettings({ ordered_material_loop_enabled: on })}
        />
        <Typography.Text type="secondary">{t('fixedAudio.materialLoopHint')}</Typography.Text>
      </div>
      <div className="fixed-audio-notices" data-testid="fixed-audio-notices">
        {orderedNotices(figures, audioMode).map((notice) => (
          <Alert key={notice.key} type={notice.type} showIcon message={t(notice.key, notice.values)} data-notice={notice.key} />
        ))}
      </div>
    </Card>
  );
}
