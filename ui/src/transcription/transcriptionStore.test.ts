import { afterEach, describe, expect, it, vi } from 'vitest';
import { translate as t } from '../shell/i18n/language';
import { deferred, installEventShell } from '../testing/testShell';
import type { LinkCopyResult } from './linkLogic';
import type { CopyExtractResult } from './transcriptionCommands';
import { createLinkStore, createLocalFileStore } from './transcriptionStore';

afterEach(() => vi.unstubAllGlobals());

type Rows = Parameters<typeof installEventShell>[0];

const probe = { input_path: '/v/talk.mp4', file_name: 'talk.mp4', duration_ms: 61000, has_audio: true, suggested_file_name: 'talk_文案' };
const copyResult: CopyExtractResult = { text: '你好', segments: [], duration_ms: 61000, suggested_file_name: 'talk_文案' };

function shellOf(rows: Rows) {
  const shell = installEventShell({ 'plugin:dialog|open': (args) => ((args.options as { directory?: boolean }).directory ? '/out' : '/v/talk.mp4'), ...rows });
  const said: [string, string][] = [];
  const notify = {
    success: (text: string) => void said.push(['success', text]),
    warning: (text: string) => void said.push(['warning', text]),
    error: (text: string) => void said.push(['error', text]),
  };
  let n = 0;
  return { shell, said, ui: { notify, newJobId: () => `job-${++n}` } };
}

async function localWithVideo(rows: Rows = {}) {
  const p = shellOf({ probe_copy_extract_video: () => probe, ...rows });
  const store = createLocalFileStore(p.ui);
  await store.getState().pickVideo();
  return { ...p, store, s: store.getState };
}

describe('the Local File tab', () => {
  it('follows only its own job: the extraction percent, recognition from 100, then the text', async () => {
    const reply = deferred<CopyExtractResult>();
    const p = await localWithVideo({ extract_video_copy: () => reply.promise });
    expect(p.s()).toMatchObject({ video: probe, probing: false, phase: 'idle' });
    const running = p.s().start();
    await vi.waitFor(() => expect(p.shell.names()).toContain('extract_video_copy'));
    expect(p.shell.calls.find((c) => c.cmd === 'extract_video_copy')!.args).toEqual({ request: { job_id: 'job-1', input_path: '/v/talk.mp4' } });
    const progress = (job_id: string, value: number | null) => p.shell.emit('copy-extract-progress', { job_id, stage: 'extracting', progress: value, message: '' });
    progress('job-0', 90);
    progress('job-1', 40.4);
    progress('job-1', null);
    expect([p.s().phase, p.s().percent]).toEqual(['extracting', 40]);
    progress('job-1', 100);
    expect([p.s().phase, p.s().percent]).toEqual(['recognizing', 100]);
    reply.resolve(copyResult);
    await running;
    expect(p.s()).toMatchObject({ phase: 'completed', result: copyResult, error: '' });
    expect(p.shell.subscriberCount()).toBe(0);
  });

  it.each([
    ['a coded failure in the page’s words', 'LINK_EXTRACT_ERROR::no_speech::no speech', t('linkExtract.error.noSpeech')],
    ['a plain failure as it stands', 'ffmpeg exited with 1', 'ffmpeg exited with 1'],
  ])('%s', async (_name, failure, shown) => {
    const p = await localWithVideo({ extract_video_copy: () => Promise.reject(failure) });
    await p.s().start();
    expect(p.s()).toMatchObject({ phase: 'failed', error: shown, result: null });
    expect(p.shell.subscriberCount()).toBe(0);
  });

  it('exports the text into the chosen folder only once there is one', async () => {
    const p = await localWithVideo({
      extract_video_copy: () => copyResult,
      export_copy_extract_text: () => ({ output_path: '/out/talk_文案.txt', file_size: 6 }),
    });
    await p.s().start();
    await p.s().exportTxt();
    expect(p.said).toEqual([['warning', t('linkExtract.selectOutputFirst')]]);
    await p.s().chooseFolder();
    await p.s().exportTxt();
    expect(p.shell.calls.find((c) => c.cmd === 'export_copy_extract_text')!.args).toEqual({
      request: { output_dir: '/out', output_file_name: 'talk_文案', text: '你好' },
    });
    expect(p.said[1]).toEqual(['success', t('linkExtract.exportedTo', { path: '/out/talk_文案.txt' })]);
    expect(p.s().exporting).toBe(false);
  });
});

const linkResult = (text: string, timed: boolean): LinkCopyResult => ({
  title: 'Clip',
  video_id: 'v1',
  webpage_url: 'https://a/1',
  duration_ms: 3000,
  source: 'subtitle',
  subtitle_language: null,
  text,
  segments: timed ? [{ start_ms: 0, end_ms: 1000, text }] : [],
  suggested_file_name: 'Clip_文案',
});

describe('the Video Link tab', () => {
  it('without a link in the text warns and sends nothing', () => {
    const p = shellOf({});
    const store = createLinkStore(p.ui);
    store.getState().setShareText('nothing to see here');
    store.getState().start();
    expect(p.said).toEqual([['warning', t('linkExtract.noValidUrls')]]);
    expect(p.shell.calls).toEqual([]);
  });

  it('a task cancelled while it waits is never sent', async () => {
    const reply = deferred<LinkCopyResult>();
    const p = shellOf({ extract_link_copy: () => reply.promise });
    const store = createLinkStore(p.ui);
    store.getState().setShareText('https://a/1 https://a/2');
    store.getState().start();
    await vi.waitFor(() => expect(p.shell.names()).toEqual(['extract_link_copy']));
    store.getState().cancel('job-2');
    reply.resolve(linkResult('一', false));
    await vi.waitFor(() => expect(store.getState().running).toBe(false));
    expect(store.getState().tasks.map((x) => x.stage)).toEqual(['completed', 'cancelled']);
    expect(p.shell.names()).toEqual(['extract_link_copy']);
  });

  it('runs the links one after another, keeping the stages of its own tasks, then exports txt and srt', async () => {
    const replies = [deferred<LinkCopyResult>(), deferred<LinkCopyResult>()];
    const p = shellOf({
      extract_link_copy: () => replies[p.shell.names().filter((n) => n === 'extract_link_copy').length - 1].promise,
      export_copy_extract_text: () => ({ output_path: '/out/Clip_文案.txt', file_size: 2 }),
      export_link_extract_srt: () => ({ output_path: '/out/Clip_文案.srt', file_size: 9 }),
    });
    const store = createLinkStore(p.ui);
    const s = store.getState;
    s().setShareText('看 https://a/1 和 https://a/2，');
    s().setLanguage('en');
    s().start();
    await vi.waitFor(() => expect(p.shell.names()).toEqual(['extract_link_copy']));
    expect(p.shell.calls[0].args).toEqual({ request: { job_id: 'job-1', url: 'https://a/1', language: 'en', force_whisper: false } });
    s().progress({ job_id: 'elsewhere', stage: 'local_recognizing' });
    s().progress({ job_id: 'job-1', stage: 'downloading_audio' });
    expect([s().running, s().tasks.map((x) => x.stage)]).toEqual([true, ['downloading_audio', 'waiting']]);

    replies[0].resolve(linkResult('一', true));
    await vi.waitFor(() => expect(p.shell.names()).toHaveLength(2));
    replies[1].resolve(linkResult('二', false));
    await vi.waitFor(() => expect(s().running).toBe(false));
    expect(s().tasks.map((x) => [x.stage, x.result?.text])).toEqual([['completed', '一'], ['completed', '二']]);

    const [first] = s().tasks;
    await s().exportAs(first, 'srt');
    expect(p.said).toEqual([['warning', t('linkExtract.selectOutputFirst')]]);
    await s().chooseFolder();
    await s().exportAs(first, 'txt');
    await s().exportAs(first, 'srt');
    expect(p.shell.names().slice(2)).toEqual(['plugin:dialog|open', 'export_copy_extract_text', 'export_link_extract_srt']);
    expect(p.shell.calls.at(-1)!.args).toEqual({
      request: { output_dir: '/out', output_file_name: 'Clip_文案', segments: [{ start_ms: 0, end_ms: 1000, text: '一' }] },
    });
    expect(p.said.slice(1)).toEqual([
      ['success', t('linkExtract.exportedTo', { path: '/out/Clip_文案.txt' })],
      ['success', t('linkExtract.exportedTo', { path: '/out/Clip_文案.srt' })],
    ]);
    expect(s().exporting).toBe('');
  });
});
