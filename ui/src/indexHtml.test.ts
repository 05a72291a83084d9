import { readFileSync } from 'node:fs';
import { runInNewContext } from 'node:vm';
import { describe, expect, it } from 'vitest';

const html = readFileSync(new URL('../index.html', import.meta.url), 'utf8');
const scripts = [...html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)];
const themeScript = scripts[0][2];

type Storage = 'throws' | Record<string, string>;

function themeAfterBoot(storage: Storage) {
  const attributes: Record<string, string> = {};
  const style: Record<string, string> = {};
  const window = {
    get localStorage() {
      if (storage === 'throws') throw new Error('SecurityError: access denied');
      return { getItem: (key: string) => (key in storage ? storage[key] : null) };
    },
  };
  const document = {
    documentElement: { setAttribute: (name: string, value: string) => (attributes[name] = value), style },
  };
  runInNewContext(themeScript, { window, document });
  return { theme: attributes['data-theme'], colorScheme: style.colorScheme };
}

describe('index.html', () => {
  it('runs the inline theme script before the page script', () => {
    expect(scripts[0][1].trim()).toBe('');
    expect(scripts[1][1]).toContain('type="module"');
    expect(html.indexOf('<title>BelquorVantrel</title>')).toBeLessThan(scripts[0].index!);
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toContain('<link rel="icon" href="/favicon.ico" />');
    expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });

  it.each<[string, Storage, string]>([
    ['"dark" stored', { 'vantrel.theme-mode': 'dark' }, 'dark'],
    ['"light" stored', { 'vantrel.theme-mode': 'light' }, 'light'],
    ['another value', { 'vantrel.theme-mode': 'Dark' }, 'light'],
    ['no key', {}, 'light'],
    ['"dark" under another key', { 'theme-mode': 'dark' }, 'light'],
    ['local storage refused', 'throws', 'light'],
  ])('theme with %s: %s', (_name, storage, expected) => {
    expect(themeAfterBoot(storage)).toEqual({ theme: expected, colorScheme: expected });
  });
});
