import { describe, expect, it } from 'vitest';
import { CHINESE_COUNTRY_NAMES, ENGLISH_COUNTRY_NAMES, RUSSIAN_COUNTRY_NAMES } from '../../src/nodes/countryNames';
import {
  COUNTRY_NAME_CODES,
  detectQueryScript,
  filterNodesBySearch,
  searchCountryCodes,
} from '../../src/nodes/countrySearch';

const codesOf = (table: Readonly<Record<string, string>>) => new Set(Object.values(table)).size;

describe('country-name table', () => {
  it('holds the three shipped tables without a name twice', () => {
    expect([Object.keys(CHINESE_COUNTRY_NAMES).length, codesOf(CHINESE_COUNTRY_NAMES)]).toEqual([271, 227]);
    expect([Object.keys(ENGLISH_COUNTRY_NAMES).length, codesOf(ENGLISH_COUNTRY_NAMES)]).toEqual([242, 223]);
    expect([Object.keys(RUSSIAN_COUNTRY_NAMES).length, codesOf(RUSSIAN_COUNTRY_NAMES)]).toEqual([222, 217]);
    expect(Object.keys(COUNTRY_NAME_CODES)).toHaveLength(735);
    for (const code of ['CN', 'HK', 'MO', 'TW']) {
      expect(Object.values(ENGLISH_COUNTRY_NAMES)).not.toContain(code);
      expect(Object.values(RUSSIAN_COUNTRY_NAMES)).not.toContain(code);
    }
  });

  it('keeps the shipped spellings: what they match and what the correct spelling does not', () => {
    expect(searchCountryCodes('грелендия')).toEqual(['GL']);
    expect(searchCountryCodes('гренландия')).toEqual([]);
    // Half Latin, half Cyrillic: only a query of both scripts reaches it.
    expect(detectQueryScript('брunei')).toBe('mixed');
    expect(searchCountryCodes('брunei')).toEqual(['BN']);
    expect(searchCountryCodes('бруней')).toEqual(['BN']);
  });
});

describe('query script', () => {
  it.each([
    ['日本', 'cn'],
    ['japan', 'en'],
    ['сша', 'ru'],
    ['hk香港', 'mixed'],
    ['ru россия', 'mixed'],
    ['123 -', 'unknown'],
    ['', 'unknown'],
  ])('%j is %s', (text, script) => {
    expect(detectQueryScript(text)).toBe(script);
  });
});

describe('country search', () => {
  it.each([
    ['united', ['AE', 'GB', 'US']],
    ['UNITED', ['AE', 'GB', 'US']],
    ['uk', ['GB', 'UA']],
    ['us', ['AT', 'AU', 'BY', 'CY', 'MU', 'RU', 'US']],
    ['korea', ['KP', 'KR']],
    ['  Japan  ', ['JP']],
    ['china', []],
    ['中国', ['CN']],
    ['日本', ['JP']],
    ['日', ['JP', 'NE', 'NG']],
    ['美国人', []],
    ['香港', ['HK']],
    ['сша', ['US']],
    ['Америка', ['US']],
    ['hk香港', []],
    ['us美国', []],
    ['   ', []],
    ['', []],
  ])('%j finds %j', (query, codes) => {
    expect(searchCountryCodes(query)).toEqual(codes);
  });

  it('a one-character Chinese short form finds every name that contains it', () => {
    const codes = searchCountryCodes('美');
    expect(codes).toContain('US');
    expect(codes).toContain('AM');
    expect(codes).toContain('VI');
  });
});

describe('node filter', () => {
  const node = (id: string, name: string, tag: string, countryCode: string | null) => ({ id, name, tag, countryCode });
  const nodes = [
    node('1', 'Tokyo 01', 'Netflix', 'JP'),
    node('2', 'Osaka', 'No tag', 'JP'),
    node('3', 'Seattle', 'japan-route', 'US'),
    node('4', 'London', 'BBC', 'GB'),
    node('5', 'Kyiv', 'No tag', 'UA'),
    node('6', 'Sydney', 'No tag', 'AU'),
    node('7', 'Mystery', 'No tag', null),
  ];
  const ids = (query: string) => filterNodesBySearch(nodes, query).map((n) => n.id);

  it.each([
    ['', ['1', '2', '3', '4', '5', '6', '7']],
    ['  ', ['1', '2', '3', '4', '5', '6', '7']],
    ['  Japan ', ['1', '2', '3']],
    ['netflix', ['1']],
    ['no tag', ['2', '5', '6', '7']],
    ['u', ['3', '4', '5', '6']],
    ['gb', ['4']],
    ['uk', ['4', '5']],
    ['united', ['3', '4']],
    ['us', ['3', '6']],
    ['日本', ['1', '2']],
    ['英国', ['4']],
    ['великобритания', ['4']],
    ['hk香港', []],
    ['zz', []],
  ])('%j shows %j', (query, expected) => {
    expect(ids(query)).toEqual(expected);
  });
});
