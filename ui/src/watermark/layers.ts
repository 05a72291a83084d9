// The page's watermark layers and regions, and the requests the native side reads.

export type LayerKind = 'image' | 'text';
export type LayerMotion = 'static' | 'moving';
export type RemovalMode = 'repair' | 'blur' | 'pixelate';

export interface WatermarkLayer {
  id: string;
  kind: LayerKind;
  imagePath: string;
  /** Height over width of the picture; 0 until it has loaded. */
  imageAspect: number;
  text: string;
  fontSize: number;
  color: string;
  opacity: number;
  /** Top-left corner in video pixels. */
  x: number;
  y: number;
  /** Image layers: width in video pixels (the height follows). */
  width: number;
  motion: LayerMotion;
  /** Pixels per second when moving. */
  speed: number;
}

export interface WatermarkRegion {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface WatermarkProbeResult {
  input_path: string;
  duration_ms: number;
  width: number;
  height: number;
  fps: number;
  rotation: number;
  has_audio: boolean;
  preview_path: string;
}

export interface WatermarkProgress {
  job_id: string;
  progress: number | null;
  out_time_ms: number;
  message: string;
}

export const MAX_LAYERS = 8;
export const MAX_REGIONS = 10;
export const FONT_SIZE_RANGE = [8, 512] as const;
export const SPEED_RANGE = [1, 2000] as const;

export function newLayer(kind: LayerKind, id: string, video: { width: number; height: number }): WatermarkLayer {
  const margin = Math.round(Math.min(video.width, video.height) * 0.05);
  return {
    id,
    kind,
    imagePath: '',
    imageAspect: 0,
    text: kind === 'text' ? 'Watermark' : '',
    fontSize: Math.max(FONT_SIZE_RANGE[0], Math.round(video.height * 0.06)),
    color: '#FFFFFF',
    opacity: 0.8,
    x: margin,
    y: margin,
    width: Math.max(8, Math.round(video.width * 0.2)),
    motion: 'static',
    speed: 80,
  };
}

/** A layer the native side would refuse, by the first rule it breaks; null when it is fine. */
export function layerProblem(layer: WatermarkLayer): 'image' | 'text' | null {
  if (layer.kind === 'image' && !layer.imagePath) return 'image';
  if (layer.kind === 'text' && !layer.text.trim()) return 'text';
  return null;
}

export interface OutputChoice {
  jobId: string;
  inputPath: string;
  outputDir: string;
  outputFileName: string;
}

function clampNumber(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}

/** One request per layer, every key present, as the native reader wants them. */
export function addRequests(layers: readonly WatermarkLayer[], out: OutputChoice) {
  return layers.map((l) => ({
    job_id: out.jobId,
    input_path: out.inputPath,
    output_dir: out.outputDir,
    output_file_name: out.outputFileName,
    kind: l.kind,
    image_path: l.kind === 'image' ? l.imagePath : '',
    text: l.kind === 'text' ? l.text : '',
    font_size: clampNumber(Math.round(l.fontSize), FONT_SIZE_RANGE[0], FONT_SIZE_RANGE[1]),
    color: l.color.toUpperCase(),
    opacity: clampNumber(l.opacity, 0, 1),
    x: Math.round(l.x),
    y: Math.round(l.y),
    width: Math.round(l.width),
    motion: l.motion,
    speed: l.motion === 'moving' ? clampNumber(Math.round(l.speed), SPEED_RANGE[0], SPEED_RANGE[1]) : 0,
  }));
}

export function removeRequest(mode: RemovalMode, regions: readonly WatermarkRegion[], out: OutputChoice) {
  return {
    job_id: out.jobId,
    input_path: out.inputPath,
    output_dir: out.outputDir,
    output_file_name: out.outputFileName,
    mode,
    regions: regions.map(({ x, y, width, height }) => ({ x, y, width, height })),
  };
}

/** The folder part of a path, without the separator. */
export function parentFolder(path: string): string {
  const cut = path.lastIndexOf('/');
  return cut > 0 ? path.slice(0, cut) : cut === 0 ? '/' : '';
}

export function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** "<stem>_wm" for a video's file name. */
export function suggestedName(path: string, suffix = '_wm'): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return `${dot > 0 ? name.slice(0, dot) : name}${suffix}`;
}
