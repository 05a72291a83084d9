// The GIF page's trim card: the video preview, the range slider over it, and playing the clip.
import { Alert, Button, Card, Slider, message } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { errorMessage } from '../shell/ipc';
import { formatOfSource, videoLoadMessage } from '../shell/videoPlayback';
import { readGifPreview } from './gifCommands';
import { type GifStore, gifMax } from './gifStore';
import { MAX_CLIP_SECONDS, formatTrimTime, fromRange, selectedLength } from './gifTrim';

/** The preview of the probe's preview path as an object address; a stale load is dropped and the address freed. */
function useGifPreview(previewPath: string | null) {
  const [previewUrl, setPreviewUrl] = useState<string | null>(null);
  const [loadingPreview, setLoadingPreview] = useState(false);
  const [playing, setPlaying] = useState(false);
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
  return { previewUrl, loadingPreview, playing, setPlaying };
}

export function TrimCard(props: { store: GifStore; videoRef: React.RefObject<HTMLVideoElement | null>; seek: (seconds: number) => void }) {
  const { store, videoRef, seek } = props;
  const { t } = useI18n();
  const probe = useStore(store, (s) => s.probe);
  const start = useStore(store, (s) => s.start);
  const end = useStore(store, (s) => s.end);
  const converting = useStore(store, (s) => s.converting);
  const max = gifMax({ probe });
  const length = selectedLength(start, end);
  const previewPath = probe?.preview_path ?? null;
  const { previewUrl, loadingPreview, playing, setPlaying } = useGifPreview(previewPath);
  const clipPlay = useRef(false);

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
        onChange={(v) => store.getState().setRange(v as [number, number])}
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
  );
}
