import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installWindow } from '../testing/fakeShell';
import { DesktopWindow } from './DesktopWindow';

afterEach(() => vi.unstubAllGlobals());

describe('DesktopWindow', () => {
  const buttons = (html: string) => [...html.matchAll(/class="window-control[^"]*" aria-label="([^"]+)"/g)].map((m) => m[1]);

  it.each<[string, () => void, boolean, string[]]>([
    ['the application window', () => installWindow(() => null), true, ['最小化', '最大化', '关闭窗口']],
    ['a browser tab of the served page', () => installWindow(() => null, {}, 'browser'), true, []],
    ['a plain browser', () => installWindow(), false, []],
  ])('in %s draws the title bar and window buttons as it can use them', (_where, install, bar, expected) => {
    install();
    const html = renderToStaticMarkup(<DesktopWindow>page</DesktopWindow>);
    expect(html.includes('class="window-titlebar"')).toBe(bar);
    expect(buttons(html)).toEqual(expected);
  });
});
