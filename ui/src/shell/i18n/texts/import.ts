import type { TextRows } from '../textTables';

export const importTexts = {
  'import.processing': ['Importing media · {{completed}}/{{total}}', '正在导入素材 · {{completed}}/{{total}}', '正在匯入素材 · {{completed}}/{{total}}'],
  'import.preparing': ['Preparing media…', '正在准备素材…', '正在準備素材…'],
  'import.videoFileType': ['Video material', '视频素材', '影片素材'],
  'import.audioFileType': ['Audio files', '音频文件', '音訊檔案'],
  'import.videoPickNeedsDesktop': ['Importing real material works only in desktop mode', '真实素材导入只能在桌面模式中使用', '真實素材匯入只能在桌面模式中使用'],
  'import.videoPathsNeedDesktop': ['Browser development mode cannot read local absolute paths. Import material in desktop mode.', '浏览器开发模式无法读取本地绝对路径，请在桌面模式中导入素材', '瀏覽器開發模式無法讀取本機絕對路徑，請在桌面模式中匯入素材'],
  'import.musicImportNeedsDesktop': ['Importing real music works only in desktop mode', '真实音乐导入只能在桌面模式中使用', '真實音樂匯入只能在桌面模式中使用'],
  'import.videoImportFailed': ['Material import failed: {{reason}}', '素材导入失败：{{reason}}', '素材匯入失敗：{{reason}}'],
  'import.musicImportFailed': ['Music import failed: {{reason}}', '音乐导入失败：{{reason}}', '音樂匯入失敗：{{reason}}'],
  'import.failureAtPath': ['{{reason}} ({{path}})', '{{reason}}（{{path}}）', '{{reason}}（{{path}}）'],
} satisfies TextRows;
