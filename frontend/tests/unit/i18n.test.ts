import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  detectSystemLocale,
  interpolate,
  loadMessages,
  matchLocale,
  placeholdersOf,
  resolveLocale,
  translate,
} from '../../src/i18n/locale';
import { EN_MESSAGES } from '../../src/i18n/messages/en-US';
import { RU_MESSAGES } from '../../src/i18n/messages/ru-RU';
import { ZH_MESSAGES } from '../../src/i18n/messages/zh-CN';

afterEach(() => vi.unstubAllGlobals());

describe('locale matching', () => {
  it.each([
    ['en-US', 'en-US'],
    ['zh-CN', 'zh-CN'],
    ['ru-RU', 'ru-RU'],
    [' ru-RU ', 'ru-RU'],
    ['zh', 'zh-CN'],
    ['ZH-Hans-CN', 'zh-CN'],
    ['zh-hans', 'zh-CN'],
    ['EN', 'en-US'],
    ['ru', 'ru-RU'],
    ['zh-TW', null],
    ['zh-HK', null],
    ['ru-BY', null],
    ['fr', null],
    ['en-GB', null],
    ['', null],
    ['   ', null],
    [null, null],
    [42, null],
  ])('matchLocale(%j) = %j', (value, expected) => {
    expect(matchLocale(value)).toBe(expected);
  });

  it.each([
    ['de-DE', 'en-US'],
    ['en-GB', 'en-US'],
    ['ru', 'ru-RU'],
    ['zh-HK', 'en-US'],
    ['zh-Hans', 'zh-CN'],
  ])('system language %s gives %s', (language, expected) => {
    vi.stubGlobal('navigator', { language });
    expect(detectSystemLocale()).toBe(expected);
  });

  it('resolves with the given fallback', () => {
    expect(resolveLocale('fr', 'ru-RU')).toBe('ru-RU');
    expect(resolveLocale('zh')).toBe('zh-CN');
    expect(resolveLocale(undefined)).toBe('en-US');
  });
});

describe('lookup and interpolation', () => {
  it.each([
    ['{appName} Logo', {}, '{appName} Logo'],
    ['in {days} day(s)', { days: 3 }, 'in 3 day(s)'],
    ['in {days} day(s)', { days: 0 }, 'in 0 day(s)'],
    ['in {days} day(s)', { days: null }, 'in {days} day(s)'],
    ['{a}{b}{a}', { a: 'x', b: false }, 'xfalsex'],
    ['{not-a-name} {x_1}', { 'not-a-name': 1, x_1: 'ok' }, '{not-a-name} ok'],
    ['$& {v}', { v: '$1' }, '$& $1'],
  ])('interpolate(%j, %j)', (text, params, expected) => {
    expect(interpolate(text, params)).toBe(expected);
  });

  it('presets the application name and lets the caller override it', () => {
    expect(translate(EN_MESSAGES, 'login.logo.alt')).toBe('TARV Logo');
    expect(translate(EN_MESSAGES, 'login.logo.alt', { appName: 'X' })).toBe('X Logo');
    expect(translate(EN_MESSAGES, 'common.daysAfter')).toBe('in {days} day(s)');
    expect(translate(RU_MESSAGES, 'common.daysAfter', { days: 0 })).toBe('через 0 дн.');
  });

  it('falls back to English, then to the key itself', () => {
    expect(translate({}, 'dialog.cancel')).toBe('Cancel');
    expect(translate(ZH_MESSAGES, 'error.VPN_OPERATION_IN_PROGRESS')).toBe('error.VPN_OPERATION_IN_PROGRESS');
  });

  it('loads each language module once and caches it', async () => {
    const first = await loadMessages('ru-RU');
    expect(first).toBe(RU_MESSAGES);
    expect(await loadMessages('ru-RU')).toBe(first);
    expect(await loadMessages('en-US')).toBe(EN_MESSAGES);
  });
});

describe('message tables', () => {
  const tables = { 'zh-CN': ZH_MESSAGES, 'ru-RU': RU_MESSAGES };

  it.each(Object.entries(tables))('%s has the English keys in the same order', (_name, table) => {
    expect(Object.keys(table)).toEqual(Object.keys(EN_MESSAGES));
  });

  it.each(Object.entries({ 'en-US': EN_MESSAGES, ...tables }))('%s has no empty text', (_name, table) => {
    expect(Object.entries(table).filter(([, text]) => text.trim() === '')).toEqual([]);
  });

  it.each(Object.entries(tables))('%s keeps the placeholders of every English text', (_name, table) => {
    const mismatches = Object.keys(EN_MESSAGES).filter(
      (key) =>
        JSON.stringify(placeholdersOf(EN_MESSAGES[key]!).sort()) !== JSON.stringify(placeholdersOf(table[key] ?? '').sort()),
    );
    expect(mismatches).toEqual([]);
  });

  it('carries the texts the status bar shares, identical in all languages where fixed', () => {
    expect(EN_MESSAGES['tray.tooltip']).toBe('{appName} · {mode} · {vpnStatus}');
    expect(ZH_MESSAGES['tray.tooltip']).toBe(EN_MESSAGES['tray.tooltip']);
    for (const key of ['settings.language.option.en-US', 'settings.language.option.zh-CN', 'settings.language.option.ru-RU']) {
      expect(ZH_MESSAGES[key]).toBe(EN_MESSAGES[key]);
      expect(RU_MESSAGES[key]).toBe(EN_MESSAGES[key]);
    }
  });
});
