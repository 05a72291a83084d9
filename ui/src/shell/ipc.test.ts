import { afterEach, describe, expect, it, vi } from 'vitest';
import { setCurrentLanguage } from './i18n/language';
import {
  SEAT_CLAIM,
  claimSeat,
  emitEvent,
  emitEventTo,
  errorMessage,
  type EventMessage,
  type ImportProgress,
  type InvokeArgs,
  type VantrelIpc,
  invokeCommand,
  invokeRaw,
  isDesktopShell,
  listenEvent,
  listenEventOnce,
  openFileDialog,
  saveFileDialog,
  toAssetUrl,
  unlistenEvent,
  trackImportProgress,
  withProgressEvents,
} from './ipc';

type Answer = (cmd: string, args: InvokeArgs) => unknown;

/** A stand-in for the shell's injected bridge object, with a working event registry. */
function installShell(answer: Answer = () => null) {
  const calls: { cmd: string; args: InvokeArgs }[] = [];
  const callbacks = new Map<number, (message: EventMessage) => void>();
  const subscriptions = new Map<number, { event: string; callbackId: number }>();
  let nextCallback = 1;
  let nextSubscription = 41;
  let unlistenGate: Promise<void> = Promise.resolve();

  const ipc: VantrelIpc = {
    platform: 'browser',
    async invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      if (cmd === 'plugin:event|listen') {
        const refused = answer(cmd, args);
        if (refused instanceof Promise) await refused;
        const id = nextSubscription++;
        subscriptions.set(id, { event: args.event as string, callbackId: args.handler as number });
        return id;
      }
      if (cmd === 'plugin:event|unlisten') {
        await unlistenGate;
        subscriptions.delete(args.eventId as number);
        return answer(cmd, args) ?? null;
      }
      return answer(cmd, args);
    },
    transformCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    convertFileSrc(path, protocol = 'asset') {
      return `http://127.0.0.1:9/${protocol}?path=${encodeURIComponent(path)}`;
    },
  };
  vi.stubGlobal('window', { __VANTREL_IPC__: ipc });

  return {
    ipc,
    calls,
    callbacks,
    subscriptions,
    /** What the shell does when the native side emits: every subscriber of the name gets it. */
    emit(event: string, payload: unknown) {
      for (const [id, sub] of subscriptions) {
        if (sub.event === event) callbacks.get(sub.callbackId)?.({ event, id, payload });
      }
    },
    holdUnlisten() {
      let release!: () => void;
      unlistenGate = new Promise((resolve) => (release = resolve));
      return release;
    },
    sent(cmd: string) {
      return calls.filter((call) => call.cmd === cmd);
    },
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('desktop detection', () => {
  it.each([
    ['no window at all', undefined, false],
    ['a window without the bridge object', {}, false],
    ['a window carrying the bridge object', { __VANTREL_IPC__: { platform: 'window' } }, true],
  ])('%s', (_name, win, expected) => {
    vi.stubGlobal('window', win);
    expect(isDesktopShell()).toBe(expected);
  });
});

describe('the seat', () => {
  it('the window holds it without asking', async () => {
    const shell = installShell(() => false);
    shell.ipc.platform = 'window';
    expect(await claimSeat(false)).toBe(true);
    expect(shell.calls).toEqual([]);
  });

  it('a browser page asks with one page id, also without session storage, and reads only true as held', async () => {
    const shell = installShell((cmd, args) => cmd === SEAT_CLAIM && (args.force ? true : 'yes'));
    expect(await claimSeat(false)).toBe(false);
    expect(await claimSeat(true)).toBe(true);
    const [first, second] = shell.sent(SEAT_CLAIM).map((call) => call.args);
    expect(first).toEqual({ force: false, page: expect.any(String) });
    expect(second).toEqual({ force: true, page: first.page });
  });
});

describe('native texts the page words itself', () => {
  const zh = '输出目录无法写入：/home/u/out (old)/片（Permission denied）';
  const en = 'Output folder cannot be written: /home/u/out (old)/片 (Permission denied)';
  it.each([
    ['en-US', 'The output folder cannot be written: /home/u/out (old)/片 (Permission denied)'],
    ['zh-CN', '输出目录无法写入：/home/u/out (old)/片（Permission denied）'],
    ['zh-TW', '輸出目錄無法寫入：/home/u/out (old)/片（Permission denied）'],
  ] as const)('an output folder that takes no file names its path and reason in %s', (language, text) => {
    setCurrentLanguage(language);
    try {
      expect(errorMessage(zh)).toBe(text);
      expect(errorMessage(en)).toBe(text);
      expect(errorMessage(new Error(en))).toBe(text);
    } finally {
      setCurrentLanguage('zh-CN');
    }
  });

  it('leaves every other text as the native side gave it', () => {
    setCurrentLanguage('en-US');
    try {
      for (const text of ['当前渲染队列已经在运行', '输出目录无法写入：', 'io error: Operation not permitted (os error 1)', `x ${en}`])
        expect(errorMessage(text)).toBe(text);
    } finally {
      setCurrentLanguage('zh-CN');
    }
  });
});

describe('guarded command calls', () => {
  it.each([
    ['zh-CN', '当前页面运行在浏览器开发模式，无法连接桌面后端'],
    ['en-US', 'This page runs in a plain browser (development mode) and cannot reach the desktop back end'],
  ] as const)('refuses in a plain browser with the browser-mode Error in %s, sending nothing', async (language, text) => {
    vi.stubGlobal('window', {});
    setCurrentLanguage(language);
    try {
      const refusal = await invokeCommand('bootstrap_project').catch((err: unknown) => err);
      expect(refusal).toBeInstanceOf(Error);
      expect((refusal as Error).message).toBe(text);
    } finally {
      setCurrentLanguage('zh-CN');
    }
  });

  it('sends an empty argument object when a command is called without arguments', async () => {
    const shell = installShell(() => ({ warnings: [] }));
    await expect(invokeCommand('get_environment_report')).resolves.toEqual({ warnings: [] });
    expect(shell.calls).toEqual([{ cmd: 'get_environment_report', args: {} }]);
  });

  it('checks for the shell on every call, not once', async () => {
    installShell(() => 'first');
    await expect(invokeCommand('list_render_jobs', { projectId: 'p' })).resolves.toBe('first');
    vi.stubGlobal('window', {});
    await expect(invokeCommand('list_render_jobs', { projectId: 'p' })).rejects.toThrow('当前页面运行在浏览器开发模式，无法连接桌面后端');
  });

  it.each([
    ['a top-level key', { projectId: 'p', shotGroupId: undefined }, { projectId: 'p' }],
    [
      'a key inside a request record',
      { request: { job_id: 'j', output_dir: undefined, watermark_path: null } },
      { request: { job_id: 'j', watermark_path: null } },
    ],
    ['a key of a record inside a list', { requests: [{ a: 1, b: undefined }] }, { requests: [{ a: 1 }] }],
  ])('leaves out undefined values: %s', async (_name, args, expected) => {
    const shell = installShell();
    await invokeCommand('some_command', args);
    expect(shell.calls[0].args).toStrictEqual(expected);
  });

  it('passes the native error text through unchanged as the rejection value', async () => {
    installShell(() => Promise.reject('Command nope not found'));
    await expect(invokeCommand('nope')).rejects.toBe('Command nope not found');
  });

  it('turns a bridge that throws while sending into a rejected promise', async () => {
    const shell = installShell();
    shell.ipc.invoke = () => {
      throw new TypeError('bridge gone');
    };
    const outcome = invokeRaw('plugin:app|version');
    await expect(outcome).rejects.toThrow('bridge gone');
  });
});

describe('asset URLs', () => {
  const path = '/home/李 雷/视频 素材/clip #1.mp4';

  it('asks the shell for its asset URL form, default protocol "asset"', () => {
    installShell();
    expect(toAssetUrl(path)).toBe(`http://127.0.0.1:9/asset?path=${encodeURIComponent(path)}`);
    expect(toAssetUrl(path, 'stream')).toContain('/stream?');
  });

  it('percent-encodes spaces, Chinese text and "#" when no shell is there', () => {
    vi.stubGlobal('window', {});
    const url = toAssetUrl(path);
    expect(url).toBe('asset://localhost/' + encodeURIComponent(path));
    expect(url).not.toMatch(/[ #\u4e00-\u9fff]/);
    expect(decodeURIComponent(url.slice('asset://localhost/'.length))).toBe(path);
  });
});

describe('file dialogs', () => {
  it('sends a frozen copy of the options and answers the chosen paths', async () => {
    const shell = installShell(() => ['/a.mp4', '/b.mp4']);
    const options = { multiple: true, filters: [{ name: 'Video', extensions: ['mp4'] }] };
    await expect(openFileDialog(options)).resolves.toEqual(['/a.mp4', '/b.mp4']);
    const sent = shell.sent('plugin:dialog|open')[0].args.options;
    expect(sent).toEqual(options);
    expect(Object.isFrozen(sent)).toBe(true);
    expect(Object.isFrozen(options)).toBe(false);
  });

  it('answers null when the user cancels', async () => {
    installShell(() => null);
    await expect(openFileDialog({ directory: true })).resolves.toBeNull();
    await expect(saveFileDialog({ defaultPath: 'a.mixconfig' })).resolves.toBeNull();
  });
});

describe('event subscriptions', () => {
  it.each([
    ['no target: any window', undefined, { kind: 'Any' }],
    ['a label: windows with that label', 'main', { kind: 'AnyLabel', label: 'main' }],
    ['an explicit target object: unchanged', { kind: 'Window', label: 'main' }, { kind: 'Window', label: 'main' }],
  ])('subscribes with %s', async (_name, target, expected) => {
    const shell = installShell();
    await listenEvent('render-progress', () => undefined, { target });
    const [listen] = shell.sent('plugin:event|listen');
    expect(listen.args).toEqual({ event: 'render-progress', target: expected, handler: expect.any(Number) });
  });

  it('sends an event to every window, or to the target given', async () => {
    const shell = installShell();
    await emitEvent('ping', { n: 1 });
    await emitEventTo('main', 'ping');
    expect(shell.sent('plugin:event|emit')[0].args).toEqual({ event: 'ping', payload: { n: 1 } });
    expect(shell.sent('plugin:event|emit_to')[0].args).toEqual({
      target: { kind: 'AnyLabel', label: 'main' },
      event: 'ping',
      payload: undefined,
    });
  });

  it('delivers messages until unsubscribed, and drops the handler before the shell confirms', async () => {
    const shell = installShell();
    const seen: unknown[] = [];
    const unlisten = await listenEvent('render-progress', (message) => seen.push(message));
    shell.emit('render-progress', { job_id: 'a' });
    expect(seen).toEqual([{ event: 'render-progress', id: 41, payload: { job_id: 'a' } }]);

    const release = shell.holdUnlisten();
    const pending = unlisten();
    shell.emit('render-progress', { job_id: 'b' });
    expect(seen).toHaveLength(1);
    release();
    await pending;
    expect(shell.sent('plugin:event|unlisten')[0].args).toEqual({ event: 'render-progress', eventId: 41 });
  });

  it('rejects a refused subscription and leaves no callback behind', async () => {
    const shell = installShell((cmd) =>
      cmd === 'plugin:event|listen' ? Promise.reject('Command plugin:event|listen not allowed by ACL') : null,
    );
    await expect(listenEvent('x', () => undefined)).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    expect(shell.callbacks.size).toBe(0);
  });

  it('once: the subscription is dropped before the handler runs, and the handler runs once', async () => {
    const shell = installShell();
    const seen: string[] = [];
    await listenEventOnce<string>('done', (message) => {
      seen.push(message.payload);
      expect(shell.callbacks.size).toBe(0);
      expect(shell.sent('plugin:event|unlisten')).toHaveLength(1);
    });
    shell.emit('done', 'first');
    shell.emit('done', 'second');
    expect(seen).toEqual(['first']);
  });

  it('unlistenEvent by name and id removes that subscription only', async () => {
    const shell = installShell();
    const seen: string[] = [];
    await listenEvent<string>('tick', (m) => seen.push(`a:${m.payload}`));
    await listenEvent<string>('tick', (m) => seen.push(`b:${m.payload}`));
    await unlistenEvent('tick', 41);
    shell.emit('tick', '1');
    expect(seen).toEqual(['b:1']);
  });
});

describe('import progress', () => {
  const progress = (requestId: string, completed: number, file: string) => ({
    request_id: requestId,
    completed,
    total: 2,
    current_file: file,
  });

  it('without a callback sends no progress id and subscribes to nothing', async () => {
    const shell = installShell(() => 'imported');
    const result = await trackImportProgress(undefined, (progressId) =>
      invokeCommand('import_music_files', { paths: ['/m.mp3'], progressId }),
    );
    expect(result).toBe('imported');
    expect(shell.calls).toEqual([{ cmd: 'import_music_files', args: { paths: ['/m.mp3'] } }]);
  });

  it('two imports at once each receive only their own messages', async () => {
    const shell = installShell();
    const releases: Record<string, () => void> = {};
    shell.ipc.invoke = ((original) =>
      async (cmd: string, args: InvokeArgs = {}) => {
        if (cmd !== 'import_asset_files') return original(cmd, args);
        shell.calls.push({ cmd, args });
        await new Promise<void>((resolve) => (releases[args.progressId as string] = resolve));
        return { imported: args.paths };
      })(shell.ipc.invoke.bind(shell.ipc));

    const seenA: ImportProgress[] = [];
    const seenB: ImportProgress[] = [];
    const start = (paths: string[], seen: ImportProgress[]) =>
      trackImportProgress(
        (p) => seen.push(p),
        (progressId) => invokeCommand('import_asset_files', { projectId: 'p', paths, progressId }),
      );
    const importA = start(['/a.mp4'], seenA);
    const importB = start(['/b.mp4'], seenB);
    await vi.waitFor(() => expect(Object.keys(releases)).toHaveLength(2));

    const [idA, idB] = shell.sent('import_asset_files').map((call) => call.args.progressId as string);
    expect(idA).toMatch(/^[0-9a-f-]{36}$/);
    expect(idA).not.toBe(idB);
    shell.emit('material-import-progress', progress(idA, 1, '/a.mp4'));
    shell.emit('material-import-progress', progress(idB, 1, '/b.mp4'));
    shell.emit('material-import-progress', progress('someone-else', 2, '/c.mp4'));
    shell.emit('material-import-progress', { request_id: undefined });
    shell.emit('material-import-progress', null);

    expect(seenA).toEqual([{ completed: 1, total: 2, currentFile: '/a.mp4' }]);
    expect(seenB).toEqual([{ completed: 1, total: 2, currentFile: '/b.mp4' }]);
    releases[idA]();
    releases[idB]();
    await expect(importA).resolves.toEqual({ imported: ['/a.mp4'] });
    await expect(importB).resolves.toEqual({ imported: ['/b.mp4'] });
    expect(shell.subscriptions.size).toBe(0);
  });

  it('subscribes before the command goes out', async () => {
    const shell = installShell(() => ({}));
    await trackImportProgress(
      () => undefined,
      (progressId) => invokeCommand('probe_fixed_audio_inputs', { inputPaths: [], progressId }),
    );
    expect(shell.calls.map((call) => call.cmd)).toEqual([
      'plugin:event|listen',
      'probe_fixed_audio_inputs',
      'plugin:event|unlisten',
    ]);
  });

  it('a command that fails still removes its subscription and keeps its error text', async () => {
    const shell = installShell((cmd) => (cmd === 'import_asset_folder' ? Promise.reject('文件夹不存在') : null));
    const outcome = trackImportProgress(
      () => undefined,
      (progressId) => invokeCommand('import_asset_folder', { projectId: 'p', folderPath: '/nope', progressId }),
    );
    await expect(outcome).rejects.toBe('文件夹不存在');
    expect(shell.subscriptions.size).toBe(0);
    expect(shell.callbacks.size).toBe(0);
  });

  it('a refused unsubscribe does not hide the finished import', async () => {
    installShell((cmd) => {
      if (cmd === 'plugin:event|unlisten') return Promise.reject('gone');
      return 'imported';
    });
    const result = trackImportProgress(
      () => undefined,
      (progressId) => invokeCommand('import_music_files', { paths: [], progressId }),
    );
    await expect(result).resolves.toBe('imported');
  });
});

describe('a job that brings its own id', () => {
  it.each([
    ['with a callback', true, ['plugin:event|listen', 'render', 'plugin:event|unlisten']],
    ['without one', false, ['render']],
  ])('%s runs with that id and hears only its messages', async (_name, follow, sent) => {
    const shell = installShell();
    const seen: unknown[] = [];
    const result = await withProgressEvents<{ job_id: string; n: number }, string | undefined>(
      'render-progress',
      'job_id',
      follow ? (payload) => seen.push(payload.n) : undefined,
      async (id) => {
        await invokeCommand('render', { job_id: id });
        shell.emit('render-progress', { job_id: 'other', n: 1 });
        shell.emit('render-progress', { job_id: 'job-7', n: 2 });
        return id;
      },
      'job-7',
    );
    expect(result).toBe('job-7');
    expect(shell.calls.map((call) => call.cmd)).toEqual(sent);
    expect(seen).toEqual(follow ? [2] : []);
    expect(shell.subscriptions.size).toBe(0);
  });
});
