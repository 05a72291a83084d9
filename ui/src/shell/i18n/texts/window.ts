import type { TextRows } from '../textTables';

export const windowTexts = {
  'window.title': ['Belquor Vantrel', 'BelquorVantrel', 'BelquorVantrel'],
  'window.minimize': ['Minimize', '最小化', '最小化'],
  'window.maximize': ['Maximize', '最大化', '最大化'],
  'window.restore': ['Restore window', '还原窗口', '還原視窗'],
  'window.close': ['Close window', '关闭窗口', '關閉視窗'],
} satisfies TextRows;
