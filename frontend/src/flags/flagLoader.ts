// One lazily loaded module per flag picture; each resolves to the picture's
// URL (small pictures inline as data URLs, large ones as separate files).
// The glob is expanded at build time into a table of static import calls.
const FLAG_MODULES = import.meta.glob<string>('../../node_modules/flag-icons/flags/4x3/*.svg', {
  query: '?url',
  import: 'default',
});

const fileName = (path: string) => path.slice(path.lastIndexOf('/') + 1);

// Flag file name ("de.svg") -> loader of that picture's URL.
export const FLAG_IMAGE_LOADERS: ReadonlyMap<string, () => Promise<string>> = new Map(
  Object.entries(FLAG_MODULES).map(([path, load]) => [fileName(path), load]),
);

const LOADERS = new Map<string, () => Promise<string>>(
  Object.entries(FLAG_MODULES).map(([path, load]) => [fileName(path).slice(0, -4), load]),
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
