// The Watermark page's store: the video, its first frame, the layers or regions, the output and
// the render. Made once for the app's run, so leaving the page and coming back finds it as it
// was, and a render started keeps reporting into it while the page is away.
import { Modal, message } from 'antd';
import type { MessageInstance } from 'antd/es/message/interface';
import { useStore } from 'zustand';
import { type StoreApi, createStore } from 'zustand/vanilla';
import { translate } from '../shell/i18n/language';
import { errorMessage } from '../shell/ipc';
import type { OutputFileResult } from '../tools/toolCommands';
import { moveInside } from './geometry';
import {
  MAX_LAYERS,
  MAX_REGIONS,
  type RemovalMode,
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

export type WatermarkTab = 'add' | 'remove';
export type PreviewState = 'none' | 'loading' | 'ready' | 'failed';
type Rect = Omit<WatermarkRegion, 'id'>;

export interface WatermarkState {
  tab: WatermarkTab;
  probe: WatermarkProbeResult | null;
  selecting: boolean;
  previewState: PreviewState;
  /** Object URL of the first frame. */
  frameUrl: string | null;
  /** Object URLs of the layers' pictures, by path. */
  imageUrls: Record<string, string>;
  layers: WatermarkLayer[];
  selectedLayer: string | null;
  regions: WatermarkRegion[];
  selectedRegion: string | null;
  mode: RemovalMode;
  outputDir: string;
  outputName: string;
  running: boolean;
  progress: { open: boolean; percent: number; text: string };
  result: OutputFileResult | null;
  resultOpen: boolean;
  presets: WatermarkPreset[];
  presetName: string;
}

export interface WatermarkActions {
  /** Refused while a render runs. */
  setTab: (tab: WatermarkTab) => void;
  selectVideo: () => Promise<void>;
  addLayer: (kind: WatermarkLayer['kind']) => Promise<void>;
  patchLayer: (id: string, patch: Partial<WatermarkLayer>) => void;
  replaceImage: (layer: WatermarkLayer) => Promise<void>;
  selectLayer: (id: string) => void;
  removeLayer: (id: string) => void;
  addFromPreset: (id: string) => void;
  setPresetName: (name: string) => void;
  /** Keeps the selected layer as a preset under the name typed. */
  keepPreset: () => void;
  removePreset: (id: string) => void;
  drawRegion: (rect: Rect) => void;
  changeRegion: (id: string, rect: Rect) => void;
  selectRegion: (id: string | null) => void;
  removeRegion: (id: string) => void;
  setMode: (mode: RemovalMode) => void;
  pickFolder: () => Promise<void>;
  setOutputName: (name: string) => void;
  reset: () => void;
  start: () => Promise<void>;
  openFolder: () => Promise<void>;
  closeResult: () => void;
}

export type WatermarkStoreState = WatermarkState & WatermarkActions;

export interface WatermarkStoreDeps {
  notices: Pick<MessageInstance, 'success' | 'error' | 'warning'>;
  /** A render's failure, shown as a dialog. */
  failed: (title: string, content: string) => void;
  newId: () => string;
  objectUrls: { create: (blob: Blob) => string; revoke: (url: string) => void };
  /** Height over width of a picture; 0 when it has no width or does not load. */
  measureAspect: (blob: Blob) => Promise<number>;
}

function measureInImage(blob: Blob): Promise<number> {
  return new Promise((resolve) => {
    const url = URL.createObjectURL(blob);
    const img = new Image();
    img.onload = () => {
      resolve(img.naturalWidth > 0 ? img.naturalHeight / img.naturalWidth : 0);
      URL.revokeObjectURL(url);
    };
    img.onerror = () => {
      resolve(0);
      URL.revokeObjectURL(url);
    };
    img.src = url;
  });
}

const windowDeps = (): WatermarkStoreDeps => ({
  notices: message,
  failed: (title, content) => void Modal.error({ title, content }),
  newId: () => crypto.randomUUID(),
  objectUrls: { create: (blob) => URL.createObjectURL(blob), revoke: (url) => URL.revokeObjectURL(url) },
  measureAspect: measureInImage,
});

const idleProgress = { open: false, percent: 0, text: '' };

/** What a fresh video (or a reset) clears. */
const clearedWork = {
  layers: [],
  regions: [],
  selectedLayer: null,
  selectedRegion: null,
  result: null,
} satisfies Partial<WatermarkState>;

export function createWatermarkStore(deps: WatermarkStoreDeps = windowDeps(), presets: WatermarkPreset[] = loadPresets()) {
  const { notices, failed, newId, objectUrls } = deps;
  const t = translate;
  return createStore<WatermarkStoreState>()((set, get) => {
    const frameOf = () => ({ width: get().probe?.width ?? 0, height: get().probe?.height ?? 0 });

    const putFrame = (blob: Blob | null) => {
      const old = get().frameUrl;
      if (old) objectUrls.revoke(old);
      set({ frameUrl: blob ? objectUrls.create(blob) : null });
    };
    const putImage = (path: string, blob: Blob) => {
      const { [path]: old, ...rest } = get().imageUrls;
      if (old) objectUrls.revoke(old);
      set({ imageUrls: { ...rest, [path]: objectUrls.create(blob) } });
    };
    const clearImages = () => {
      for (const url of Object.values(get().imageUrls)) objectUrls.revoke(url);
      set({ imageUrls: {} });
    };

    // The first frame follows the probed preview; a load that a newer one replaced is dropped.
    let frameLoad = 0;
    const showProbe = (probe: WatermarkProbeResult | null) => {
      const previewPath = probe?.preview_path ?? '';
      const changed = previewPath !== (get().probe?.preview_path ?? '');
      set({ probe });
      if (!changed) return;
      const ticket = ++frameLoad;
      putFrame(null);
      if (!previewPath) {
        set({ previewState: 'none' });
        return;
      }
      set({ previewState: 'loading' });
      readPreviewImage(previewPath)
        .then((blob) => {
          if (ticket !== frameLoad) return;
          putFrame(blob);
          set({ previewState: 'ready' });
        })
        .catch((err) => {
          if (ticket !== frameLoad) return;
          set({ previewState: 'failed' });
          notices.error(errorMessage(err));
        });
    };

    const patchLayer = (id: string, patch: Partial<WatermarkLayer>) =>
      set((s) => ({ layers: s.layers.map((l) => (l.id === id ? { ...l, ...patch } : l)) }));

    // A picture's bytes come through the native reader; its aspect decides the layer's height.
    const loadImage = async (layerId: string, path: string) => {
      try {
        const blob = await readWatermarkImage(path);
        putImage(path, blob);
        const aspect = await deps.measureAspect(blob);
        if (aspect > 0) patchLayer(layerId, { imageAspect: aspect });
      } catch (err) {
        notices.error(t('watermark.imageLoadFailed', { reason: errorMessage(err) }));
      }
    };

    const placeLayer = (l: WatermarkLayer) => set((s) => ({ layers: [...s.layers, l], selectedLayer: l.id }));
    const roomForLayer = () => {
      if (get().layers.length < MAX_LAYERS) return true;
      notices.warning(t('watermark.tooManyLayers', { count: MAX_LAYERS }));
      return false;
    };

    return {
      tab: 'add',
      probe: null,
      selecting: false,
      previewState: 'none',
      frameUrl: null,
      imageUrls: {},
      ...clearedWork,
      mode: 'blur',
      outputDir: '',
      outputName: '',
      running: false,
      progress: idleProgress,
      resultOpen: false,
      presets,
      presetName: '',

      setTab: (tab) => {
        if (!get().running) set({ tab });
      },

      selectVideo: async () => {
        const { tab } = get();
        set({ selecting: true });
        try {
          const path = await chooseVideo();
          if (!path) return;
          const probed = await probeWatermarkVideo(path);
          showProbe(probed);
          set({ ...clearedWork, outputDir: parentFolder(probed.input_path), outputName: suggestedName(probed.input_path) });
          notices.success(t(tab === 'add' ? 'watermark.loaded' : 'watermark.loadedForRemoval'));
        } catch (err) {
          notices.error(errorMessage(err));
        } finally {
          set({ selecting: false });
        }
      },

      addLayer: async (kind) => {
        if (!get().probe) return void notices.warning(t('watermark.selectFirst'));
        if (!roomForLayer()) return;
        const l = newLayer(kind, newId(), frameOf());
        if (kind === 'image') {
          let path: string | null;
          try {
            path = await chooseImage();
          } catch (err) {
            return void notices.error(errorMessage(err));
          }
          if (!path) return;
          l.imagePath = path;
          void loadImage(l.id, path);
        }
        placeLayer(l);
      },

      patchLayer,

      replaceImage: async (l) => {
        try {
          const path = await chooseImage();
          if (!path) return;
          patchLayer(l.id, { imagePath: path, imageAspect: 0 });
          void loadImage(l.id, path);
        } catch (err) {
          notices.error(errorMessage(err));
        }
      },

      selectLayer: (selectedLayer) => set({ selectedLayer }),
      removeLayer: (id) => set((s) => ({ layers: s.layers.filter((x) => x.id !== id) })),

      addFromPreset: (id) => {
        const preset = get().presets.find((p) => p.id === id);
        if (!preset || !get().probe) return;
        if (!roomForLayer()) return;
        const l = layerFromPreset(preset, newId());
        // A preset made on another video may start outside this one.
        const placed = moveInside({ x: l.x, y: l.y, width: 0, height: 0 }, 0, 0, frameOf());
        l.x = placed.x;
        l.y = placed.y;
        if (l.kind === 'image' && l.imagePath) void loadImage(l.id, l.imagePath);
        placeLayer(l);
      },

      setPresetName: (presetName) => set({ presetName }),
      keepPreset: () => {
        const { layers, selectedLayer, presetName } = get();
        const layer = layers.find((l) => l.id === selectedLayer);
        if (!layer) return;
        const saved = savePreset(presetName, layer);
        if (!saved) return void notices.error(t('watermark.presetSaveFailed'));
        set({ presets: saved, presetName: '' });
        notices.success(t('watermark.presetSaved'));
      },

      removePreset: (id) => set({ presets: deletePreset(id) }),

      drawRegion: (rect) => {
        if (get().regions.length >= MAX_REGIONS) return void notices.warning(t('watermark.tooManyRegions', { count: MAX_REGIONS }));
        const r = { ...rect, id: newId() };
        set((s) => ({ regions: [...s.regions, r], selectedRegion: r.id }));
      },
      changeRegion: (id, rect) => set((s) => ({ regions: s.regions.map((r) => (r.id === id ? { ...r, ...rect } : r)) })),
      selectRegion: (selectedRegion) => set({ selectedRegion }),
      removeRegion: (id) => set((s) => ({ regions: s.regions.filter((x) => x.id !== id) })),
      setMode: (mode) => set({ mode }),

      pickFolder: async () => {
        try {
          const dir = await chooseFolder();
          if (dir) set({ outputDir: dir });
        } catch (err) {
          notices.error(errorMessage(err));
        }
      },
      setOutputName: (outputName) => set({ outputName }),

      reset: () => {
        showProbe(null);
        set({ ...clearedWork, outputDir: '', outputName: '' });
        clearImages();
      },

      start: async () => {
        const { probe, outputDir, outputName, tab, layers, regions, mode } = get();
        if (!probe) return void notices.warning(t('watermark.selectFirst'));
        if (!outputDir.trim() || !outputName.trim()) return void notices.warning(t('watermark.needOutput'));
        if (tab === 'add') {
          if (layers.length === 0) return void notices.warning(t('watermark.needLayer'));
          if (layers.some((l) => layerProblem(l))) return void notices.warning(t('watermark.layerIncomplete'));
        } else if (regions.length === 0) {
          return void notices.warning(t('watermark.needRegion'));
        }
        set({ running: true, result: null, progress: { open: true, percent: 1, text: t('watermark.preparing') } });
        try {
          const done = await runWithProgress(
            (p) =>
              set((s) => ({
                progress: {
                  open: true,
                  percent: p.progress === null ? s.progress.percent : Math.round(p.progress),
                  text: progressText(p.message),
                },
              })),
            (jobId) => {
              const out = { jobId, inputPath: probe.input_path, outputDir, outputFileName: outputName };
              return tab === 'add' ? renderAddWatermarks(addRequests(layers, out)) : renderRemoveWatermark(removeRequest(mode, regions, out));
            },
          );
          set({ result: done, resultOpen: true });
        } catch (err) {
          failed(t('watermark.failedTitle'), errorMessage(err));
        } finally {
          set({ running: false, progress: idleProgress });
        }
      },

      openFolder: async () => {
        const { result, outputDir } = get();
        try {
          await openOutputFolder(result ? parentFolder(result.output_path) : outputDir);
        } catch (err) {
          notices.error(errorMessage(err));
        }
      },

      closeResult: () => set({ resultOpen: false }),
    };
  });
}

export type WatermarkStore = StoreApi<WatermarkStoreState>;

/** The page's store, one for the app's run. */
export const watermarkStore: WatermarkStore = createWatermarkStore();

export function useWatermarkStore<T>(selector: (state: WatermarkStoreState) => T): T {
  return useStore(watermarkStore, selector);
}
