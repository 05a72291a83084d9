import type { TextRows } from '../textTables';

export const sessionTexts = {
  'session.elsewhere': ['BelquorVantrel is open in another tab or window', 'BelquorVantrel已在另一个标签页或窗口中打开', 'BelquorVantrel已在另一個分頁或視窗中開啟'],
  'session.elsewhereDetail': ['Only one page can work with the project at a time. Use it here and the other page stops.', '同一时间只能有一个页面编辑项目。在这里使用后，另一个页面将停止工作。', '同一時間只能有一個頁面編輯專案。在這裡使用後，另一個頁面將停止運作。'],
  'session.takeOver': ['Use Here', '在此使用', '在此使用'],
  'session.lost': ['The connection to BelquorVantrel was lost', '与BelquorVantrel的连接已断开', '與BelquorVantrel的連線已中斷'],
  'session.lostDetail': [
    'BelquorVantrel may have stopped. Start it again, then open the new address that start prints: each start has an address of its own, so this page cannot reconnect after a restart. Started with its window, the window opens again by itself.',
    'BelquorVantrel可能已停止运行。请重新启动，然后打开这次启动显示的新地址：每次启动的地址都不同，重新启动后此页面无法再连接。以窗口方式启动时，窗口会自动重新打开。',
    'BelquorVantrel可能已停止執行。請重新啟動，然後開啟這次啟動顯示的新網址：每次啟動的網址都不同，重新啟動後此頁面無法再連線。以視窗方式啟動時，視窗會自動重新開啟。',
  ],
  'session.reload': ['Reload Page', '重新加载页面', '重新載入頁面'],
} satisfies TextRows;
