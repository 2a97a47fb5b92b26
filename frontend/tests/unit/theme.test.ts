import { describe, expect, it } from 'vitest';
import { normalizeLoginData, normalizeSessionPackages, isReauthErrorCode } from '../../src/state/session';
import { parseHexColor, resolveThemeColor, resolveTheme, THEME_COLOR_KEYS } from '../../src/theme/theme';

describe('accent colours', () => {
  it.each([
    ['1fe996', { red: 31, green: 233, blue: 150 }],
    [' #1FE996 ', { red: 31, green: 233, blue: 150 }],
    ['#7c3aed', { red: 124, green: 58, blue: 237 }],
    ['#1fe99', undefined],
    ['#1fe9960', undefined],
    ['#gggggg', undefined],
  ])('parseHexColor(%j)', (text, expected) => {
    expect(parseHexColor(text)).toEqual(expected);
  });

  it('resolves every accent key and nothing else', () => {
    expect(THEME_COLOR_KEYS.map(resolveThemeColor)).toEqual([
      '#1fe996', '#2563eb', '#ef899f', '#f59e0b', '#7c3aed', '#06b6d4', '#84cc16', '#ef4444',
    ]);
    expect(resolveThemeColor('color8')).toBeUndefined();
    expect(resolveThemeColor('toString')).toBeUndefined();
  });

  it('treats "system" as dark without colour-scheme support', () => {
    expect(resolveTheme('system')).toBe('dark');
    expect(resolveTheme('light')).toBe('light');
  });
});

describe('session records', () => {
  it('gives every field a safe value', () => {
    expect(normalizeLoginData({ packages: 'x', packagesHash: 5, serverTimezone: '  ', user: 'u', dynamicRateCases: [] })).toEqual({
      dynamicRateCases: {},
      packages: [],
      packagesHash: '',
      purchasableProducts: [],
      serverTimezone: null,
      user: null,
    });
    expect(normalizeSessionPackages(null).packages).toEqual([]);
    expect(normalizeSessionPackages({ serverTimezone: ' Asia/Shanghai ' }).serverTimezone).toBe('Asia/Shanghai');
  });

  it.each([
    ['AUTH_REAUTH_REQUIRED', true],
    ['AUTH_INVALID_CREDENTIALS', true],
    ['AUTH_MISSING_REQUIRED_FIELDS', true],
    ['API_NETWORK_ERROR', false],
    [undefined, false],
  ])('isReauthErrorCode(%j) = %j', (code, expected) => {
    expect(isReauthErrorCode(code)).toBe(expected);
  });
});

describe('page constants', () => {
  it('builds the portal and tag-picture addresses from the configured hosts', async () => {
    const { appConfig, BUILD_TIME } = await import('../../src/config/appConfig');
    expect(appConfig.appName).toBe('TARV');
    expect(appConfig.logUpUrl).toBe('https://portal.example.invalid/register.php');
    expect(appConfig.resetPasswordUrl).toBe('https://portal.example.invalid/index.php?rp=/password/reset');
    expect(appConfig.affiliatesUrlPrefix).toBe('https://portal.example.invalid/aff.php?aff=');
    expect(appConfig.tagPictureDownloadPrefix).toBe('https://tag.example.invalid/tag/?img=');
    expect(Number.isNaN(Date.parse(BUILD_TIME))).toBe(false);
  });
});
