import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, installEventShell } from '../testing/testShell';
import { translate as t } from '../shell/i18n/language';
import type { OutputFileResult } from '../tools/toolCommands';
import type { GifProbeResult } from './gifCommands';
import { createGifStore, gifAllowed } from './gifStore';

afterEach(() => vi.unstubAllGlobals());

// A 25-second clip.
const probed: GifProbeResult = {
  file_path: '/v/clip.mp4',
  file_name: 'clip.mp4',
  duration_ms: 25_040,
  width: 320,
  height: 180,
  fps: 25,
  preview_path: '/tmp/preview.mp4',
  suggested_output_dir: '/v',
  suggested_file_name: 'clip_gif',
};

function page(answers: Parameters<typeof installEventShell>[0] = {}) {
  const shell = installEventShell({ 'plugin:dialog|open': () => '/v/clip.mp4', probe_gif_video: () => probed, ...answers });
  const said: [string, unknown][] = [];
  const store = createGifStore({
    notify: {
      success: (text) => void said.push(['success', text]),
      warning: (text) => void said.push(['warning', text]),
      error: (text) => void said.push(['error', text]),
    },
    converted: (result, outputDir) => void said.push(['converted', [result.output_path, outputDir]]),
    convertFailed: (text) => void said.push(['failed', text]),
    newJobId: () => 'gif-1',
  });
  return { shell, store, s: store.getState, said };
}

async function loaded(answers: Parameters<typeof installEventShell>[0] = {}) {
  const p = page(answers);
  await p.s().selectVideo();
  p.said.length = 0;
  return p;
}

describe('choosing the video', () => {
  it('a probed video brings its suggested output and a trim of its first ten seconds', async () => {
    const p = page();
    await p.s().selectVideo();
    expect([p.s().probe?.file_path, p.s().outputDir, p.s().outputName, p.s().start, p.s().end]).toEqual(['/v/clip.mp4', '/v', 'clip_gif', 0, 10]);
    expect(p.said).toEqual([['success', t('gif.loaded')]]);
    expect(p.s().selecting).toBe(false);
  });

  it('a cancelled dialog probes nothing; a failed probe is told and keeps the video already loaded', async () => {
    let chosen: unknown = '/v/clip.mp4';
    const p = await loaded({ 'plugin:dialog|open': () => chosen, probe_gif_video: () => (chosen === '/v/bad.mp4' ? Promise.reject('no video stream') : probed) });
    chosen = null;
    await p.s().selectVideo();
    expect(p.said).toEqual([]);
    expect(p.shell.names().filter((name) => name === 'probe_gif_video')).toHaveLength(1);
    chosen = '/v/bad.mp4';
    await p.s().selectVideo();
    expect(p.said).toEqual([['error', 'no video stream']]);
    expect([p.s().probe?.file_path, p.s().selecting]).toEqual(['/v/clip.mp4', false]);
  });
});

describe('the trim', () => {
  it.each([
    ['the slider keeps the handles apart', (p: ReturnType<typeof page>) => p.s().setRange([7, 7]), [7, 7.1]],
    ['the slider stays inside the video', (p: ReturnType<typeof page>) => p.s().setRange([-3, 99]), [0, 25]],
    ['the start box stops before the end', (p: ReturnType<typeof page>) => p.s().setStartBox(12), [9.9, 10]],
    ['the end box stops after the start', (p: ReturnType<typeof page>) => (p.s().setStartBox(4), p.s().setEndBox(1)), [4, 4.1]],
    ['the end box stops at the video end', (p: ReturnType<typeof page>) => p.s().setEndBox(40), [0, 25]],
  ])('%s', async (_name, edit, expected) => {
    const p = await loaded();
    edit(p);
    expect([p.s().start, p.s().end]).toEqual(expected);
  });

  it('the start box returns the start it set, for the player to seek to', async () => {
    const p = await loaded();
    expect(p.s().setStartBox(3.04)).toBe(3);
  });
});

describe('converting', () => {
  it.each([
    ['no file name', { outputName: '  ' }],
    ['a rate under 5 fps', { fps: 4 }],
    ['a width under 120 px', { width: 100 }],
    ['a clip over a minute', { start: 0, end: 60.2 }],
  ])('%s is refused before anything runs', async (_name, fields) => {
    const p = await loaded();
    p.store.setState(fields);
    expect(gifAllowed(p.s())).toBe(false);
    await p.s().convert();
    expect(p.said).toEqual([['warning', t('gif.invalidSettings')]]);
    expect(p.shell.names()).not.toContain('convert_video_to_gif');
  });

  it('without a video asks for one first', async () => {
    const p = page();
    await p.s().convert();
    expect(p.said).toEqual([['warning', t('gif.selectFirst')]]);
  });

  it('sends the trim in milliseconds, follows its own progress, then shows the result and stops listening', async () => {
    const reply = deferred<OutputFileResult>();
    const p = await loaded({ convert_video_to_gif: () => reply.promise });
    p.s().setRange([1.2, 3.7]);
    p.s().setFps(12);
    const running = p.s().convert();
    await vi.waitFor(() => expect(p.shell.names()).toContain('convert_video_to_gif'));
    expect([p.s().converting, p.s().progressOpen, p.s().percent, p.s().progressLabel]).toEqual([true, true, 1, t('gif.preparing')]);
    expect(p.shell.calls.find((c) => c.cmd === 'convert_video_to_gif')!.args.request).toEqual({
      job_id: 'gif-1',
      input_path: '/v/clip.mp4',
      output_dir: '/v',
      output_file_name: 'clip_gif',
      start_time_ms: 1200,
      end_time_ms: 3700,
      fps: 12,
      output_width: 480,
    });
    p.shell.emit('gif-convert-progress', { job_id: 'other', progress: 80, out_time_ms: 0, message: '正在转换 GIF' });
    expect(p.s().percent).toBe(1);
    p.shell.emit('gif-convert-progress', { job_id: 'gif-1', progress: 42.6, out_time_ms: 1000, message: '正在转换 GIF' });
    expect([p.s().percent, p.s().progressLabel]).toEqual([43, t('gif.progressConverting')]);

    reply.resolve({ output_path: '/v/clip_gif.gif', duration_ms: 2500, file_size: 2048 });
    await running;
    expect(p.said).toEqual([['converted', ['/v/clip_gif.gif', '/v']]]);
    expect([p.s().percent, p.s().converting, p.s().progressOpen, p.s().lastResult?.output_path]).toEqual([100, false, false, '/v/clip_gif.gif']);
    expect(p.shell.subscriberCount()).toBe(0);
  });

  it('a failure is told with its text, stops listening, and the page can convert again', async () => {
    let fail = true;
    const p = await loaded({
      convert_video_to_gif: () => (fail ? Promise.reject('ffmpeg exited with 1') : { output_path: '/v/clip_gif.gif', duration_ms: 1, file_size: 1 }),
    });
    await p.s().convert();
    expect(p.said).toEqual([['failed', 'ffmpeg exited with 1']]);
    expect([p.s().progressLabel, p.s().converting, p.s().progressOpen, p.s().lastResult]).toEqual([t('gif.failed'), false, false, null]);
    expect(p.shell.subscriberCount()).toBe(0);
    fail = false;
    await p.s().convert();
    expect(p.s().lastResult?.output_path).toBe('/v/clip_gif.gif');
  });
});

it('reset forgets the video and puts the rate and width back', async () => {
  const p = await loaded();
  p.s().setFps(20);
  p.s().setWidth(800);
  p.s().reset();
  expect([p.s().probe, p.s().outputDir, p.s().outputName, p.s().start, p.s().end, p.s().fps, p.s().width]).toEqual([null, '', '', 0, 0, 10, 480]);
  expect(gifAllowed(p.s())).toBe(false);
});
