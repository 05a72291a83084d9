import { useRef, useState } from 'react';
import { Divider, Popover, Radio, Select, Spin, Switch, Tag, message } from 'antd';
import {
  BgColorsOutlined,
  InfoCircleOutlined,
  MoonOutlined,
  PoweroffOutlined,
  SettingOutlined,
  SunOutlined,
  TranslationOutlined,
} from '@ant-design/icons';
import { errorMessage, isDesktopShell } from './ipc';
import { PAGE_VERSION_FALLBACK, applicationVersion, isAutostartEnabled, runsInWindow, setAutostartEnabled } from './appSettings';
import { LANGUAGE_CODES, type LanguageCode, type TextKey } from './i18n/language';
import { useI18n } from './i18n/LanguageProvider';
import type { ThemeMode } from './theme/themeMode';
import { useThemeMode } from './theme/ThemeProvider';

const languageLabelKey: Record<LanguageCode, TextKey> = {
  'zh-CN': 'language.zhCN',
  'zh-TW': 'language.zhTW',
  'en-US': 'language.enUS',
};

function SettingRow({
  icon,
  title,
  description,
  control,
  stacked = false,
}: {
  icon: React.ReactNode;
  title: string;
  description: string;
  control: React.ReactNode;
  stacked?: boolean;
}) {
  return (
    <div className={stacked ? 'settings-row stacked' : 'settings-row'}>
      <div className="settings-row-head">
        <span className="settings-row-icon">{icon}</span>
        <div className="settings-row-text">
          <div className="settings-row-title">{title}</div>
          <div className="settings-row-description">{description}</div>
        </div>
        {!stacked && <div className="settings-row-control">{control}</div>}
      </div>
      {stacked && <div className="settings-row-body">{control}</div>}
    </div>
  );
}

export function SettingsPopover() {
  const { t, language, setLanguage } = useI18n();
  const { themeMode, setThemeMode } = useThemeMode();
  const desktop = isDesktopShell();
  const inWindow = runsInWindow();
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [autostart, setAutostart] = useState(false);
  const [version, setVersion] = useState(PAGE_VERSION_FALLBACK);
  // Each opening and closing starts a new round; answers of an older round are dropped.
  const round = useRef(0);

  const failed = (err: unknown) => message.error(t('settings.autostartFailed', { detail: errorMessage(err) }));

  const onOpenChange = (next: boolean) => {
    setOpen(next);
    const mine = ++round.current;
    if (!next || !desktop) return;
    setBusy(true);
    Promise.all([isAutostartEnabled(), applicationVersion()])
      .then(([enabled, answeredVersion]) => {
        if (round.current !== mine) return;
        setAutostart(enabled);
        setVersion(answeredVersion);
      }, (err: unknown) => round.current === mine && failed(err))
      .finally(() => round.current === mine && setBusy(false));
  };

  const switchAutostart = async (enabled: boolean) => {
    setBusy(true);
    try {
      await setAutostartEnabled(enabled);
      const answer = await isAutostartEnabled();
      setAutostart(answer);
      message.success(t(answer ? 'settings.autostartEnabled' : 'settings.autostartDisabled'));
    } catch (err) {
      failed(err);
    } finally {
      setBusy(false);
    }
  };

  const content = (
    <div className="app-settings-popover">
      <div className="settings-heading">
        <SettingOutlined style={{ fontSize: 18 }} />
        <span>{t('settings.preferences')}</span>
      </div>
      <Divider />
      <SettingRow
        stacked
        icon={<BgColorsOutlined />}
        title={t('settings.appearance')}
        description={t('settings.appearanceDescription')}
        control={
          <Radio.Group
            className="settings-theme-choice"
            aria-label={t('settings.interfaceMode')}
            optionType="button"
            buttonStyle="solid"
            value={themeMode}
            onChange={(event) => setThemeMode(event.target.value as ThemeMode)}
          >
            <Radio.Button value="light">
              <SunOutlined /> {t('settings.lightMode')}
            </Radio.Button>
            <Radio.Button value="dark">
              <MoonOutlined /> {t('settings.darkMode')}
            </Radio.Button>
          </Radio.Group>
        }
      />
      <Divider />
      <SettingRow
        stacked
        icon={<TranslationOutlined />}
        title={t('settings.language')}
        description={t('settings.languageDescription')}
        control={
          <Select
            className="settings-language-choice"
            aria-label={t('settings.language')}
            value={language}
            onChange={(code: LanguageCode) => setLanguage(code)}
            options={LANGUAGE_CODES.map((code) => ({ value: code, label: t(languageLabelKey[code]) }))}
            getPopupContainer={(trigger: HTMLElement) => trigger.parentElement ?? document.body}
          />
        }
      />
      <Divider />
      <SettingRow
        icon={<PoweroffOutlined />}
        title={t('settings.autostart')}
        description={inWindow ? t('settings.autostartDescription') : t('settings.desktopOnly')}
        control={
          busy ? (
            <Spin size="small" />
          ) : (
            <Switch
              size="small"
              aria-label={t('settings.autostart')}
              checked={autostart}
              disabled={!inWindow}
              onChange={(checked) => void switchAutostart(checked)}
            />
          )
        }
      />
      <Divider />
      <SettingRow
        icon={<InfoCircleOutlined />}
        title={t('settings.versionInfo')}
        description={t('settings.currentVersion')}
        control={
          <Tag color="blue" data-testid="app-version">
            v{version}
          </Tag>
        }
      />
    </div>
  );

  return (
    <Popover
      content={content}
      trigger="click"
      placement="rightBottom"
      arrow={false}
      open={open}
      onOpenChange={onOpenChange}
    >
      <button
        type="button"
        className={open ? 'side-nav-support-button active' : 'side-nav-support-button'}
        aria-expanded={open}
      >
        <SettingOutlined style={{ fontSize: 18 }} />
        <span>{t('nav.settings')}</span>
      </button>
    </Popover>
  );
}
