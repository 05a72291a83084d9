import type { TextRows } from '../textTables';

export const settingsTexts = {
  'settings.preferences': ['Preferences', '偏好设置', '偏好設定'],
  'settings.appearance': ['Appearance', '外观', '外觀'],
  'settings.appearanceDescription': ['Choose how the app interface looks.', '选择软件界面的显示模式。', '選擇軟體介面的顯示模式。'],
  'settings.interfaceMode': ['Interface Mode', '界面模式', '介面模式'],
  'settings.lightMode': ['Light Mode', '浅色模式', '淺色模式'],
  'settings.darkMode': ['Dark Mode', '深色模式', '深色模式'],
  'settings.language': ['Display Language', '界面语言', '介面語言'],
  'settings.languageDescription': ['Changes apply immediately and are remembered automatically.', '切换后立即应用，并自动记住选择。', '切換後立即套用，並自動記住選擇。'],
  'settings.autostart': ['Launch at Startup', '开机启动', '開機啟動'],
  'settings.autostartDescription': ['Start BelquorVantrel automatically after you sign in.', '登录系统后自动启动BelquorVantrel。', '登入系統後自動啟動BelquorVantrel。'],
  'settings.autostartEnabled': ['Launch at startup enabled', '已开启开机启动', '已開啟開機啟動'],
  'settings.autostartDisabled': ['Launch at startup disabled', '已关闭开机启动', '已關閉開機啟動'],
  'settings.autostartFailed': ['Could not update launch at startup: {{detail}}', '开机启动设置失败：{{detail}}', '開機啟動設定失敗：{{detail}}'],
  'settings.desktopOnly': ['Available in the desktop app only', '仅桌面软件支持', '僅桌面軟體支援'],
  'settings.versionInfo': ['Version Information', '版本信息', '版本資訊'],
  'settings.currentVersion': ['Current Version', '当前版本', '目前版本'],
} satisfies TextRows;
