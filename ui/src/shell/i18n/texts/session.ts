import type { TextRows } from '../textTables';

export const sessionTexts = {
  'session.elsewhere': ['BelquorVantrel is open in another tab or window', 'BelquorVantrel已在另一个标签页或窗口中打开', 'BelquorVantrel已在另一個分頁或視窗中開啟'],
  'session.elsewhereDetail': ['Only one page can work with the project at a time. Use it here and the other page stops.', '同一时间只能有一个页面编辑项目。在这里使用后，另一个页面将停止工作。', '同一時間只能有一個頁面編輯專案。在這裡使用後，另一個頁面將停止運作。'],
  'session.takeOver': ['Use Here', '在此使用', '在此使用'],
  'session.lost': ['The connection to BelquorVantrel was lost', '与BelquorVantrel的连接已断开', '與BelquorVantrel的連線已中斷'],
  'session.lostDetail': ['BelquorVantrel may have stopped. Start it again if needed, then reload this page.', 'BelquorVantrel可能已停止运行。如有需要请重新启动，然后重新加载此页面。', 'BelquorVantrel可能已停止執行。如有需要請重新啟動，然後重新載入此頁面。'],
  'session.reload': ['Reload Page', '重新加载页面', '重新載入頁面'],
} satisfies TextRows;
