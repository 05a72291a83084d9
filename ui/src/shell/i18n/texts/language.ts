import type { TextRows } from '../textTables';

export const languageTexts = {
  'language.label': ['Language', '语言', '語言'],
  'language.zhCN': ['简体中文', '简体中文', '简体中文'],
  'language.zhTW': ['繁體中文', '繁體中文', '繁體中文'],
  'language.enUS': ['English', 'English', 'English'],
  'language.switch': ['Switch language', '切换语言', '切換語言'],
} satisfies TextRows;
