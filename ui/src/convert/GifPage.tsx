// Video to GIF: pick a video, trim it on its preview, set rate, width and output, convert.
import { Alert, Button, Card, Input, InputNumber, Modal, Progress, Slider, message } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { errorMessage } from '../shell/ipc';
import { formatOfSource, videoLoadMessage } from '../shell/videoPlayback';
import { ToolToolbar } from './BackToVideoTools';
import { formatClock, formatSize, openOutputFolder } from './toolCommands';
import './videoTools.css';
import {
  type GifProbeResult,
  type OutputFileResult,
  chooseGifFolder,
  chooseGifVideo,
  convertVideoToGif,
  listenGifProgress,
  probeGifVideo,
  readGifPreview,
} from './gifCommands';
import {
  MAX_CLIP_SECONDS,
  canConvert,
  formatTrimTime,
  fromEndBox,
  fromRange,
  fromStartBox,
  initialEnd,
  limit,
  maxSeconds,
  progressText,
  selectedLength,
} from './gifTrim';

function gifSize(bytes: number): string {
  return formatSize(bytes, false);
}

export function GifPage() {
  const { t } = useI18n();
  const [probe, setProbe] = useState<GifProbeResult | null>(null);
  const [previewUrl, setPreviewUrl] = useState<string | null>(null);
  const [outputDir, setOutputDir] = useState('');
  const [outputName, setOutputName] = useState('');
  const [start, setStart] = useState(0);
  const [end, setEnd] = useState(0);
  const [fps, setFps] = useState(10);
  const [width, setWidth] = useState(480);
  const [selecting, setSelecting] = useState(false);
  const [loadingPreview, setLoadingPreview] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [converting, setConverting] = useState(false);
  const [progressOpen, setProgressOpen] = useState(false);
  const [percent, setPercent] = useState(0);
  const [progressLabel, setProgressLabel] = useState('');
  const [lastResult, setLastResult] = useState<OutputFileResult | null>(null);
  const videoRef = useRef<HTMLVideoElement | null>(null);
  const clipPlay = useRef(false);

  const max = maxSeconds(probe ? probe.duration_ms : null);
  const length = selectedLength(start, end);
  const allowed = canConvert({ probed: probe !== null, outputDir, outputName, start, end, fps, width });

  // The preview follows the probe's preview path; a stale load is dropped and the address freed.
  const previewPath = probe?.preview_path ?? null;
  useEffect(() => {
    setPreviewUrl(null);
    setPlaying(false);
    if (!previewPath) return;
    let live = true;
    let url: string | null = null;
    setLoadingPreview(true);
    readGifPreview(previewPath)
      .then((blob) => {
        if (!live) return;
        url = URL.createObjectURL(blob);
        setPreviewUrl(url);
      })
      .catch((err: unknown) => {
        if (live) message.error(errorMessage(err));
      })
      .finally(() => {
        if (live) setLoadingPreview(false);
      });
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [previewPath]);

  const seek = (seconds: number) => {
    const v = videoRef.current;
    if (v) v.currentTime = limit(seconds, 0, max);
  };

  const selectVideo = async () => {
    setSelecting(true);
    try {
      const path = await chooseGifVideo();
      if (!path) return;
      const result = await probeGifVideo(path);
      setProbe(result);
      setOutputDir(result.suggested_output_dir);
      setOutputName(result.suggested_file_name);
      setStart(0);
      setEnd(initialEnd(result.duration_ms));
      setLastResult(null);
      message.success(t('gif.loaded'));
    } catch (err) {
      message.error(errorMessage(err));
    } finally {
      setSelecting(false);
    }
  };

  const selectFolder = async () => {
    try {
      const folder = await chooseGifFolder();
      if (folder) setOutputDir(folder);
    } catch (err) {
      message.error(errorMessage(err));
    }
  };

  const openFolder = () => openOutputFolder(outputDir).catch((err: unknown) => message.error(errorMessage(err)));

  const convert = async () => {
    if (!probe) {
      message.warning(t('gif.selectFirst'));
      return;
    }
    if (!allowed) {
      message.warning(t('gif.invalidSettings'));
      return;
    }
    const jobId = crypto.randomUUID();
    setConverting(true);
    setProgressOpen(true);
    setPercent(1);
    setProgressLabel(t('gif.preparing'));
    setLastResult(null);
    let unlisten: (() => Promise<void>) | null = null;
    try {
      unlisten = await listenGifProgress((p) => {
        if (p.job_id !== jobId) return;
        setPercent(Math.round(p.progress ?? 0));
        setProgressLabel(progressText(p.message, t));
      });
      const result = await convertVideoToGif({
        job_id: jobId,
        input_path: probe.file_path,
        output_dir: outputDir,
        output_file_name: outputName,
        start_time_ms: Math.round(start * 1000),
        end_time_ms: Math.round(end * 1000),
        fps,
        output_width: width,
      });
      setLastResult(result);
      setPercent(100);
      setProgressLabel(t('gif.completed'));
      Modal.confirm({
        title: t('gif.completedTitle'),
        content: (
          <div data-testid="gif-result">
            <div>{result.output_path}</div>
            <div>{t('gif.fileSize', { size: gifSize(result.file_size) })}</div>
          </div>
        ),
        okText: t('render.openOutputFolder'),
        cancelText: t('common.close'),
        onOk: openFolder,
      });
    } catch (err) {
      setProgressLabel(t('gif.failed'));
      Modal.error({ title: t('gif.failedTitle'), content: errorMessage(err) });
    } finally {
      if (unlisten) await unlisten().catch(() => undefined);
      setConverting(false);
      setProgressOpen(false);
    }
  };

  const reset = () => {
    setProbe(null);
    setOutputDir('');
    setOutputName('');
    setStart(0);
    setEnd(0);
    setPercent(0);
    setProgressLabel('');
    setLastResult(null);
    setFps(10);
    setWidth(480);
  };

  const togglePlay = () => {
    const v = videoRef.current;
    if (!v) return;
    if (playing) {
      v.pause();
      return;
    }
    seek(start);
    clipPlay.current = true;
    void v.play();
  };

  return (
    <div className="video-tool-page gif-page" data-testid="page-gif">
      <ToolToolbar
        title={t('gif.title')}
        description={t('gif.description')}
        actions={
          <>
            <Button onClick={reset} disabled={converting}>
              {t('gif.reset')}
            </Button>
            <Button type="primary" onClick={convert} loading={converting} disabled={!allowed}>
              {t('gif.startConvert')}
            </Button>
          </>
        }
      />
      <div className="tool-grid">
        <Card title={t('gif.videoFile')}>
          <Button onClick={selectVideo} loading={selecting} disabled={converting}>
            {t('gif.selectVideo')}
          </Button>
          {probe ? (
            <div className="gif-facts" data-testid="gif-facts">
              <div>
                {t('gif.fileName')}: {probe.file_name}
              </div>
              <div>
                {t('gif.totalDuration')}: {formatClock(probe.duration_ms)}
              </div>
              <div>
                {t('gif.resolution')}: {probe.width}×{probe.height}
              </div>
              <div>
                {t('gif.frameRate')}: {probe.fps === null ? '-' : `${probe.fps.toFixed(2)} fps`}
              </div>
            </div>
          ) : (
            <div className="tool-description">{t('gif.formatHint')}</div>
          )}
        </Card>
        <Card title={t('gif.visualTrim')} className="span-2">
          {previewUrl ? (
            <video
              ref={videoRef}
              className="gif-player"
              src={previewUrl}
              controls
              onLoadedMetadata={() => seek(start)}
              onPlay={() => setPlaying(true)}
              onPause={() => {
                setPlaying(false);
                clipPlay.current = false;
              }}
              onTimeUpdate={(e) => {
                const v = e.currentTarget;
                if (clipPlay.current && v.currentTime >= end - 0.03) {
                  v.pause();
                  v.currentTime = start;
                }
              }}
              onError={(e) =>
                message.error(
                  <span style={{ whiteSpace: 'pre-line' }}>
                    {videoLoadMessage(t('gif.previewLoadFailed'), e.currentTarget, (previewPath && formatOfSource(previewPath)) || undefined)}
                  </span>,
                )
              }
            />
          ) : (
            <div className="gif-player-placeholder">{loadingPreview ? t('gif.previewPreparing') : t('gif.previewEmpty')}</div>
          )}
          <div className="tool-readout">
            <span>{t('gif.startAt', { time: formatTrimTime(start) })}</span>
            <span>{t('gif.selectedDuration', { time: formatTrimTime(length) })}</span>
            <span>{t('gif.endAt', { time: formatTrimTime(end) })}</span>
          </div>
          <Slider
            range
            min={0}
            max={max === 0 ? 1 : max}
            step={0.1}
            value={[start, end]}
            disabled={!probe || converting}
            tooltip={{ formatter: (v) => formatTrimTime(v ?? 0) }}
            onChange={(v) => {
              const next = fromRange(v as [number, number], max);
              setStart(next.start);
              setEnd(next.end);
            }}
            onChangeComplete={(v) => seek(fromRange(v as [number, number], max).start)}
          />
          {length > MAX_CLIP_SECONDS && <Alert type="warning" showIcon message={t('gif.maxDurationHint')} />}
          <div className="tool-toolbar-actions">
            <Button onClick={togglePlay} disabled={!previewUrl}>
              {playing ? t('gif.pauseClip') : t('gif.playClip')}
            </Button>
            <Button onClick={() => seek(start)} disabled={!previewUrl}>
              {t('gif.seekStart')}
            </Button>
          </div>
        </Card>
        <Card title={t('gif.parameters')}>
          <div className="tool-toolbar-actions">
            <label>
              {t('gif.startSeconds')}
              <InputNumber
                aria-label={t('gif.startSeconds')}
                min={0}
                max={max}
                step={0.1}
                value={start}
                disabled={converting}
                onChange={(v) => {
                  const s = fromStartBox(Number(v), end);
                  setStart(s);
                  seek(s);
                }}
              />
            </label>
            <label>
              {t('gif.endSeconds')}
              <InputNumber
                aria-label={t('gif.endSeconds')}
                min={0.1}
                max={max}
                step={0.1}
                value={end}
                disabled={converting}
                onChange={(v) => setEnd(fromEndBox(Number(v), start, max))}
              />
            </label>
          </div>
          <label>
            {t('gif.gifFps')}
            <InputNumber
              aria-label={t('gif.gifFps')}
              min={5}
              max={30}
              suffix="fps"
              value={fps}
              disabled={converting}
              onChange={(v) => setFps(v === null ? 10 : Number(v))}
            />
          </label>
          <label>
            {t('gif.outputWidth')}
            <InputNumber
              aria-label={t('gif.outputWidth')}
              min={120}
              max={1920}
              step={20}
              suffix="px"
              value={width}
              disabled={converting}
              onChange={(v) => setWidth(v === null ? 480 : Number(v))}
            />
          </label>
          <div className="tool-description">{t('gif.sizeHint')}</div>
        </Card>
        <Card title={t('gif.outputSettings')} className="span-2">
          <div className="tool-toolbar-actions">
            <Input readOnly value={outputDir} placeholder={t('gif.outputDirPlaceholder')} aria-label={t('common.outputFolder')} />
            <Button onClick={selectFolder} disabled={converting}>
              {t('common.selectOutputFolder')}
            </Button>
          </div>
          <Input
            aria-label={t('gif.outputFileName')}
            value={outputName}
            suffix=".gif"
            disabled={converting}
            onChange={(e) => setOutputName(e.target.value)}
          />
          {lastResult && (
            <Alert
              type="success"
              showIcon
              message={t('gif.lastCompleted', { path: lastResult.output_path })}
              action={
                <Button size="small" onClick={openFolder}>
                  {t('gif.openDirectory')}
                </Button>
              }
            />
          )}
        </Card>
      </div>
      <Modal open={progressOpen} closable={false} maskClosable={false} footer={null} title={t('gif.title')}>
        <Progress percent={percent} status={percent >= 100 ? 'success' : 'active'} />
        <div>{progressLabel || t('common.processing')}</div>
      </Modal>
    </div>
  );
}
