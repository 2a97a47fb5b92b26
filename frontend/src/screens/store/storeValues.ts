// What a store card shows of a back-end product record. Every key of the
// record is optional and numbers may arrive as numeric text.
import type { Locale } from '../../i18n/locale';
import { fixedDecimal, isPlainObject, toFiniteNumber, trimmedTextOrNull } from '../../state/numbers';

export const CART_PATH_PREFIX = 'cart.php?a=add&pid=';

const TRANSLATION_ORDER: Readonly<Record<Locale, readonly string[]>> = {
  'zh-CN': ['chinese', 'english', 'russian'],
  'en-US': ['english', 'chinese', 'russian'],
  'ru-RU': ['russian', 'english', 'chinese'],
};

const record = (value: unknown): Record<string, unknown> | null => (isPlainObject(value) ? value : null);
const trimmedText = trimmedTextOrNull;

export function pickProductTranslation(product: unknown, locale: Locale, field: 'name' | 'description'): string | null {
  const translations = record(record(product)?.translations);
  if (!translations) return null;
  for (const language of TRANSLATION_ORDER[locale] ?? TRANSLATION_ORDER['en-US']) {
    const text = trimmedText(record(translations[language])?.[field]);
    if (text) return text;
  }
  return null;
}

export function storeProductName(product: unknown, locale: Locale, unnamed: string): string {
  return pickProductTranslation(product, locale, 'name') ?? trimmedText(record(product)?.name) ?? unnamed;
}

// Markup from the back end; it is sanitised before it is shown.
export function storeProductDescription(product: unknown, locale: Locale, noDescriptionHtml: string): string {
  return (
    pickProductTranslation(product, locale, 'description') ??
    trimmedText(record(product)?.description) ??
    noDescriptionHtml
  );
}

export function averageMonthlyPrice(product: unknown): { price: string; unit: string } | null {
  const item = record(product);
  if (!item || !Object.prototype.hasOwnProperty.call(item, 'average_monthly_price')) return null;
  const price = toFiniteNumber(item.average_monthly_price);
  const pricing = record(item.pricing);
  const unit = pricing ? Object.keys(pricing)[0] : undefined;
  if (price === null || unit === undefined) return null;
  return { price: fixedDecimal(price, 2), unit };
}

// The id to order with. A missing, blank or non-numeric "pid" gives none, so
// such a product offers no order at all rather than ordering product 0.
export function storeProductOrderId(product: unknown): number | null {
  return toFiniteNumber(record(product)?.pid);
}

export function orderRedirectPath(id: number): string {
  return `${CART_PATH_PREFIX}${id}`;
}
