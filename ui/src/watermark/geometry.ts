// Layers and regions live in video pixels (the picture as displayed); the preview
// shows the picture scaled, so every drag is turned back into video pixels here.

export interface Size {
  width: number;
  height: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

/** Preview pixels per video pixel; 0 before both sizes are known. */
export function previewScale(video: Size, shown: Size): number {
  if (!(video.width > 0 && video.height > 0 && shown.width > 0 && shown.height > 0)) return 0;
  return Math.min(shown.width / video.width, shown.height / video.height);
}

export function toPreview(rect: Rect, scale: number): Rect {
  return { x: rect.x * scale, y: rect.y * scale, width: rect.width * scale, height: rect.height * scale };
}

/** A point of the preview in video pixels. */
export function toVideoPoint(point: Point, scale: number): Point {
  if (scale <= 0) return { x: 0, y: 0 };
  return { x: point.x / scale, y: point.y / scale };
}

function clamp(value: number, low: number, high: number): number {
  if (!Number.isFinite(value)) return low;
  return Math.min(Math.max(value, low), Math.max(low, high));
}

/**
 * A box of the given size moved by (dx, dy) video pixels from where the drag began,
 * kept wholly inside the frame (at the top-left corner when it is bigger than the frame).
 */
export function moveInside(start: Rect, dx: number, dy: number, frame: Size): Rect {
  return {
    ...start,
    x: Math.round(clamp(start.x + dx, 0, frame.width - start.width)),
    y: Math.round(clamp(start.y + dy, 0, frame.height - start.height)),
  };
}

export const MIN_IMAGE_WIDTH = 8;
export const MAX_IMAGE_WIDTH = 4096;

/**
 * An image layer's width after dragging its corner by dx video pixels: 8 to 4096,
 * and no wider (nor, through its aspect, taller) than the frame leaves from its corner.
 */
export function resizeImageWidth(start: Rect, dx: number, aspect: number, frame: Size): number {
  const byWidth = frame.width - start.x;
  const byHeight = aspect > 0 ? (frame.height - start.y) / aspect : byWidth;
  const most = Math.min(MAX_IMAGE_WIDTH, byWidth, byHeight);
  return Math.round(clamp(start.width + dx, MIN_IMAGE_WIDTH, Math.max(MIN_IMAGE_WIDTH, most)));
}

/** The region spanned by two points of a drag, cut to the frame, in whole pixels. */
export function rectFromPoints(a: Point, b: Point, frame: Size): Rect {
  const x0 = clamp(Math.min(a.x, b.x), 0, frame.width);
  const y0 = clamp(Math.min(a.y, b.y), 0, frame.height);
  const x1 = clamp(Math.max(a.x, b.x), 0, frame.width);
  const y1 = clamp(Math.max(a.y, b.y), 0, frame.height);
  const x = Math.floor(x0);
  const y = Math.floor(y0);
  return { x, y, width: Math.ceil(x1) - x, height: Math.ceil(y1) - y };
}

/** A drawn region smaller than this on either side is taken for a click. */
export const MIN_REGION_SIDE = 4;

export function isUsableRegion(rect: Rect): boolean {
  return rect.width >= MIN_REGION_SIDE && rect.height >= MIN_REGION_SIDE;
}
