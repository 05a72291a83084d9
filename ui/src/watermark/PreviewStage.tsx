// The first frame with the layers or regions drawn over it. Everything is kept in
// video pixels; this view scales it to the picture as shown and turns drags back.
import { CloseOutlined } from '@ant-design/icons';
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import {
  type Point,
  type Rect,
  type Size,
  isUsableRegion,
  moveInside,
  previewScale,
  rectFromPoints,
  resizeImageWidth,
  toPreview,
  toVideoPoint,
} from './geometry';
import type { WatermarkLayer, WatermarkRegion } from './layers';

type Drag =
  | { kind: 'move-layer'; id: string; start: Rect; from: Point }
  | { kind: 'resize-layer'; id: string; start: Rect; from: Point; aspect: number }
  | { kind: 'move-region'; id: string; start: Rect; from: Point }
  | { kind: 'draw'; from: Point; to: Point };

export interface PreviewStageProps {
  imageUrl: string;
  frame: Size;
  mode: 'layers' | 'regions';
  layers: readonly WatermarkLayer[];
  imageUrls: Readonly<Record<string, string>>;
  selectedLayer: string | null;
  onSelectLayer: (id: string) => void;
  onLayerChange: (id: string, patch: Partial<WatermarkLayer>) => void;
  regions: readonly WatermarkRegion[];
  selectedRegion: string | null;
  onSelectRegion: (id: string | null) => void;
  onRegionChange: (id: string, rect: Rect) => void;
  onRegionDrawn: (rect: Rect) => void;
  onRegionDelete: (id: string) => void;
  deleteRegionLabel: string;
}

function layerRect(l: WatermarkLayer, measured: Size | undefined): Rect {
  if (l.kind === 'image') return { x: l.x, y: l.y, width: l.width, height: l.width * (l.imageAspect || 1) };
  return { x: l.x, y: l.y, width: measured?.width ?? 1, height: measured?.height ?? 1 };
}

export function PreviewStage(props: PreviewStageProps) {
  const { frame, mode } = props;
  const imageRef = useRef<HTMLImageElement>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState<Size>({ width: 0, height: 0 });
  const [drag, setDrag] = useState<Drag | null>(null);
  // Text boxes measured on the page, in video pixels.
  const textSizes = useRef<Record<string, Size>>({});

  useEffect(() => {
    const img = imageRef.current;
    if (!img) return undefined;
    const update = () => setShown({ width: img.clientWidth, height: img.clientHeight });
    update();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update);
    observer?.observe(img);
    img.addEventListener('load', update);
    return () => {
      observer?.disconnect();
      img.removeEventListener('load', update);
    };
  }, [props.imageUrl]);

  const scale = previewScale(frame, shown);

  const pointIn = (e: ReactPointerEvent): Point => {
    const box = stageRef.current!.getBoundingClientRect();
    return toVideoPoint({ x: e.clientX - box.left, y: e.clientY - box.top }, scale);
  };

  const begin = (e: ReactPointerEvent, next: Drag) => {
    e.stopPropagation();
    e.preventDefault();
    stageRef.current?.setPointerCapture?.(e.pointerId);
    setDrag(next);
  };

  const onStageDown = (e: ReactPointerEvent) => {
    if (mode !== 'regions' || scale <= 0 || e.button !== 0) return;
    const p = pointIn(e);
    props.onSelectRegion(null);
    begin(e, { kind: 'draw', from: p, to: p });
  };

  const onMove = (e: ReactPointerEvent) => {
    if (!drag) return;
    const p = pointIn(e);
    if (drag.kind === 'draw') {
      setDrag({ ...drag, to: p });
      return;
    }
    const dx = p.x - drag.from.x;
    const dy = p.y - drag.from.y;
    if (drag.kind === 'move-layer') {
      const r = moveInside(drag.start, dx, dy, frame);
      props.onLayerChange(drag.id, { x: r.x, y: r.y });
    } else if (drag.kind === 'resize-layer') {
      props.onLayerChange(drag.id, { width: resizeImageWidth(drag.start, dx, drag.aspect, frame) });
    } else {
      props.onRegionChange(drag.id, moveInside(drag.start, dx, dy, frame));
    }
  };

  const onUp = () => {
    if (drag?.kind === 'draw') {
      const rect = rectFromPoints(drag.from, drag.to, frame);
      if (isUsableRegion(rect)) props.onRegionDrawn(rect);
    }
    setDrag(null);
  };

  const draft = drag?.kind === 'draw' ? rectFromPoints(drag.from, drag.to, frame) : null;
  const box = (r: Rect) => {
    const p = toPreview(r, scale);
    return { left: p.x, top: p.y, width: p.width, height: p.height };
  };

  return (
    <div
      className={`wm-stage wm-stage-${mode}`}
      ref={stageRef}
      data-testid="watermark-stage"
      onPointerDown={onStageDown}
      onPointerMove={onMove}
      onPointerUp={onUp}
      onPointerCancel={onUp}
    >
      <img ref={imageRef} className="wm-frame" src={props.imageUrl} alt="" draggable={false} />
      {scale > 0 && mode === 'layers' &&
        props.layers.map((l) => {
          const selected = l.id === props.selectedLayer;
          const downOnLayer = (e: ReactPointerEvent) => {
            props.onSelectLayer(l.id);
            begin(e, { kind: 'move-layer', id: l.id, start: layerRect(l, textSizes.current[l.id]), from: pointIn(e) });
          };
          if (l.kind === 'image') {
            const r = box(layerRect(l, undefined));
            const url = props.imageUrls[l.imagePath];
            return (
              <div
                key={l.id}
                className={`wm-layer wm-layer-image${selected ? ' selected' : ''}`}
                style={{ ...r, opacity: l.opacity }}
                onPointerDown={downOnLayer}
                data-testid="watermark-layer"
              >
                {url ? <img src={url} alt="" draggable={false} /> : <div className="wm-layer-missing" />}
                <span
                  className="wm-resize"
                  onPointerDown={(e) => {
                    props.onSelectLayer(l.id);
                    begin(e, {
                      kind: 'resize-layer',
                      id: l.id,
                      start: layerRect(l, undefined),
                      from: pointIn(e),
                      aspect: l.imageAspect || 1,
                    });
                  }}
                />
              </div>
            );
          }
          return (
            <div
              key={l.id}
              ref={(el) => {
                if (el && scale > 0) textSizes.current[l.id] = { width: el.offsetWidth / scale, height: el.offsetHeight / scale };
              }}
              className={`wm-layer wm-layer-text${selected ? ' selected' : ''}`}
              style={{ left: l.x * scale, top: l.y * scale, fontSize: l.fontSize * scale, color: l.color, opacity: l.opacity }}
              onPointerDown={downOnLayer}
              data-testid="watermark-layer"
            >
              {l.text}
            </div>
          );
        })}
      {scale > 0 && mode === 'regions' &&
        props.regions.map((r) => (
          <div
            key={r.id}
            className={`wm-region${r.id === props.selectedRegion ? ' selected' : ''}`}
            style={box(r)}
            data-testid="watermark-region"
            onPointerDown={(e) => {
              props.onSelectRegion(r.id);
              begin(e, { kind: 'move-region', id: r.id, start: r, from: pointIn(e) });
            }}
          >
            <button
              type="button"
              className="wm-region-delete"
              aria-label={props.deleteRegionLabel}
              onPointerDown={(e) => e.stopPropagation()}
              onClick={() => props.onRegionDelete(r.id)}
            >
              <CloseOutlined />
            </button>
          </div>
        ))}
      {draft && <div className="wm-region wm-region-draft" style={box(draft)} />}
    </div>
  );
}
