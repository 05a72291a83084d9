import { describe, expect, it } from 'vitest';
import {
  type CompressProgressEvent,
  applyBatchResult,
  applyProgressEvent,
  defaultCompression,
  droppedPaths,
  estimatedTotalBytes,
  failureLines,
  mergeProbed,
  pendingRow,
  progressMessage,
  suffixForTab,
  uniquePaths,
} from './compressLogic';
import { probedVideo as video } from './testVideos';

const event = (over: Partial<CompressProgressEvent>): CompressProgressEvent => ({
  job_id: 'j',
  input_path: '/v/a.mp4',
  output_path: '/o/a_compressed.mp4',
  file_index: 1,
  total_files: 2,
  file_progress: 42.6,
  overall_progress: 21.3,
  status: 'processing',
  message: '正在处理',
  error_message: null,
  ...over,
});

describe('suffix on switching tabs', () => {
  it.each([
    ['convert', '_compressed', '_converted'],
    ['convert', '', '_converted'],
    ['convert', '_small', '_small'],
    ['compress', '_converted', '_compressed'],
    ['compress', '', '_compressed'],
    ['compress', '-mine', '-mine'],
  ] as const)('entering %s with "%s" gives "%s"', (mode, suffix, want) => {
    expect(suffixForTab(mode, suffix)).toBe(want);
  });
});

describe('rows from events and results', () => {
  const rows = [pendingRow(video('/v/a.mp4')), pendingRow(video('/v/b.mp4'))];

  it('moves only the row of the event', () => {
    const next = applyProgressEvent(rows, event({}));
    expect(next[0]).toMatchObject({ status: 'processing', progress: 43, output_path: '/o/a_compressed.mp4', error_message: null });
    expect(next[1]).toBe(rows[1]);
    expect(applyProgressEvent(rows, event({ input_path: '/elsewhere.mp4' }))).toEqual(rows);
    expect(applyProgressEvent(rows, event({ status: 'rendering' }))[0].status).toBe('processing');
    expect(applyProgressEvent(rows, event({ status: 'queued' }))[0].status).toBe('pending');
  });

  it('takes the failure text, else the message, and keeps a known output path', () => {
    const started = applyProgressEvent(rows, event({}));
    const failed = applyProgressEvent(started, event({ status: 'failed', output_path: null, error_message: 'boom', file_progress: 100 }));
    expect(failed[0]).toMatchObject({ status: 'failed', progress: 100, output_path: '/o/a_compressed.mp4', error_message: 'boom' });
    expect(applyProgressEvent(rows, event({ status: 'failed', message: '处理失败' }))[0].error_message).toBe('处理失败');
  });

  it('shows a file that failed before it started at 100 %', () => {
    const result = {
      total: 2,
      completed: 1,
      failed: 1,
      results: [
        { input_path: '/v/a.mp4', output_path: '/o/a.mp4', status: 'completed', error_message: null, original_size: 1, output_size: 1, duration_ms: 5 },
        { input_path: '/v/b.mp4', output_path: null, status: 'failed', error_message: 'bad', original_size: 0, output_size: null, duration_ms: 0 },
      ],
    };
    const next = applyBatchResult(rows, result);
    expect(next[0]).toMatchObject({ status: 'completed', progress: 100, output_path: '/o/a.mp4' });
    expect(next[1]).toMatchObject({ status: 'failed', progress: 100, error_message: 'bad' });
  });

  it('maps the six native messages and passes others through', () => {
    const t = (k: string) => `<${k}>`;
    expect(progressMessage('文件预检查失败', t)).toBe('<compress.progressPreflightFailed>');
    expect(progressMessage('处理完成', t)).toBe('<compress.completed>');
    expect(progressMessage('别的', t)).toBe('别的');
  });
});

describe('imports', () => {
  it('skips listed videos and keeps exact texts apart', () => {
    const rows = [pendingRow(video('/v/a.mp4'))];
    const merged = mergeProbed(rows, [video('/v/a.mp4'), video('/v/A.mp4')]);
    expect(merged.map((r) => r.file_path)).toEqual(['/v/a.mp4', '/v/A.mp4']);
    expect(uniquePaths(['/v/a.mp4', '', '/v/a.mp4', '/v/A.mp4'])).toEqual(['/v/a.mp4', '/v/A.mp4']);
  });

  it('lists eight failures and counts the rest', () => {
    const failed = Array.from({ length: 10 }, (_, i) => ({ path: `/v/${i}.mp4`, reason: 'x' }));
    const { lines, more } = failureLines(failed);
    expect(lines).toHaveLength(8);
    expect(lines[0]).toBe('/v/0.mp4：x');
    expect(more).toBe(2);
  });

  it('takes a dropped path only where the shell gives one', () => {
    expect(droppedPaths([{ name: 'a.mp4' } as File])).toEqual([]);
    expect(droppedPaths([{ name: 'a.mp4', path: '/v/a.mp4' } as unknown as File])).toEqual(['/v/a.mp4']);
  });

  it('estimates the bitrate output of the list', () => {
    const rows = [pendingRow(video('/v/a.mp4', 60000))];
    expect(estimatedTotalBytes(rows, { ...defaultCompression(), method: 'bitrate' })).toBe(9_960_000);
    expect(estimatedTotalBytes(rows, defaultCompression())).toBeNull();
    expect(estimatedTotalBytes([], { ...defaultCompression(), method: 'bitrate' })).toBeNull();
  });
});
