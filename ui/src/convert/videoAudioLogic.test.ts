import { describe, expect, it, vi } from 'vitest';
import type { ProbedVideo } from '../tools/toolCommands';
import {
  type AudioRow,
  appendProbed,
  applyAudioProgress,
  applyAudioResult,
  errorCodeKey,
  finalPercent,
  finishToast,
  formatMinutes,
  planImport,
  requestStop,
} from './videoAudioLogic';

const video = (file_path: string): ProbedVideo => ({
  file_path,
  file_name: file_path.split('/').pop()!,
  duration_ms: 1000,
  width: 160,
  height: 90,
  fps: 25,
  file_size: 2048,
  video_codec: 'h264',
  audio_codec: 'aac',
  has_audio: true,
  suggested_output_dir: '/v',
});
const rowsOf = (n: number): AudioRow[] => appendProbed([], Array.from({ length: n }, (_, i) => video(`/v/${i}.mp4`)));

describe('imports', () => {
  it('drops listed paths and probes the rest', () => {
    const rows = rowsOf(2);
    expect(planImport(rows, ['/v/0.mp4', '/v/1.mp4'])).toEqual({ kind: 'allDuplicates' });
    expect(planImport(rows, ['/v/0.mp4', '/v/new.mp4', '/v/NEW.mp4'])).toEqual({ kind: 'probe', paths: ['/v/new.mp4', '/v/NEW.mp4'] });
    expect(planImport(rows, [])).toEqual({ kind: 'nothing' });
  });

  it('holds at most 200 rows and adds none beyond them', () => {
    const rows = rowsOf(190);
    const eleven = Array.from({ length: 11 }, (_, i) => `/w/${i}.mp4`);
    expect(planImport(rows, eleven)).toEqual({ kind: 'tooMany' });
    expect(planImport(rows, eleven.slice(0, 10))).toEqual({ kind: 'probe', paths: eleven.slice(0, 10) });
  });

  it('skips a probed video listed meanwhile', () => {
    const rows = rowsOf(1);
    expect(appendProbed(rows, [video('/v/0.mp4'), video('/v/x.mp4')]).map((r) => r.file_path)).toEqual(['/v/0.mp4', '/v/x.mp4']);
  });
});

describe('a run', () => {
  it('follows events and counts a stopped batch as 40 % done', () => {
    let rows = rowsOf(5);
    rows = applyAudioProgress(rows, { job_id: 'j', input_path: '/v/0.mp4', file_progress: 55.5, overall_progress: 11, status: 'processing', output_path: null, error_code: null });
    expect(rows[0]).toMatchObject({ status: 'processing', progress: 56 });
    const result = {
      total: 5, completed: 2, failed: 0, canceled: 3,
      files: rows.map((r, i) => ({ input_path: r.file_path, output_path: i < 2 ? `/o/${i}.mp3` : null, status: (i < 2 ? 'completed' : 'canceled') as 'completed' | 'canceled', error_code: null, output_size: i < 2 ? 1 : null })),
    };
    rows = applyAudioResult(rows, result);
    expect(rows.map((r) => r.status)).toEqual(['completed', 'completed', 'canceled', 'canceled', 'canceled']);
    expect(rows[0].progress).toBe(100);
    expect(rows[2].progress).toBe(0);
    expect(finalPercent(result)).toBe(40);
    expect(finishToast(result)).toEqual({ kind: 'info', key: 'videoAudio.stopped' });
    expect(finishToast({ ...result, failed: 1 }).key).toBe('videoAudio.finishedWithFailures');
  });

  it('names each failure code', () => {
    expect(errorCodeKey('missing_audio')).toBe('videoAudio.errorMissingAudio');
    expect(errorCodeKey('conversion_failed')).toBe('videoAudio.errorConversion');
    expect(errorCodeKey('whatever')).toBe('videoAudio.errorConversion');
    expect(formatMinutes(75 * 60 * 1000)).toBe('75:00');
  });
});

describe('stop', () => {
  it('asks again later when the job is not registered yet', async () => {
    const states: boolean[] = [];
    const outcome = await requestStop('j', false, async () => false, (v) => states.push(v));
    expect(outcome).toBe('retry');
    expect(states).toEqual([true, false]);
  });

  it('stays stopping once the job was told, and ignores a second press', async () => {
    const states: boolean[] = [];
    const cancel = vi.fn(async () => true);
    expect(await requestStop('j', false, cancel, (v) => states.push(v))).toBe('sent');
    expect(states).toEqual([true]);
    expect(await requestStop('j', true, cancel, (v) => states.push(v))).toBe('ignored');
    expect(await requestStop(null, false, cancel, (v) => states.push(v))).toBe('ignored');
    expect(cancel).toHaveBeenCalledTimes(1);
  });

  it('clears stopping after a failed cancel', async () => {
    const states: boolean[] = [];
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(await requestStop('j', false, async () => Promise.reject(new Error('x')), (v) => states.push(v))).toBe('error');
    expect(states).toEqual([true, false]);
  });
});
