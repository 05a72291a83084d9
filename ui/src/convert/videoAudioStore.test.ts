import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, installEventShell } from '../testing/testShell';
import { translate as t } from '../shell/i18n/language';
import { probedVideo } from './testVideos';
import type { AudioBatchResult } from './videoAudioLogic';
import { createVideoAudioStore } from './videoAudioStore';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const probe = (args: Record<string, unknown>) => ({ videos: (args.inputPaths as string[]).map((p) => probedVideo(p)), failed: [] });

function page(answers: Parameters<typeof installEventShell>[0] = {}) {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  const shell = installEventShell({ probe_compress_convert_videos: probe, ...answers });
  const said: [string, string][] = [];
  const note = (kind: string) => (text: string) => void said.push([kind, text]);
  const store = createVideoAudioStore({
    notify: { success: note('success'), info: note('info'), warning: note('warning'), error: note('error') },
    newJobId: () => 'audio-1',
  });
  return { shell, store, s: store.getState, said };
}

/** Two listed videos and an output folder. */
async function listed(answers: Parameters<typeof installEventShell>[0] = {}) {
  const p = page({ 'plugin:dialog|open': (args) => ((args.options as { directory?: boolean }).directory ? '/out' : ['/v/a.mp4', '/v/b.mp4']), ...answers });
  await p.s().addVideos();
  await p.s().chooseOutput();
  p.said.length = 0;
  return p;
}

const cancelCalls = (p: ReturnType<typeof page>) => p.shell.calls.filter((c) => c.cmd === 'cancel_video_to_audio_job').map((c) => c.args.jobId);

describe('imports', () => {
  it('lists the picked videos once and says when all of them are listed already', async () => {
    const p = page({ 'plugin:dialog|open': () => ['/v/a.mp4', '/v/b.mp4'] });
    await p.s().addVideos();
    await p.s().addVideos();
    expect(p.s().rows.map((r) => r.file_path)).toEqual(['/v/a.mp4', '/v/b.mp4']);
    expect(p.said).toEqual([
      ['success', t('videoAudio.added', { count: 2 })],
      ['info', t('videoAudio.allDuplicates')],
    ]);
    expect(p.s().importing).toBe(false);
  });

  it('names the first file that could not be read with the count', async () => {
    const p = page({
      'plugin:dialog|open': () => ['/v/a.mp4', '/v/bad one.mp4', '/v/worse.mp4'],
      probe_compress_convert_videos: (args: Record<string, unknown>) => ({
        videos: [probedVideo((args.inputPaths as string[])[0])],
        failed: [
          { path: '/v/bad one.mp4', reason: 'no video stream' },
          { path: '/v/worse.mp4', reason: 'unreadable' },
        ],
      }),
    });
    await p.s().addVideos();
    expect(p.said).toEqual([
      ['success', t('videoAudio.added', { count: 1 })],
      ['warning', `${t('videoAudio.importFailed', { count: 2 })} · ${t('videoAudio.importFailedFirst', { name: 'bad one.mp4', reason: 'no video stream' })}`],
    ]);
  });

  it.each([
    ['an empty folder', () => [], ['info', t('videoAudio.emptyFolder')]],
    ['a folder of too many files', () => Promise.reject('Too many MP4 files in the folder'), ['error', t('videoAudio.tooMany', { count: 200 })]],
    ['a folder that cannot be read', () => Promise.reject('permission denied'), ['error', t('videoAudio.importError')]],
  ])('%s lists nothing', async (_name, list, notice) => {
    const p = page({ 'plugin:dialog|open': () => '/v', list_video_to_audio_folder: list });
    await p.s().addFolder();
    expect(p.said).toEqual([notice]);
    expect([p.s().rows, p.s().importing]).toEqual([[], false]);
  });

  it('a cancelled folder dialog says nothing', async () => {
    const p = page({ 'plugin:dialog|open': () => null });
    await p.s().addFolder();
    expect(p.said).toEqual([]);
    expect(p.shell.names()).not.toContain('list_video_to_audio_folder');
  });

  it('more than 200 rows are refused whole', async () => {
    const many = Array.from({ length: 201 }, (_, i) => `/v/${i}.mp4`);
    const p = page({ 'plugin:dialog|open': () => many });
    await p.s().addVideos();
    expect(p.said).toEqual([['warning', t('videoAudio.tooMany', { count: 200 })]]);
    expect(p.shell.names()).not.toContain('probe_compress_convert_videos');
  });
});

describe('a run', () => {
  const finished = (over: Partial<AudioBatchResult>): AudioBatchResult => ({
    total: 2,
    completed: 2,
    failed: 0,
    canceled: 0,
    files: [
      { input_path: '/v/a.mp4', output_path: '/out/a.mp3', status: 'completed', error_code: null, output_size: 10 },
      { input_path: '/v/b.mp4', output_path: '/out/b.mp3', status: 'completed', error_code: null, output_size: 10 },
    ],
    ...over,
  });

  it('does not start without rows or an output folder', async () => {
    const p = page({ 'plugin:dialog|open': () => ['/v/a.mp4'] });
    await p.s().start();
    await p.s().addVideos();
    await p.s().start();
    expect(p.shell.names()).not.toContain('process_video_to_audio_batch');
  });

  it('follows its own events, and a stop mid-way tells the job and ends as stopped', async () => {
    const reply = deferred<AudioBatchResult>();
    const p = await listed({ process_video_to_audio_batch: () => reply.promise, cancel_video_to_audio_job: () => true });
    const running = p.s().start();
    await vi.waitFor(() => expect(p.shell.names()).toContain('process_video_to_audio_batch'));
    expect(p.shell.calls.find((c) => c.cmd === 'process_video_to_audio_batch')!.args.request).toEqual({
      job_id: 'audio-1',
      input_paths: ['/v/a.mp4', '/v/b.mp4'],
      output_dir: '/out',
    });
    const event = { input_path: '/v/a.mp4', file_progress: 100, overall_progress: 49.6, status: 'completed', output_path: '/out/a.mp3', error_code: null };
    p.shell.emit('video-to-audio-progress', { ...event, job_id: 'another' });
    expect(p.s().overall).toBe(0);
    p.shell.emit('video-to-audio-progress', { ...event, job_id: 'audio-1' });
    expect([p.s().overall, p.s().rows[0].status]).toEqual([50, 'completed']);

    await p.s().stop();
    expect(cancelCalls(p)).toEqual(['audio-1']);
    expect(p.s().stopping).toBe(true);
    await p.s().stop();
    expect(cancelCalls(p)).toHaveLength(1);

    reply.resolve(
      finished({
        completed: 1,
        canceled: 1,
        files: [
          { input_path: '/v/a.mp4', output_path: '/out/a.mp3', status: 'completed', error_code: null, output_size: 10 },
          { input_path: '/v/b.mp4', output_path: null, status: 'canceled', error_code: null, output_size: null },
        ],
      }),
    );
    await running;
    expect(p.said).toEqual([['info', t('videoAudio.stopped')]]);
    expect([p.s().running, p.s().stopping, p.s().overall, p.s().rows.map((r) => r.status)]).toEqual([false, false, 50, ['completed', 'canceled']]);
    expect(p.shell.subscriberCount()).toBe(0);
    // The job is over: a stop now has nothing to tell.
    await p.s().stop();
    expect(cancelCalls(p)).toHaveLength(1);
  });

  it('a stop before the job is registered asks to try again and leaves it running', async () => {
    const p = await listed({ process_video_to_audio_batch: () => new Promise(() => undefined), cancel_video_to_audio_job: () => false });
    void p.s().start();
    await vi.waitFor(() => expect(p.shell.names()).toContain('process_video_to_audio_batch'));
    await p.s().stop();
    expect(p.said).toEqual([['warning', t('videoAudio.stopRetry')]]);
    expect([p.s().running, p.s().stopping]).toEqual([true, false]);
  });

  it('a failed batch is told and the page can start again', async () => {
    let fail = true;
    const p = await listed({ process_video_to_audio_batch: () => (fail ? Promise.reject('boom') : finished({})) });
    await p.s().start();
    expect(p.said).toEqual([['error', t('videoAudio.batchError')]]);
    expect(p.s().running).toBe(false);
    fail = false;
    await p.s().start();
    expect(p.said.at(-1)).toEqual(['success', t('videoAudio.finished', { count: 0 })]);
    expect([p.s().overall, p.s().result?.completed]).toEqual([100, 2]);
  });

  it('leaving the page stops the running job, and nothing when none runs', async () => {
    const p = await listed({ process_video_to_audio_batch: () => new Promise(() => undefined), cancel_video_to_audio_job: () => true });
    p.s().leave();
    expect(cancelCalls(p)).toEqual([]);
    void p.s().start();
    await vi.waitFor(() => expect(p.shell.names()).toContain('process_video_to_audio_batch'));
    p.s().leave();
    await vi.waitFor(() => expect(cancelCalls(p)).toEqual(['audio-1']));
  });
});

it('removing a row and clearing all', async () => {
  const p = await listed();
  p.s().removeRow('/v/a.mp4');
  expect(p.s().rows.map((r) => r.file_path)).toEqual(['/v/b.mp4']);
  p.s().clearAll();
  expect([p.s().rows, p.s().result, p.s().overall]).toEqual([[], null, 0]);
});
