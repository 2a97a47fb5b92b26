import { createContext, type ComponentChildren } from 'preact';
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  cachedMessages,
  detectSystemLocale,
  loadMessages,
  resolveLocale,
  translate,
  type Locale,
  type MessageTable,
  type TextParams,
} from './locale';
import { EN_MESSAGES } from './messages/en-US';

export type TextLookup = (key: string, params?: TextParams | null) => string;

export interface I18nValue {
  locale: Locale;
  setLocale: (value?: string | null) => void;
  t: TextLookup;
}

const I18nContext = createContext<I18nValue | null>(null);

export function I18nProvider({ children }: { children?: ComponentChildren }) {
  const [locale, setLocaleState] = useState<Locale>(() => detectSystemLocale());
  const [table, setTable] = useState<MessageTable>(() => cachedMessages(locale) ?? EN_MESSAGES);
  const localeRef = useRef(locale);
  localeRef.current = locale;

  const setLocale = useCallback((value?: string | null) => {
    const requested = value === undefined || value === null || value === '' ? detectSystemLocale() : value;
    setLocaleState((current) => resolveLocale(requested, current));
  }, []);

  useEffect(() => {
    if (typeof document !== 'undefined') document.documentElement.setAttribute('lang', locale);
    let current = true;
    loadMessages(locale).then(
      (loaded) => {
        if (current && localeRef.current === locale) setTable(loaded);
      },
      () => {
        if (current && localeRef.current === locale) setTable(EN_MESSAGES);
      },
    );
    return () => {
      current = false;
    };
  }, [locale]);

  const t = useCallback<TextLookup>((key, params) => translate(table, key, params), [table]);
  const value = useMemo(() => ({ locale, setLocale, t }), [locale, setLocale, t]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error('useI18n must be used within I18nProvider');
  return value;
}
