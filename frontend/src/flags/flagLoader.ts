// One lazily loaded module per flag picture; each resolves to the picture's
// URL (small pictures inline as data URLs, large ones as separate files).
const FLAG_MODULES = import.meta.glob<string>('../../node_modules/flag-icons/flags/4x3/*.svg', {
  query: '?url',
  import: 'default',
});

const LOADERS = new Map<string, () => Promise<string>>(
  Object.entries(FLAG_MODULES).map(([path, load]) => [path.slice(path.lastIndexOf('/') + 1, -4), load]),
);

export const FLAG_KEYS: readonly string[] = Array.from(LOADERS.keys()).sort();

export function hasFlag(key: string): boolean {
  return LOADERS.has(key);
}

// Resolves to null for an unknown key or a module that fails to load.
export async function loadFlagUrl(key: string): Promise<string | null> {
  const load = LOADERS.get(key);
  if (!load) return null;
  try {
    return await load();
  } catch {
    return null;
  }
}
