import type { ReactNode } from 'react';
import { ConfigProvider, type ConfigProviderProps } from 'antd';
import type { Locale } from 'antd/es/locale';
import enUS from 'antd/locale/en_US';
import zhCN from 'antd/locale/zh_CN';
import zhTW from 'antd/locale/zh_TW';
import type { LanguageCode } from './i18n/language';
import { useI18n } from './i18n/LanguageProvider';
import { antdTheme } from './theme/antdTheme';
import type { ThemeMode } from './theme/themeMode';
import { useThemeMode } from './theme/ThemeProvider';

const antdLocales: Record<LanguageCode, Locale> = { 'zh-CN': zhCN, 'zh-TW': zhTW, 'en-US': enUS };

export function antdLocale(language: LanguageCode): Locale {
  return antdLocales[language];
}

/** The library's settings for a language and mode; button texts stay as written (no space between two Chinese characters). */
export function shellConfig(language: LanguageCode, themeMode: ThemeMode): ConfigProviderProps {
  return { locale: antdLocale(language), theme: antdTheme(themeMode), button: { autoInsertSpace: false } };
}

/** The component library's locale and theme for the current language and mode. */
export function ShellConfigProvider({ children }: { children: ReactNode }) {
  const { language } = useI18n();
  const { themeMode } = useThemeMode();
  return <ConfigProvider {...shellConfig(language, themeMode)}>{children}</ConfigProvider>;
}
