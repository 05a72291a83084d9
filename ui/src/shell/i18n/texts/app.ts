import type { TextRows } from '../textTables';

export const appTexts: TextRows = {
  'app.initializing': ['Initializing the local project and checking the environment...', '正在初始化本地项目与环境检测...', '正在初始化本機專案與環境檢測...'],
  'app.repairSaveFailed': ['The project was repaired but could not be saved: {{detail}}. Save the draft to keep the repair.', '项目已修复，但保存失败：{{detail}}。请保存草稿以保留修复。', '專案已修復，但儲存失敗：{{detail}}。請儲存草稿以保留修復。'],
  'app.notBuiltYet': ['This feature is not available yet', '该功能尚未提供', '該功能尚未提供'],
  'app.comingLater': ['This page arrives in a later version.', '此页面将在后续版本中提供。', '此頁面將在後續版本中提供。'],
};
