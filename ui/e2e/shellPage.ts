// Helpers for driving the page shell in the end-to-end tests.
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page, WebSocketRoute } from '@playwright/test';

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const screenshotDir = join(uiDir, 'test-results', 'screenshots');

export const SIZES = [
  { width: 1440, height: 900 },
  { width: 1224, height: 760 },
] as const;

export const LANGUAGES = ['zh-CN', 'zh-TW', 'en-US'] as const;

/** Waits until no finite animation runs: popovers and dialogs measure their true size only then. */
export async function animationsDone(page: Page): Promise<void> {
  await page.waitForFunction(() =>
    document
      .getAnimations()
      .every((animation) => animation.playState !== 'running' || animation.effect?.getComputedTiming().iterations === Infinity),
  );
}

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(screenshotDir, { recursive: true });
  await animationsDone(page);
  await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
}

/** Starts the page with a stored language and theme, as a returning user would. */
export async function preferences(page: Page, prefs: { language?: string; theme?: string }): Promise<void> {
  await page.addInitScript((p) => {
    if (p.language) localStorage.setItem('vantrel.ui-language', p.language);
    if (p.theme) localStorage.setItem('vantrel.theme-mode', p.theme);
  }, prefs);
}

/** Waits until the shell shows its first page. */
export async function shellReady(page: Page): Promise<void> {
  await page.getByTestId('page-editor').waitFor();
}

/**
 * Texts that do not fit their box: elements with own text whose content is wider than
 * the box, that stick out of a parent that does not scroll, that a clipping frame cuts
 * off, or that lie outside the window. Text that a scroll container can bring into view
 * is not a fault: only what no scrolling can reach counts.
 */
export async function overflowingTexts(page: Page, root = 'body'): Promise<string[]> {
  await animationsDone(page);
  return page.evaluate((rootSelector) => {
    const found: string[] = [];
    const rootElement = document.querySelector(rootSelector);
    if (!rootElement) return ['no root ' + rootSelector];
    const scrolls = (value: string) => value === 'auto' || value === 'scroll';
    const clips = (value: string) => value !== 'visible';
    const tolerance = 1;

    /**
     * Where the text can at best be seen: each scroll container an ancestor is lets it
     * move anywhere inside that container's box on its axis; a frame that clips without
     * scrolling must hold it. Answers the frame that cuts it off, or null.
     */
    type Span = [number, number];
    /** One axis: a scroll container brings the span within its box, a clipping frame must hold it. */
    const within = (span: Span, box: Span, overflow: string): Span | null => {
      if (scrolls(overflow)) {
        const [low, high] = [Math.max(span[0], box[0]), Math.min(span[1], box[1])];
        return high > low ? [low, high] : [box[0], box[0] + 1];
      }
      const cut = clips(overflow) && (span[0] < box[0] - tolerance || span[1] > box[1] + tolerance);
      return cut ? null : span;
    };

    /** The frame that cuts the text off where no scrolling can reach it, or null. */
    const clippedBy = (element: HTMLElement, rect: DOMRect): string | null => {
      let across: Span = [rect.left, rect.right];
      let down: Span = [rect.top, rect.bottom];
      const fixed = getComputedStyle(element).position === 'fixed';
      for (let frame = fixed ? null : element.parentElement; frame; frame = frame.parentElement) {
        const style = getComputedStyle(frame);
        const box = frame.getBoundingClientRect();
        const nextAcross = within(across, [box.left, box.right], style.overflowX);
        const nextDown = within(down, [box.top, box.bottom], style.overflowY);
        if (!nextAcross || !nextDown) {
          const firstClass = (frame.getAttribute('class') ?? '').trim().split(/\s+/)[0];
          return firstClass ? `.${firstClass}` : frame.tagName.toLowerCase();
        }
        [across, down] = [nextAcross, nextDown];
        if (style.position === 'fixed') break;
      }
      const outside =
        across[0] < -tolerance ||
        down[0] < -tolerance ||
        across[1] > window.innerWidth + tolerance ||
        down[1] > window.innerHeight + tolerance;
      return outside ? 'the window' : null;
    };

    for (const element of rootElement.querySelectorAll<HTMLElement>('*')) {
      const ownText = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent!.trim() !== '');
      if (!ownText) continue;
      const style = getComputedStyle(element);
      if (style.visibility === 'hidden' || style.display === 'none') continue;
      const rect = element.getBoundingClientRect();
      if (rect.width === 0 || rect.height === 0) continue;
      const text = element.textContent!.trim().slice(0, 40);
      const wider = element.scrollWidth > element.clientWidth + tolerance;
      if (wider && style.display !== 'inline' && !scrolls(style.overflowX)) found.push(`wider than its box: ${text}`);
      const parent = element.parentElement;
      if (parent && !scrolls(getComputedStyle(parent).overflowX)) {
        const outer = parent.getBoundingClientRect();
        if (rect.right > outer.right + tolerance || rect.left < outer.left - tolerance) found.push(`outside its parent: ${text}`);
      }
      const frame = clippedBy(element, rect);
      if (frame === 'the window') found.push(`outside the window: ${text}`);
      else if (frame) found.push(`cut off by ${frame}: ${text}`);
    }
    return found;
  }, root);
}

export interface CrashRecord {
  event_type: string;
  message: string;
  stack?: string | null;
  current_page?: string | null;
  task_status?: string | null;
}

/** The text of every crash log under the local-data folder. */
export function crashLogText(localAppData: string): string {
  const found: string[] = [];
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/^crash-.*\.log$/.test(entry.name)) found.push(readFileSync(path, 'utf8'));
    }
  };
  walk(localAppData);
  return found.join('\n');
}

/** The crash records, one JSON line each. */
export function crashRecords(localAppData: string): CrashRecord[] {
  return crashLogText(localAppData)
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => JSON.parse(line) as CrashRecord);
}

/** Opens the settings popover from the foot of the side navigation. */
export async function openSettings(page: Page): Promise<void> {
  await page.locator('.side-nav-support').locator('.side-nav-support-button').last().click();
}

interface CallMessage {
  id: number;
  cmd: string;
  args?: Record<string, unknown>;
}

export interface CallRoutes {
  /** Calls that wait until the returned release function is called. */
  held?: string[];
  /** Calls answered at once with this error text, never reaching the server. */
  refused?: Record<string, string>;
  /** Replies of the server changed on their way to the page. */
  rewritten?: Record<string, (reply: unknown) => unknown>;
}

/**
 * Passes the page's calls through to the server, counting them by name and keeping their
 * arguments, except as `routes` say; `refuse` and `hold` add a refusal or a hold later on.
 */
export async function watchCalls(page: Page, routes: CallRoutes = {}) {
  const { rewritten = {} } = routes;
  const held = new Set(routes.held);
  const refused = { ...routes.refused };
  const sent = new Map<string, Record<string, unknown>[]>();
  const waiting: (() => void)[] = [];
  const rewrites = new Map<number, (reply: unknown) => unknown>();
  await page.routeWebSocket(/\/ipc$/, (ws: WebSocketRoute) => {
    const server = ws.connectToServer();
    ws.onMessage((text) => {
      const call = JSON.parse(String(text)) as CallMessage;
      sent.set(call.cmd, [...(sent.get(call.cmd) ?? []), call.args ?? {}]);
      if (call.cmd in refused) return ws.send(JSON.stringify({ id: call.id, err: refused[call.cmd] }));
      if (call.cmd in rewritten) rewrites.set(call.id, rewritten[call.cmd]);
      if (held.has(call.cmd)) waiting.push(() => server.send(text));
      else server.send(text);
    });
    server.onMessage((text) => {
      const reply = JSON.parse(String(text)) as { id?: number; ok?: unknown };
      const rewrite = reply.id === undefined ? undefined : rewrites.get(reply.id);
      if (rewrite && 'ok' in reply) ws.send(JSON.stringify({ ...reply, ok: rewrite(reply.ok) }));
      else ws.send(text);
    });
  });
  return {
    count: (cmd: string) => sent.get(cmd)?.length ?? 0,
    /** The arguments of each call of `cmd`, in order. */
    args: (cmd: string) => sent.get(cmd) ?? [],
    refuse: (cmd: string, text: string) => void (refused[cmd] = text),
    hold: (cmd: string) => void held.add(cmd),
    /** Sends the held calls on and holds no more. */
    release: () => {
      held.clear();
      for (const send of waiting.splice(0)) send();
    },
  };
}

/** Calls a command through the shell's own bridge object, as the page's wrappers do. */
export function callCommand<T>(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return page.evaluate(([name, callArgs]) => window.__VANTREL_IPC__!.invoke(name, callArgs) as Promise<T>, [cmd, args] as const);
}
