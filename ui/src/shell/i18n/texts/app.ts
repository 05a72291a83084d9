import type { TextRows } from '../textTables';

export const appTexts = {
  'app.initializing': ['Initializing the local project and checking the environment...', '正在初始化本地项目与环境检测...', '正在初始化本機專案與環境檢測...'],
  'app.repairSaveFailed': ['The project was repaired but could not be saved: {{detail}}. Save the draft to keep the repair.', '项目已修复，但保存失败：{{detail}}。请保存草稿以保留修复。', '專案已修復，但儲存失敗：{{detail}}。請儲存草稿以保留修復。'],
  'app.browserDevMode': ['This page runs in a plain browser (development mode) and cannot reach the desktop back end', '当前页面运行在浏览器开发模式，无法连接桌面后端', '目前頁面執行於瀏覽器開發模式，無法連線桌面後端'],
  'app.browserDevModeWarning': ['A plain browser (development mode) does not reach the local back end: the environment details below are placeholders', '浏览器开发模式不会连接本地后端，以下环境信息均为占位值', '瀏覽器開發模式不會連線本機後端，以下環境資訊均為佔位值'],
  'app.outputFolderNotWritable': ['The output folder cannot be written: {{path}} ({{reason}})', '输出目录无法写入：{{path}}（{{reason}}）', '輸出目錄無法寫入：{{path}}（{{reason}}）'],
} satisfies TextRows;
