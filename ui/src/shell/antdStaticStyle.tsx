// Build-time only: the component library's style sheets, generated once so the first render of the
// page generates none. Every component the page imports (with its parts and panels) is rendered on the
// server into one style cache per theme mode. The sheet keeps the styles whose text is the same in both modes, with the
// library's map of them; on the page, the library finds a style in that map and skips generating it.
// Anything not in the sheet is still generated on the page as before.
import { type ComponentType, createElement } from 'react';
import { renderToString } from 'react-dom/server';
import { createCache, extractStyle, StyleProvider } from '@ant-design/cssinjs';
import * as antd from 'antd';
import { antdTheme } from './theme/antdTheme';
import type { ThemeMode } from './theme/themeMode';

type StyleCache = ReturnType<typeof createCache>;

const isComponentName = (name: string) => /^[A-Z]/.test(name) && name !== 'ConfigProvider';

function isComponent(value: unknown): value is ComponentType {
  return typeof value === 'function' || (typeof value === 'object' && value !== null && '$$typeof' in value);
}

/** The names the page imports from the library, type-only imports left out. */
export function importedNames(sources: string[]): Set<string> {
  const names = new Set<string>();
  for (const source of sources) {
    for (const [, list] of source.matchAll(/import\s*\{([^}]*)\}\s*from\s*'antd'/g)) {
      for (const item of list.split(',')) {
        if (/^\s*type\s/.test(item)) continue;
        const name = /^\s*([A-Za-z_$][\w$]*)/.exec(item)?.[1];
        if (name) names.add(name);
      }
    }
  }
  return names;
}

/** The named library exports that are components or hold parts (`Input.TextArea`, `message`'s panel, …). */
export function libraryComponents(names: Iterable<string>, library: Record<string, unknown> = antd): ComponentType[] {
  const found = new Set<ComponentType>();
  for (const name of names) {
    const value = library[name];
    if (name === 'ConfigProvider' || (typeof value !== 'function' && (typeof value !== 'object' || value === null))) continue;
    if (isComponentName(name) && isComponent(value)) found.add(value);
    for (const [part, member] of Object.entries(value as Record<string, unknown>)) {
      if ((isComponentName(part) || part === '_InternalPanelDoNotUseOrYouWillBeFired') && isComponent(member)) found.add(member);
    }
  }
  return [...found];
}

/** Parts whose styles are registered only with certain props. */
const withProps: [unknown, object][] = [
  [antd.Tag, { color: 'blue' }],
  [antd.Tag, { color: 'success' }],
  [antd.Modal._InternalPanelDoNotUseOrYouWillBeFired, { type: 'confirm' }],
];

function renderAll(components: ComponentType[], mode: ThemeMode): StyleCache {
  const cache = createCache();
  const renders: [unknown, object][] = [...components.map((c): [unknown, object] => [c, {}]), ...withProps];
  for (const [component, props] of renders) {
    try {
      renderToString(
        createElement(
          StyleProvider,
          { cache },
          createElement(antd.ConfigProvider, { theme: antdTheme(mode) }, createElement(component as ComponentType<object>, props)),
        ),
      );
    } catch {
      // A part that needs props of its own: its styles are generated on the page.
    }
  }
  return cache;
}

const styleText = (cache: StyleCache, key: string) => (cache.cache.get(key)?.[1] as unknown[] | undefined)?.[0];

/** The static sheet for the page whose sources are given: the styles that read the same in light and dark mode. */
export function antdStaticStyle(sources: string[]): string {
  const components = libraryComponents(importedNames(sources));
  const light = renderAll(components, 'light');
  const dark = renderAll(components, 'dark');
  for (const key of [...light.cache.keys()]) {
    // Only component styles go static; the theme's variables stay on the page, per mode.
    if (!key.startsWith('style%') || styleText(light, key) !== styleText(dark, key)) light.cache.delete(key);
  }
  return extractStyle(light, { plain: true, types: ['style'] });
}
