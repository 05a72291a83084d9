import type { TextRows } from '../textTables';

export const importTexts: TextRows = {
  'import.processing': ['Importing media · {{completed}}/{{total}}', '正在导入素材 · {{completed}}/{{total}}', '正在匯入素材 · {{completed}}/{{total}}'],
  'import.preparing': ['Preparing media…', '正在准备素材…', '正在準備素材…'],
};
