// How the account figures of the signed-in user are shown. The native side
// hands numbers or null; anything else counts as missing.
import { appConfig } from '../../config/appConfig';
import { fixedDecimal } from '../../state/numbers';

export const ADD_FUNDS_PATH = 'clientarea.php?action=addfunds';
export const INVOICES_PATH = 'clientarea.php?action=invoices';
export const SUPPORT_TICKETS_PATH = 'supporttickets.php';
export const AFFILIATES_PATH = 'affiliates.php';

export interface UserCenterPlaceholders {
  value: string;
  currency: string;
}

function finite(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function trimmedText(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  return text ? text : null;
}

// The integer part, or null when there is no positive one (an id of 0 or
// below names nobody).
function positiveInteger(value: unknown): number | null {
  const n = finite(value);
  if (n === null) return null;
  const whole = Math.trunc(n);
  return whole > 0 ? whole : null;
}

export function displayName(value: unknown, unnamed: string): string {
  return trimmedText(value) ?? unnamed;
}

export function displayEmail(value: unknown, unbound: string): string {
  return trimmedText(value) ?? unbound;
}

export function clientIdText(value: unknown, placeholders: UserCenterPlaceholders): string {
  const id = positiveInteger(value);
  return id === null ? placeholders.value : String(id);
}

// Two decimals, sign kept.
export function moneyText(value: unknown, placeholders: UserCenterPlaceholders): string {
  const n = finite(value);
  return n === null ? placeholders.value : fixedDecimal(n, 2);
}

export function currencyText(value: unknown, placeholders: UserCenterPlaceholders): string {
  return trimmedText(value) ?? placeholders.currency;
}

// Visitors and invoice or ticket counts: the integer part, never below 0.
export function countText(value: unknown, placeholders: UserCenterPlaceholders): string {
  const n = finite(value);
  return n === null ? placeholders.value : String(Math.max(0, Math.trunc(n)));
}

export function affiliateLink(affiliateId: unknown): string | null {
  const id = positiveInteger(affiliateId);
  return id === null ? null : `${appConfig.affiliatesUrlPrefix}${id}`;
}

export function avatarInitial(name: unknown, email: unknown): string {
  const source = trimmedText(name) ?? trimmedText(email);
  if (!source) return 'U';
  // First code point, so a character outside the BMP is not cut in half.
  const [first] = Array.from(source);
  return (first as string).toUpperCase();
}

// The avatar picture the page may show: an inline image from the native
// side, or an http(s) address.
export function avatarImageAddress(reply: unknown): string | null {
  if (!reply || typeof reply !== 'object') return null;
  const { dataUrl, url } = reply as { dataUrl?: unknown; url?: unknown };
  if (typeof dataUrl === 'string' && /^data:image\//i.test(dataUrl.trim())) return dataUrl.trim();
  const address = trimmedText(url);
  if (!address) return null;
  try {
    const parsed = new URL(address);
    return parsed.protocol === 'https:' || parsed.protocol === 'http:' ? parsed.href : null;
  } catch {
    return null;
  }
}
