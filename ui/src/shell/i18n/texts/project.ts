import type { TextRows } from '../textTables';

export const projectTexts = {
  'project.exportCancelled': ['Export cancelled', '已取消导出', '已取消匯出'],
  'project.importCancelled': ['Import cancelled', '已取消导入', '已取消匯入'],
  'project.configFileType': ['Vantrel configuration', 'Vantrel配置', 'Vantrel設定'],
  'project.packageFileType': ['Vantrel full project package', 'Vantrel完整项目包', 'Vantrel完整專案包'],
  'project.packageExportNeedsDesktop': ['The full project package can only be exported in the desktop app', '完整项目包只能在桌面软件中导出', '完整專案包只能在桌面軟體中匯出'],
  'project.configImportNeedsDesktop': ['Importing a project configuration needs the desktop app', '导入项目配置需要使用桌面软件', '匯入專案設定需要使用桌面軟體'],
  'project.packageImportNeedsDesktop': ['Importing a full project package needs the desktop app', '导入完整项目包需要使用桌面软件', '匯入完整專案包需要使用桌面軟體'],
  'project.changedDuringImport': ['The project changed while the configuration was being read, so nothing was imported. Import it again.', '读取配置期间项目已有改动，未导入任何内容，请重新导入。', '讀取設定期間專案已有變更，未匯入任何內容，請重新匯入。'],
  'project.titleColumnMissing': ['The CSV must have a title or 标题 column', 'CSV 必须包含 title 或 标题 列', 'CSV 必須包含 title 或 标题 欄'],
} satisfies TextRows;
