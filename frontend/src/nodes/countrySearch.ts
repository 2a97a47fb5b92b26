import { CHINESE_COUNTRY_NAMES, ENGLISH_COUNTRY_NAMES, RUSSIAN_COUNTRY_NAMES } from './countryNames';

export const COUNTRY_NAME_CODES: Readonly<Record<string, string>> = Object.freeze({
  ...CHINESE_COUNTRY_NAMES,
  ...ENGLISH_COUNTRY_NAMES,
  ...RUSSIAN_COUNTRY_NAMES,
});

interface CountryNameEntry {
  name: string;
  nameLower: string;
  code: string;
}

const CHINESE = /[\u4e00-\u9fff]/;
const LATIN = /[A-Za-z]/;
const CYRILLIC = /[\u0400-\u04ff]/;

const ENTRIES: readonly CountryNameEntry[] = Object.entries(COUNTRY_NAME_CODES).map(([name, code]) => ({
  name,
  nameLower: name.toLowerCase(),
  code: code.toUpperCase(),
}));

// Built once; a search scans only the list of its own script. A name may sit
// in two lists.
const BY_SCRIPT = {
  cn: ENTRIES.filter((e) => CHINESE.test(e.name)),
  en: ENTRIES.filter((e) => LATIN.test(e.name)),
  ru: ENTRIES.filter((e) => CYRILLIC.test(e.name)),
} as const;

export type QueryScript = 'cn' | 'en' | 'ru' | 'mixed' | 'unknown';

export function detectQueryScript(text: string): QueryScript {
  const kinds: QueryScript[] = [];
  if (CHINESE.test(text)) kinds.push('cn');
  if (LATIN.test(text)) kinds.push('en');
  if (CYRILLIC.test(text)) kinds.push('ru');
  if (kinds.length === 0) return 'unknown';
  return kinds.length > 1 ? 'mixed' : (kinds[0] as QueryScript);
}

// Codes of every country whose name contains the query, each once, in table order.
export function searchCountryCodes(query: string): string[] {
  const trimmed = query.trim();
  if (!trimmed) return [];
  const lower = trimmed.toLowerCase();
  const script = detectQueryScript(lower);
  const list = script === 'cn' || script === 'en' || script === 'ru' ? BY_SCRIPT[script] : ENTRIES;
  const codes: string[] = [];
  for (const entry of list) {
    if (entry.nameLower.includes(lower) && !codes.includes(entry.code)) codes.push(entry.code);
  }
  return codes;
}

export interface SearchableNode {
  name: string;
  tag: string;
  countryCode: string | null;
}

// A node matches by its name and tag, by its country code, or by a country
// name in any of the three languages.
export function filterNodesBySearch<T extends SearchableNode>(nodes: readonly T[], searchText: string): T[] {
  const query = searchText.trim().toLowerCase();
  if (!query) return nodes.slice();
  const codes = new Set(searchCountryCodes(query));
  const upperQuery = query.toUpperCase();
  return nodes.filter((node) => {
    if (`${node.name} ${node.tag}`.toLowerCase().includes(query)) return true;
    const code = node.countryCode ? node.countryCode.toUpperCase() : null;
    return code !== null && (code.includes(upperQuery) || codes.has(code));
  });
}
