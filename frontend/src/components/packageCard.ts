// What a package card shows, from the loosely typed package record.
import type { TextLookup } from '../i18n/I18nProvider';
import type { Locale } from '../i18n/locale';
import { fixedDecimal, isPlainObject, roundDecimal, toFiniteNumber, trimmedTextOrNull } from '../state/numbers';

export { toFiniteNumber, trimmedTextOrNull } from '../state/numbers';

type Rec = Record<string, unknown>;

export const PRODUCT_TRANSLATION_LANGUAGE_ORDER: Readonly<Record<Locale, readonly string[]>> = {
  'zh-CN': ['chinese', 'english', 'russian'],
  'en-US': ['english', 'chinese', 'russian'],
  'ru-RU': ['russian', 'english', 'chinese'],
};

const record = (value: unknown): Rec => (isPlainObject(value) ? value : {});

export function findCatalogProduct(pid: unknown, catalog: readonly unknown[] | null | undefined): Rec | null {
  const wanted = toFiniteNumber(pid);
  if (wanted === null || !catalog || catalog.length === 0) return null;
  for (const entry of catalog) {
    if (isPlainObject(entry) && toFiniteNumber(entry.pid) === wanted) return entry;
  }
  return null;
}

export function pickProductTranslation(product: unknown, locale: Locale | string, field: string): string | null {
  const translations = record(record(product).translations);
  const order = PRODUCT_TRANSLATION_LANGUAGE_ORDER[locale as Locale] ?? PRODUCT_TRANSLATION_LANGUAGE_ORDER['en-US'];
  for (const language of order) {
    const text = trimmedTextOrNull(record(translations[language])[field]);
    if (text !== null) return text;
  }
  return null;
}

function sidText(sid: unknown): string {
  if (typeof sid === 'number') return Number.isFinite(sid) ? String(sid) : '';
  return typeof sid === 'string' ? sid.trim() : '';
}

export function packageDisplayName(
  pkg: unknown,
  catalog: readonly unknown[] | null | undefined,
  locale: Locale | string,
  fallback: string,
): string {
  const p = record(pkg);
  const product = findCatalogProduct(p.pid, catalog);
  const base =
    (product ? pickProductTranslation(product, locale, 'name') : null) ?? trimmedTextOrNull(p.package_name) ?? fallback;
  const sid = sidText(p.sid);
  return sid ? `${base}-${sid}` : base;
}

export function packageServiceRemark(pkg: unknown): string | null {
  return trimmedTextOrNull(record(pkg).service_remark_name);
}

export function packageServiceIdText(pkg: unknown, t: TextLookup): string | null {
  const sid = sidText(record(pkg).sid);
  return sid ? t('product.serviceId', { sid }) : null;
}

export function remainingTrafficPercent(pkg: unknown): number | null {
  const p = record(pkg);
  const all = toFiniteNumber(p.all_traffic);
  const remaining = toFiniteNumber(p.remaining_traffic);
  if (all !== null && all > 0 && remaining !== null) return (remaining / all) * 100;
  const share = toFiniteNumber(p.percentage);
  if (share !== null && share >= 0 && share <= 1) return share * 100;
  const allowance = toFiniteNumber(p.transfer_enable);
  const upload = toFiniteNumber(p.upload);
  const download = toFiniteNumber(p.download);
  if (allowance !== null && allowance > 0 && upload !== null && upload >= 0 && download !== null && download >= 0) {
    return ((allowance - (upload + download)) / allowance) * 100;
  }
  return null;
}

export function formatRemainingPercent(percent: number | null): string {
  if (percent === null || !Number.isFinite(percent)) return '--';
  if (percent > 100) return '100%+';
  if (percent < 0) return '0%';
  return `${Math.round(percent)}%`;
}

export function remainingTrafficColor(percent: number | null): string {
  if (percent === null || !Number.isFinite(percent)) return 'var(--color-usage-unknown)';
  if (percent > 40) return 'var(--color-usage-ok)';
  if (percent > 15) return 'var(--color-usage-warning)';
  return 'var(--color-usage-low)';
}

// Degrees of the dial: the percent clamped to 0..100, none counted as 0.
export function remainingTrafficAngle(percent: number | null): number {
  const clamped = percent === null || !Number.isFinite(percent) ? 0 : Math.min(100, Math.max(0, percent));
  return (clamped / 100) * 360;
}

export function formatRemainingTraffic(pkg: unknown, t: TextLookup): string {
  const remaining = toFiniteNumber(record(pkg).remaining_traffic);
  const value = remaining === null ? t('common.valuePlaceholder') : String(roundDecimal(remaining, 2));
  return `${value} ${t('common.gbSuffix')}`;
}

export function packageResetText(pkg: unknown, t: TextLookup): string {
  const days = toFiniteNumber(record(pkg).days_to_traffic_reset);
  if (days === null) return t('product.resetDays.unknown');
  const daysText = t('common.daysAfter', { days: Math.max(0, Math.floor(days)) });
  return t('product.resetDays.inDays', { daysText });
}

export function formatSpeedValue(value: unknown, t: TextLookup): string {
  const n = toFiniteNumber(value);
  const text = n === null ? t('common.valuePlaceholder') : Number.isInteger(n) ? String(n) : fixedDecimal(n, 2);
  return `${text} ${t('common.mbpsSuffix')}`;
}

export interface SpeedLimitLine {
  icon: 'gauge' | 'server';
  text: string;
}

export function packageSpeedLimitLine(pkg: unknown, t: TextLookup): SpeedLimitLine | null {
  const p = record(pkg);
  const limit = toFiniteNumber(p.excessive_use_speed_limit);
  if (limit === null || limit < 0) return null;
  if (limit > 0) return { icon: 'gauge', text: t('product.speedLimit.afterExceeded', { speed: formatSpeedValue(limit, t) }) };
  return {
    icon: 'server',
    text: t('product.speedLimit.byNodeType', {
      ssSpeed: formatSpeedValue(p.ss_speed_limit, t),
      otherSpeed: formatSpeedValue(p.other_speed_limit, t),
    }),
  };
}
