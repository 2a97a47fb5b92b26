import { appConfig } from '../config/appConfig';

export type ThemePreference = 'system' | 'light' | 'dark';
export type ResolvedTheme = 'light' | 'dark';

export const THEME_COLOR_KEYS = ['brand', 'color1', 'color2', 'color3', 'color4', 'color5', 'color6', 'color7'] as const;
export type ThemeColorKey = (typeof THEME_COLOR_KEYS)[number];

const DARK_QUERY = '(prefers-color-scheme: dark)';

// The page's one appearance state.
const themeState: {
  preference: ThemePreference;
  query: MediaQueryList | null;
  listener: (() => void) | null;
} = { preference: 'dark', query: null, listener: null };

export function resolveThemeColor(key: string): string | undefined {
  if (key === 'brand') return appConfig.themePrimaryColor;
  const presets: Record<string, string> = appConfig.themePresetColors;
  return Object.prototype.hasOwnProperty.call(presets, key) ? presets[key] : undefined;
}

export function parseHexColor(text: unknown): { red: number; green: number; blue: number } | undefined {
  if (typeof text !== 'string') return undefined;
  const m = /^#?([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec(text.trim());
  if (!m) return undefined;
  return { red: parseInt(m[1] as string, 16), green: parseInt(m[2] as string, 16), blue: parseInt(m[3] as string, 16) };
}

function colorSchemeQuery(): MediaQueryList | null {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return null;
  return window.matchMedia(DARK_QUERY);
}

export function resolveTheme(preference: ThemePreference): ResolvedTheme {
  if (preference === 'light' || preference === 'dark') return preference;
  const query = colorSchemeQuery();
  return !query || query.matches ? 'dark' : 'light';
}

export function setThemeAttributes(preference: ThemePreference): void {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.setAttribute('data-theme', resolveTheme(preference));
  root.dataset.themePreference = preference;
}

export function getResolvedTheme(): ResolvedTheme {
  if (typeof document === 'undefined') return 'dark';
  return document.documentElement.getAttribute('data-theme') === 'light' ? 'light' : 'dark';
}

export function stopSystemThemeTracking(): void {
  if (themeState.query && themeState.listener) {
    themeState.query.removeEventListener('change', themeState.listener);
  }
  themeState.query = null;
  themeState.listener = null;
}

export function startSystemThemeTracking(preference: ThemePreference): void {
  stopSystemThemeTracking();
  if (preference !== 'system') return;
  const query = colorSchemeQuery();
  if (!query) return;
  const listener = () => setThemeAttributes(themeState.preference);
  query.addEventListener('change', listener);
  themeState.query = query;
  themeState.listener = listener;
}

function normalizePreference(value: unknown, fallback: ThemePreference): ThemePreference {
  return value === 'system' || value === 'light' || value === 'dark' ? value : fallback;
}

// The one entry point for appearance changes: accent and theme always
// change together, and an unusable colour changes neither.
export function applyThemeAppearance(color: unknown, preference: unknown = themeState.preference): void {
  const rgb = parseHexColor(color);
  if (!rgb || typeof color !== 'string') return;
  const trimmed = color.trim();
  if (typeof document !== 'undefined') {
    const style = document.documentElement.style;
    style.setProperty('--app-primary-color', trimmed.startsWith('#') ? trimmed : `#${trimmed}`);
    style.setProperty('--app-primary-rgb', `${rgb.red} ${rgb.green} ${rgb.blue}`);
  }
  themeState.preference = normalizePreference(preference, themeState.preference);
  setThemeAttributes(themeState.preference);
  startSystemThemeTracking(themeState.preference);
}

export function currentThemePreference(): ThemePreference {
  return themeState.preference;
}

let contextMenuSuppressed = false;

export function suppressContextMenu(): void {
  if (contextMenuSuppressed || typeof document === 'undefined') return;
  contextMenuSuppressed = true;
  document.addEventListener('contextmenu', (event) => event.preventDefault());
  document.addEventListener('mousedown', (event) => {
    if (event.button === 2) event.preventDefault();
  });
}

export function initializePageAppearance(): void {
  applyThemeAppearance(appConfig.themePrimaryColor, 'system');
  suppressContextMenu();
}
