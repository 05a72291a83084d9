import { describe, expect, it } from 'vitest';
import { canConvert, formatTrimTime, fromEndBox, fromRange, fromStartBox, initialEnd, maxSeconds, progressText } from './gifTrim';

const settings = { probed: true, outputDir: '/out', outputName: 'clip_gif', start: 0, end: 5, fps: 10, width: 480 };

describe('GIF trim', () => {
  it('starts the end at the duration, at most 10 s', () => {
    expect(initialEnd(7340)).toBe(7.3);
    expect(initialEnd(45000)).toBe(10);
    expect(maxSeconds(7340)).toBe(7.3);
    expect(maxSeconds(20)).toBe(0.1);
    expect(maxSeconds(null)).toBe(0);
  });

  it('keeps the handles 0.1 s apart and inside the video', () => {
    expect(fromRange([5, 5], 10)).toEqual({ start: 5, end: 5.1 });
    expect(fromRange([9.99, 10], 10)).toEqual({ start: 9.9, end: 10 });
    expect(fromStartBox(8, 5)).toBe(4.9);
    expect(fromStartBox(Number.NaN, 5)).toBe(0);
    expect(fromEndBox(1, 3, 10)).toBe(3.1);
    expect(fromEndBox(99, 3, 10)).toBe(10);
  });

  it('allows 60.0 s and refuses 60.1 s and blank names', () => {
    expect(canConvert({ ...settings, start: 0, end: 60 })).toBe(true);
    expect(canConvert({ ...settings, start: 0, end: 60.1 })).toBe(false);
    expect(canConvert({ ...settings, outputName: '   ' })).toBe(false);
    expect(canConvert({ ...settings, probed: false })).toBe(false);
    expect(canConvert({ ...settings, fps: 31 })).toBe(false);
  });

  it('shows times and messages', () => {
    expect(formatTrimTime(75.34)).toBe('1:15.3');
    const t = (k: string) => `<${k}>`;
    expect(progressText('正在写入 GIF 文件', t)).toBe('<gif.progressWriting>');
    expect(progressText('其他', t)).toBe('其他');
  });
});
