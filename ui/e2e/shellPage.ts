// Helpers for driving the page shell in the end-to-end tests.
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from '@playwright/test';

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const screenshotDir = join(uiDir, 'test-results', 'screenshots');

export const SIZES = [
  { width: 1440, height: 900 },
  { width: 1224, height: 760 },
] as const;

export const LANGUAGES = ['zh-CN', 'zh-TW', 'en-US'] as const;

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(screenshotDir, { recursive: true });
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
 * Texts that do not fit their box: elements with own text whose content is wider or
 * taller than the box, or that stick out of the window.
 */
export function overflowingTexts(page: Page, root = 'body'): Promise<string[]> {
  return page.evaluate((rootSelector) => {
    const found: string[] = [];
    const rootElement = document.querySelector(rootSelector);
    if (!rootElement) return ['no root ' + rootSelector];
    const viewport = { width: window.innerWidth, height: window.innerHeight };
    for (const element of rootElement.querySelectorAll<HTMLElement>('*')) {
      const ownText = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent!.trim() !== '');
      if (!ownText) continue;
      const style = getComputedStyle(element);
      if (style.visibility === 'hidden' || style.display === 'none') continue;
      const rect = element.getBoundingClientRect();
      if (rect.width === 0 || rect.height === 0) continue;
      const text = element.textContent!.trim().slice(0, 40);
      if (element.scrollWidth > element.clientWidth + 1 && style.display !== 'inline') found.push(`wider than its box: ${text}`);
      if (rect.right > viewport.width + 1 || rect.bottom > viewport.height + 1) found.push(`outside the window: ${text}`);
      const parent = element.parentElement;
      if (parent) {
        const outer = parent.getBoundingClientRect();
        if (rect.right > outer.right + 1 || rect.left < outer.left - 1) found.push(`outside its parent: ${text}`);
      }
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
