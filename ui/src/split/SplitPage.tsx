import { Alert, Button, Card, Checkbox, Empty, Input, InputNumber, Modal, Progress, Radio, Segmented, Select, Tag, Typography, message } from 'antd';
import { type ReactNode, useEffect, useMemo, useRef, useState } from 'react';
import { ImportProgressNotice } from '../library/ImportProgressNotice';
import { useImportRunner } from '../library/useImportRunner';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { listenEvent } from '../shell/ipc';
import { usePlayableUrl } from '../shell/usePlayableUrl';
import { videoLoadMessage } from '../shell/videoPlayback';
import {
  analyzeSplitPoints,
  pickSplitFolder,
  pickSplitOutputFolder,
  pickSplitVideoFiles,
  prepareSplitPreview,
  probeSplitInputs,
  processSplitBatch,
} from './splitCommands';
import {
  METHOD_LABEL_KEYS,
  SENSITIVITY_LABEL_KEYS,
  type SplitVideoItem,
  addCut,
  analysisSettingsKey,
  batchPlan,
  dedupeVideosByPath,
  errorText,
  formatDurationShort,
  formatTimecode,
  normaliseCuts,
  planForVideo,
  splitStatusKey,
  statusFromEvent,
  withoutKey,
} from './splitPageLogic';
import {
  type Sensitivity,
  type SplitMethod,
  type SplitSettings,
  cutsOfSegments,
  defaultSplitSettings,
  maxSplitSegments,
  planSplitSegments,
  splitContentRange,
} from './splitPlanner';
import { SPLIT_PROGRESS_EVENT, type SplitExtractProgress, type SplitFilePlan, type SplitVideoInfo } from './splitTypes';

type Busy = 'idle' | 'analyzing' | 'splitting';

export function SettingRow({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div className="split-setting-row">
      <div className="split-setting-label">{label}</div>
      <div className="split-setting-control">{children}</div>
    </div>
  );
}

function Stat({ label, value }: { label: string; value: string }) {
  return (
    <div>
      <div className="split-stat-label">{label}</div>
      <div className="split-stat-value">{value}</div>
    </div>
  );
}

const TIMELINE_PIECES = 500;

export function SplitPage() {
  const { t } = useI18n();
  const { progress: importProgress, runImport } = useImportRunner();
  const [videos, setVideos] = useState<SplitVideoItem[]>([]);
  const [currentPath, setCurrentPath] = useState('');
  const [selected, setSelected] = useState<string[]>([]);
  const [settings, setSettings] = useState<SplitSettings>(defaultSplitSettings);
  const [cutsByPath, setCutsByPath] = useState<Record<string, number[]>>({});
  const [analysed, setAnalysed] = useState<Record<string, boolean>>({});
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [outputFolder, setOutputFolder] = useState('');
  const [busy, setBusy] = useState<Busy>('idle');
  const [previewLoading, setPreviewLoading] = useState(false);
  const [previewPath, setPreviewPath] = useState<string | null>(null);
  const previewUrl = usePlayableUrl(previewPath);
  const [previewError, setPreviewError] = useState('');
  const [currentTime, setCurrentTime] = useState(0);
  const [secondsInput, setSecondsInput] = useState<number | null>(null);
  const [playing, setPlaying] = useState(false);
  const [splitProgress, setSplitProgress] = useState({ completed: 0, total: 0, current: '' });
  const videoRef = useRef<HTMLVideoElement | null>(null);

  const currentVideo: SplitVideoItem | undefined = videos.find((v) => v.file_path === currentPath) ?? videos[0];
  const selectedVideos = useMemo(() => videos.filter((v) => selected.includes(v.file_path)), [videos, selected]);
  const currentCuts = currentVideo ? (cutsByPath[currentVideo.file_path] ?? []) : [];
  const currentPlan = useMemo(() => planForVideo(currentVideo, settings, currentCuts), [currentVideo, settings, currentCuts]);
  const batch = useMemo(() => batchPlan(selectedVideos, settings, cutsByPath), [selectedVideos, settings, cutsByPath]);
  const segments = currentPlan.segments;
  const duration = currentVideo?.duration_ms ?? 0;
  const contentStart = segments.length > 0 ? segments[0].start_ms : 0;
  const contentEnd = segments.length > 0 ? segments[segments.length - 1].end_ms : duration;
  const lengths = segments.map((s) => s.end_ms - s.start_ms);
  const shortest = lengths.length > 0 ? Math.min(...lengths) : 0;
  const longest = lengths.length > 0 ? Math.max(...lengths) : 0;
  const isBusy = busy !== 'idle';
  const currentKey = currentVideo?.file_path ?? '';

  // The preview follows the current video, 250 ms after it last changed.
  useEffect(() => {
    setPreviewPath(null);
    setPreviewError('');
    setCurrentTime(0);
    setPlaying(false);
    if (!currentKey) {
      setPreviewLoading(false);
      return;
    }
    let live = true;
    const timer = window.setTimeout(() => {
      setPreviewLoading(true);
      prepareSplitPreview(currentKey)
        .then((path) => {
          if (live) setPreviewPath(path);
        })
        .catch((err) => {
          if (live) setPreviewError(errorText(err));
        })
        .finally(() => {
          if (live) setPreviewLoading(false);
        });
    }, 250);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [currentKey]);

  const setVideoStatus = (paths: (p: SplitVideoItem) => boolean, status: string) =>
    setVideos((list) => list.map((v) => (paths(v) ? { ...v, status } : v)));

  const setCuts = (video: SplitVideoInfo, cuts: readonly number[], markAnalysed = true) => {
    const stored = normaliseCuts(cuts, video.duration_ms);
    setCutsByPath((m) => ({ ...m, [video.file_path]: stored }));
    if (markAnalysed) setAnalysed((m) => ({ ...m, [video.file_path]: true }));
  };
  const setCurrentCuts = (cuts: readonly number[]) => {
    if (currentVideo) setCuts(currentVideo, cuts);
  };

  const addPaths = async (paths: string[]) => {
    if (paths.length === 0) return;
    await runImport(async (setProgress) => {
      try {
        const added = await probeSplitInputs(paths, setProgress);
        setVideos((old) => dedupeVideosByPath<SplitVideoItem>([...old, ...added.map((v) => ({ ...v }))]));
        setSelected((old) => [...new Set([...old, ...added.map((v) => v.file_path)])]);
        if (!currentPath && added.length > 0) setCurrentPath(added[0].file_path);
      } catch (err) {
        message.error(errorText(err));
      }
    });
  };

  const addVideos = () => pickSplitVideoFiles().then(addPaths).catch((err) => message.error(errorText(err)));
  const addFolder = () =>
    pickSplitFolder()
      .then((folder) => (folder ? addPaths([folder]) : undefined))
      .catch((err) => message.error(errorText(err)));

  const removeCurrent = () => {
    if (!currentVideo) return;
    const path = currentVideo.file_path;
    const rest = videos.filter((v) => v.file_path !== path);
    setVideos(rest);
    setSelected((s) => s.filter((p) => p !== path));
    setCutsByPath((m) => withoutKey(m, path));
    setAnalysed((m) => withoutKey(m, path));
    setErrors((m) => withoutKey(m, path));
    setCurrentPath(rest[0]?.file_path ?? '');
  };

  const clearAll = () => {
    setVideos([]);
    setCurrentPath('');
    setSelected([]);
    setCutsByPath({});
    setAnalysed({});
    setErrors({});
  };

  const updateSettings = (next: SplitSettings) => {
    if (analysisSettingsKey(next) !== analysisSettingsKey(settings)) setAnalysed({});
    setSettings(next);
  };
  const patch = (p: Partial<SplitSettings>) => updateSettings({ ...settings, ...p });

  const analyzeVideo = async (video: SplitVideoInfo, notify = true): Promise<number[]> => {
    setErrors((m) => withoutKey(m, video.file_path));
    setVideoStatus((v) => v.file_path === video.file_path, '分析中');
    try {
      let points: number[];
      if (settings.method === 'scene' || settings.method === 'silence') {
        const { start, end } = splitContentRange(video.duration_ms, settings);
        points = await analyzeSplitPoints({
          input_path: video.file_path,
          method: settings.method,
          sensitivity: settings.method === 'scene' ? settings.scene_sensitivity : settings.silence_sensitivity,
          minimum_silence_seconds: settings.minimum_silence_seconds,
          range_start_ms: start,
          range_end_ms: end,
        });
      } else if (settings.method === 'manual') {
        points = cutsByPath[video.file_path] ?? [];
      } else {
        points = cutsOfSegments(planSplitSegments(video.duration_ms, settings, [], `analysis:${video.file_path}`));
      }
      const planned = planSplitSegments(video.duration_ms, settings, points, `analysis-result:${video.file_path}`);
      const cuts = cutsOfSegments(planned);
      setCuts(video, cuts);
      setVideoStatus((v) => v.file_path === video.file_path, '已分析');
      if (notify) message.success(t('split.analysisCompleted', { cuts: cuts.length, segments: planned.length }));
      return normaliseCuts(cuts, video.duration_ms);
    } catch (err) {
      const text = errorText(err);
      setErrors((m) => ({ ...m, [video.file_path]: text }));
      setVideoStatus((v) => v.file_path === video.file_path, '失败');
      if (notify) message.error(text);
      throw err;
    }
  };

  const analyzeCurrent = async () => {
    if (!currentVideo) {
      message.warning(t('split.selectVideoFirst'));
      return;
    }
    setBusy('analyzing');
    await analyzeVideo(currentVideo).catch(() => undefined);
    setBusy('idle');
  };

  const analyzeSelected = async () => {
    if (selectedVideos.length === 0) {
      message.warning(t('split.selectBatchFirst'));
      return;
    }
    setBusy('analyzing');
    let completed = 0;
    let failed = 0;
    for (const v of selectedVideos) {
      try {
        await analyzeVideo(v, false);
        completed += 1;
      } catch {
        failed += 1;
      }
    }
    setBusy('idle');
    message.info(t('split.batchAnalysisCompleted', { completed, failed }));
  };

  const applyToSelected = () => {
    if (selectedVideos.length === 0) {
      message.warning(t('split.selectBatchFirst'));
      return;
    }
    for (const v of selectedVideos) {
      setCutsByPath((m) => withoutKey(m, v.file_path));
      setAnalysed((m) => withoutKey(m, v.file_path));
      setErrors((m) => withoutKey(m, v.file_path));
    }
    setVideoStatus((v) => selected.includes(v.file_path), '等待');
    message.success(t('split.batchApplied', { count: selectedVideos.length }));
  };

  const addCutAt = (ms: number) => {
    if (!currentVideo) return;
    try {
      const outcome = addCut(currentVideo, settings, cutsByPath[currentVideo.file_path], ms);
      if (outcome.kind === 'range') message.warning(t('split.cutRange', { seconds: outcome.seconds }));
      else if (outcome.kind === 'exists') message.info(t('split.cutExists'));
      else setCurrentCuts(outcome.cuts);
    } catch (err) {
      message.error(errorText(err));
    }
  };

  const startBatch = async () => {
    if (selectedVideos.length === 0) {
      message.warning(t('split.selectBatchFirst'));
      return;
    }
    if (!outputFolder) {
      message.warning(t('split.addVideoAndOutput'));
      return;
    }
    setBusy('splitting');
    const jobId = crypto.randomUUID();
    const working: Record<string, number[]> = { ...cutsByPath };
    const plans: SplitFilePlan[] = [];
    for (const v of selectedVideos) {
      try {
        if ((settings.method === 'scene' || settings.method === 'silence') && !analysed[v.file_path]) {
          working[v.file_path] = await analyzeVideo(v, false);
        }
        const segs = planSplitSegments(v.duration_ms, settings, working[v.file_path] ?? [], `split:${v.file_path}`);
        plans.push({ input_path: v.file_path, file_name: v.file_name, segments: segs });
      } catch {
        // Left out; a failed analysis has marked its tile already.
      }
    }
    if (plans.length === 0) {
      setBusy('idle');
      message.error(t('split.noRunnableVideos'));
      return;
    }
    const total = plans.reduce((s, p) => s + p.segments.length, 0);
    setSplitProgress({ completed: 0, total, current: '' });
    const runnable = new Set(plans.map((p) => p.input_path));
    setVideoStatus((v) => runnable.has(v.file_path), '处理中');
    let unlisten: (() => Promise<void>) | undefined;
    try {
      unlisten = await listenEvent<SplitExtractProgress>(SPLIT_PROGRESS_EVENT, ({ payload }) => {
        if (payload.job_id !== jobId) return;
        setSplitProgress({ completed: payload.completed, total: payload.total, current: payload.current_file });
        setVideoStatus((v) => v.file_name === payload.current_file, statusFromEvent(payload.status));
      });
      const result = await processSplitBatch({
        job_id: jobId,
        output_dir: outputFolder,
        plans,
        output_content: settings.output_content,
        audio_format: settings.audio_format,
        process_mode: settings.process_mode,
        folder_mode: settings.folder_mode,
      });
      message.success(t('split.batchCompleted', { completed: result.completed, failed: result.failed }));
    } catch (err) {
      message.error(errorText(err));
    } finally {
      await unlisten?.().catch(() => undefined);
      setBusy('idle');
    }
  };

  const chooseOutput = () =>
    pickSplitOutputFolder()
      .then((folder) => {
        if (folder) setOutputFolder(folder);
      })
      .catch((err) => message.error(errorText(err)));

  const togglePlay = () => {
    const el = videoRef.current;
    if (!el) return;
    if (el.paused) el.play().catch((err) => message.warning(errorText(err)));
    else el.pause();
  };

  const allSelected = videos.length > 0 && selected.length === videos.length;
  const someSelected = selected.length > 0 && !allSelected;
  const pct = (ms: number) => (duration > 0 ? `${(ms / duration) * 100}%` : '0%');
  const cutMax = Math.max(0.001, duration / 1000 - 0.001);
  const sensitivityOptions = (['low', 'standard', 'high'] as Sensitivity[]).map((value) => ({
    value,
    label: t(SENSITIVITY_LABEL_KEYS[value]),
  }));
  const num = (v: number | string | null, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

  return (
    <div className="split-page" data-testid="split-page">
      <div className="split-toolbar">
        <Button onClick={addVideos} disabled={importProgress !== null}>
          {t('common.addVideos')}
        </Button>
        <Button onClick={addFolder} disabled={importProgress !== null}>
          {t('common.addFolder')}
        </Button>
        <Button onClick={removeCurrent} disabled={!currentVideo}>
          {t('common.delete')}
        </Button>
        <Button onClick={clearAll} disabled={videos.length === 0}>
          {t('common.clearAll')}
        </Button>
      </div>
      <ImportProgressNotice progress={importProgress} />

      <Card
        size="small"
        title={t('split.videoList', { count: videos.length })}
        extra={
          <div className="split-list-tools">
            <Checkbox
              checked={allSelected}
              indeterminate={someSelected}
              disabled={videos.length === 0 || isBusy}
              onChange={(e) => setSelected(e.target.checked ? videos.map((v) => v.file_path) : [])}
            >
              {t('split.selectAll')}
            </Checkbox>
            <Button size="small" onClick={applyToSelected} disabled={selected.length === 0 || isBusy}>
              {t('split.applyToSelected')}
            </Button>
            <Typography.Text type="secondary">{t('split.selectedCount', { count: selected.length })}</Typography.Text>
          </div>
        }
      >
        {videos.length === 0 ? (
          <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={t('split.addVideoEmpty')} />
        ) : (
          <div className="split-video-grid">
            {videos.map((v) => (
              <div
                key={v.file_path}
                className={`split-video-tile${v.file_path === currentVideo?.file_path ? ' current' : ''}`}
                data-testid="split-video-tile"
                onClick={() => setCurrentPath(v.file_path)}
              >
                <Checkbox
                  aria-label={t('split.selectVideoAria', { name: v.file_name })}
                  checked={selected.includes(v.file_path)}
                  disabled={isBusy}
                  onClick={(e) => e.stopPropagation()}
                  onChange={(e) =>
                    setSelected((s) => (e.target.checked ? [...s, v.file_path] : s.filter((p) => p !== v.file_path)))
                  }
                />
                <div className="split-video-text">
                  <div className="split-video-name">{v.file_name}</div>
                  <div className="split-video-meta">
                    {errors[v.file_path] ?? `${formatDurationShort(v.duration_ms)} · ${v.width}×${v.height}`}
                  </div>
                </div>
                <Tag data-testid="split-video-status">{t(splitStatusKey(v.status))}</Tag>
              </div>
            ))}
          </div>
        )}
      </Card>

      <div className="split-main-grid">
        <Card size="small" title={t('split.previewAndCuts')}>
          <div className="split-preview-area">
            {previewLoading ? (
              <Typography.Text className="split-preview-note">{t('split.preparingPreview')}</Typography.Text>
            ) : previewError ? (
              <Alert type="error" message={t('split.previewFailed')} description={previewError} style={{ whiteSpace: 'pre-line' }} />
            ) : previewUrl ? (
              <video
                key={previewUrl}
                ref={videoRef}
                src={previewUrl}
                controls
                preload="metadata"
                className="split-player"
                onTimeUpdate={(e) => setCurrentTime(Math.round(e.currentTarget.currentTime * 1000))}
                onPlay={() => setPlaying(true)}
                onPause={() => setPlaying(false)}
                onEnded={() => setPlaying(false)}
                onError={(e) => {
                  setPlaying(false);
                  setPreviewError(videoLoadMessage(t('split.playerFailed'), e.currentTarget));
                }}
              />
            ) : (
              <Typography.Text className="split-preview-note">{t('split.selectToPreview')}</Typography.Text>
            )}
          </div>
          <div className="split-play-row">
            <Button size="small" disabled={!previewUrl} onClick={togglePlay}>
              {playing ? t('preview.pause') : t('preview.play')}
            </Button>
            <span>
              {t('split.currentTime')}
              <b>{formatTimecode(currentTime)}</b>
            </span>
          </div>
          {currentPlan.error && <Alert type="warning" showIcon message={t('split.invalidPlan')} description={currentPlan.error} />}
          {currentVideo && duration > 0 && (
            <div className="split-timeline" data-testid="split-timeline">
              {contentStart > 0 && (
                <div
                  className="split-piece excluded"
                  style={{ width: pct(contentStart) }}
                  title={t('split.introRemoved', { seconds: (contentStart / 1000).toFixed(3) })}
                >
                  {t('split.removeIntroShort')}
                </div>
              )}
              {segments.length <= TIMELINE_PIECES ? (
                segments.map((s, i) => (
                  <div key={`${s.start_ms}-${i}`} className="split-piece" style={{ width: pct(s.end_ms - s.start_ms) }}>
                    {t('split.segment', { number: i + 1 })}
                  </div>
                ))
              ) : (
                <div className="split-piece summary" style={{ width: pct(contentEnd - contentStart) }}>
                  {t('split.segmentSummary', { count: segments.length })}
                </div>
              )}
              {contentEnd < duration && segments.length > 0 && (
                <div
                  className="split-piece excluded"
                  style={{ width: pct(duration - contentEnd) }}
                  title={t('split.outroRemoved', { seconds: ((duration - contentEnd) / 1000).toFixed(3) })}
                >
                  {t('split.removeOutroShort')}
                </div>
              )}
              {currentCuts.map((c) => (
                <div key={c} className="split-cut-marker" style={{ left: pct(c) }} />
              ))}
            </div>
          )}
          <div className="split-cut-row">
            <Button size="small" disabled={!currentVideo} onClick={() => addCutAt(currentTime)}>
              {t('split.markCurrentCut')}
            </Button>
            <InputNumber
              size="small"
              min={0.001}
              max={cutMax}
              step={0.001}
              precision={3}
              value={secondsInput}
              placeholder={t('split.enterSeconds')}
              onChange={(v) => setSecondsInput(typeof v === 'number' ? v : null)}
            />
            <Button
              size="small"
              disabled={!currentVideo || secondsInput === null}
              onClick={() => secondsInput !== null && addCutAt(secondsInput * 1000)}
            >
              {t('split.addBySeconds')}
            </Button>
          </div>
          <div className="split-cut-editor">
            {currentCuts.length === 0 ? (
              <Typography.Text type="secondary">{t('split.noCuts')}</Typography.Text>
            ) : (
              currentCuts.map((c, i) => (
                <div key={c} className="split-cut-item">
                  <span>{t('split.cutNumber', { number: i + 1 })}</span>
                  <InputNumber
                    size="small"
                    min={0.001}
                    max={cutMax}
                    step={0.001}
                    precision={3}
                    value={c / 1000}
                    addonAfter={t('common.seconds')}
                    onChange={(v) => {
                      if (typeof v !== 'number') return;
                      setCurrentCuts(currentCuts.map((x, k) => (k === i ? v * 1000 : x)));
                    }}
                  />
                  <Button
                    size="small"
                    danger
                    aria-label={t('split.deleteCutAria', { number: i + 1 })}
                    onClick={() => setCurrentCuts(currentCuts.filter((_, k) => k !== i))}
                  >
                    ×
                  </Button>
                </div>
              ))
            )}
          </div>
          <div className="split-stats">
            <Stat label={t('split.estimatedSegments')} value={`${segments.length} ${t('split.pieces', { count: segments.length })}`} />
            <Stat label={t('split.shortest')} value={`${(shortest / 1000).toFixed(2)} ${t('common.seconds')}`} />
            <Stat label={t('split.longest')} value={`${(longest / 1000).toFixed(2)} ${t('common.seconds')}`} />
          </div>
        </Card>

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
      </div>

      <div className="split-action-bar">
        <Button onClick={analyzeCurrent} loading={busy === 'analyzing'} disabled={!currentVideo || isBusy}>
          {t('split.analyzeCurrent')}
        </Button>
        <Button onClick={analyzeSelected} disabled={selected.length === 0 || isBusy}>
          {t('split.analyzeSelected')}
        </Button>
        {batch.error ? (
          <Typography.Text type="danger">{batch.error}</Typography.Text>
        ) : (
          <Typography.Text data-testid="split-batch-estimate">{t('split.batchEstimate', { count: batch.total })}</Typography.Text>
        )}
        <Button onClick={chooseOutput}>{t('common.selectOutputFolder')}</Button>
        <Input readOnly value={outputFolder} className="split-output-field" data-testid="split-output-folder" />
        <Radio.Group value={settings.folder_mode} onChange={(e) => patch({ folder_mode: e.target.value })}>
          <Radio value="per_source">{t('split.perSourceFolder')}</Radio>
          <Radio value="single">{t('split.singleFolder')}</Radio>
        </Radio.Group>
        <Button
          type="primary"
          onClick={startBatch}
          loading={busy === 'splitting'}
          disabled={selected.length === 0 || !!batch.error || isBusy}
        >
          {t('split.startBatch')}
        </Button>
      </div>

      <Modal open={busy === 'splitting'} centered closable={false} footer={null} maskClosable={false} title={t('split.progressTitle')}>
        <div data-testid="split-progress-dialog">
          <Progress
            percent={splitProgress.total > 0 ? Math.round((splitProgress.completed / splitProgress.total) * 100) : 0}
            status="active"
          />
          <div>
            <b>{splitProgress.current || t('split.preparingTask')}</b>
          </div>
          <div>
            {t('split.progressDetails', {
              completed: splitProgress.completed,
              total: splitProgress.total || batch.total,
            })}
          </div>
        </div>
      </Modal>
    </div>
  );
}
