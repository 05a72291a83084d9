// Material Split's preview of the current video, its timeline of pieces and the cut editor.
import { Alert, Button, Card, InputNumber, Typography, message } from 'antd';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { usePlayableUrl } from '../shell/usePlayableUrl';
import { videoLoadMessage } from '../shell/videoPlayback';
import { prepareSplitPreview } from './splitCommands';
import { errorText, formatTimecode, planForVideo } from './splitPageLogic';
import { currentVideoOf, splitStore, useSplitStore } from './splitStore';

function Stat({ label, value }: { label: string; value: string }) {
  return (
    <div>
      <div className="split-stat-label">{label}</div>
      <div className="split-stat-value">{value}</div>
    </div>
  );
}

const TIMELINE_PIECES = 500;

/** The player's state; the preview follows the current video, 250 ms after it last changed. */
function useSplitPreview(currentKey: string) {
  const [previewLoading, setPreviewLoading] = useState(false);
  const [previewPath, setPreviewPath] = useState<string | null>(null);
  const previewUrl = usePlayableUrl(previewPath);
  const [previewError, setPreviewError] = useState('');
  const [currentTime, setCurrentTime] = useState(0);
  const [playing, setPlaying] = useState(false);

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

  return { previewLoading, previewUrl, previewError, setPreviewError, currentTime, setCurrentTime, playing, setPlaying };
}

export function SplitPreviewPanel() {
  const { t } = useI18n();
  const store = splitStore.getState;
  const currentVideo = useSplitStore(currentVideoOf);
  const settings = useSplitStore((s) => s.settings);
  const cutsByPath = useSplitStore((s) => s.cutsByPath);
  const currentCuts = useMemo(() => (currentVideo ? (cutsByPath[currentVideo.file_path] ?? []) : []), [currentVideo, cutsByPath]);
  const currentPlan = useMemo(() => planForVideo(currentVideo, settings, currentCuts), [currentVideo, settings, currentCuts]);
  const { previewLoading, previewUrl, previewError, setPreviewError, currentTime, setCurrentTime, playing, setPlaying } =
    useSplitPreview(currentVideo?.file_path ?? '');
  const [secondsInput, setSecondsInput] = useState<number | null>(null);
  const videoRef = useRef<HTMLVideoElement | null>(null);

  const segments = currentPlan.segments;
  const duration = currentVideo?.duration_ms ?? 0;
  const contentStart = segments.length > 0 ? segments[0].start_ms : 0;
  const contentEnd = segments.length > 0 ? segments[segments.length - 1].end_ms : duration;
  const lengths = segments.map((s) => s.end_ms - s.start_ms);
  const shortest = lengths.length > 0 ? Math.min(...lengths) : 0;
  const longest = lengths.length > 0 ? Math.max(...lengths) : 0;
  const pct = (ms: number) => (duration > 0 ? `${(ms / duration) * 100}%` : '0%');
  const cutMax = Math.max(0.001, duration / 1000 - 0.001);
  const addCutAt = (ms: number) => store().addCutAt(ms);
  const setCurrentCuts = (cuts: readonly number[]) => store().setCurrentCuts(cuts);

  const togglePlay = () => {
    const el = videoRef.current;
    if (!el) return;
    if (el.paused) el.play().catch((err) => message.warning(errorText(err)));
    else el.pause();
  };

  return (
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
  );
}
