import type { TextRows } from '../textTables';

export const stabilityTexts = {
  'stability.title': ['The App Encountered an Error', '软件发生异常', '軟體發生異常'],
  'stability.subtitle': ['This error was written to the local diagnostic log. The app will not reload repeatedly.', '该异常已写入本地诊断日志，不会自动无限重载。', '此異常已寫入本機診斷記錄，不會自動無限重新載入。'],
  'stability.reload': ['Reload Interface', '重新加载界面', '重新載入介面'],
  'stability.copied': ['Diagnostic information copied', '诊断信息已复制', '診斷資訊已複製'],
  'stability.copyFailed': ['Failed to copy diagnostic information', '复制诊断信息失败', '複製診斷資訊失敗'],
  'stability.copy': ['Copy Diagnostics', '复制诊断信息', '複製診斷資訊'],
  'stability.openLogsFailed': ['Failed to open the log folder', '打开日志目录失败', '開啟記錄資料夾失敗'],
  'stability.openLogs': ['Open Log Folder', '打开日志目录', '開啟記錄資料夾'],
  'stability.reason': ['Cause: {{reason}}', '错误原因：{{reason}}', '錯誤原因：{{reason}}'],
  'stability.unknown': ['Unknown error', '未知错误', '未知錯誤'],
  'stability.privacy': ['Customer passwords, tokens, cookies, and full transcripts are never written to logs.', '客户密码、Token、Cookie和完整文案不会写入日志。', '客戶密碼、Token、Cookie 和完整文案不會寫入記錄。'],
  'stability.diagnosticTime': ['Time: {{value}}', '时间：{{value}}', '時間：{{value}}'],
  'stability.diagnosticError': ['Error: {{value}}', '错误：{{value}}', '錯誤：{{value}}'],
} satisfies TextRows;
