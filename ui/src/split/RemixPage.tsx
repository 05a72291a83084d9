import { Button, Card, Checkbox, Collapse, Divider, Empty, Input, InputNumber, Modal, Progress, Radio, Rate, Select, Slider, Typography, message } from 'antd';
import { useEffect, useMemo, useState } from 'react';
import { ImportProgressNotice } from '../library/ImportProgressNotice';
import { fileNameOf } from '../library/ImportProgressNotice';
import { useImportRunner } from '../library/useImportRunner';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { listenEvent } from '../shell/ipc';
import {
  pickRecomposeMusicFiles,
  pickSplitFolder,
  pickSplitOutputFolder,
  pickSplitVideoFiles,
  probeSplitInputs,
  processRecomposeBatch,
} from './splitCommands';
import { errorText, formatTimecode } from './splitPageLogic';
import { SPLIT_PROGRESS_EVENT, type RecomposePlan, type SplitExtractProgress, type SplitVideoInfo } from './splitTypes';
import { analyzeMaterialProductivity, predictRemixQuality, repeatRiskLabelKeys } from './materialAnalysis';
import { type RecomposeSettings, defaultRecomposeSettings, planRecomposeVideos } from './recomposePlanner';

type Tier = 'premium' | 'balanced' | 'batch';

/** Appended with one entry per exact path; a path present keeps its place and takes the fresh record. */
export function mergeMaterials(old: readonly SplitVideoInfo[], added: readonly SplitVideoInfo[]): SplitVideoInfo[] {
  const out = [...old];
  for (const m of added) {
    const at = out.findIndex((x) => x.file_path === m.file_path);
    if (at >= 0) out[at] = m;
    else out.push(m);
  }
  return out;
}

/** Music paths appended once each, paths compared by their exact text. */
export function mergeMusic(old: readonly string[], added: readonly string[]): string[] {
  const out = [...old];
  for (const p of added) {
    const at = out.indexOf(p);
    if (at >= 0) out[at] = p;
    else out.push(p);
  }
  return out;
}

/** Smallest and largest number of uses of a source file name across the plans. */
export function usageRange(plans: readonly RecomposePlan[]): { min: number; max: number } | null {
  const counts = new Map<string, number>();
  for (const p of plans) for (const c of p.clips) counts.set(c.file_name, (counts.get(c.file_name) ?? 0) + 1);
  if (counts.size === 0) return null;
  const values = [...counts.values()];
  return { min: Math.min(...values), max: Math.max(...values) };
}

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

export function RemixPage() {
  const { t } = useI18n();
  const { progress: importProgress, runImport } = useImportRunner();
  const [materials, setMaterials] = useState<SplitVideoInfo[]>([]);
  const [selection, setSelection] = useState<string[]>([]);
  const [settings, setSettings] = useState<RecomposeSettings>(defaultRecomposeSettings);
  const [countMode, setCountMode] = useState<'smart' | 'custom'>('smart');
  const [tier, setTier] = useState<Tier>('balanced');
  const [plans, setPlans] = useState<RecomposePlan[]>([]);
  const [music, setMusic] = useState<string[]>([]);
  const [randomMusic, setRandomMusic] = useState(false);
  const [volume, setVolume] = useState(35);
  const [outputFolder, setOutputFolder] = useState('');
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState({ completed: 0, total: 0, current: '' });

  const patch = (p: Partial<RecomposeSettings>) => setSettings((s) => ({ ...s, ...p }));
  const { generate_count: _count, aspect_ratio: _aspect, remove_audio: _remove, ...analysed } = settings;
  const analysisInput = JSON.stringify(analysed);
  const analysis = useMemo(
    () => analyzeMaterialProductivity(materials, settings),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [materials, analysisInput],
  );
  const tierCount = analysis.recommendedCount[tier];
  const judged = countMode === 'smart' ? tierCount : settings.generate_count;
  const prediction = predictRemixQuality(analysis, judged);

  useEffect(() => {
    if (countMode === 'smart' && tierCount > 0) setSettings((s) => (s.generate_count === tierCount ? s : { ...s, generate_count: tierCount }));
  }, [countMode, tierCount]);

  const addPaths = async (paths: string[]) => {
    if (paths.length === 0) return;
    await runImport(async (setImport) => {
      try {
        const added = await probeSplitInputs(paths, setImport);
        setMaterials((old) => mergeMaterials(old, added));
      } catch (err) {
        message.error(errorText(err));
      }
    });
  };
  const addFiles = () => pickSplitVideoFiles().then(addPaths).catch((err) => message.error(errorText(err)));
  const addFolder = () =>
    pickSplitFolder()
      .then((f) => (f ? addPaths([f]) : undefined))
      .catch((err) => message.error(errorText(err)));

  const removeTicked = () => {
    setMaterials((m) => m.filter((x) => !selection.includes(x.file_path)));
    setSelection([]);
  };
  const clearAll = () => {
    setMaterials([]);
    setSelection([]);
    setPlans([]);
  };

  const generate = () => {
    try {
      const next = planRecomposeVideos(materials, settings, crypto.randomUUID());
      setPlans(next);
      message.success(t('remix.planCreated', { count: next.length }));
    } catch (err) {
      message.error(errorText(err));
    }
  };

  const addMusic = () =>
    pickRecomposeMusicFiles()
      .then((paths) => {
        if (paths.length === 0) return;
        setMusic((m) => mergeMusic(m, paths));
        setRandomMusic(true);
      })
      .catch((err) => message.error(errorText(err)));
  const clearMusic = () =>
    Modal.confirm({
      title: t('remix.clearMusicTitle'),
      okText: t('common.clearAll'),
      cancelText: t('common.cancel'),
      onOk: () => {
        setMusic([]);
        setRandomMusic(false);
      },
    });
  const removeMusic = (path: string) => {
    const rest = music.filter((m) => m !== path);
    setMusic(rest);
    if (rest.length === 0) setRandomMusic(false);
  };

  const chooseOutput = () =>
    pickSplitOutputFolder()
      .then((f) => {
        if (f) setOutputFolder(f);
      })
      .catch((err) => message.error(errorText(err)));

  const start = async () => {
    if (plans.length === 0 || !outputFolder) {
      message.warning(t('remix.generateAndOutputFirst'));
      return;
    }
    if (randomMusic && music.length === 0) {
      message.warning(t('remix.addMusicFirst'));
      return;
    }
    setRunning(true);
    setProgress({ completed: 0, total: plans.length, current: '' });
    const jobId = crypto.randomUUID();
    let unlisten: (() => Promise<void>) | undefined;
    try {
      unlisten = await listenEvent<SplitExtractProgress>(SPLIT_PROGRESS_EVENT, ({ payload }) => {
        if (payload.job_id === jobId) setProgress({ completed: payload.completed, total: payload.total, current: payload.current_file });
      });
      const first = materials[0];
      if (!first) throw new Error(t('remix.addMaterialsForAnalysis'));
      const result = await processRecomposeBatch({
        job_id: jobId,
        output_dir: outputFolder,
        plans,
        aspect_ratio: settings.aspect_ratio,
        source_width: first.width,
        source_height: first.height,
        remove_audio: settings.remove_audio,
        music_paths: randomMusic ? music : [],
        music_volume: volume / 100,
      });
      message.success(t('remix.batchCompleted', { completed: result.completed, failed: result.failed }));
    } catch (err) {
      message.error(errorText(err));
    } finally {
      await unlisten?.().catch(() => undefined);
      setRunning(false);
    }
  };

  const usage = usageRange(plans);
  const pad3 = (n: number) => String(n).padStart(3, '0');

  return (
    <div className="remix-page" data-testid="remix-page">
      <div className="split-toolbar">
        <Button onClick={addFiles} disabled={importProgress !== null}>
          {t('shot.addMaterial')}
        </Button>
        <Button onClick={addFolder} disabled={importProgress !== null}>
          {t('common.addFolder')}
        </Button>
        <Button onClick={removeTicked} disabled={selection.length === 0}>
          {t('common.delete')}
        </Button>
        <Button onClick={clearAll}>{t('common.clearAll')}</Button>
      </div>
      <ImportProgressNotice progress={importProgress} />

      <div className="remix-cards">
        <Card size="small" title={t('remix.materialList', { count: materials.length })}>
          {materials.length === 0 ? (
            <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} />
          ) : (
            materials.map((m) => (
              <div key={m.file_path} className="remix-material-row" data-testid="remix-material">
                <Checkbox
                  checked={selection.includes(m.file_path)}
                  onChange={(e) =>
                    setSelection((s) => (e.target.checked ? [...s, m.file_path] : s.filter((p) => p !== m.file_path)))
                  }
                />
                <div>
                  <div className="split-video-name">{m.file_name}</div>
                  <Typography.Text type="secondary">
                    {formatTimecode(m.duration_ms)} · {m.width}×{m.height}
                  </Typography.Text>
                </div>
              </div>
            ))
          )}
        </Card>

        <Card size="small" title={t('remix.parameters')}>
          <div className="remix-row">
            <span>{t('remix.generateCountMode')}</span>
            <Radio.Group value={countMode} onChange={(e) => setCountMode(e.target.value)}>
              <Radio value="smart">{t('remix.smartRecommendation')}</Radio>
              <Radio value="custom">{t('remix.customCount')}</Radio>
            </Radio.Group>
          </div>

          <div className="remix-analysis" data-testid="remix-analysis">
            <div className="remix-analysis-head">
              <b>{t('remix.materialAnalysis')}</b>
              <span>{materials.length > 0 ? t('remix.analysisComplete') : t('remix.analysisWaiting')}</span>
              <span className="remix-badge">{t('remix.scoreValue', { score: analysis.materialProductivityScore })}</span>
            </div>
            {materials.length === 0 ? (
              <Typography.Text type="secondary">{t('remix.addMaterialsForAnalysis')}</Typography.Text>
            ) : (
              <>
                <div className="remix-metrics">
                  <div>{t('remix.materialCount')}: {analysis.materialCount}</div>
                  <div>
                    {t('remix.averageMaterialDuration')}: {analysis.averageDurationSeconds.toFixed(1)} {t('common.seconds')}
                  </div>
                  <div>
                    {t('remix.effectiveClipCount')}: {t('remix.approximateCount', { count: analysis.effectiveClipCount })}
                  </div>
                  <div>{t('remix.productivityScore')}: {analysis.materialProductivityScore} / 100</div>
                  <div>
                    {t('remix.recommendedGenerateCount')}: {countMode === 'smart' ? tierCount : analysis.recommendedCount.balanced}
                  </div>
                  <div>
                    {t('remix.expectedRepeatRisk')}: {t(repeatRiskLabelKeys[analysis.expectedRepeatRisk])}
                  </div>
                </div>
                {countMode === 'smart' ? (
                  <div className="remix-row">
                    <span>{t('remix.recommendationTier')}</span>
                    <Radio.Group
                      value={tier}
                      onChange={(e) => {
                        setTier(e.target.value);
                        patch({ generate_count: analysis.recommendedCount[e.target.value as Tier] });
                      }}
                    >
                      <Radio value="premium">{t('remix.tierPremium', { count: analysis.recommendedCount.premium })}</Radio>
                      <Radio value="balanced">{t('remix.tierBalanced', { count: analysis.recommendedCount.balanced })}</Radio>
                      <Radio value="batch">{t('remix.tierBatch', { count: analysis.recommendedCount.batch })}</Radio>
                    </Radio.Group>
                  </div>
                ) : (
                  <>
                    {prediction.aboveRecommended && (
                      <Typography.Text type="warning">
                        {t('remix.customCountRisk', { count: analysis.recommendedCount.balanced })}
                      </Typography.Text>
                    )}
                    <div className="remix-row">
                      <span>{t('mix.generateCount')}</span>
                      <InputNumber
                        min={1}
                        max={1000}
                        value={settings.generate_count}
                        onChange={(v) => patch({ generate_count: typeof v === 'number' ? v : 1 })}
                      />
                    </div>
                  </>
                )}
                <div className="remix-row">
                  <span>{t('remix.qualityPrediction')}</span>
                  <Rate disabled value={prediction.stars} />
                  <span>{t(repeatRiskLabelKeys[prediction.repeatRisk])}</span>
                </div>
              </>
            )}
          </div>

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

          <Divider>{t('remix.backgroundMusic')}</Divider>
          <Checkbox checked={randomMusic} onChange={(e) => setRandomMusic(e.target.checked)}>
            {t('remix.randomBackgroundMusic')}
          </Checkbox>
          <div className="remix-row">
            <Button size="small" onClick={addMusic}>
              {t('remix.addBackgroundMusic')}
            </Button>
            <Button size="small" onClick={clearMusic} disabled={music.length === 0}>
              {t('common.clearAll')}
            </Button>
          </div>
          {randomMusic && (
            <div className="remix-row">
              <span>
                {t('mix.backgroundMusicVolume')} {volume}%
              </span>
              <Slider min={0} max={100} step={1} value={volume} onChange={setVolume} style={{ flex: 1 }} />
              <InputNumber min={0} max={100} step={1} value={volume} addonAfter="%" onChange={(v) => setVolume(typeof v === 'number' ? v : 0)} />
            </div>
          )}
          {music.length === 0 ? (
            <Typography.Text type="secondary">{t('mix.noBackgroundMusic')}</Typography.Text>
          ) : (
            music.map((m) => (
              <div key={m} className="remix-music-row">
                <span>{fileNameOf(m)}</span>
                <Button size="small" aria-label={t('mix.deleteMusicAria', { name: fileNameOf(m) })} onClick={() => removeMusic(m)}>
                  ×
                </Button>
              </div>
            ))
          )}
          <Button type="primary" block onClick={generate} disabled={materials.length === 0}>
            {t('header.generatePlans')}
          </Button>
        </Card>
      </div>

      {plans.length > 0 && (
        <Card
          size="small"
          title={t('remix.planList', { count: plans.length })}
          extra={
            <Button size="small" onClick={generate}>
              {t('remix.regeneratePlans')}
            </Button>
          }
        >
          <Collapse
            size="small"
            items={plans.map((p) => ({
              key: String(p.index) + ':' + p.clips.length,
              label: t('remix.planSummary', {
                number: pad3(p.index),
                duration: formatTimecode(p.estimated_duration_ms),
                clips: p.clips.length,
                sources: new Set(p.clips.map((c) => c.input_path)).size,
              }),
              children: p.clips.map((c, i) => (
                <div key={i}>
                  {t('remix.shotLine', {
                    number: i + 1,
                    name: c.file_name,
                    start: formatTimecode(c.start_ms),
                    end: formatTimecode(c.end_ms),
                    seconds: (c.duration_ms / 1000).toFixed(1),
                  })}
                </div>
              )),
            }))}
          />
          <div>
            {t('remix.usageRange')}: {usage ? t('remix.timesRange', usage) : '-'}
          </div>
        </Card>
      )}

      <Card size="small">
        <div className="remix-row">
          <Button onClick={chooseOutput}>{t('common.selectOutputFolder')}</Button>
          <Input readOnly value={outputFolder} className="split-output-field" data-testid="remix-output-folder" />
          <Button type="primary" loading={running} disabled={plans.length === 0} onClick={start}>
            {t('remix.startBatch')}
          </Button>
        </div>
        {running && progress.total > 0 && (
          <Progress
            data-testid="remix-progress"
            percent={Math.round((progress.completed / progress.total) * 100)}
            format={() => progress.current}
          />
        )}
      </Card>
    </div>
  );
}
