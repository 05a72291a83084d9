import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, installEventShell } from '../testing/testShell';
import { translate as t } from '../shell/i18n/language';
import type { TextKey } from '../shell/i18n/textTables';
import type { CompressBatchResult, CompressProgressEvent } from './compressLogic';
import { createCompressStore } from './compressStore';
import { probedVideo as video } from './testVideos';

afterEach(() => vi.unstubAllGlobals());

const probeReply = (args: Record<string, unknown>) => ({
  videos: (args.inputPaths as string[]).filter((p) => !p.includes('broken')).map((path) => video(path)),
  failed: (args.inputPaths as string[]).filter((p) => p.includes('broken')).map((path) => ({ path, reason: 'no video stream' })),
});

function page(answers: Parameters<typeof installEventShell>[0] = {}) {
  const shell = installEventShell({ probe_compress_convert_videos: probeReply, ...answers });
  const said: [string, unknown][] = [];
  const store = createCompressStore({
    notify: {
      success: (text) => void said.push(['success', text]),
      warning: (text) => void said.push(['warning', text]),
      error: (text) => void said.push(['error', text]),
    },
    probeFailed: (failures) => void said.push(['probeFailed', failures]),
    batchDone: (result, outputDir) => void said.push(['done', { completed: result.completed, failed: result.failed, outputDir }]),
    batchFailed: (mode, text) => void said.push(['failed', [mode, text]]),
    newJobId: () => 'job-1',
  });
  return { shell, store, s: store.getState, said };
}

const progressEvent = (over: Partial<CompressProgressEvent>): CompressProgressEvent => ({
  job_id: 'job-1',
  input_path: '/v/a.mp4',
  output_path: '/o/a_compressed.mp4',
  file_index: 1,
  total_files: 2,
  file_progress: 50,
  overall_progress: 25.4,
  status: 'processing',
  message: '正在处理',
  error_message: null,
  ...over,
});

const result = (failed: boolean): CompressBatchResult => ({
  total: 2,
  completed: failed ? 1 : 2,
  failed: failed ? 1 : 0,
  results: [
    { input_path: '/v/a.mp4', output_path: '/o/a_compressed.mp4', status: 'completed', error_message: null, original_size: 1000, output_size: 400, duration_ms: 60000 },
    failed
      ? { input_path: '/v/b.mp4', output_path: null, status: 'failed', error_message: 'encoder failed', original_size: 1000, output_size: null, duration_ms: 60000 }
      : { input_path: '/v/b.mp4', output_path: '/o/b_compressed.mp4', status: 'completed', error_message: null, original_size: 1000, output_size: 300, duration_ms: 60000 },
  ],
});

describe('importing', () => {
  it('lists each new video once, takes the first suggested output folder, and reports the files it could not read', async () => {
    const p = page();
    await p.s().importPaths(['/v/a.mp4', '/v/a.mp4', '', '/v/broken.mp4']);
    await p.s().importPaths(['/v/a.mp4', '/w/b.mp4']);
    expect(p.s().rows.map((r) => [r.file_path, r.status])).toEqual([
      ['/v/a.mp4', 'pending'],
      ['/w/b.mp4', 'pending'],
    ]);
    expect(p.s().outputDir).toBe('/v');
    expect(p.said).toEqual([
      ['success', t('compress.addedVideos', { count: 1 })],
      ['probeFailed', { lines: ['/v/broken.mp4：no video stream'], more: 0 }],
      ['success', t('compress.addedVideos', { count: 2 })],
    ]);
    expect(p.shell.calls[0].args).toEqual({ inputPaths: ['/v/a.mp4', '/v/broken.mp4'] });
    expect(p.s().importing).toBe(false);
  });

  it('a chosen output folder is kept over the suggestion', async () => {
    const p = page();
    p.s().setOutputDir('/mine');
    await p.s().importPaths(['/v/a.mp4']);
    expect(p.s().outputDir).toBe('/mine');
  });

  it('a cancelled dialog probes nothing; a probe failure is told and leaves the list', async () => {
    let chosen: unknown = null;
    const p = page({ 'plugin:dialog|open': () => chosen, probe_compress_convert_videos: () => Promise.reject('ffprobe missing') });
    await p.s().selectVideos();
    expect(p.shell.names()).not.toContain('probe_compress_convert_videos');
    chosen = ['/v/a.mp4'];
    await p.s().selectVideos();
    expect(p.said).toEqual([['error', 'ffprobe missing']]);
    expect([p.s().rows, p.s().importing]).toEqual([[], false]);
  });

  it('a drop without file paths warns; a drop while a batch runs is ignored', async () => {
    const p = page({ process_compress_convert_batch: () => new Promise(() => undefined) });
    p.s().dropFiles([{ name: 'a.mp4' } as File]);
    expect(p.said).toEqual([['warning', t('compress.dropPathFailed')]]);
    await p.s().importPaths(['/v/a.mp4']);
    void p.s().start();
    p.s().dropFiles([{ name: 'b.mp4', path: '/v/b.mp4' } as unknown as File]);
    expect(p.shell.names().filter((name) => name === 'probe_compress_convert_videos')).toHaveLength(1);
  });
});

describe('the batch', () => {
  it.each([
    ['an empty list', [], '/o', 'compress.addAtLeastOne'],
    ['no output folder', ['/v/a.mp4'], '  ', 'compress.selectOutputFirst'],
  ])('refuses to start with %s', async (_name, paths, folder, key) => {
    const p = page();
    if (paths.length > 0) await p.s().importPaths(paths);
    p.s().setOutputDir(folder);
    await p.s().start();
    expect(p.said.at(-1)).toEqual(['warning', t(key as TextKey)]);
    expect(p.shell.names()).not.toContain('process_compress_convert_batch');
  });

  it('sends the settings, follows its own progress only, and ends with the rows and summary of the result', async () => {
    const batch = deferred<CompressBatchResult>();
    const p = page({ process_compress_convert_batch: () => batch.promise });
    await p.s().importPaths(['/v/a.mp4', '/v/b.mp4']);
    p.s().setOutputDir('/o');
    p.s().updateCompression({ method: 'bitrate', video_bitrate_kbps: 900 });
    p.s().setConcurrency(2);
    const running = p.s().start();
    expect([p.s().running, p.s().dialogOpen, p.s().percent]).toEqual([true, true, 1]);
    expect(p.s().dialogText).toBe(t('compress.prepareCompress'));
    const request = p.shell.calls.find((c) => c.cmd === 'process_compress_convert_batch')!.args.request as Record<string, unknown>;
    expect(request).toMatchObject({ job_id: 'job-1', mode: 'compress', input_paths: ['/v/a.mp4', '/v/b.mp4'], output_dir: '/o', output_suffix: '_compressed', concurrency: 2 });
    expect(request.compression).toMatchObject({ method: 'bitrate', video_bitrate_kbps: 900, crf: 23 });

    p.s().progress(progressEvent({ job_id: 'another', overall_progress: 90 }));
    expect(p.s().percent).toBe(1);
    p.s().progress(progressEvent({}));
    expect([p.s().percent, p.s().dialogText]).toEqual([25, t('compress.progressProcessing')]);
    expect(p.s().rows.map((r) => [r.status, r.progress])).toEqual([['processing', 50], ['pending', 0]]);

    batch.resolve(result(true));
    await running;
    expect(p.s().rows.map((r) => [r.status, r.output_path, r.error_message])).toEqual([
      ['completed', '/o/a_compressed.mp4', null],
      ['failed', null, 'encoder failed'],
    ]);
    expect(p.said.at(-1)).toEqual(['done', { completed: 1, failed: 1, outputDir: '/o' }]);
    expect([p.s().running, p.s().dialogOpen, p.s().lastResult?.failed]).toEqual([false, false, 1]);
    // The batch is over: its late events change nothing.
    p.s().progress(progressEvent({ overall_progress: 10 }));
    expect(p.s().percent).toBe(100);
  });

  it('a failed run is told with its mode and text, and the page can start again', async () => {
    let reply: () => unknown = () => Promise.reject('disk full');
    const p = page({ process_compress_convert_batch: () => reply() });
    await p.s().importPaths(['/v/a.mp4']);
    p.s().setOutputDir('/o');
    p.s().switchTab('convert');
    await p.s().start();
    expect(p.said.at(-1)).toEqual(['failed', ['convert', 'disk full']]);
    expect([p.s().running, p.s().dialogOpen, p.s().dialogText]).toEqual([false, false, t('compress.failed')]);
    reply = () => result(false);
    await p.s().importPaths(['/v/b.mp4']);
    await p.s().start();
    expect(p.s().rows.every((r) => r.status === 'completed')).toBe(true);
  });
});

describe('settings', () => {
  it('switching tabs swaps a default suffix but keeps a typed one; reset restores the defaults of the tab shown', () => {
    const p = page();
    p.s().switchTab('convert');
    expect(p.s().suffix).toBe('_converted');
    p.s().setSuffix('_small');
    p.s().switchTab('compress');
    expect(p.s().suffix).toBe('_small');
    p.s().updateConversion({ output_format: 'gif' });
    p.s().setOverwrite(true);
    p.s().setConcurrency(3);
    p.s().switchTab('convert');
    p.s().reset();
    expect([p.s().suffix, p.s().overwrite, p.s().concurrency, p.s().conversion.output_format, p.s().mode]).toEqual([
      '_converted',
      false,
      1,
      'mp4',
      'convert',
    ]);
  });

  it('removing a row and clearing the list', async () => {
    const p = page();
    await p.s().importPaths(['/v/a.mp4', '/v/b.mp4']);
    p.s().removeRow('/v/a.mp4');
    expect(p.s().rows.map((r) => r.file_path)).toEqual(['/v/b.mp4']);
    p.s().clearList();
    expect([p.s().rows, p.s().percent, p.s().dialogText, p.s().lastResult]).toEqual([[], 0, '', null]);
  });
});
