import { type ReactNode, createContext, useCallback, useContext, useEffect, useMemo, useState } from 'react';
import {
  DEFAULT_LANGUAGE,
  type LanguageCode,
  type Translate,
  formatDateTimeIn,
  formatNumberIn,
  getCurrentLanguage,
  setCurrentLanguage,
  storeLanguage,
  translateIn,
} from './language';

export interface I18nValue {
  language: LanguageCode;
  setLanguage: (code: LanguageCode) => void;
  t: Translate;
  formatDateTime: (value: Date | number | string) => string;
  formatNumber: (value: number) => string;
}

function i18nValue(language: LanguageCode, setLanguage: (code: LanguageCode) => void): I18nValue {
  return {
    language,
    setLanguage,
    t: (key, values) => translateIn(language, key, values),
    formatDateTime: (value) => formatDateTimeIn(language, value),
    formatNumber: (value) => formatNumberIn(language, value),
  };
}

const outsideProvider = i18nValue(DEFAULT_LANGUAGE, () => undefined);
const I18nContext = createContext<I18nValue | null>(null);

export function LanguageProvider({ children }: { children: ReactNode }) {
  const [language, setLanguageState] = useState<LanguageCode>(getCurrentLanguage);

  const setLanguage = useCallback((code: LanguageCode) => {
    setCurrentLanguage(code);
    setLanguageState(code);
    storeLanguage(code);
  }, []);

  useEffect(() => {
    setCurrentLanguage(language);
    document.documentElement.lang = language;
  }, [language]);

  const value = useMemo(() => i18nValue(language, setLanguage), [language, setLanguage]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  return useContext(I18nContext) ?? outsideProvider;
}
