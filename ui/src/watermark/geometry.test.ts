import { describe, expect, it } from 'vitest';
import { isUsableRegion, moveInside, previewScale, rectFromPoints, resizeImageWidth, toPreview, toVideoPoint } from './geometry';
import { addRequests, newLayer, removeRequest } from './layers';

const frame = { width: 1920, height: 1080 };

describe('preview and video pixels', () => {
  it.each([
    ['a preview as wide as it is allowed', { width: 960, height: 540 }, 0.5],
    ['a tall box takes the width', { width: 480, height: 900 }, 0.25],
    ['a wide box takes the height', { width: 1000, height: 270 }, 0.25],
    ['nothing shown yet', { width: 0, height: 0 }, 0],
  ])('%s', (_what, shown, scale) => {
    expect(previewScale(frame, shown)).toBe(scale);
  });

  it('map a layer to the preview and a drag point back', () => {
    const scale = previewScale({ width: 1080, height: 1920 }, { width: 270, height: 480 });
    expect(toPreview({ x: 100, y: 200, width: 64, height: 32 }, scale)).toEqual({ x: 25, y: 50, width: 16, height: 8 });
    expect(toVideoPoint({ x: 25, y: 50 }, scale)).toEqual({ x: 100, y: 200 });
    expect(toVideoPoint({ x: 25, y: 50 }, 0)).toEqual({ x: 0, y: 0 });
  });
});

describe('dragging', () => {
  const logo = { x: 100, y: 100, width: 200, height: 100 };
  it.each([
    ['inside', 50.4, -20.6, { x: 150, y: 79 }],
    ['past the left and top edge', -500, -500, { x: 0, y: 0 }],
    ['past the right and bottom edge', 5000, 5000, { x: 1720, y: 980 }],
  ])('moves a layer %s and keeps it whole in the frame', (_what, dx, dy, at) => {
    expect(moveInside(logo, dx, dy, frame)).toEqual({ ...logo, ...at });
  });

  it('puts a box bigger than the frame at its corner', () => {
    expect(moveInside({ x: 10, y: 10, width: 3000, height: 50 }, 5, 5, frame)).toMatchObject({ x: 0, y: 15 });
  });

  it.each([
    ['grows with the drag', 50, 0.5, 250],
    ['never below 8 pixels', -1000, 0.5, 8],
    ['stops at the right edge', 5000, 0.5, 1820],
    ['stops where its height would leave the frame', 5000, 2, 490],
  ])('resizes an image %s', (_what, dx, aspect, width) => {
    expect(resizeImageWidth(logo, dx, aspect, frame)).toBe(width);
  });

  it('draws regions from either corner, cut to the frame, in whole pixels', () => {
    expect(rectFromPoints({ x: 300.6, y: 200.2 }, { x: 100.4, y: 50.9 }, frame)).toEqual({ x: 100, y: 50, width: 201, height: 151 });
    expect(rectFromPoints({ x: -40, y: 1000 }, { x: 60, y: 2000 }, frame)).toEqual({ x: 0, y: 1000, width: 60, height: 80 });
    expect(isUsableRegion(rectFromPoints({ x: 10, y: 10 }, { x: 12, y: 40 }, frame))).toBe(false);
    expect(isUsableRegion(rectFromPoints({ x: 10, y: 10 }, { x: 14, y: 14 }, frame))).toBe(true);
  });
});

describe('requests', () => {
  const out = { jobId: 'job', inputPath: '/v/clip.mp4', outputDir: '/v', outputFileName: 'clip_wm' };

  it('carry every key the native reader wants, in whole video pixels', () => {
    const text = { ...newLayer('text', 'a', frame), x: 10.6, y: 20.2, color: '#ffaa00', fontSize: 40.4 };
    const image = { ...newLayer('image', 'b', frame), imagePath: '/v/logo.png', width: 128.5, motion: 'moving' as const, speed: 5000 };
    const [t, i] = addRequests([text, image], out);
    expect(Object.keys(t)).toEqual([
      'job_id', 'input_path', 'output_dir', 'output_file_name', 'kind', 'image_path', 'text', 'font_size', 'color',
      'opacity', 'x', 'y', 'width', 'motion', 'speed',
    ]);
    expect(t).toMatchObject({ kind: 'text', image_path: '', x: 11, y: 20, color: '#FFAA00', font_size: 40, speed: 0 });
    expect(i).toMatchObject({ kind: 'image', image_path: '/v/logo.png', text: '', width: 129, motion: 'moving', speed: 2000 });
  });

  it('send regions without their page ids', () => {
    const r = removeRequest('pixelate', [{ id: 'r1', x: 1, y: 2, width: 30, height: 40 }], out);
    expect(r).toEqual({ ...{ job_id: 'job', input_path: '/v/clip.mp4', output_dir: '/v', output_file_name: 'clip_wm' }, mode: 'pixelate', regions: [{ x: 1, y: 2, width: 30, height: 40 }] });
  });
});
