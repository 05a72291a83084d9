import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { type LanguageCode, type TextKey, translate, translateIn } from './i18n/language';
import { type ConnectionEnd, type InvokeArgs, SEAT_CLAIM, reloadToTakeOver } from './ipc';
import { type SessionState, SessionNotice, followSession } from './SessionNotice';

function memoryStorage(): Storage {
  const items = new Map<string, string>();
  return {
    get length() {
      return items.size;
    },
    clear: () => items.clear(),
    getItem: (key) => items.get(key) ?? null,
    key: (index) => [...items.keys()][index] ?? null,
    removeItem: (key) => void items.delete(key),
    setItem: (key, value) => void items.set(key, String(value)),
  };
}

/** A browser-mode bridge whose claim answers `claim` and whose socket can be closed by the test. */
function browserShell(claim: () => Promise<unknown>) {
  const claims: InvokeArgs[] = [];
  const endListeners: ((end: ConnectionEnd) => void)[] = [];
  const reload = vi.fn();
  vi.stubGlobal('sessionStorage', memoryStorage());
  vi.stubGlobal('window', {
    location: { reload },
    __VANTREL_IPC__: {
      platform: 'browser',
      invoke: (cmd: string, args: InvokeArgs) => {
        if (cmd !== SEAT_CLAIM) return Promise.reject(new Error(`unexpected call ${cmd}`));
        claims.push(args);
        return claim();
      },
      transformCallback: () => 1,
      unregisterCallback: () => undefined,
      convertFileSrc: (path: string) => path,
      onClose: (listener: (end: ConnectionEnd) => void) => endListeners.push(listener),
    },
  });
  return { claims, reload, close: (end: ConnectionEnd) => endListeners.splice(0).forEach((listener) => listener(end)) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('following the session', () => {
  it.each<[string, () => Promise<unknown>, SessionState[]]>([
    ['a page that gets the seat shows the app', () => Promise.resolve(true), ['held']],
    ['a page refused the seat is told the app is open elsewhere', () => Promise.resolve(false), ['elsewhere']],
    ['a claim that fails means the connection is gone', () => Promise.reject('the connection to Vantrel was closed'), ['lost']],
  ])('%s', async (_name, claim, expected) => {
    browserShell(claim);
    const states: SessionState[] = [];
    followSession((state) => states.push(state));
    await settle();
    expect(states).toEqual(expected);
  });

  it('a page holding the seat follows its socket: taken over, then told so once', async () => {
    const shell = browserShell(() => Promise.resolve(true));
    const states: SessionState[] = [];
    followSession((state) => states.push(state));
    await settle();
    shell.close('elsewhere');
    await settle();
    expect(states).toEqual(['held', 'elsewhere']);
  });

  it('a socket closing while the claim is out reports how it ended, not the failed claim', async () => {
    let fail!: (reason: unknown) => void;
    const shell = browserShell(() => new Promise((_ok, reject) => (fail = reject)));
    const states: SessionState[] = [];
    followSession((state) => states.push(state));
    shell.close('lost');
    fail('the connection to Vantrel was closed');
    await settle();
    expect(states).toEqual(['lost']);
  });

  it('takes over only on the load that the take-over button started, with the same page id', async () => {
    const shell = browserShell(() => Promise.resolve(true));
    followSession(() => undefined);
    reloadToTakeOver();
    expect(shell.reload).toHaveBeenCalledOnce();
    followSession(() => undefined);
    followSession(() => undefined);
    await settle();
    expect(shell.claims.map((args) => args.force)).toEqual([false, true, false]);
    const ids = new Set(shell.claims.map((args) => args.page));
    expect(ids.size).toBe(1);
    expect([...ids][0]).toMatch(/^[0-9a-f-]{36}$/);
  });

  it('reports nothing once stopped', async () => {
    const shell = browserShell(() => Promise.resolve(true));
    const states: SessionState[] = [];
    followSession((state) => states.push(state))();
    shell.close('lost');
    await settle();
    expect(states).toEqual([]);
  });
});

describe('the notice', () => {
  it.each<[ConnectionEnd, TextKey[], TextKey]>([
    ['elsewhere', ['session.elsewhere', 'session.elsewhereDetail'], 'session.takeOver'],
    ['lost', ['session.lost', 'session.lostDetail'], 'session.reload'],
  ])('%s: says so and offers its one way on', (end, texts, button) => {
    const html = renderToStaticMarkup(<SessionNotice end={end} />);
    expect(html).toContain('role="alert"');
    for (const key of texts) expect(html).toContain(translate(key));
    expect(html).toMatch(new RegExp(`<button[^>]*>.*${translate(button)}.*</button>`));
  });
});

describe('the advice when the connection is lost', () => {
  // Each start serves the page under a new address, so the old one answers "Forbidden" after a
  // restart: the advice is to open the new address, and the window opens again on its own.
  it.each<[LanguageCode, RegExp[], RegExp]>([
    ['en-US', [/new address/, /window opens again by itself/], /then reload this page/],
    ['zh-CN', [/新地址/, /窗口会自动重新打开/], /然后重新加载此页面/],
    ['zh-TW', [/新網址/, /視窗會自動重新開啟/], /然後重新載入此頁面/],
  ])('%s: open the new address, not reload the old one', (language, says, never) => {
    const detail = translateIn(language, 'session.lostDetail');
    for (const text of says) expect(detail).toMatch(text);
    expect(detail).not.toMatch(never);
  });
});
