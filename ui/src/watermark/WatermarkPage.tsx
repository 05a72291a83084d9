// The Watermark page: pick a video, place image and text layers (or mark regions) on its
// first frame, and render a new copy with the layers burnt in or the regions cleaned.
import { DeleteOutlined, FileImageOutlined, FontSizeOutlined, FolderOpenOutlined, VideoCameraOutlined } from '@ant-design/icons';
import {
  Alert,
  Button,
  Card,
  ColorPicker,
  Empty,
  Input,
  InputNumber,
  Modal,
  Progress,
  Segmented,
  Select,
  Slider,
  Space,
  Spin,
  Tabs,
  message,
} from 'antd';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { errorMessage } from '../shell/ipc';
import { ToolToolbar } from '../convert/BackToVideoTools';
import { formatClock, formatSize } from '../convert/toolCommands';
import '../convert/videoTools.css';
import { moveInside } from './geometry';
import {
  FONT_SIZE_RANGE,
  MAX_LAYERS,
  MAX_REGIONS,
  type OutputFileResult,
  type RemovalMode,
  SPEED_RANGE,
  type WatermarkLayer,
  type WatermarkProbeResult,
  type WatermarkRegion,
  addRequests,
  layerProblem,
  newLayer,
  parentFolder,
  removeRequest,
  suggestedName,
} from './layers';
import { type WatermarkPreset, deletePreset, layerFromPreset, loadPresets, savePreset } from './presets';
import { PreviewStage } from './PreviewStage';
import {
  chooseFolder,
  chooseImage,
  chooseVideo,
  openOutputFolder,
  probeWatermarkVideo,
  progressText,
  readPreviewImage,
  readWatermarkImage,
  renderAddWatermarks,
  renderRemoveWatermark,
  runWithProgress,
} from './watermarkCommands';
import './watermark.css';

type Tab = 'add' | 'remove';

function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** Object URLs of loaded pictures, released when replaced or when the page closes. */
function useObjectUrls() {
  const [urls, setUrls] = useState<Record<string, string>>({});
  const live = useRef<Record<string, string>>({});
  useEffect(
    () => () => {
      for (const url of Object.values(live.current)) URL.revokeObjectURL(url);
    },
    [],
  );
  const put = useCallback((key: string, blob: Blob | null) => {
    const old = live.current[key];
    if (old) URL.revokeObjectURL(old);
    const next = { ...live.current };
    if (blob) next[key] = URL.createObjectURL(blob);
    else delete next[key];
    live.current = next;
    setUrls(next);
  }, []);
  const clear = useCallback(() => {
    for (const url of Object.values(live.current)) URL.revokeObjectURL(url);
    live.current = {};
    setUrls({});
  }, []);
  return { urls, put, clear };
}

export function WatermarkPage() {
  const { t } = useI18n();
  const [tab, setTab] = useState<Tab>('add');
  const [probe, setProbe] = useState<WatermarkProbeResult | null>(null);
  const [selecting, setSelecting] = useState(false);
  const [previewState, setPreviewState] = useState<'none' | 'loading' | 'ready' | 'failed'>('none');
  const preview = useObjectUrls();
  const images = useObjectUrls();
  const [layers, setLayers] = useState<WatermarkLayer[]>([]);
  const [selectedLayer, setSelectedLayer] = useState<string | null>(null);
  const [regions, setRegions] = useState<WatermarkRegion[]>([]);
  const [selectedRegion, setSelectedRegion] = useState<string | null>(null);
  const [mode, setMode] = useState<RemovalMode>('blur');
  const [outputDir, setOutputDir] = useState('');
  const [outputName, setOutputName] = useState('');
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<{ open: boolean; percent: number; text: string }>({ open: false, percent: 0, text: '' });
  const [result, setResult] = useState<OutputFileResult | null>(null);
  const [resultOpen, setResultOpen] = useState(false);
  const [presets, setPresets] = useState<WatermarkPreset[]>(() => loadPresets());
  const [presetName, setPresetName] = useState('');

  const frame = useMemo(() => ({ width: probe?.width ?? 0, height: probe?.height ?? 0 }), [probe]);
  const layer = layers.find((l) => l.id === selectedLayer) ?? null;

  // The first frame, whenever the probed preview changes.
  const previewPath = probe?.preview_path ?? '';
  const putPreview = preview.put;
  const putImage = images.put;
  useEffect(() => {
    let current = true;
    putPreview('frame', null);
    if (!previewPath) {
      setPreviewState('none');
      return undefined;
    }
    setPreviewState('loading');
    readPreviewImage(previewPath)
      .then((blob) => {
        if (!current) return;
        putPreview('frame', blob);
        setPreviewState('ready');
      })
      .catch((err) => {
        if (!current) return;
        setPreviewState('failed');
        message.error(errorMessage(err));
      });
    return () => {
      current = false;
    };
  }, [previewPath, putPreview]);

  const selectVideo = async () => {
    setSelecting(true);
    try {
      const path = await chooseVideo();
      if (!path) return;
      const probed = await probeWatermarkVideo(path);
      setProbe(probed);
      setLayers([]);
      setRegions([]);
      setSelectedLayer(null);
      setSelectedRegion(null);
      setOutputDir(parentFolder(probed.input_path));
      setOutputName(suggestedName(probed.input_path));
      setResult(null);
      message.success(t(tab === 'add' ? 'watermark.loaded' : 'watermark.loadedForRemoval'));
    } catch (err) {
      message.error(errorMessage(err));
    } finally {
      setSelecting(false);
    }
  };

  const patchLayer = useCallback((id: string, patch: Partial<WatermarkLayer>) => {
    setLayers((all) => all.map((l) => (l.id === id ? { ...l, ...patch } : l)));
  }, []);

  // A picture's bytes come through the native reader; its aspect decides the layer's height.
  const loadImage = useCallback(
    async (layerId: string, path: string) => {
      try {
        const blob = await readWatermarkImage(path);
        putImage(path, blob);
        const url = URL.createObjectURL(blob);
        const img = new Image();
        img.onload = () => {
          if (img.naturalWidth > 0) patchLayer(layerId, { imageAspect: img.naturalHeight / img.naturalWidth });
          URL.revokeObjectURL(url);
        };
        img.onerror = () => URL.revokeObjectURL(url);
        img.src = url;
      } catch (err) {
        message.error(t('watermark.imageLoadFailed', { reason: errorMessage(err) }));
      }
    },
    [putImage, patchLayer, t],
  );

  const addLayer = async (kind: WatermarkLayer['kind']) => {
    if (!probe) return void message.warning(t('watermark.selectFirst'));
    if (layers.length >= MAX_LAYERS) return void message.warning(t('watermark.tooManyLayers', { count: MAX_LAYERS }));
    const l = newLayer(kind, crypto.randomUUID(), frame);
    if (kind === 'image') {
      let path: string | null;
      try {
        path = await chooseImage();
      } catch (err) {
        return void message.error(errorMessage(err));
      }
      if (!path) return;
      l.imagePath = path;
      void loadImage(l.id, path);
    }
    setLayers((all) => [...all, l]);
    setSelectedLayer(l.id);
  };

  const replaceImage = async (l: WatermarkLayer) => {
    try {
      const path = await chooseImage();
      if (!path) return;
      patchLayer(l.id, { imagePath: path, imageAspect: 0 });
      void loadImage(l.id, path);
    } catch (err) {
      message.error(errorMessage(err));
    }
  };

  const addFromPreset = (id: string) => {
    const preset = presets.find((p) => p.id === id);
    if (!preset || !probe) return;
    if (layers.length >= MAX_LAYERS) return void message.warning(t('watermark.tooManyLayers', { count: MAX_LAYERS }));
    const l = layerFromPreset(preset, crypto.randomUUID());
    // A preset made on another video may start outside this one.
    const placed = moveInside({ x: l.x, y: l.y, width: 0, height: 0 }, 0, 0, frame);
    l.x = placed.x;
    l.y = placed.y;
    if (l.kind === 'image' && l.imagePath) void loadImage(l.id, l.imagePath);
    setLayers((all) => [...all, l]);
    setSelectedLayer(l.id);
  };

  const keepPreset = () => {
    if (!layer) return;
    const saved = savePreset(presetName, layer);
    if (!saved) return void message.error(t('watermark.presetSaveFailed'));
    setPresets(saved);
    setPresetName('');
    message.success(t('watermark.presetSaved'));
  };

  const drawRegion = (rect: Omit<WatermarkRegion, 'id'>) => {
    if (regions.length >= MAX_REGIONS) return void message.warning(t('watermark.tooManyRegions', { count: MAX_REGIONS }));
    const r = { ...rect, id: crypto.randomUUID() };
    setRegions((all) => [...all, r]);
    setSelectedRegion(r.id);
  };

  const pickFolder = async () => {
    try {
      const dir = await chooseFolder();
      if (dir) setOutputDir(dir);
    } catch (err) {
      message.error(errorMessage(err));
    }
  };

  const reset = () => {
    setProbe(null);
    setLayers([]);
    setRegions([]);
    setSelectedLayer(null);
    setSelectedRegion(null);
    setOutputDir('');
    setOutputName('');
    setResult(null);
    images.clear();
  };

  const start = async () => {
    if (!probe) return void message.warning(t('watermark.selectFirst'));
    if (!outputDir.trim() || !outputName.trim()) return void message.warning(t('watermark.needOutput'));
    if (tab === 'add') {
      if (layers.length === 0) return void message.warning(t('watermark.needLayer'));
      if (layers.some((l) => layerProblem(l))) return void message.warning(t('watermark.layerIncomplete'));
    } else if (regions.length === 0) {
      return void message.warning(t('watermark.needRegion'));
    }
    setRunning(true);
    setResult(null);
    setProgress({ open: true, percent: 1, text: t('watermark.preparing') });
    try {
      const done = await runWithProgress(
        (p) =>
          setProgress((old) => ({
            open: true,
            percent: p.progress === null ? old.percent : Math.round(p.progress),
            text: progressText(p.message),
          })),
        (jobId) => {
          const out = { jobId, inputPath: probe.input_path, outputDir, outputFileName: outputName };
          return tab === 'add' ? renderAddWatermarks(addRequests(layers, out)) : renderRemoveWatermark(removeRequest(mode, regions, out));
        },
      );
      setResult(done);
      setResultOpen(true);
    } catch (err) {
      Modal.error({ title: t('watermark.failedTitle'), content: errorMessage(err) });
    } finally {
      setRunning(false);
      setProgress({ open: false, percent: 0, text: '' });
    }
  };

  const openFolder = async () => {
    try {
      await openOutputFolder(result ? parentFolder(result.output_path) : outputDir);
    } catch (err) {
      message.error(errorMessage(err));
    }
  };

  const frameView = (
    <Card title={t('watermark.preview')} className="wm-preview-card">
      {previewState === 'ready' && preview.urls.frame ? (
        <PreviewStage
          imageUrl={preview.urls.frame}
          frame={frame}
          mode={tab === 'add' ? 'layers' : 'regions'}
          layers={layers}
          imageUrls={images.urls}
          selectedLayer={selectedLayer}
          onSelectLayer={setSelectedLayer}
          onLayerChange={patchLayer}
          regions={regions}
          selectedRegion={selectedRegion}
          onSelectRegion={setSelectedRegion}
          onRegionChange={(id, rect) => setRegions((all) => all.map((r) => (r.id === id ? { ...r, ...rect } : r)))}
          onRegionDrawn={drawRegion}
          onRegionDelete={(id) => setRegions((all) => all.filter((r) => r.id !== id))}
          deleteRegionLabel={t('watermark.deleteRegion')}
        />
      ) : (
        <div className="wm-placeholder">
          {previewState === 'loading' ? (
            <Spin tip={t('watermark.previewLoading')}>
              <div className="wm-spin-room" />
            </Spin>
          ) : (
            t(previewState === 'failed' ? 'watermark.previewFailed' : 'watermark.previewEmpty')
          )}
        </div>
      )}
      <div className="wm-hint">{t(tab === 'add' ? 'watermark.dragHint' : 'watermark.regionHint')}</div>
    </Card>
  );

  const layerEditor = layer && (
    <div className="wm-stack" data-testid="watermark-layer-editor">
      {layer.kind === 'text' ? (
        <>
          <label>
            {t('watermark.text')}
            <Input.TextArea
              value={layer.text}
              autoSize={{ minRows: 1, maxRows: 4 }}
              placeholder={t('watermark.textPlaceholder')}
              onChange={(e) => patchLayer(layer.id, { text: e.target.value })}
              disabled={running}
            />
          </label>
          <label>
            {t('watermark.fontSize')}
            <InputNumber
              min={FONT_SIZE_RANGE[0]}
              max={FONT_SIZE_RANGE[1]}
              value={layer.fontSize}
              onChange={(v) => patchLayer(layer.id, { fontSize: v ?? FONT_SIZE_RANGE[0] })}
              disabled={running}
            />
          </label>
          <label>
            {t('watermark.color')}
            <ColorPicker
              value={layer.color}
              disabledAlpha
              onChange={(c) => patchLayer(layer.id, { color: c.toHexString().slice(0, 7).toUpperCase() })}
              disabled={running}
            />
          </label>
        </>
      ) : (
        <>
          <div className="wm-image-row">
            <span className="wm-ellipsis">{layer.imagePath ? fileName(layer.imagePath) : t('watermark.noImage')}</span>
            <Button size="small" onClick={() => void replaceImage(layer)} disabled={running}>
              {t('watermark.selectImage')}
            </Button>
          </div>
          <label>
            {t('watermark.width')}
            <InputNumber
              min={8}
              max={4096}
              value={layer.width}
              onChange={(v) => patchLayer(layer.id, { width: v ?? 8 })}
              disabled={running}
            />
          </label>
        </>
      )}
      <label>
        {t('watermark.opacity')}
        <Slider min={0} max={1} step={0.05} value={layer.opacity} onChange={(v) => patchLayer(layer.id, { opacity: v })} disabled={running} />
      </label>
      <label>
        {t('watermark.motion')}
        <Segmented
          value={layer.motion}
          options={[
            { value: 'static', label: t('watermark.static') },
            { value: 'moving', label: t('watermark.moving') },
          ]}
          onChange={(v) => patchLayer(layer.id, { motion: v as WatermarkLayer['motion'] })}
          disabled={running}
        />
      </label>
      {layer.motion === 'moving' && (
        <label>
          {t('watermark.speed')}
          <InputNumber
            min={SPEED_RANGE[0]}
            max={SPEED_RANGE[1]}
            value={layer.speed}
            onChange={(v) => patchLayer(layer.id, { speed: v ?? SPEED_RANGE[0] })}
            disabled={running}
          />
        </label>
      )}
      <div className="wm-muted">{t('watermark.position', { x: Math.round(layer.x), y: Math.round(layer.y) })}</div>
      <Space.Compact>
        <Input
          value={presetName}
          placeholder={t('watermark.presetName')}
          onChange={(e) => setPresetName(e.target.value)}
          maxLength={60}
        />
        <Button onClick={keepPreset} disabled={!presetName.trim()}>
          {t('watermark.savePreset')}
        </Button>
      </Space.Compact>
    </div>
  );

  const layerPanel = (
    <Card title={t('watermark.layers')} className="wm-side-card">
      <div className="wm-stack">
        <Space wrap>
          <Button icon={<FontSizeOutlined />} onClick={() => void addLayer('text')} disabled={!probe || running}>
            {t('watermark.addText')}
          </Button>
          <Button icon={<FileImageOutlined />} onClick={() => void addLayer('image')} disabled={!probe || running}>
            {t('watermark.addImage')}
          </Button>
        </Space>
        <Select
          placeholder={t('watermark.applyPreset')}
          value={null}
          disabled={!probe || running}
          notFoundContent={t('watermark.noPresets')}
          options={presets.map((p) => ({ value: p.id, label: p.name }))}
          onChange={(id: string) => addFromPreset(id)}
          optionRender={(o) => (
            <div className="wm-preset-option">
              <span className="wm-ellipsis">{o.label}</span>
              <DeleteOutlined
                aria-label={t('watermark.deletePreset')}
                onClick={(e) => {
                  e.stopPropagation();
                  setPresets(deletePreset(String(o.value)));
                }}
              />
            </div>
          )}
        />
        {layers.length === 0 ? (
          <div className="wm-muted">{t('watermark.noLayers')}</div>
        ) : (
          <ul className="wm-list">
            {layers.map((l) => (
              <li key={l.id} className={l.id === selectedLayer ? 'selected' : ''}>
                <button type="button" className="wm-list-item" onClick={() => setSelectedLayer(l.id)}>
                  {l.kind === 'text'
                    ? t('watermark.layerText', { text: l.text })
                    : t('watermark.layerImage', { name: l.imagePath ? fileName(l.imagePath) : '-' })}
                </button>
                <Button
                  type="text"
                  size="small"
                  icon={<DeleteOutlined />}
                  aria-label={t('watermark.deleteLayer')}
                  onClick={() => setLayers((all) => all.filter((x) => x.id !== l.id))}
                  disabled={running}
                />
              </li>
            ))}
          </ul>
        )}
        {layerEditor}
      </div>
    </Card>
  );

  const regionPanel = (
    <Card title={t('watermark.regions')} className="wm-side-card">
      <div className="wm-stack">
        <label>
          {t('watermark.mode')}
          <Segmented
            value={mode}
            options={[
              { value: 'repair', label: t('watermark.modeRepair') },
              { value: 'blur', label: t('watermark.modeBlur') },
              { value: 'pixelate', label: t('watermark.modePixelate') },
            ]}
            onChange={(v) => setMode(v as RemovalMode)}
            disabled={running}
          />
        </label>
        {regions.length === 0 ? (
          <div className="wm-muted">{t('watermark.noRegions')}</div>
        ) : (
          <ul className="wm-list">
            {regions.map((r, i) => (
              <li key={r.id} className={r.id === selectedRegion ? 'selected' : ''}>
                <button type="button" className="wm-list-item" onClick={() => setSelectedRegion(r.id)}>
                  {t('watermark.region', { index: i + 1, x: r.x, y: r.y, width: r.width, height: r.height })}
                </button>
                <Button
                  type="text"
                  size="small"
                  icon={<DeleteOutlined />}
                  aria-label={t('watermark.deleteRegion')}
                  onClick={() => setRegions((all) => all.filter((x) => x.id !== r.id))}
                  disabled={running}
                />
              </li>
            ))}
          </ul>
        )}
      </div>
    </Card>
  );

  return (
    <div className="video-tool-page wm-page" data-testid="page-watermark">
      <ToolToolbar
        title={t('watermark.title')}
        description={t('watermark.description')}
        actions={
          <>
            <Button onClick={reset} disabled={running}>
              {t('watermark.reset')}
            </Button>
            <Button type="primary" onClick={() => void start()} loading={running} disabled={!probe}>
              {t(tab === 'add' ? 'watermark.startAdd' : 'watermark.startRemove')}
            </Button>
          </>
        }
      />
      <Tabs
        activeKey={tab}
        onChange={(k) => !running && setTab(k as Tab)}
        items={[
          { key: 'add', label: t('watermark.tabAdd') },
          { key: 'remove', label: t('watermark.tabRemove') },
        ]}
      />
      <div className="wm-grid">
        <Card title={t('watermark.videoFile')} className="wm-side-card">
          <div className="wm-stack">
            <Button icon={<VideoCameraOutlined />} onClick={() => void selectVideo()} loading={selecting} disabled={running}>
              {t('watermark.selectVideo')}
            </Button>
            {probe ? (
              <>
                <div className="wm-ellipsis" title={probe.input_path}>
                  {fileName(probe.input_path)}
                </div>
                <div className="wm-muted">{t('watermark.resolution', { width: probe.width, height: probe.height })}</div>
                <div className="wm-muted">{t('watermark.duration', { time: formatClock(probe.duration_ms) })}</div>
                {probe.rotation !== 0 && <div className="wm-muted">{t('watermark.rotation', { degrees: probe.rotation })}</div>}
              </>
            ) : (
              <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={t('watermark.formatHint')} />
            )}
          </div>
        </Card>
        {frameView}
        {tab === 'add' ? layerPanel : regionPanel}
        <Card title={t('watermark.outputSettings')} className="wm-output-card">
          <div className="wm-output-row">
            <Input readOnly value={outputDir} placeholder={t('watermark.outputDirPlaceholder')} />
            <Button icon={<FolderOpenOutlined />} onClick={() => void pickFolder()} disabled={running}>
              {t('common.selectOutputFolder')}
            </Button>
            <Input
              value={outputName}
              addonBefore={t('watermark.outputFileName')}
              addonAfter=".mp4"
              onChange={(e) => setOutputName(e.target.value)}
              disabled={running}
              data-testid="watermark-output-name"
            />
          </div>
          {result && (
            <Alert
              type="success"
              showIcon
              message={t('watermark.lastResult', { path: result.output_path })}
              action={
                <Button size="small" onClick={() => void openFolder()}>
                  {t('watermark.openFolder')}
                </Button>
              }
            />
          )}
        </Card>
      </div>
      <Modal open={progress.open} title={t('watermark.progressTitle')} closable={false} maskClosable={false} footer={null}>
        <Progress percent={progress.percent} />
        <div className="wm-muted" data-testid="watermark-progress-text">
          {progress.text}
        </div>
      </Modal>
      <Modal
        open={resultOpen}
        title={t('watermark.resultTitle')}
        onCancel={() => setResultOpen(false)}
        footer={[
          <Button key="close" onClick={() => setResultOpen(false)}>
            {t('common.close')}
          </Button>,
          <Button key="open" type="primary" onClick={() => void openFolder()}>
            {t('watermark.openFolder')}
          </Button>,
        ]}
      >
        {result && (
          <div className="wm-stack" data-testid="watermark-result">
            <div className="wm-break">{t('watermark.resultPath', { path: result.output_path })}</div>
            <div>{t('watermark.fileSize', { size: formatSize(result.file_size, false) })}</div>
          </div>
        )}
      </Modal>
    </div>
  );
}
