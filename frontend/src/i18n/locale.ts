import { EN_MESSAGES } from './messages/en-US';
import { appConfig } from '../config/appConfig';

export type Locale = 'en-US' | 'zh-CN' | 'ru-RU';
export type MessageTable = Readonly<Record<string, string>>;
export type TextParams = Readonly<Record<string, unknown>>;

export const SUPPORTED_LOCALES: readonly Locale[] = ['en-US', 'zh-CN', 'ru-RU'];
export const DEFAULT_LOCALE: Locale = 'en-US';

export const LOCALE_ALIASES: Readonly<Record<string, Locale>> = {
  en: 'en-US',
  'en-us': 'en-US',
  ru: 'ru-RU',
  'ru-ru': 'ru-RU',
  zh: 'zh-CN',
  'zh-cn': 'zh-CN',
  'zh-hans': 'zh-CN',
  'zh-hans-cn': 'zh-CN',
};

export const PRESET_TEXT_PARAMS: TextParams = { appName: appConfig.appName };

export function matchLocale(value: unknown): Locale | null {
  if (typeof value !== 'string') return null;
  const trimmed = value.trim();
  if (!trimmed) return null;
  if ((SUPPORTED_LOCALES as readonly string[]).includes(trimmed)) return trimmed as Locale;
  return Object.prototype.hasOwnProperty.call(LOCALE_ALIASES, trimmed.toLowerCase())
    ? (LOCALE_ALIASES[trimmed.toLowerCase()] as Locale)
    : null;
}

export function resolveLocale(value: unknown, fallback: Locale = DEFAULT_LOCALE): Locale {
  return matchLocale(value) ?? fallback;
}

export function detectSystemLocale(): Locale {
  if (typeof navigator === 'undefined') return DEFAULT_LOCALE;
  return resolveLocale(navigator.language, DEFAULT_LOCALE);
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

export function interpolate(text: string, params?: TextParams | null): string {
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(params, name)) return whole;
    const value = params[name];
    return value === null || value === undefined ? whole : String(value);
  });
}

export function placeholdersOf(text: string): string[] {
  return Array.from(text.matchAll(PLACEHOLDER), (m) => m[1] as string);
}

function lookup(table: MessageTable, key: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

export function translate(
  table: MessageTable,
  key: string,
  params?: TextParams | null,
  fallback: MessageTable = EN_MESSAGES,
): string {
  const text = lookup(table, key) ?? lookup(fallback, key) ?? key;
  return interpolate(text, { ...PRESET_TEXT_PARAMS, ...(params ?? {}) });
}

const messageCache = new Map<Locale, MessageTable>([['en-US', EN_MESSAGES]]);

const loaders: Record<Locale, () => Promise<MessageTable>> = {
  'en-US': () => Promise.resolve(EN_MESSAGES),
  'zh-CN': () => import('./messages/zh-CN').then((m) => m.ZH_MESSAGES),
  'ru-RU': () => import('./messages/ru-RU').then((m) => m.RU_MESSAGES),
};

export function cachedMessages(locale: Locale): MessageTable | undefined {
  return messageCache.get(locale);
}

export async function loadMessages(locale: Locale): Promise<MessageTable> {
  const cached = messageCache.get(locale);
  if (cached) return cached;
  const table = await loaders[locale]();
  messageCache.set(locale, table);
  return table;
}
