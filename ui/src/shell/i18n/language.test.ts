import { afterEach, describe, expect, it, vi } from 'vitest';
import { installWindow } from '../../testing/fakeShell';
import {
  LANGUAGE_STORAGE_KEY,
  formatDateTimeIn,
  getCurrentLanguage,
  interpolate,
  lookupText,
  readStoredLanguage,
  setCurrentLanguage,
  storeLanguage,
  translate,
  translateIn,
} from './language';
import { LANGUAGE_CODES, type TextKey, buildTextTables, textTables } from './textTables';

afterEach(() => {
  vi.unstubAllGlobals();
  setCurrentLanguage('zh-CN');
});

describe('interpolate', () => {
  it.each<[string, string, Record<string, unknown> | undefined, string]>([
    ['no values object keeps placeholders', 'a {{count}} b', undefined, 'a {{count}} b'],
    ['a named value', '{{count}} succeeded', { count: 3 }, '3 succeeded'],
    ['zero is the digit zero', '{{count}}', { count: 0 }, '0'],
    ['spaces inside the braces', '{{ name }}!', { name: 'x' }, 'x!'],
    ['dotted and hyphenated names', '{{a.b-c_d}}', { 'a.b-c_d': 1 }, '1'],
    ['an absent name stays, braces included', '{{count}} / {{total}}', { count: 1 }, '1 / {{total}}'],
    ['an empty values object', '{{count}} failed', {}, '{{count}} failed'],
    ['every occurrence', '{{x}}{{x}}', { x: 'ab' }, 'abab'],
    ['inherited names are not values', '{{toString}}', {}, '{{toString}}'],
    ['null and false as text', '{{a}} {{b}}', { a: null, b: false }, 'null false'],
    ['the word for one', 'Generated {{count}} {{count:plan|plans}}', { count: 1 }, 'Generated 1 plan'],
    ['the word for many', 'Generated {{count}} {{count:plan|plans}}', { count: 2 }, 'Generated 2 plans'],
    ['the word for none', '{{count}} {{count:file|files}}', { count: 0 }, '0 files'],
    ['a counted phrase, twice', '{{n:it was|they were}} {{n:one|many}}', { n: 1 }, 'it was one'],
    ['a counted word of an absent name stays', '{{count:a|b}}', {}, '{{count:a|b}}'],
  ])('%s', (_name, text, values, expected) => {
    expect(interpolate(text, values)).toBe(expected);
  });
});

describe('counted English texts', () => {
  it('read right for one and for many', () => {
    for (const [key, one, many] of [
      ['remix.planCreated', 'Generated 1 plan', 'Generated 3 plans'],
      ['fixedAudio.tasksQueued', 'Queued 1 task', 'Queued 3 tasks'],
      ['plan.dedupLeftOut', '1 plan no longer fits the current shots and was left out.', '3 plans no longer fit the current shots and were left out.'],
    ] as const) {
      expect(translateIn('en-US', key, { count: 1 })).toBe(one);
      expect(translateIn('en-US', key, { count: 3 })).toBe(many);
    }
  });

  it('leave no counted-word braces behind in any language', () => {
    for (const code of LANGUAGE_CODES)
      for (const [key, text] of Object.entries(textTables[code])) {
        const names = [...text.matchAll(/\{\{\s*([A-Za-z0-9_.-]+)/g)].map((m) => m[1]);
        const shown = interpolate(text, Object.fromEntries(names.map((name) => [name, 2])));
        expect(shown, `${code} ${key}`).not.toMatch(/\{\{[^}]*:/);
      }
  });
});

describe('lookup', () => {
  const tables = {
    'zh-CN': { 'x.both': '简', 'x.onlyZh': '只有简体', 'x.empty': '简体有字' },
    'zh-TW': { 'x.both': '繁', 'x.empty': '' },
    'en-US': { 'x.both': 'en' },
  };

  it.each([
    ['zh-TW', 'x.both', '繁'],
    ['en-US', 'x.onlyZh', '只有简体'],
    ['zh-TW', 'x.empty', ''],
    ['en-US', 'x.missing', ''],
  ] as const)('%s %s gives %j', (language, key, expected) => {
    expect(lookupText(language, key, tables)).toBe(expected);
  });

  it('fills the shared texts in each language', () => {
    expect(translateIn('en-US', 'common.successCount', { count: 3 })).toBe('3 succeeded');
    expect(translateIn('zh-CN', 'common.successCount', { count: 3 })).toBe('成功 3');
    expect(translateIn('zh-TW', 'common.failedCount', { count: 2 })).toBe('失敗 2');
    expect(translateIn('en-US', 'common.successCount', {})).toBe('{{count}} succeeded');
  });

  it('translate outside components follows the language chosen last', () => {
    expect(translate('nav.aiMix')).toBe('AI混剪');
    setCurrentLanguage('en-US');
    expect(translate('nav.aiMix')).toBe('AI Remix');
    expect(getCurrentLanguage()).toBe('en-US');
  });
});

describe('the stored choice', () => {
  it.each<[string, string | null, string]>([
    ['English', 'en-US', 'en-US'],
    ['Traditional Chinese', 'zh-TW', 'zh-TW'],
    ['a bare language', 'en', 'zh-CN'],
    ['an empty text', '', 'zh-CN'],
    ['another letter case', 'EN-us', 'zh-CN'],
    ['nothing stored', null, 'zh-CN'],
  ])('%s starts in %s', (_name, stored, expected) => {
    const { storage } = installWindow();
    if (stored !== null) storage.setItem(LANGUAGE_STORAGE_KEY, stored);
    expect(readStoredLanguage()).toBe(expected);
  });

  it('starts in Simplified Chinese when storage cannot be read, and outside a window', () => {
    installWindow().storage.failReads = true;
    expect(readStoredLanguage()).toBe('zh-CN');
    vi.unstubAllGlobals();
    expect(readStoredLanguage()).toBe('zh-CN');
  });

  it('is written under its key, and a refused write is swallowed', () => {
    const { storage } = installWindow();
    storeLanguage('en-US');
    expect(storage.items.get(LANGUAGE_STORAGE_KEY)).toBe('en-US');
    storage.failWrites = true;
    expect(() => storeLanguage('zh-TW')).not.toThrow();
    expect(storage.items.get(LANGUAGE_STORAGE_KEY)).toBe('en-US');
  });
});

describe('formatting', () => {
  it('writes dates for the language', () => {
    const when = '2025-03-07T14:05:09Z';
    const english = formatDateTimeIn('en-US', when);
    const chinese = formatDateTimeIn('zh-CN', when);
    expect(english).toMatch(/2025/);
    expect(english).toMatch(/Mar/);
    expect(chinese).toMatch(/2025年3月7日/);
    expect(english).not.toBe(chinese);
  });
});

describe('the text tables', () => {
  const placeholders = (text: string) => [...text.matchAll(/\{\{\s*([A-Za-z0-9_.-]+)\s*\}\}/g)].map((m) => m[1]).sort();

  it('hold the same keys in the same order in every language', () => {
    const keys = Object.keys(textTables['zh-CN']);
    for (const code of LANGUAGE_CODES) expect(Object.keys(textTables[code]), code).toEqual(keys);
  });

  it('use the same placeholder names in the three languages of a key', () => {
    for (const key of Object.keys(textTables['zh-CN']) as TextKey[]) {
      const names = placeholders(textTables['zh-CN'][key]);
      for (const code of LANGUAGE_CODES) expect(placeholders(textTables[code][key]), `${code} ${key}`).toEqual(names);
    }
  });

  it('hold every key of the shell prefixes', () => {
    const counts: Record<string, number> = {};
    for (const key of Object.keys(textTables['zh-CN'])) {
      const prefix = key.slice(0, key.indexOf('.'));
      counts[prefix] = (counts[prefix] ?? 0) + 1;
    }
    expect(counts).toMatchObject({
      nav: 22,
      header: 16,
      window: 5,
      // The Part's eleven and the group's name in the page's language.
      support: 12,
      stability: 13,
      common: 37,
      language: 5,
    });
  });

  it('refuse at compile time a key no table holds', () => {
    // @ts-expect-error a misspelt key
    expect(translate('nav.aiMixx')).toBe('');
    const method: string = 'fixed';
    // @ts-expect-error a key built from an open string
    expect(translateIn('en-US', `split.method${method}`)).toBe('');
  });

  it('refuse a key defined by two prefixes', () => {
    expect(() => buildTextTables([{ 'a.b': ['1', '2', '3'] }, { 'a.b': ['4', '5', '6'] }])).toThrow(/a\.b/);
  });

  it('name each language in its own script in every table', () => {
    for (const code of LANGUAGE_CODES) {
      expect([translateIn(code, 'language.zhCN'), translateIn(code, 'language.zhTW'), translateIn(code, 'language.enUS')]).toEqual([
        '简体中文',
        '繁體中文',
        'English',
      ]);
    }
  });
});
