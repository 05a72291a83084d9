// Language machinery outside components: the stored choice, the current language,
// lookup with the Simplified Chinese fallback, placeholders and formatting.
import { DEFAULT_LANGUAGE, LANGUAGE_CODES, type LanguageCode, type TextKey, textTables } from './textTables';

export { DEFAULT_LANGUAGE, LANGUAGE_CODES, type LanguageCode, type TextKey } from './textTables';

export const LANGUAGE_STORAGE_KEY = 'vantrel.ui-language';

export type TextValues = Record<string, unknown>;
/** The text of a key in the current language, placeholders filled. */
export type Translate = (key: TextKey, values?: TextValues) => string;

export function isLanguageCode(value: unknown): value is LanguageCode {
  return typeof value === 'string' && (LANGUAGE_CODES as readonly string[]).includes(value);
}

export function readStoredLanguage(): LanguageCode {
  if (typeof window === 'undefined') return DEFAULT_LANGUAGE;
  try {
    const stored = window.localStorage.getItem(LANGUAGE_STORAGE_KEY);
    return isLanguageCode(stored) ? stored : DEFAULT_LANGUAGE;
  } catch {
    return DEFAULT_LANGUAGE;
  }
}

let currentLanguage: LanguageCode = readStoredLanguage();

export function getCurrentLanguage(): LanguageCode {
  return currentLanguage;
}

export function setCurrentLanguage(code: LanguageCode): void {
  currentLanguage = code;
}

/** Remembers the choice; a refused write keeps it only until the page reloads. */
export function storeLanguage(code: LanguageCode): void {
  try {
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, code);
  } catch {
    // nothing to tell the user
  }
}

const placeholder = /\{\{\s*([A-Za-z0-9_.-]+)\s*\}\}/g;
// "{{count:file|files}}": the word that goes with the number (English texts count this way).
const countedWord = /\{\{\s*([A-Za-z0-9_.-]+)\s*:([^|{}]*)\|([^{}]*)\}\}/g;

export function interpolate(text: string, values?: TextValues): string {
  if (!values) return text;
  const has = (name: string) => Object.prototype.hasOwnProperty.call(values, name);
  return text
    .replace(countedWord, (whole, name: string, one: string, many: string) =>
      has(name) ? (Number(values[name]) === 1 ? one : many) : whole,
    )
    .replace(placeholder, (whole, name: string) => (has(name) ? String(values[name]) : whole));
}

export function lookupText(
  language: LanguageCode,
  key: string,
  tables: Record<LanguageCode, Readonly<Record<string, string | undefined>>> = textTables,
): string {
  const own = tables[language]?.[key];
  if (own !== undefined && own !== null) return own;
  return tables[DEFAULT_LANGUAGE][key] ?? '';
}

export function translateIn(language: LanguageCode, key: TextKey, values?: TextValues): string {
  return interpolate(lookupText(language, key), values);
}

/** For stores and helpers outside components: follows the language chosen last. */
export function translate(key: TextKey, values?: TextValues): string {
  return translateIn(currentLanguage, key, values);
}

export function formatDateTimeIn(language: LanguageCode, value: Date | number | string): string {
  const date = value instanceof Date ? value : new Date(value);
  return new Intl.DateTimeFormat(language, { dateStyle: 'medium', timeStyle: 'medium' }).format(date);
}

export function formatNumberIn(language: LanguageCode, value: number): string {
  return new Intl.NumberFormat(language).format(value);
}
