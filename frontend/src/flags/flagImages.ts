import { FLAG_IMAGE_LOADERS } from './flagLoader';

export type FlagImageLoaders = ReadonlyMap<string, () => Promise<string>>;

// Page-wide: code -> picture URL, or null when the set has no picture for it.
export const flagImageCache = new Map<string, string | null>();

export function normalizeFlagCode(text: string | null | undefined): string | null {
  if (typeof text !== 'string') return null;
  const code = text.trim().toLowerCase();
  return /^[a-z]{2}$/.test(code) ? code : null;
}

// A failed load stores nothing, so the next request tries again.
export async function loadFlagImageUrl(
  text: string | null | undefined,
  loaders: FlagImageLoaders = FLAG_IMAGE_LOADERS,
  cache: Map<string, string | null> = flagImageCache,
): Promise<string | null> {
  const code = normalizeFlagCode(text);
  if (!code) return null;
  if (cache.has(code)) return cache.get(code) ?? null;
  const load = loaders.get(`${code}.svg`);
  if (!load) {
    cache.set(code, null);
    return null;
  }
  const url = await load();
  cache.set(code, url);
  return url;
}
