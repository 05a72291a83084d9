import { afterEach, describe, expect, it, vi } from 'vitest';
import { setCurrentLanguage } from '../shell/i18n/language';
import type { InvokeArgs } from '../shell/ipc';
import { asset } from '../testing/snapshots';
import {
  importMusicPaths,
  importVideoPaths,
  partialFailure,
  pickAndImportMusic,
  pickAndImportVideos,
  rejectIfAllFailed,
  rejectIfAllMusicFailed,
} from './importCommands';
import { type AssetImportResult, emptyImportResult } from './importResults';
import { deferred, installEventShell } from '../testing/testShell';

const VIDEO_FILTER = { name: '视频素材', extensions: ['mp4', 'mov', 'm4v', 'avi', 'mkv', 'webm', 'flv', 'wmv'] };
const MUSIC_FILTER = { name: '音频文件', extensions: ['mp3', 'wav', 'aac', 'm4a', 'flac', 'ogg', 'wma'] };
const VIDEO_PICK_NEEDS_DESKTOP = '真实素材导入只能在桌面模式中使用';
const VIDEO_PATHS_NEED_DESKTOP = '浏览器开发模式无法读取本地绝对路径，请在桌面模式中导入素材';
const MUSIC_IMPORT_NEEDS_DESKTOP = '真实音乐导入只能在桌面模式中使用';

afterEach(() => {
  vi.unstubAllGlobals();
  setCurrentLanguage('zh-CN');
});

const failure = (path: string, reason: string) => ({ path, reason });

describe('rejectIfAllFailed', () => {
  it.each([
    [
      'every file failed: the first failure with its path',
      { failed: [failure('/m/a.txt', '不支持的视频格式'), failure('/m/b.mp4', 'io error: x')] },
      '素材导入失败：不支持的视频格式（/m/a.txt）',
    ],
    ['a failure without a path names only the reason', { failed: [failure('', 'io error: gone')] }, '素材导入失败：io error: gone'],
  ])('%s', (_name, parts, text) => {
    expect(() => rejectIfAllFailed({ ...emptyImportResult(), ...parts })).toThrow(new Error(text));
  });

  it.each([
    ['nothing at all', {}],
    ['one imported beside a failure', { imported: [asset('a')], failed: [failure('/x', 'bad')] }],
    ['only a duplicate beside a failure', { duplicates: [asset('a')], failed: [failure('/x', 'bad')] }],
  ])('passes %s through unchanged', (_name, parts) => {
    const result = { ...emptyImportResult(), ...parts } as AssetImportResult;
    expect(rejectIfAllFailed(result)).toBe(result);
  });

  it('words a music failure as such', () => {
    expect(() => rejectIfAllMusicFailed({ ...emptyImportResult(), failed: [failure('/a.txt', '不支持的音频格式')] })).toThrow(
      '音乐导入失败：不支持的音频格式（/a.txt）',
    );
  });

  it('words the failure and the refusals in the language chosen last', async () => {
    setCurrentLanguage('en-US');
    expect(() => rejectIfAllFailed({ ...emptyImportResult(), failed: [failure('/m/a.txt', 'bad')] })).toThrow(
      new Error('Material import failed: bad (/m/a.txt)'),
    );
    vi.stubGlobal('window', {});
    await expect(pickAndImportMusic()).rejects.toThrow('Importing real music works only in desktop mode');
  });
});

describe('partialFailure', () => {
  it('counts what stayed out and names the first failure, beside imports or alone', () => {
    const mixed = { ...emptyImportResult(), imported: [asset('a')], failed: [failure('/m/x.txt', '不支持的视频格式'), failure('', 'io error: gone')] };
    expect(partialFailure(mixed)).toEqual({ count: 2, reason: '不支持的视频格式（/m/x.txt）' });
    expect(partialFailure({ ...emptyImportResult(), failed: [failure('', 'io error: gone')] })).toEqual({ count: 1, reason: 'io error: gone' });
  });

  it('says nothing when every file came in or nothing was chosen', () => {
    expect(partialFailure({ ...emptyImportResult(), imported: [asset('a')], duplicates: [asset('b')] })).toBeNull();
    expect(partialFailure(null)).toBeNull();
  });
});

describe('outside the desktop shell', () => {
  it.each([
    ['picking videos', () => pickAndImportVideos('p', null), VIDEO_PICK_NEEDS_DESKTOP],
    ['importing video paths', () => importVideoPaths('p', ['/a.mp4'], null), VIDEO_PATHS_NEED_DESKTOP],
    ['importing no video path at all', () => importVideoPaths('p', [], null), VIDEO_PATHS_NEED_DESKTOP],
    ['picking music', () => pickAndImportMusic(), MUSIC_IMPORT_NEEDS_DESKTOP],
    ['importing music paths', () => importMusicPaths(['/a.mp3']), MUSIC_IMPORT_NEEDS_DESKTOP],
  ])('%s refuses before any dialog', async (_name, run, text) => {
    vi.stubGlobal('window', {});
    await expect(run()).rejects.toThrow(text);
  });

  it('an empty music list is answered before the check', async () => {
    vi.stubGlobal('window', {});
    await expect(importMusicPaths([])).resolves.toEqual(emptyImportResult());
  });
});

describe('video import through the dialog', () => {
  it.each([
    ['a cancelled dialog', null],
    ['an empty choice', []],
  ])('%s gives the empty result without any command', async (_name, answer) => {
    const shell = installEventShell({ 'plugin:dialog|open': () => answer });
    await expect(pickAndImportVideos('p', 'shot-1', () => undefined)).resolves.toEqual(emptyImportResult());
    expect(shell.names()).toEqual(['plugin:dialog|open']);
  });

  it('asks for several video files and sends one chosen path as a list', async () => {
    const shell = installEventShell({
      'plugin:dialog|open': () => '/m/one.mp4',
      import_asset_files: () => ({ ...emptyImportResult(), imported: [asset('one')] }),
    });
    await pickAndImportVideos('p', 'shot-1');
    expect(shell.calls[0].args).toEqual({ options: { multiple: true, directory: false, filters: [VIDEO_FILTER] } });
    // Without a progress callback nothing is subscribed and no progress id goes out.
    expect(shell.calls.slice(1)).toEqual([
      { cmd: 'import_asset_files', args: { projectId: 'p', paths: ['/m/one.mp4'], shotGroupId: 'shot-1' } },
    ]);
  });
});

describe('video import progress', () => {
  it('shows the run at once, forwards only its own events and unsubscribes when it ends', async () => {
    const reply = deferred<AssetImportResult>();
    let sent: InvokeArgs = {};
    const shell = installEventShell({
      import_asset_files: (args) => {
        sent = args;
        return reply.promise;
      },
    });
    const seen: unknown[] = [];
    const running = importVideoPaths('p', ['C:\\m\\a.mp4', '/m/b.mp4'], null, (p) => seen.push(p));
    await vi.waitFor(() => expect(sent.progressId).toBeTypeOf('string'));
    const id = sent.progressId;
    shell.emit('material-import-progress', { request_id: 'someone-else', completed: 9, total: 9, current_file: 'x' });
    shell.emit('material-import-progress', { request_id: id, completed: 1, total: 2, current_file: '/m/b.mp4' });
    shell.emit('material-import-progress', { request_id: id, completed: 2, total: 2, current_file: '' });
    reply.resolve({ ...emptyImportResult(), imported: [asset('a'), asset('b')] });
    await running;
    expect(seen).toEqual([
      { completed: 0, total: 2, currentFile: 'C:\\m\\a.mp4' },
      { completed: 1, total: 2, currentFile: '/m/b.mp4' },
      { completed: 2, total: 2, currentFile: '' },
    ]);
    expect(sent).toMatchObject({ projectId: 'p', paths: ['C:\\m\\a.mp4', '/m/b.mp4'] });
    expect(sent.shotGroupId).toBeNull();
    expect(shell.subscriberCount()).toBe(0);
  });

  it('passes a native error on unchanged and still unsubscribes', async () => {
    const shell = installEventShell({ import_asset_files: () => Promise.reject('io error: disk gone') });
    await expect(importVideoPaths('p', ['/m/a.mp4'], 's', () => undefined)).rejects.toBe('io error: disk gone');
    expect(shell.names()).toEqual(['plugin:event|listen', 'import_asset_files', 'plugin:event|unlisten']);
    expect(shell.subscriberCount()).toBe(0);
  });

  it('turns a reply of only failures into its own error', async () => {
    installEventShell({
      import_asset_files: () => ({ ...emptyImportResult(), failed: [failure('rel.mp4', '文件路径必须是绝对路径')] }),
    });
    await expect(importVideoPaths('p', ['rel.mp4'], null)).rejects.toThrow('素材导入失败：文件路径必须是绝对路径（rel.mp4）');
  });
});

describe('music import', () => {
  it('asks for several music files and reports no progress before the first event', async () => {
    const shell = installEventShell({
      'plugin:dialog|open': () => ['/m/a.mp3', '/m/b.mp3'],
      import_music_files: () => emptyImportResult(),
    });
    const seen: unknown[] = [];
    await importMusicPaths([], (p) => seen.push(p));
    await pickAndImportMusic((p) => seen.push(p));
    expect(shell.calls[0].args).toEqual({ options: { multiple: true, directory: false, filters: [MUSIC_FILTER] } });
    const call = shell.calls.find((c) => c.cmd === 'import_music_files')!;
    expect(call.args).toMatchObject({ paths: ['/m/a.mp3', '/m/b.mp3'] });
    expect(call.args.progressId).toBeTypeOf('string');
    expect(seen).toEqual([]);
  });
});
