// The three text tables, built from one row per key so that every language holds
// the same keys in the same order. A later page adds its prefix module to `prefixRows`.
import { appTexts } from './texts/app';
import { commonTexts } from './texts/common';
import { copyTexts } from './texts/copy';
import { compressTexts } from './texts/compress';
import { gifTexts } from './texts/gif';
import { headerTexts } from './texts/header';
import { importTexts } from './texts/import';
import { languageTexts } from './texts/language';
import { linkExtractTexts } from './texts/linkExtract';
import { mixTexts } from './texts/mix';
import { navTexts } from './texts/nav';
import { pathChooserTexts } from './texts/pathChooser';
import { planTexts } from './texts/plan';
import { playerTexts } from './texts/player';
import { diversityTexts } from './texts/diversity';
import { beatMixTexts } from './texts/beatMix';
import { fixedAudioTexts } from './texts/fixedAudio';
import { fixedAudioTasksTexts } from './texts/fixedAudioTasks';
import { previewTexts } from './texts/preview';
import { projectTexts } from './texts/project';
import { remixTexts } from './texts/remix';
import { renderTexts } from './texts/render';
import { sessionTexts } from './texts/session';
import { settingsTexts } from './texts/settings';
import { shotTexts } from './texts/shot';
import { shotPanelTexts } from './texts/shotPanel';
import { splitTexts } from './texts/split';
import { stabilityTexts } from './texts/stability';
import { supportTexts } from './texts/support';
import { validationTexts } from './texts/validation';
import { videoAudioTexts } from './texts/videoAudio';
import { videoToolsTexts } from './texts/videoTools';
import { watermarkTexts } from './texts/watermark';
import { windowTexts } from './texts/window';

export const LANGUAGE_CODES = ['zh-CN', 'zh-TW', 'en-US'] as const;
export type LanguageCode = (typeof LANGUAGE_CODES)[number];
export const DEFAULT_LANGUAGE: LanguageCode = 'zh-CN';

/** One key's texts, in the order English, Simplified Chinese, Traditional Chinese. */
export type TextRow = readonly [enUS: string, zhCN: string, zhTW: string];
export type TextRows = Readonly<Record<string, TextRow>>;

const prefixRows = [
  appTexts,
  navTexts,
  headerTexts,
  windowTexts,
  settingsTexts,
  supportTexts,
  stabilityTexts,
  sessionTexts,
  pathChooserTexts,
  commonTexts,
  languageTexts,
  shotTexts,
  validationTexts,
  importTexts,
  shotPanelTexts,
  mixTexts,
  projectTexts,
  renderTexts,
  planTexts,
  diversityTexts,
  splitTexts,
  remixTexts,
  videoToolsTexts,
  watermarkTexts,
  gifTexts,
  compressTexts,
  videoAudioTexts,
  previewTexts,
  fixedAudioTexts,
  fixedAudioTasksTexts,
  beatMixTexts,
  copyTexts,
  linkExtractTexts,
  playerTexts,
] as const satisfies readonly TextRows[];

/**
 * Every key of the tables: a key no prefix module defines does not compile. The modules
 * check their rows with `satisfies TextRows`; a `TextRows` annotation would widen the keys to string.
 */
export type TextKey = KeysOfEach<(typeof prefixRows)[number]>;
type KeysOfEach<Rows> = Rows extends unknown ? keyof Rows & string : never;
export type TextTable<Key extends string = TextKey> = Readonly<Record<Key, string>>;

const column: Record<LanguageCode, 0 | 1 | 2> = { 'en-US': 0, 'zh-CN': 1, 'zh-TW': 2 };

export function buildTextTables<Key extends string>(
  rows: readonly Readonly<Partial<Record<Key, TextRow>>>[],
): Record<LanguageCode, TextTable<Key>> {
  const tables = { 'zh-CN': {}, 'zh-TW': {}, 'en-US': {} } as Record<LanguageCode, Record<Key, string>>;
  for (const prefix of rows) {
    for (const [key, row] of Object.entries(prefix) as [Key, TextRow][]) {
      if (key in tables['zh-CN']) throw new Error(`text key ${key} is defined twice`);
      for (const code of LANGUAGE_CODES) tables[code][key] = row[column[code]];
    }
  }
  return tables;
}

export const textTables: Record<LanguageCode, TextTable> = buildTextTables<TextKey>(prefixRows);
