// The Beat Editor: one track analysed for beats, its cut markers reviewed, video materials added,
// and beat-cut plans sent to the render queue shared with the fixed-audio remix.
import { useMemo, useRef, useState } from 'react';
import {
  Alert,
  Button,
  Card,
  Collapse,
  Empty,
  Input,
  InputNumber,
  Radio,
  Select,
  Space,
  Spin,
  Tag,
  Tooltip,
  Typography,
  message,
} from 'antd';
import {
  DeleteOutlined,
  DownOutlined,
  FolderOpenOutlined,
  PlusOutlined,
  RightOutlined,
  SoundOutlined,
  ThunderboltOutlined,
  UndoOutlined,
} from '@ant-design/icons';
import { ImportProgressNotice } from '../library/ImportProgressNotice';
import { useImportRunner } from '../library/useImportRunner';
import { pickFixedAudioFile, probeFixedAudio } from './fixedAudioCommands';
import { useFixedAudioStore } from './fixedAudioStore';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { usePlayableUrl } from '../shell/usePlayableUrl';
import { type ImportProgress } from '../shell/ipc';
import { pickSplitFolder, pickSplitOutputFolder, pickSplitVideoFiles, probeSplitInputs } from '../split/splitCommands';
import { useProjectStore } from '../store/projectStore';
import { analyzeMusicBeats } from './beatCommands';
import {
  addMarker,
  beatErrorText,
  confidencePercent,
  deleteMarker,
  deriveCutPlan,
  editMarker,
  isLowConfidence,
  listedClips,
  logBeatError,
  secondsText,
  shownMarkers,
} from './beatEditorLogic';
import { useBeatMixStore } from './beatMixStore';
import type { BeatMaterial, BeatMixSettings, BeatPlan, BeatShot } from './beatTypes';
import { freshId } from './fixedAudioCommands';
import '../queue/jobs.css';
import './beat.css';

type Translate = ReturnType<typeof useI18n>['t'];
type ProgressSetter = (progress: ImportProgress) => void;

function MaterialList({ materials, onDelete, t }: { materials: BeatMaterial[]; onDelete: (id: string) => void; t: Translate }) {
  if (materials.length === 0) return <Typography.Text type="secondary">{t('beatMix.noMaterials')}</Typography.Text>;
  return (
    <ol className="beat-material-list" data-testid="beat-material-list">
      {materials.map((material, i) => (
        <li key={material.id} className="beat-material-row" data-testid="beat-material">
          <span className="beat-material-index">{i + 1}</span>
          <Tooltip title={material.file_path}>
            <span className="beat-material-name">{material.file_name}</span>
          </Tooltip>
          <span className="beat-material-duration">{secondsText(material.duration_ms)}s</span>
          <Button size="small" type="text" danger icon={<DeleteOutlined />} aria-label={t('common.delete')} onClick={() => onDelete(material.id)} />
        </li>
      ))}
    </ol>
  );
}

function AddButtons({ disabled, onFiles, onFolder, t }: { disabled: boolean; onFiles: () => void; onFolder: () => void; t: Translate }) {
  return (
    <Space wrap>
      <Button icon={<PlusOutlined />} disabled={disabled} onClick={onFiles} data-testid="beat-add-videos">
        {t('common.addVideos')}
      </Button>
      <Button icon={<FolderOpenOutlined />} disabled={disabled} onClick={onFolder} data-testid="beat-add-folder">
        {t('common.addFolder')}
      </Button>
    </Space>
  );
}

function PlanList({ plans, t }: { plans: BeatPlan[]; t: Translate }) {
  const items = plans.map((plan) => {
    const { listed, more } = listedClips(plan.clips);
    return {
      key: plan.id,
      label: t('beatMix.planSummary', {
        number: plan.index,
        count: plan.clips.length,
        duration: secondsText(plan.total_duration_ms),
      }),
      children: (
        <>
          <ol className="beat-plan-clips">
            {listed.map((clip) => (
              <li key={clip.order}>
                <Tooltip title={clip.source_path}>
                  <span className="beat-material-name">{clip.source_name}</span>
                </Tooltip>
                <span className="beat-material-duration">{secondsText(clip.duration_ms)}s</span>
              </li>
            ))}
          </ol>
          {more > 0 && <Typography.Text type="secondary">{t('beatMix.moreClips', { count: more })}</Typography.Text>}
        </>
      ),
    };
  });
  return (
    <Card size="small" title={t('beatMix.plansReady', { count: plans.length })} data-testid="beat-plans">
      <Collapse size="small" items={items} />
    </Card>
  );
}

export function BeatEditorPage() {
  const { t } = useI18n();
  const beat = useBeatMixStore();
  const queueRunning = useFixedAudioStore((s) => s.queueRunning);
  const { progress: importProgress, runImport } = useImportRunner();
  const [busy, setBusy] = useState(false);
  const [expanded, setExpanded] = useState<string[]>(() => (beat.orderedShots[0] ? [beat.orderedShots[0].id] : []));
  const [playheadMs, setPlayheadMs] = useState(0);
  const [newMarker, setNewMarker] = useState('');
  const [error, setError] = useState('');
  const starting = useRef(false);
  const player = useRef<HTMLAudioElement | null>(null);

  const { audio, analysis, settings, manualCutsMs } = beat;
  const audioUrl = usePlayableUrl(audio?.preview_path);
  const cuts = useMemo(() => deriveCutPlan(analysis, settings.pace, manualCutsMs), [analysis, settings.pace, manualCutsMs]);
  const markers = shownMarkers(manualCutsMs, cuts.plan);
  const importing = importProgress !== null;
  const durationMs = audio?.duration_ms ?? analysis?.duration_ms ?? 0;
  const store = useBeatMixStore.getState;

  const showError = (err: unknown) => {
    logBeatError('Beat mix:', err);
    setError(beatErrorText(err, t));
  };

  const chooseMusic = async () => {
    try {
      const path = await pickFixedAudioFile();
      if (!path) return;
      setBusy(true);
      setError('');
      const track = await probeFixedAudio(path);
      store().setAudio(track);
      setPlayheadMs(0);
    } catch (err) {
      showError(err);
    } finally {
      setBusy(false);
    }
  };

  const analyze = async () => {
    if (!audio) return;
    setBusy(true);
    setError('');
    try {
      const result = await analyzeMusicBeats(audio.file_path);
      store().setAnalysis({ ...result, duration_ms: audio.duration_ms });
      if (result.beat_ms.length > 0 || result.kick_ms.length > 0) message.success(t('beatMix.analyzed'));
      else setError(t('beatMix.errorNoBeats'));
    } catch (err) {
      showError(err);
    } finally {
      setBusy(false);
    }
  };

  const importVideos = (pick: () => Promise<string[]>, add: (materials: BeatMaterial[]) => void) =>
    void runImport(async (setProgress: ProgressSetter) => {
      try {
        const paths = await pick();
        if (paths.length === 0) return;
        setError('');
        const probed = await probeSplitInputs(paths, setProgress);
        const materials: BeatMaterial[] = probed
          .filter((video) => video.duration_ms > 0)
          .map((video) => ({
            id: freshId(),
            file_path: video.file_path,
            file_name: video.file_name,
            duration_ms: video.duration_ms,
            width: video.width,
            height: video.height,
            fps: video.fps,
          }));
        add(materials);
        message.success(t('beatMix.added', { count: materials.length }));
      } catch (err) {
        showError(err);
      }
    });

  const pickFolderAsList = async () => {
    const folder = await pickSplitFolder();
    return folder ? [folder] : [];
  };

  const addTo = (shotId: string | null) => ({
    onFiles: () =>
      importVideos(pickSplitVideoFiles, (m) => (shotId ? store().addShotMaterials(shotId, m) : store().addUnorderedMaterials(m))),
    onFolder: () =>
      importVideos(pickFolderAsList, (m) => (shotId ? store().addShotMaterials(shotId, m) : store().addUnorderedMaterials(m))),
  });

  const seek = (ms: number) => {
    if (player.current) player.current.currentTime = ms / 1000;
    setPlayheadMs(Math.round(ms));
  };

  const addCut = () => {
    const next = addMarker(markers, newMarker, playheadMs, analysis);
    if (!next) {
      setError(t('beatMix.errorCuts'));
      return;
    }
    setError('');
    store().setManualCuts(next);
    setNewMarker('');
  };

  const generate = () => {
    setError('');
    try {
      const plans = store().generatePlans();
      message.success(t('beatMix.plansReady', { count: plans.length }));
    } catch (err) {
      showError(err);
    }
  };

  const addQueue = () => {
    const { outputDir, plans } = store();
    if (!outputDir) {
      setError(t('beatMix.errorOutput'));
      return;
    }
    const count = useFixedAudioStore.getState().enqueueBeatPlans(plans, outputDir);
    if (count === 0) {
      setError(t('beatMix.errorGeneric'));
      return;
    }
    message.success(t('beatMix.queued', { count }));
    useProjectStore.getState().setActivePage('beatMixTasks');
  };

  const startVideos = () => {
    if (starting.current || useFixedAudioStore.getState().queueRunning) return;
    starting.current = true;
    try {
      setError('');
      const { outputDir } = store();
      if (!outputDir) {
        setError(t('beatMix.errorOutput'));
        return;
      }
      const plans = store().plans.length > 0 ? store().plans : store().generatePlans();
      const tasks = useFixedAudioStore.getState();
      if (tasks.enqueueBeatPlans(plans, outputDir) === 0) {
        setError(t('beatMix.errorGeneric'));
        return;
      }
      useProjectStore.getState().setActivePage('beatMixTasks');
      void tasks.runQueue('beat').catch((err) => logBeatError('Beat mix queue:', err));
    } catch (err) {
      showError(err);
    } finally {
      starting.current = false;
    }
  };

  const chooseOutput = async () => {
    try {
      const folder = await pickSplitOutputFolder();
      if (folder) store().setOutputDir(folder);
    } catch (err) {
      showError(err);
    }
  };

  const addShot = () => {
    const id = store().addShot();
    setExpanded((open) => [...open, id]);
  };

  const setSetting = (partial: Partial<BeatMixSettings>) => store().updateSettings(partial);
  const materialCount = settings.mode === 'ordered' ? beat.orderedShots.length : beat.unorderedMaterials.length;

  const shotCard = (shot: BeatShot, index: number) => {
    const open = expanded.includes(shot.id);
    const toggle = () => setExpanded((ids) => (open ? ids.filter((id) => id !== shot.id) : [...ids, shot.id]));
    return (
      <Card
        key={shot.id}
        size="small"
        className="beat-shot"
        data-testid="beat-shot"
        title={
          <span className="beat-shot-title" onClick={toggle}>
            {open ? <DownOutlined /> : <RightOutlined />} {index + 1}. {t('beatMix.shot', { number: index + 1 })}{' '}
            <Tag>{shot.materials.length}</Tag>
          </span>
        }
        extra={<Button size="small" type="text" danger icon={<DeleteOutlined />} aria-label={t('common.delete')} onClick={() => store().removeShot(shot.id)} />}
      >
        {open && (
          <Space direction="vertical" style={{ width: '100%' }}>
            <label className="beat-field">
              <span>{t('beatMix.bars')}</span>
              <InputNumber
                min={1}
                max={128}
                value={shot.bars}
                onChange={(value) => store().setShotBars(shot.id, value === null ? 1 : Number(value))}
              />
            </label>
            <AddButtons disabled={importing} t={t} {...addTo(shot.id)} />
            <MaterialList materials={shot.materials} onDelete={(id) => store().removeShotMaterial(shot.id, id)} t={t} />
          </Space>
        )}
      </Card>
    );
  };

  const cutPlan = cuts.plan;
  return (
    <div className="jobs-page" data-testid="page-beatMixEditor">
      <header className="jobs-head">
        <div className="jobs-head-text">
          <h2 className="jobs-title">{t('beatMix.title')}</h2>
          <p className="jobs-description">{t('beatMix.description')}</p>
        </div>
        <Space wrap>
          {analysis && <Tag color="blue" data-testid="beat-bpm">{`${analysis.bpm.toFixed(1)} BPM`}</Tag>}
          {cutPlan && <Tag data-testid="beat-clip-count">{t('beatMix.clipCount', { count: cutPlan.cutsMs.length - 1 })}</Tag>}
        </Space>
      </header>
      {error && <Alert type="error" showIcon closable message={error} onClose={() => setError('')} data-testid="beat-error" />}
      <Spin spinning={busy} tip={t('beatMix.processing')}>
        <div className="beat-columns">
          <Card size="small" title={`${t('beatMix.materials')} (${materialCount})`} className="beat-column">
            <Space direction="vertical" style={{ width: '100%' }}>
              <ImportProgressNotice progress={importProgress} />
              <label className="beat-field">
                <span>{t('beatMix.mode')}</span>
                <Radio.Group
                  value={settings.mode}
                  onChange={(e) => setSetting({ mode: e.target.value })}
                  options={[
                    { value: 'unordered', label: t('beatMix.unordered') },
                    { value: 'ordered', label: t('beatMix.ordered') },
                  ]}
                  optionType="button"
                />
              </label>
              {settings.mode === 'unordered' ? (
                <>
                  <AddButtons disabled={importing} t={t} {...addTo(null)} />
                  <MaterialList materials={beat.unorderedMaterials} onDelete={(id) => store().removeUnorderedMaterial(id)} t={t} />
                </>
              ) : (
                <>
                  <Typography.Text type="secondary">{t('beatMix.orderedHint')}</Typography.Text>
                  {beat.orderedShots.map(shotCard)}
                  <Button icon={<PlusOutlined />} onClick={addShot} block>
                    {t('beatMix.addShot')}
                  </Button>
                </>
              )}
            </Space>
          </Card>

          <div className="beat-column beat-work">
            <Card
              size="small"
              title={t('beatMix.music')}
              extra={
                <Space>
                  <Button icon={<SoundOutlined />} onClick={() => void chooseMusic()} data-testid="beat-choose-music">
                    {t('beatMix.chooseMusic')}
                  </Button>
                  <Button type="primary" icon={<ThunderboltOutlined />} disabled={!audio} onClick={() => void analyze()} data-testid="beat-analyze">
                    {t('beatMix.analyze')}
                  </Button>
                </Space>
              }
            >
              {audio ? (
                <Space direction="vertical" style={{ width: '100%' }}>
                  <div data-testid="beat-track">
                    <Typography.Text strong>{audio.file_name}</Typography.Text>{' '}
                    <Typography.Text type="secondary">{secondsText(audio.duration_ms)}s</Typography.Text>
                  </div>
                  {audio.preview_path && (
                    <audio
                      ref={player}
                      controls
                      src={audioUrl ?? undefined}
                      className="beat-player"
                      onTimeUpdate={(e) => setPlayheadMs(Math.round(e.currentTarget.currentTime * 1000))}
                    />
                  )}
                  {analysis && (
                    <div className="beat-analysis" data-testid="beat-analysis">
                      <Tag color="blue">{`${analysis.bpm.toFixed(1)} BPM`}</Tag>
                      <Tag>{`${t('beatMix.beatsLabel')} ${analysis.beat_ms.length}`}</Tag>
                      <Tag>{`${t('beatMix.downbeatsLabel')} ${analysis.downbeat_ms.length}`}</Tag>
                      <Tag>{`${t('beatMix.kicksLabel')} ${analysis.kick_ms.length}`}</Tag>
                      <Tag>{t('beatMix.confidence', { value: confidencePercent(analysis.confidence) })}</Tag>
                      {isLowConfidence(analysis.confidence) && (
                        <Alert type="warning" showIcon message={t('beatMix.lowConfidence')} data-testid="beat-low-confidence" />
                      )}
                    </div>
                  )}
                </Space>
              ) : (
                <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={t('beatMix.chooseMusic')} />
              )}
            </Card>

            <Card
              size="small"
              title={t('beatMix.cuts')}
              extra={
                analysis && (
                  <Button icon={<UndoOutlined />} disabled={manualCutsMs === null} onClick={() => store().setManualCuts(null)} data-testid="beat-reset-cuts">
                    {t('beatMix.resetCuts')}
                  </Button>
                )
              }
            >
              {!analysis ? (
                <Typography.Text type="secondary">{t('beatMix.errorAnalyze')}</Typography.Text>
              ) : (
                <Space direction="vertical" style={{ width: '100%' }}>
                  <Typography.Text type="secondary">{t('beatMix.cutHint')}</Typography.Text>
                  {cuts.warningKey && <Alert type="warning" showIcon message={t(cuts.warningKey, { detail: '' })} data-testid="beat-cut-warning" />}
                  <Space wrap>
                    {cutPlan && <Tag>{t('beatMix.clipCount', { count: cutPlan.cutsMs.length - 1 })}</Tag>}
                    {cutPlan && cutPlan.skippedDenseCount > 0 && <Tag>{t('beatMix.skipped', { count: cutPlan.skippedDenseCount })}</Tag>}
                    {cutPlan?.fallbackUsed && <Tag color="orange">{t('beatMix.fallback')}</Tag>}
                    <Tag>{t('beatMix.currentTime', { value: secondsText(playheadMs) })}</Tag>
                  </Space>
                  <div className="beat-timeline" data-testid="beat-timeline">
                    {markers.map((ms, i) => (
                      <button
                        key={i}
                        type="button"
                        className="beat-marker"
                        style={{ left: `${durationMs > 0 ? (100 * ms) / durationMs : 0}%` }}
                        title={`${secondsText(ms)}s`}
                        aria-label={`${secondsText(ms)}s`}
                        onClick={() => seek(ms)}
                        data-testid="beat-marker"
                      />
                    ))}
                    <div className="beat-playhead" style={{ left: `${durationMs > 0 ? (100 * playheadMs) / durationMs : 0}%` }} />
                  </div>
                  <div className="beat-scale">
                    <span>0:00</span>
                    <span>{secondsText(durationMs)}s</span>
                  </div>
                  <ol className="beat-marker-list" data-testid="beat-marker-list">
                    {markers.map((ms, i) => (
                      <li key={i} className="beat-marker-row" data-testid="beat-marker-row">
                        <span className="beat-material-index">{i + 1}</span>
                        <InputNumber
                          size="small"
                          min={0}
                          max={durationMs / 1000}
                          step={0.01}
                          precision={2}
                          value={ms / 1000}
                          onChange={(value) => {
                            const next = editMarker(markers, i, value as number | null);
                            if (next) store().setManualCuts(next);
                          }}
                          data-testid="beat-marker-seconds"
                        />
                        <Button
                          size="small"
                          type="text"
                          danger
                          icon={<DeleteOutlined />}
                          aria-label={t('common.delete')}
                          onClick={() => store().setManualCuts(deleteMarker(markers, i))}
                        />
                      </li>
                    ))}
                  </ol>
                  <Space wrap>
                    <Input
                      style={{ width: 120 }}
                      placeholder={t('beatMix.seconds')}
                      value={newMarker}
                      onChange={(e) => setNewMarker(e.target.value)}
                      data-testid="beat-new-marker"
                    />
                    <Button icon={<PlusOutlined />} onClick={addCut} data-testid="beat-add-marker">
                      {t('beatMix.addCut')}
                    </Button>
                    <Typography.Text type="secondary">{t('beatMix.addCurrent')}</Typography.Text>
                  </Space>
                </Space>
              )}
            </Card>
            {beat.plans.length > 0 && <PlanList plans={beat.plans} t={t} />}
          </div>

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
                  <Input readOnly value={beat.outputDir} placeholder={t('common.selectOutputFolder')} data-testid="beat-output-dir" />
                  <Button icon={<FolderOpenOutlined />} onClick={() => void chooseOutput()} aria-label={t('common.selectOutputFolder')} data-testid="beat-choose-output" />
                </Space.Compact>
              </label>
              <Button
                type="primary"
                block
                disabled={!cutPlan || !audio || queueRunning || importing}
                onClick={startVideos}
                data-testid="beat-start-video"
              >
                {t('beatMix.startVideo')}
              </Button>
              <Typography.Text type="secondary">{t('beatMix.startVideoHint')}</Typography.Text>
              <Button block disabled={!cutPlan || importing} onClick={generate} data-testid="beat-generate">
                {t('beatMix.generate')}
              </Button>
              <Button block disabled={beat.plans.length === 0} onClick={addQueue} data-testid="beat-add-queue">
                {t('beatMix.addQueue')}
              </Button>
              {beat.plans.length > 0 && <Tag color="success">{t('beatMix.plansReady', { count: beat.plans.length })}</Tag>}
            </Space>
          </Card>
        </div>
      </Spin>
    </div>
  );
}
