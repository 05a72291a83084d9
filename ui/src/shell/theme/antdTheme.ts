// The component library's theme for each mode; its colours match the style sheet's variables.
import { type ThemeConfig, theme } from 'antd';
import type { ThemeMode } from './themeMode';

export const BRAND_COLOR: Record<ThemeMode, string> = { light: '#167f6b', dark: '#39b99a' };

const FONT_FAMILY =
  "-apple-system, BlinkMacSystemFont, 'Segoe UI', 'Microsoft YaHei', 'PingFang SC', Arial, sans-serif";

const darkTokens: ThemeConfig['token'] = {
  colorBgBase: '#141816',
  colorBgLayout: '#141816',
  colorBgContainer: '#1d2321',
  colorBgElevated: '#232a28',
  colorBorder: '#303a36',
  colorBorderSecondary: '#262e2b',
  colorText: '#e6ebe9',
  colorTextSecondary: '#a9b4b0',
  colorTextTertiary: '#7c8884',
  colorFillAlter: '#212826',
  colorPrimaryBg: 'rgba(57, 185, 154, 0.14)',
  colorPrimaryBgHover: 'rgba(57, 185, 154, 0.22)',
  controlOutline: 'rgba(57, 185, 154, 0.28)',
};

export function antdTheme(mode: ThemeMode): ThemeConfig {
  return {
    algorithm: mode === 'dark' ? theme.darkAlgorithm : theme.defaultAlgorithm,
    token: {
      colorPrimary: BRAND_COLOR[mode],
      borderRadius: 8,
      borderRadiusLG: 8,
      fontFamily: FONT_FAMILY,
      ...(mode === 'dark' ? darkTokens : {}),
    },
    components: {
      Layout: { bodyBg: 'var(--app-bg)', headerBg: 'var(--app-header-bg)', siderBg: 'var(--app-sidebar-bg)' },
      Menu: {
        itemBg: 'transparent',
        subMenuItemBg: 'transparent',
        itemSelectedBg: 'var(--app-brand-selected)',
        itemSelectedColor: 'var(--app-brand)',
        itemHoverBg: 'var(--app-panel-muted)',
        itemActiveBg: 'var(--app-brand-soft)',
      },
    },
  };
}
