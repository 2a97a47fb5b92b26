// Session records from the native side, each field given a safe value.

export interface LoginUser {
  name?: unknown;
  email?: unknown;
  clientId?: unknown;
  balance?: unknown;
  currency?: unknown;
  numDueInvoices?: unknown;
  numOverdueInvoices?: unknown;
  numActiveTickets?: unknown;
  affiliateId?: unknown;
  affiliateBalance?: unknown;
  affiliateVisitors?: unknown;
  [key: string]: unknown;
}

export interface SessionPackagesState {
  dynamicRateCases: Record<string, unknown>;
  packages: unknown[];
  serverTimezone: string | null;
}

export interface NormalizedLoginData extends SessionPackagesState {
  packagesHash: string;
  purchasableProducts: unknown[];
  user: LoginUser | null;
}

export interface NormalizedSessionSummary {
  packagesHash: string;
  purchasableProducts: unknown[];
  serverTimezone: string | null;
  user: LoginUser | null;
}

export interface NormalizedSessionPackages extends SessionPackagesState {
  packagesHash: string;
}

type Raw = Record<string, unknown> | null | undefined;

const objectOf = (v: unknown): Record<string, unknown> | null =>
  v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
const arrayOf = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const hashOf = (v: unknown): string => (typeof v === 'string' ? v : '');
const timezoneOf = (v: unknown): string | null => (typeof v === 'string' && v.trim() ? v.trim() : null);
const userOf = (v: unknown): LoginUser | null =>
  v !== null && typeof v === 'object' ? (v as LoginUser) : null;

function raw(value: unknown): Record<string, unknown> {
  return objectOf(value) ?? {};
}

export function normalizeLoginData(value: Raw | unknown): NormalizedLoginData {
  const r = raw(value);
  return {
    dynamicRateCases: objectOf(r.dynamicRateCases) ?? {},
    packages: arrayOf(r.packages),
    packagesHash: hashOf(r.packagesHash),
    purchasableProducts: arrayOf(r.purchasableProducts),
    serverTimezone: timezoneOf(r.serverTimezone),
    user: userOf(r.user),
  };
}

export function normalizeSessionSummary(value: Raw | unknown): NormalizedSessionSummary {
  const r = raw(value);
  return {
    packagesHash: hashOf(r.packagesHash),
    purchasableProducts: arrayOf(r.purchasableProducts),
    serverTimezone: timezoneOf(r.serverTimezone),
    user: userOf(r.user),
  };
}

export function normalizeSessionPackages(value: Raw | unknown): NormalizedSessionPackages {
  const r = raw(value);
  return {
    dynamicRateCases: objectOf(r.dynamicRateCases) ?? {},
    packages: arrayOf(r.packages),
    packagesHash: hashOf(r.packagesHash),
    serverTimezone: timezoneOf(r.serverTimezone),
  };
}

export const REAUTH_ERROR_CODES: readonly string[] = [
  'AUTH_REAUTH_REQUIRED',
  'AUTH_INVALID_CREDENTIALS',
  'AUTH_CLIENT_NOT_FOUND',
  'AUTH_INVALID_EMAIL',
  'AUTH_MISSING_REQUIRED_FIELDS',
];

export function isReauthErrorCode(code: unknown): boolean {
  return typeof code === 'string' && REAUTH_ERROR_CODES.includes(code);
}

export type AuthState = 'bootstrapping' | 'anonymous' | 'cached' | 'verified' | 'reauth-required';
