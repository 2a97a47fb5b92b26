export type FlagImageLoaders = ReadonlyMap<string, () => Promise<string>>;

// The table of flag loaders is a module of its own, fetched with the first
// flag a screen asks for: a first screen without flags never loads it.
let flagTable: Promise<FlagImageLoaders> | null = null;
function flagImageLoaders(): Promise<FlagImageLoaders> {
  flagTable ??= import('./flagLoader').then(
    (m) => m.FLAG_IMAGE_LOADERS,
    (err: unknown) => {
      flagTable = null;
      throw err;
    },
  );
  return flagTable;
}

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
  loaders?: FlagImageLoaders,
  cache: Map<string, string | null> = flagImageCache,
): Promise<string | null> {
  const code = normalizeFlagCode(text);
  if (!code) return null;
  if (cache.has(code)) return cache.get(code) ?? null;
  const load = (loaders ?? (await flagImageLoaders())).get(`${code}.svg`);
  if (!load) {
    cache.set(code, null);
    return null;
  }
  const url = await load();
  cache.set(code, url);
  return url;
}
