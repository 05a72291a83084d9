// The Fixed-Audio Editor: named projects, the audio or audio pool, background music, ordered shots
// or a material pool, settings, the plans, and the batch that queues them as render tasks.
import {
  Alert,
  Button,
  Card,
  Collapse,
  Dropdown,
  Empty,
  Input,
  InputNumber,
  Modal,
  Popconfirm,
  Radio,
  Select,
  Slider,
  Space,
  Switch,
  Tag,
  Tooltip,
  Typography,
  message,
} from 'antd';
import { DeleteOutlined, MenuFoldOutlined, MenuUnfoldOutlined, MoreOutlined } from '@ant-design/icons';
import { useMemo, useRef, useState } from 'react';
import { ImportProgressNotice } from '../library/ImportProgressNotice';
import { useImportRunner } from '../library/useImportRunner';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { usePlayableUrl } from '../shell/usePlayableUrl';
import { projectIsUnsaved } from './fixedAudioEditorActions';
import { useFixedAudioStore } from './fixedAudioStore';
import type { FixedAudioPlan, FixedAudioSettings, FixedAudioTrack } from './fixedAudioTypes';
import { type EditorHandlers, editorHandlers } from './editorHandlers';
import { clipRows, editorFigures, formatClipTime, secondsToMs, skippedShotCount, startBatchEnabled } from './editorView';
import { MaterialList, OrderedShotsCard, PoolButtons } from './FixedAudioShots';
import './fixedAudio.css';

type Translate = ReturnType<typeof useI18n>['t'];

function confirmDiscard(t: Translate): Promise<boolean> {
  return new Promise((resolve) => {
    Modal.confirm({
      title: t('fixedAudio.projectUnsavedTitle'),
      content: t('fixedAudio.projectUnsavedDescription'),
      okText: t('fixedAudio.projectDiscardAndContinue'),
      okButtonProps: { danger: true },
      cancelText: t('common.cancel'),
      onOk: () => resolve(true),
      onCancel: () => resolve(false),
    });
  });
}

function ProjectSidebar({ handlers, onNewProject }: { handlers: EditorHandlers; onNewProject: () => void }) {
  const { t, formatDateTime } = useI18n();
  const projects = useFixedAudioStore((s) => s.projects);
  const activeId = useFixedAudioStore((s) => s.activeProjectId);
  const unsaved = useFixedAudioStore(projectIsUnsaved);
  return (
    <aside className="fixed-audio-sidebar" data-testid="fixed-audio-projects">
      <div className="fixed-audio-sidebar-head">
        <Typography.Text strong>{t('fixedAudio.projectArchives')}</Typography.Text>
        <Button type="link" size="small" onClick={onNewProject} data-testid="fixed-audio-project-new">
          {t('fixedAudio.projectNew')}
        </Button>
      </div>
      {projects.map((project) => (
        <Tooltip key={project.id} title={project.name} placement="right">
          <button
            type="button"
            className={`fixed-audio-project${project.id === activeId ? ' is-active' : ''}`}
            aria-current={project.id === activeId}
            data-testid="fixed-audio-project"
            onClick={() => void handlers.switchProject(project.id)}
          >
            <span className="fixed-audio-project-name">{project.name}</span>
            <span className="fixed-audio-project-time">{formatDateTime(project.updated_at)}</span>
            {project.id === activeId && unsaved && (
              <span className="fixed-audio-unsaved-dot" role="img" aria-label={t('fixedAudio.projectUnsaved')} title={t('fixedAudio.projectUnsaved')} />
            )}
          </button>
        </Tooltip>
      ))}
      <Typography.Text type="secondary" className="fixed-audio-hint">
        {t('fixedAudio.projectPathsOnly')}
      </Typography.Text>
    </aside>
  );
}

function TrackRow({ track, confirm, onRemove, label }: { track: FixedAudioTrack; confirm: string; onRemove: () => void; label?: string }) {
  const { t } = useI18n();
  return (
    <div className="fixed-audio-row" data-testid="fixed-audio-track">
      <div className="fixed-audio-row-main">
        <Typography.Text ellipsis={{ tooltip: track.file_path }}>{track.file_name}</Typography.Text>
        <Typography.Text type="secondary" className="fixed-audio-row-note">
          {t('fixedAudio.audioDuration', { duration: formatClipTime(track.duration_ms) })}
        </Typography.Text>
      </div>
      <Popconfirm title={confirm} onConfirm={onRemove}>
        <Button size="small" type="text" danger icon={<DeleteOutlined />} aria-label={label ?? t('common.delete')} />
      </Popconfirm>
    </div>
  );
}

function AudioCard({ handlers, busy, importing, player }: { handlers: EditorHandlers; busy: boolean; importing: boolean; player: React.RefObject<HTMLAudioElement | null> }) {
  const { t } = useI18n();
  const store = useFixedAudioStore.getState;
  const audioMode = useFixedAudioStore((s) => s.audioMode);
  const audios = useFixedAudioStore((s) => s.audios);
  const single = audios[0];
  const audioUrl = usePlayableUrl(single?.preview_path);
  if (audioMode !== 'multiple') {
    return (
      <Card size="small" title={t('fixedAudio.audioTitle')} data-testid="fixed-audio-audio">
        {single ? (
          <div className="fixed-audio-single">
            <Typography.Text strong ellipsis={{ tooltip: single.file_path }}>
              {single.file_name}
            </Typography.Text>
            <Typography.Text type="secondary">{t('fixedAudio.audioDuration', { duration: formatClipTime(single.duration_ms) })}</Typography.Text>
            {single.preview_path && <audio ref={player} src={audioUrl ?? undefined} preload="metadata" controls className="fixed-audio-player" />}
            <Space>
              <Button size="small" onClick={() => void player.current?.play().catch(() => undefined)}>
                {t('fixedAudio.audition')}
              </Button>
              <Button size="small" loading={busy} onClick={() => void handlers.chooseSingleAudio()}>
                {t('fixedAudio.replaceAudio')}
              </Button>
              <Popconfirm title={t('fixedAudio.deleteAudioConfirm')} onConfirm={() => store().setSingleAudio(null)}>
                <Button size="small" danger>
                  {t('common.delete')}
                </Button>
              </Popconfirm>
            </Space>
          </div>
        ) : (
          <Button type="primary" loading={busy} onClick={() => void handlers.chooseSingleAudio()} data-testid="fixed-audio-add-audio">
            {t('fixedAudio.addAudio')}
          </Button>
        )}
      </Card>
    );
  }
  return (
    <Card
      size="small"
      data-testid="fixed-audio-audio"
      title={
        <Space>
          {t('fixedAudio.audioPool')}
          <Tag>{t('fixedAudio.audioCount', { count: audios.length })}</Tag>
        </Space>
      }
      extra={
        <Space>
          <Button size="small" disabled={importing} loading={busy} onClick={() => void handlers.addAudioFiles()} data-testid="fixed-audio-add-audio">
            {t('fixedAudio.addAudio')}
          </Button>
          <Button size="small" disabled={importing} onClick={() => void handlers.addAudioFolder()}>
            {t('common.addFolder')}
          </Button>
        </Space>
      }
    >
      {audios.length === 0 ? (
        <Typography.Text type="secondary">{t('fixedAudio.noAudios')}</Typography.Text>
      ) : (
        audios.map((track, i) => (
          <div key={track.id} className="fixed-audio-numbered">
            <span className="fixed-audio-number">{String(i + 1).padStart(2, '0')}</span>
            <TrackRow track={track} confirm={t('fixedAudio.deletePoolAudioConfirm')} onRemove={() => store().removeAudio(track.id)} />
          </div>
        ))
      )}
    </Card>
  );
}

function BackgroundMusicCard({ handlers, busy, importing }: { handlers: EditorHandlers; busy: boolean; importing: boolean }) {
  const { t } = useI18n();
  const store = useFixedAudioStore.getState;
  const tracks = useFixedAudioStore((s) => s.backgroundMusic);
  const settings = useFixedAudioStore((s) => s.settings);
  const percent = Math.round(settings.background_music_volume * 100);
  const setPercent = (value: number | null) => store().updateSettings({ background_music_volume: (value ?? 0) / 100 });
  return (
    <Card size="small" title={t('fixedAudio.backgroundMusic')}>
      <Space wrap>
        <Switch
          checked={settings.background_music_enabled}
          onChange={(on) => store().updateSettings({ background_music_enabled: on })}
        />
        <span>{t('fixedAudio.randomBackgroundMusic')}</span>
        <Button size="small" disabled={importing} loading={busy} onClick={() => void handlers.addBackgroundMusic()}>
          {t('fixedAudio.addBackgroundMusic')}
        </Button>
        <Popconfirm
          title={t('fixedAudio.clearBackgroundMusicConfirm')}
          description={t('fixedAudio.clearBackgroundMusicDescription')}
          okText={t('common.clearAll')}
          onConfirm={() => store().clearBackgroundMusic()}
        >
          <Button size="small" disabled={tracks.length === 0}>
            {t('mix.clearAllMusic')}
          </Button>
        </Popconfirm>
        <Tag>{t('fixedAudio.backgroundMusicCount', { count: tracks.length })}</Tag>
      </Space>
      {settings.background_music_enabled && (
        <>
          <div className="fixed-audio-field">
            <span className="fixed-audio-label">{t('mix.backgroundMusicVolume')}</span>
            <Slider className="fixed-audio-slider" min={0} max={100} value={percent} onChange={setPercent} />
            <InputNumber size="small" min={0} max={100} precision={0} value={percent} suffix="%" onChange={setPercent} />
          </div>
          {tracks.length === 0 ? (
            <Typography.Text type="secondary">{t('mix.noBackgroundMusic')}</Typography.Text>
          ) : (
            tracks.map((track) => (
              <TrackRow
                key={track.id}
                track={track}
                confirm={t('mix.removeMusicTitle')}
                label={t('mix.deleteMusicAria', { name: track.file_name })}
                onRemove={() => store().removeBackgroundMusic(track.id)}
              />
            ))
          )}
        </>
      )}
    </Card>
  );
}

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

function SettingsCards({ audiosInUse }: { audiosInUse: number }) {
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

function PlanBody({ plan }: { plan: FixedAudioPlan }) {
  const { t } = useI18n();
  const shots = useFixedAudioStore((s) => s.orderedShots);
  const mode = useFixedAudioStore((s) => s.mode);
  const rows = clipRows(plan, shots);
  const skipped = mode === 'ordered' ? skippedShotCount(plan, shots) : 0;
  return (
    <div className="fixed-audio-plan" data-testid="fixed-audio-plan-body">
      <div>{t('fixedAudio.planAudio', { name: plan.audio.file_name })}</div>
      {plan.background_music_name && <div>{t('fixedAudio.planBackgroundMusic', { name: plan.background_music_name })}</div>}
      {plan.clips.map((clip, i) => (
        <div key={i} className="fixed-audio-clip" data-testid="fixed-audio-clip">
          <span className="fixed-audio-number">{i + 1}</span>
          <span className="fixed-audio-clip-name">
            {clip.shot_id !== null ? `${t('fixedAudio.shotClipLabel', { ...rows[i] })} · ${clip.source_name}` : clip.source_name}
          </span>
          <span className="fixed-audio-clip-time">
            {formatClipTime(clip.start_ms)} – {formatClipTime(clip.end_ms)} ({formatClipTime(clip.duration_ms)})
          </span>
          {clip.trimmed_to_audio_end && <Tag color="blue">{t('fixedAudio.trimmedAtAudioEnd')}</Tag>}
          {clip.trimmed_to_shot_end && <Tag>{t('fixedAudio.trimmedAtShotEnd')}</Tag>}
        </div>
      ))}
      {skipped > 0 && <Alert type="info" showIcon message={t('fixedAudio.remainingShotsSkipped', { count: skipped })} />}
    </div>
  );
}

function PlansCard({ handlers }: { handlers: EditorHandlers }) {
  const { t } = useI18n();
  const plans = useFixedAudioStore((s) => s.plans);
  return (
    <Card
      size="small"
      title={t('fixedAudio.planPreview')}
      data-testid="fixed-audio-plans"
      extra={
        <Space>
          <Button size="small" disabled={plans.length === 0} onClick={handlers.regenerateAll}>
            {t('fixedAudio.regenerateAll')}
          </Button>
          <Button size="small" type="primary" onClick={handlers.generatePlans} data-testid="fixed-audio-generate">
            {t('fixedAudio.generatePlans')}
          </Button>
        </Space>
      }
    >
      {plans.length === 0 ? (
        <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={t('fixedAudio.noPlans')} />
      ) : (
        <Collapse
          size="small"
          items={plans.map((plan) => ({
            key: plan.id,
            label: (
              <span data-testid="fixed-audio-plan">
                {t('fixedAudio.planLabel', { number: plan.index, count: plan.clips.length, duration: formatClipTime(plan.total_duration_ms) })}
              </span>
            ),
            extra: (
              <Button
                size="small"
                type="link"
                onClick={(event) => {
                  event.stopPropagation();
                  handlers.regeneratePlan(plan.id);
                }}
              >
                {t('fixedAudio.regenerate')}
              </Button>
            ),
            children: <PlanBody plan={plan} />,
          }))}
        />
      )}
    </Card>
  );
}

export function FixedAudioEditorPage() {
  const { t } = useI18n();
  const store = useFixedAudioStore.getState;
  const { progress, runImport } = useImportRunner();
  const [sidebar, setSidebar] = useState(true);
  const [dialog, setDialog] = useState<{ mode: 'new' | 'rename'; name: string } | null>(null);
  const [busy, setBusyState] = useState({ audio: false, music: false });
  const player = useRef<HTMLAudioElement | null>(null);

  const state = useFixedAudioStore();
  const figures = useMemo(() => editorFigures(state), [state]);
  const unsaved = projectIsUnsaved(state);
  const activeProject = state.projects.find((p) => p.id === state.activeProjectId);

  const handlers = useMemo(() => {
    const base = editorHandlers({
      t,
      store,
      notify: { success: (text) => void message.success(text), warning: (text) => void message.warning(text), error: (text) => void message.error(text) },
      confirmDiscard: () => confirmDiscard(t),
      runImport,
      setBusy: (which, on) => setBusyState((old) => ({ ...old, [which]: on })),
      pausePlayer: () => player.current?.pause(),
    });
    return {
      ...base,
      openNewProject: async () => {
        const name = await base.newProject();
        if (name !== null) setDialog({ mode: 'new', name });
      },
    };
  }, [t, runImport, store]);

  const importing = progress !== null;
  const materialsInUse = figures.materialsInUse.length;

  const confirmDialog = () => {
    if (dialog && handlers.confirmName(dialog.mode, dialog.name)) setDialog(null);
  };
  const deleteActive = () =>
    Modal.confirm({
      title: t('fixedAudio.projectDeleteTitle', { name: activeProject?.name ?? '' }),
      content: t('fixedAudio.projectDeleteDescription'),
      okText: t('common.delete'),
      okButtonProps: { danger: true },
      cancelText: t('common.cancel'),
      onOk: handlers.deleteProject,
    });

  return (
    <div className={`fixed-audio-page${sidebar ? '' : ' is-collapsed'}`} data-testid="page-fixedAudioEditor">
      {sidebar && <ProjectSidebar handlers={handlers} onNewProject={() => void handlers.openNewProject()} />}
      <div className="fixed-audio-main">
        <div className="fixed-audio-toolbar">
          <div className="fixed-audio-heading">
            <Typography.Title level={4}>{t('fixedAudio.title')}</Typography.Title>
            <Typography.Text type="secondary">{t('fixedAudio.description')}</Typography.Text>
            <div className="fixed-audio-project-state" data-testid="fixed-audio-project-state">
              {activeProject?.name ?? t('fixedAudio.projectDefaultName', { number: 1 })} · {t(unsaved ? 'fixedAudio.projectUnsaved' : 'fixedAudio.projectSaved')}
            </div>
          </div>
          <Space>
            <Button
              icon={sidebar ? <MenuFoldOutlined /> : <MenuUnfoldOutlined />}
              onClick={() => setSidebar((shown) => !shown)}
            >
              {t(sidebar ? 'fixedAudio.projectCollapse' : 'fixedAudio.projectExpand')}
            </Button>
            <Button type="primary" onClick={handlers.saveProject} data-testid="fixed-audio-project-save">
              {t('fixedAudio.projectSave')}
            </Button>
            <Dropdown
              menu={{
                items: [
                  { key: 'rename', label: t('fixedAudio.projectRename') },
                  { key: 'delete', label: t('fixedAudio.projectDelete'), danger: true },
                ],
                onClick: ({ key }) => {
                  if (key === 'rename') setDialog({ mode: 'rename', name: activeProject?.name ?? '' });
                  else deleteActive();
                },
              }}
            >
              <Button icon={<MoreOutlined />} aria-label={t('fixedAudio.projectMore')} />
            </Dropdown>
          </Space>
        </div>

        <ImportProgressNotice progress={progress} />

        <Card size="small" title={t('fixedAudio.audioModeTitle')}>
          <Radio.Group
            size="large"
            value={state.audioMode}
            onChange={(e) => store().setAudioMode(e.target.value)}
            optionType="button"
            options={[
              { value: 'single', label: t('fixedAudio.singleAudioMode') },
              { value: 'multiple', label: t('fixedAudio.multipleAudioMode') },
            ]}
          />
          <Typography.Paragraph type="secondary" className="fixed-audio-hint">
            {t(
              state.audioMode !== 'multiple'
                ? 'fixedAudio.singleAudioHint'
                : state.mode === 'ordered'
                  ? 'fixedAudio.multipleOrderedHint'
                  : 'fixedAudio.multipleAudioHint',
            )}
          </Typography.Paragraph>
        </Card>

        <AudioCard handlers={handlers} busy={busy.audio} importing={importing} player={player} />
        <BackgroundMusicCard handlers={handlers} busy={busy.music} importing={importing} />

        <Card size="small" title={t('fixedAudio.modeTitle')}>
          <Radio.Group
            size="large"
            value={state.mode}
            onChange={(e) => store().setMode(e.target.value)}
            optionType="button"
            options={[
              { value: 'ordered', label: t('fixedAudio.orderedMode') },
              { value: 'unordered', label: t('fixedAudio.unorderedMode') },
            ]}
          />
          <Typography.Paragraph type="secondary" className="fixed-audio-hint">
            {t(state.mode === 'ordered' ? 'fixedAudio.orderedHint' : 'fixedAudio.unorderedHint')}
          </Typography.Paragraph>
        </Card>

        {state.mode === 'ordered' ? (
          <OrderedShotsCard figures={figures} importing={importing} handlers={handlers} />
        ) : (
          <Card size="small" title={t('fixedAudio.unorderedPool')}>
            <PoolButtons
              count={state.unorderedMaterials.length}
              importing={importing}
              onAddFiles={() => void handlers.addVideos(null, false)}
              onAddFolder={() => void handlers.addVideos(null, true)}
              onClear={() => store().clearUnorderedMaterials()}
            />
            <MaterialList materials={state.unorderedMaterials} onRemove={(id) => store().removeUnorderedMaterial(id)} />
          </Card>
        )}

        {materialsInUse >= 1 && materialsInUse <= 3 && <Alert type="warning" showIcon message={t('fixedAudio.materialLowWarning')} />}

        <SettingsCards audiosInUse={figures.audiosInUse.length} />
        <PlansCard handlers={handlers} />

        <Card size="small" title={t('fixedAudio.outputSettings')}>
          <Space.Compact className="fixed-audio-output">
            <Input readOnly value={state.outputDir} placeholder={t('common.selectOutputFolder')} data-testid="fixed-audio-output-dir" />
            <Button onClick={() => void handlers.chooseOutputFolder()} data-testid="fixed-audio-output-pick">
              {t('common.selectOutputFolder')}
            </Button>
          </Space.Compact>
          <Button
            type="primary"
            disabled={!startBatchEnabled(figures, state.plans)}
            onClick={handlers.startBatch}
            data-testid="fixed-audio-start"
          >
            {t('fixedAudio.startBatch')}
          </Button>
        </Card>
      </div>

      <Modal
        open={dialog !== null}
        title={t(dialog?.mode === 'rename' ? 'fixedAudio.projectRename' : 'fixedAudio.projectNew')}
        okText={t(dialog?.mode === 'rename' ? 'common.save' : 'fixedAudio.projectCreate')}
        cancelText={t('common.cancel')}
        onOk={confirmDialog}
        onCancel={() => setDialog(null)}
        destroyOnHidden
      >
        <Input
          autoFocus
          maxLength={80}
          value={dialog?.name ?? ''}
          placeholder={t('fixedAudio.projectName')}
          onChange={(e) => setDialog((d) => (d ? { ...d, name: e.target.value } : d))}
          onPressEnter={confirmDialog}
          data-testid="fixed-audio-project-name"
        />
      </Modal>
    </div>
  );
}
