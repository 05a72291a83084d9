import { useEffect, useMemo, useRef, useState } from 'react';
import { Alert, Button, Empty, Tag, Tooltip } from 'antd';
import {
  LeftOutlined,
  PauseCircleOutlined,
  PlayCircleOutlined,
  ReloadOutlined,
  RightOutlined,
  ThunderboltOutlined,
} from '@ant-design/icons';
import { usePoolTotals } from '../planning/poolTotals';
import type { Asset, ShotAssetLink, ShotGroup } from '../records/types';
import { isDesktopShell, toAssetUrl } from '../shell/ipc';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { videoLoadMessage } from '../shell/videoPlayback';
import { readPreviewVideoFile } from './previewCommands';
import { useProjectStore } from '../store/projectStore';
import { previewCanvas, previewStripItems } from './previewLogic';
import { runRandomPreview } from './previewRun';

const noGroups: ShotGroup[] = [];
const noAssets: Asset[] = [];
const noLinks: ShotAssetLink[] = [];

/**
 * The playable address of a preview file: its bytes as an object address in the desktop
 * shell (the asset protocol when they cannot be read), the path itself in a plain browser.
 */
function usePreviewSource(path: string | null): string | null {
  const [source, setSource] = useState<string | null>(null);
  useEffect(() => {
    setSource(null);
    if (!path) return;
    if (!isDesktopShell()) {
      setSource(path);
      return;
    }
    let live = true;
    let objectUrl: string | null = null;
    readPreviewVideoFile(path).then(
      (bytes) => {
        if (!live) return;
        objectUrl = URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: 'video/mp4' }));
        setSource(objectUrl);
      },
      () => {
        if (live) setSource(toAssetUrl(path));
      },
    );
    return () => {
      live = false;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [path]);
  return source;
}

/** Moves off the black first frame once the video has data. */
function showFirstPicture(video: HTMLVideoElement) {
  const duration = video.duration;
  if (Number.isFinite(duration) && duration > 0 && video.currentTime === 0) {
    video.currentTime = Math.min(0.05, duration / 2);
  }
}

export function PreviewPanel() {
  const { t } = useI18n();
  const snapshot = useProjectStore((s) => s.snapshot);
  const previewPlan = useProjectStore((s) => s.previewPlan);
  const previewOutput = useProjectStore((s) => s.previewOutput);
  const historyLength = useProjectStore((s) => s.previewHistory.length);
  const historyIndex = useProjectStore((s) => s.previewHistoryIndex);
  const loading = useProjectStore((s) => s.previewLoading);
  const goPreviewHistory = useProjectStore((s) => s.goPreviewHistory);

  const { ready, emptyShotNames } = usePoolTotals(
    snapshot?.shot_groups ?? noGroups,
    snapshot?.assets ?? noAssets,
    snapshot?.shot_asset_links ?? noLinks,
  );
  const waiting = t('preview.waitingRandom');
  const items = useMemo(
    () => (snapshot ? previewStripItems(snapshot, previewPlan, waiting) : []),
    [snapshot, previewPlan, waiting],
  );

  const path = previewOutput?.output_path ?? null;
  const source = usePreviewSource(path);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [playing, setPlaying] = useState(false);
  const video = useRef<HTMLVideoElement | null>(null);

  useEffect(() => {
    setLoadError(null);
    setPlaying(false);
  }, [path]);
  useEffect(() => {
    setLoadError(null);
    setPlaying(false);
    video.current?.load();
  }, [source]);

  if (!snapshot) return null;

  const canvas = previewCanvas(snapshot, items);
  const playerKey = previewOutput?.signature || source || 'none';
  const run = () => void runRandomPreview(t('preview.created'));

  const togglePlay = () => {
    const player = video.current;
    if (!player) return;
    if (playing) {
      player.pause();
      return;
    }
    player.play().then(
      () => setPlaying(true),
      () => undefined,
    );
  };

  const hasPrevious = historyIndex > 0;
  const hasNext = historyIndex < historyLength - 1;

  return (
    <section className="editor-panel preview-panel" data-testid="preview-panel">
      <div className="preview-stage">
        <div
          className={canvas.landscape ? 'preview-canvas landscape' : 'preview-canvas portrait'}
          style={{ aspectRatio: `${canvas.width} / ${canvas.height}` }}
          data-testid="preview-canvas"
        >
          {!ready ? (
            <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={t('header.addMaterialHint')} />
          ) : source ? (
            <video
              key={playerKey}
              ref={video}
              className="preview-video"
              data-testid="preview-video"
              src={source}
              controls
              preload="metadata"
              playsInline
              onLoadedData={(event) => showFirstPicture(event.currentTarget)}
              onPlaying={() => setPlaying(true)}
              onPause={() => setPlaying(false)}
              onError={(event) =>
                setLoadError(videoLoadMessage(t('preview.loadFailed'), event.currentTarget, t('player.ownPreviewFormat')))
              }
            />
          ) : (
            <div className="preview-placeholder">
              <div className="preview-placeholder-title">{t('preview.currentCombination')}</div>
              <div className="preview-placeholder-hint">{t('preview.generateHint')}</div>
            </div>
          )}
        </div>
      </div>

      <div className="preview-details">
        {items.length > 0 && (
          <div className="preview-strip" data-testid="preview-strip">
            <div className="preview-strip-title">{t('preview.currentMaterials')}</div>
            <div className="preview-strip-items">
              {items.map((item) => (
                <Tooltip key={item.shotId} title={`${item.shotName}：${item.assetName}`}>
                  <div className={item.active ? 'preview-chip active' : 'preview-chip'} data-testid="preview-chip">
                    <Tag color={item.active ? 'green' : undefined}>{item.shotName}</Tag>
                    <span className="preview-chip-name">{item.assetName}</span>
                  </div>
                </Tooltip>
              ))}
            </div>
          </div>
        )}
        {!ready && emptyShotNames.length > 0 && (
          <Alert
            type="warning"
            showIcon
            message={t('preview.missingMaterials', { names: emptyShotNames.join('、') })}
            description={t('preview.emptyShotsHint')}
          />
        )}
        {loadError && <Alert type="error" showIcon message={loadError} style={{ whiteSpace: 'pre-line' }} data-testid="preview-load-error" />}

        <div className="preview-controls" data-testid="preview-controls" data-index={historyIndex} data-count={historyLength}>
          <div className="preview-controls-row">
            <Tooltip title={hasPrevious ? t('preview.previous') : t('preview.noPrevious')}>
              <Button
                icon={<LeftOutlined />}
                aria-label={t('preview.previous')}
                disabled={!hasPrevious}
                onClick={() => goPreviewHistory(-1)}
                data-testid="preview-previous"
              />
            </Tooltip>
            <Button
              type="primary"
              icon={<ThunderboltOutlined />}
              disabled={!ready}
              loading={loading}
              onClick={run}
              data-testid="preview-random"
            >
              {t('preview.randomAndPreview')}
            </Button>
            <Tooltip title={hasNext ? t('preview.next') : t('preview.noNext')}>
              <Button
                icon={<RightOutlined />}
                aria-label={t('preview.next')}
                disabled={!hasNext}
                onClick={() => goPreviewHistory(1)}
                data-testid="preview-next"
              />
            </Tooltip>
          </div>
          <div className="preview-controls-row">
            <Button icon={<ReloadOutlined />} disabled={!ready} loading={loading} onClick={run} data-testid="preview-again">
              {t('preview.randomAgain')}
            </Button>
            <Button
              icon={playing ? <PauseCircleOutlined /> : <PlayCircleOutlined />}
              disabled={!source}
              onClick={togglePlay}
              data-testid="preview-play"
            >
              {playing ? t('preview.pause') : t('preview.play')}
            </Button>
          </div>
        </div>
      </div>
    </section>
  );
}
