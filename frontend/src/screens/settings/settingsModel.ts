import type { Settings } from '../../bridge/types';
import { THEME_COLOR_KEYS } from '../../theme/theme';

export const SETTINGS_KEYS = [
  'language',
  'theme',
  'themeColor',
  'launchOnStartup',
  'autoConnect',
  'usageRegion',
  'adBlockPrimaryEnabled',
  'privacyProtectionEnabled',
  'secureDns',
  'latencyTestMode',
] as const satisfies readonly (keyof Settings)[];

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  language: '',
  theme: 'system',
  themeColor: 'brand',
  launchOnStartup: false,
  autoConnect: false,
  usageRegion: 'mainland-china',
  adBlockPrimaryEnabled: false,
  privacyProtectionEnabled: false,
  secureDns: '',
  latencyTestMode: 'connect',
});

export const USAGE_REGION_OPTIONS = [
  { value: 'mainland-china', label: 'settings.usageRegion.option.mainland-china', flag: 'cn' },
  { value: 'russia', label: 'settings.usageRegion.option.russia', flag: 'ru' },
  { value: 'iran', label: 'settings.usageRegion.option.iran', flag: 'ir' },
  { value: 'other', label: 'settings.usageRegion.option.other', flag: 'un' },
] as const;

export const LANGUAGE_OPTIONS = [
  { value: '', label: 'settings.language.option.system' },
  { value: 'zh-CN', label: 'settings.language.option.zh-CN' },
  { value: 'en-US', label: 'settings.language.option.en-US' },
  { value: 'ru-RU', label: 'settings.language.option.ru-RU' },
] as const;

export const THEME_OPTIONS = [
  { value: 'light', label: 'settings.theme.option.light' },
  { value: 'dark', label: 'settings.theme.option.dark' },
  { value: 'system', label: 'settings.theme.option.system' },
] as const;

export const THEME_COLOR_OPTIONS = THEME_COLOR_KEYS.map((key) => ({
  value: key,
  label: `settings.themeColor.option.${key}`,
}));

// The two labels are the modes' own names and stay untranslated.
export const LATENCY_TEST_MODE_OPTIONS = [
  { value: 'tcp', label: 'TCP', aria: 'settings.latency.tcp.aria' },
  { value: 'connect', label: 'Connect', aria: 'settings.latency.connect.aria' },
] as const;

// The reply's ten keys; anything it lacks keeps its default so the screen
// always has a complete working copy.
export function settingsFromReply(data: unknown): Settings {
  const source = data !== null && typeof data === 'object' ? (data as Record<string, unknown>) : {};
  const result: Record<string, unknown> = { ...DEFAULT_SETTINGS };
  for (const key of SETTINGS_KEYS) {
    if (Object.prototype.hasOwnProperty.call(source, key) && source[key] !== undefined) result[key] = source[key];
  }
  return result as unknown as Settings;
}

export function normalizeSettingsForSave(settings: Settings): Settings {
  return { ...settings, secureDns: typeof settings.secureDns === 'string' ? settings.secureDns.trim() : settings.secureDns };
}

export function diffSettings(snapshot: Settings, working: Settings): Partial<Settings> {
  const changes: Record<string, unknown> = {};
  for (const key of SETTINGS_KEYS) {
    if (working[key] !== snapshot[key]) changes[key] = working[key];
  }
  return changes as Partial<Settings>;
}

function formatterLocale(locale: string): string {
  return locale === 'zh-CN' || locale === 'ru-RU' ? locale : 'en-GB';
}

const pad2 = (n: number) => String(n).padStart(2, '0');

// YYYY.MM.DD HH:mm in UTC on a 24-hour clock; a text that is no valid time is
// returned as it is.
export function formatBuildTime(iso: string, locale: string): string {
  if (typeof iso !== 'string') return iso;
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  const fallback: Record<string, string> = {
    year: String(date.getUTCFullYear()),
    month: pad2(date.getUTCMonth() + 1),
    day: pad2(date.getUTCDate()),
    hour: pad2(date.getUTCHours()),
    minute: pad2(date.getUTCMinutes()),
  };
  const parts: Record<string, string> = {};
  try {
    const formatter = new Intl.DateTimeFormat(formatterLocale(locale), {
      timeZone: 'UTC',
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      hourCycle: 'h23',
    });
    for (const part of formatter.formatToParts(date)) parts[part.type] = part.value;
  } catch {
    // No usable formatter: the UTC values below serve.
  }
  const pick = (type: string) => parts[type] ?? fallback[type];
  return `${pick('year')}.${pick('month')}.${pick('day')} ${pick('hour')}:${pick('minute')}`;
}
