import { afterEach, describe, expect, it, vi } from 'vitest';
import { installWindow } from '../testing/fakeShell';
import {
  type LinkCopyResult,
  type LinkExtractTask,
  LinkTaskRun,
  findShareUrls,
  hasTimeline,
  linkErrorCode,
  linkErrorHint,
  linkErrorMessage,
  recogniserFolder,
} from './linkLogic';
import { translate } from '../shell/i18n/language';
import { cancelLinkCopy, exportLinkExtractSrt, extractLinkCopy } from './transcriptionCommands';

describe('findShareUrls', () => {
  const cases: [string, string, string[]][] = [
    ['words around a link', '3.84 复制打开抖音，看看【作品】 https://v.douyin.com/iAbC12/ 复制此链接', ['https://v.douyin.com/iAbC12/']],
    ['full-width stop and comma end a link', '看https://a.cn/x。再看https://b.cn/y，完', ['https://a.cn/x', 'https://b.cn/y']],
    ['trailing dot and bracket dropped', '(see https://a.com/v.) and https://b.com/w)', ['https://a.com/v', 'https://b.com/w']],
    ['a trailing ASCII colon stays', 'https://a.com/x:', ['https://a.com/x:']],
    ['the same link twice is one', 'https://a.com/1\nhttps://a.com/1 https://a.com/2', ['https://a.com/1', 'https://a.com/2']],
    ['scheme alone and no host are no links', 'https:// and http://:80/x', []],
    ['letters after a link belong to it', 'https://a.com/x中文 end', ['https://a.com/x中文']],
    ['scheme in any case, kept as written', 'HTTPS://A.com/X hTtP://b.com', ['HTTPS://A.com/X', 'hTtP://b.com']],
    ['quotes and angle brackets end a link', '<https://a.com/q>"https://b.com/r"', ['https://a.com/q', 'https://b.com/r']],
    ['other schemes are ignored', 'ftp://a.com/x file:///etc', []],
  ];
  it.each(cases)('%s', (_name, text, want) => {
    expect(findShareUrls(text)).toEqual(want);
  });
});

describe('link errors', () => {
  const t = (key: string) => `<${key}>`;
  it('reads the code after the marker, else parse_failed', () => {
    expect(linkErrorCode(new Error('LINK_EXTRACT_ERROR::no_speech::本地识别没有检测到有效语音'))).toBe('no_speech');
    expect(linkErrorCode('x LINK_EXTRACT_ERROR::cancelled::任务已取消')).toBe('cancelled');
    expect(linkErrorCode('LINK_EXTRACT_ERROR::::empty')).toBe('parse_failed');
    expect(linkErrorCode('invalid args `request` for command `extract_link_copy`')).toBe('parse_failed');
  });

  it('translates coded errors and shows other texts as they stand', () => {
    expect(linkErrorMessage(new Error('LINK_EXTRACT_ERROR::network::x'), t)).toBe('<linkExtract.error.network>');
    expect(linkErrorMessage('LINK_EXTRACT_ERROR::subtitle_read::x', t)).toBe('<linkExtract.error.parseFailed>');
    // A missing recogniser keeps its own text and says, under it, what to supply here.
    expect(linkErrorMessage('LINK_EXTRACT_ERROR::whisper_missing::x', t, '/app')).toBe(
      '<linkExtract.error.whisperMissing>\n<linkExtract.whisperMissingHint>',
    );
    expect(linkErrorHint('whisper_missing', t, '/app')).toBe('<linkExtract.whisperMissingHint>');
    expect(linkErrorHint('network', t, '/app')).toBeUndefined();
    expect(linkErrorMessage('LINK_EXTRACT_ERROR::parse_failed::x', t)).toBe('<linkExtract.error.parseFailed>');
    expect(linkErrorMessage('io error: Permission denied (os error 13)', t)).toBe('io error: Permission denied (os error 13)');
    expect(linkErrorMessage(new Error('输出目录必须是绝对路径'), t)).toBe('输出目录必须是绝对路径');
    expect(linkErrorMessage('LINK_EXTRACT_ERROR::toString::x', t)).toBe('<linkExtract.error.parseFailed>');
  });

  it('the missing-recogniser hint names the app folder that holds the data folder, where whisper is looked for', () => {
    const report = '/home/u/.local/share/FendrimVantrel/data';
    expect(recogniserFolder(report)).toBe('/home/u/.local/share/FendrimVantrel');
    expect(recogniserFolder(`${report}/`)).toBe('/home/u/.local/share/FendrimVantrel');
    expect(recogniserFolder('/data')).toBe('/');
    for (const unknown of ['', null, undefined]) expect(recogniserFolder(unknown)).toBe('');
    expect(linkErrorHint('whisper_missing', translate, recogniserFolder(report))).toBe(
      translate('linkExtract.whisperMissingHint', { folder: '/home/u/.local/share/FendrimVantrel' }),
    );
    expect(linkErrorHint('whisper_missing', translate, '/opt/片 app')).toMatch(/放入 \/opt\/片 app。$/);
    // Without a report there is no folder to name, and no hint that names a wrong one.
    expect(linkErrorMessage('LINK_EXTRACT_ERROR::whisper_missing::x', translate)).toBe(translate('linkExtract.error.whisperMissing'));
  });

  it('offers SRT only for segments that last', () => {
    const result = (segments: LinkCopyResult['segments']) => ({ segments }) as LinkCopyResult;
    expect(hasTimeline(result([{ start_ms: 5, end_ms: 5, text: 'a' }]))).toBe(false);
    expect(hasTimeline(result([]))).toBe(false);
    expect(hasTimeline(result([{ start_ms: 0, end_ms: 0, text: 'a' }, { start_ms: 1, end_ms: 2, text: 'b' }]))).toBe(true);
  });
});

// ---------------------------------------------------------------- runs

interface Pending {
  request: { job_id: string; url: string };
  resolve: (r: LinkCopyResult) => void;
  reject: (e: unknown) => void;
}

function harness() {
  const pending: Pending[] = [];
  const cancels: string[] = [];
  let n = 0;
  const snapshots: LinkExtractTask[][] = [];
  const run = new LinkTaskRun({
    extract: (request) => new Promise((resolve, reject) => pending.push({ request, resolve, reject })),
    cancel: async (id) => {
      cancels.push(id);
      return true;
    },
    newId: () => `id-${++n}`,
    onChange: (tasks) => snapshots.push(tasks),
  });
  const stages = () => run.tasks.map((x) => x.stage);
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { run, pending, cancels, stages, settle, snapshots };
}

const result = (text: string): LinkCopyResult => ({
  title: '', video_id: '', webpage_url: '', duration_ms: 0, source: 'manual_subtitle', subtitle_language: 'en',
  text, segments: [{ start_ms: 0, end_ms: 1, text }], suggested_file_name: 'x_文案',
});

describe('link task run', () => {
  it('runs one task at a time and skips a waiting task cancelled meanwhile', async () => {
    const h = harness();
    const done = h.run.start(['https://a/1', 'https://a/2', 'https://a/3'], 'zh');
    await h.settle();
    expect(h.stages()).toEqual(['parsing_link', 'waiting', 'waiting']);
    expect(h.pending).toHaveLength(1);
    expect(h.pending[0].request).toEqual({ job_id: 'id-1', url: 'https://a/1', language: 'zh', force_whisper: false });
    h.run.cancel('id-2');
    expect(h.stages()).toEqual(['parsing_link', 'cancelled', 'waiting']);
    expect(h.cancels).toEqual([]);
    h.pending[0].resolve(result('one'));
    await h.settle();
    expect(h.pending).toHaveLength(2);
    expect(h.pending[1].request.url).toBe('https://a/3');
    h.pending[1].resolve(result('three'));
    await done;
    expect(h.stages()).toEqual(['completed', 'cancelled', 'completed']);
    expect(h.run.tasks[0].result?.text).toBe('one');
    expect(h.run.running).toBe(false);
  });

  it('cancels the running task once and hides a result that still arrives', async () => {
    const h = harness();
    const done = h.run.start(['https://a/1', 'https://a/2'], 'auto');
    await h.settle();
    h.run.progress({ job_id: 'id-1', stage: 'fetching_audio' });
    expect(h.stages()[0]).toBe('fetching_audio');
    h.run.cancel('id-1');
    expect(h.cancels).toEqual(['id-1']);
    expect(h.stages()[0]).toBe('cancelled');
    h.pending[0].resolve(result('late'));
    await h.settle();
    expect(h.run.tasks[0].stage).toBe('cancelled');
    expect(h.run.tasks[0].result).toBeUndefined();
    h.pending[1].reject(new Error('LINK_EXTRACT_ERROR::cancelled::任务已取消'));
    await done;
    expect(h.run.tasks[1]).toMatchObject({ stage: 'cancelled', errorCode: 'cancelled' });
  });

  it('fails a task with its code, an uncoded refusal as parse_failed, and goes on', async () => {
    const h = harness();
    const done = h.run.start(['https://a/1', 'https://a/2'], 'en');
    await h.settle();
    h.pending[0].reject(new Error('LINK_EXTRACT_ERROR::no_speech::本地识别没有检测到有效语音'));
    await h.settle();
    h.pending[1].reject('invalid args `request` for command `extract_link_copy`: missing field `url`');
    await done;
    expect(h.run.tasks.map((x) => [x.stage, x.errorCode])).toEqual([['failed', 'no_speech'], ['failed', 'parse_failed']]);
  });

  it('routes progress only to its own task and ignores unknown ids', async () => {
    const h = harness();
    const done = h.run.start(['https://a/1', 'https://a/2'], 'en');
    await h.settle();
    const before = h.snapshots.length;
    h.run.progress({ job_id: 'someone-else', stage: 'local_recognizing' });
    expect(h.snapshots.length).toBe(before);
    h.run.progress({ job_id: 'id-1', stage: 'local_recognizing' });
    expect(h.stages()).toEqual(['local_recognizing', 'waiting']);
    h.pending[0].resolve(result('a'));
    await h.settle();
    h.pending[1].resolve(result('b'));
    await done;
  });

  it('replaces the earlier tasks when a new run starts', async () => {
    const h = harness();
    let done = h.run.start(['https://a/1'], 'en');
    await h.settle();
    h.pending[0].resolve(result('a'));
    await done;
    done = h.run.start(['https://b/1'], 'en');
    await h.settle();
    expect(h.run.tasks.map((x) => x.url)).toEqual(['https://b/1']);
    h.pending[1].resolve(result('b'));
    await done;
  });
});

describe('outside the desktop application', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('fails every task with desktop_required and cancels nothing', async () => {
    installWindow();
    const run = new LinkTaskRun({ extract: extractLinkCopy, cancel: cancelLinkCopy, newId: () => 'x', onChange: () => undefined });
    await run.start(['https://a/1'], 'en');
    expect(run.tasks[0]).toMatchObject({ stage: 'failed', errorCode: 'desktop_required' });
    expect(await cancelLinkCopy('x')).toBe(false);
    await expect(exportLinkExtractSrt({ output_dir: '/o', output_file_name: 'a', segments: [] })).rejects.toThrow(
      /^LINK_EXTRACT_ERROR::desktop_required::/,
    );
  });

  it('sends the request under "request" and the id under "jobId" inside it', async () => {
    const shell = installWindow(async (cmd) => (cmd === 'cancel_link_copy' ? true : result('x')));
    await extractLinkCopy({ job_id: 'j', url: 'https://a', language: 'auto', force_whisper: false });
    await cancelLinkCopy('j');
    expect(shell.calls).toEqual([
      { cmd: 'extract_link_copy', args: { request: { job_id: 'j', url: 'https://a', language: 'auto', force_whisper: false } } },
      { cmd: 'cancel_link_copy', args: { jobId: 'j' } },
    ]);
  });
});
