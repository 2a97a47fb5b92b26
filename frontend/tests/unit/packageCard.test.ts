import { describe, expect, it } from 'vitest';
import {
  findCatalogProduct,
  formatRemainingPercent,
  formatRemainingTraffic,
  formatSpeedValue,
  packageDisplayName,
  packageResetText,
  packageServiceIdText,
  packageSpeedLimitLine,
  pickProductTranslation,
  remainingTrafficAngle,
  remainingTrafficColor,
  remainingTrafficPercent,
} from '../../src/components/packageCard';
import { translate } from '../../src/i18n/locale';
import { EN_MESSAGES } from '../../src/i18n/messages/en-US';

const t = (key: string, params?: Record<string, unknown> | null) => translate(EN_MESSAGES, key, params ?? undefined);

describe('remaining traffic', () => {
  it.each([
    ['share of all_traffic', { all_traffic: 200, remaining_traffic: 75 }, 37.5, '38%', 135, 'warning'],
    ['percentage after a zero all_traffic', { all_traffic: 0, percentage: 0.9 }, 90, '90%', 324, 'ok'],
    ['percentage out of range falls through', { percentage: 1.5, transfer_enable: 100, upload: 10, download: 10 }, 80, '80%', 288, 'ok'],
    ['overspent allowance', { transfer_enable: 100, upload: 60, download: 70 }, -30, '0%', 0, 'low'],
    ['more remaining than all', { all_traffic: 10, remaining_traffic: 12 }, 120, '100%+', 360, 'ok'],
    ['no traffic fields', {}, null, '--', 0, 'unknown'],
    ['numeric text', { all_traffic: ' 100 ', remaining_traffic: '15' }, 15, '15%', 54, 'low'],
    ['just above the low line', { percentage: 0.16 }, 16, '16%', 57.6, 'warning'],
    ['exactly 40 is a warning', { percentage: 0.4 }, 40, '40%', 144, 'warning'],
    ['half rounds up', { all_traffic: 8, remaining_traffic: 1.9 }, 23.75, '24%', 85.5, 'warning'],
  ])('%s', (_name, pkg, percent, label, angle, colour) => {
    const value = remainingTrafficPercent(pkg);
    if (percent === null) expect(value).toBeNull();
    else expect(value).toBeCloseTo(percent, 9);
    expect(formatRemainingPercent(value)).toBe(label);
    expect(remainingTrafficAngle(value)).toBeCloseTo(angle, 9);
    expect(remainingTrafficColor(value)).toBe(`var(--color-usage-${colour})`);
  });

  it('half a percent rounds upwards', () => {
    expect(formatRemainingPercent(12.5)).toBe('13%');
    expect(formatRemainingPercent(100)).toBe('100%');
  });

  it.each([
    [{ remaining_traffic: 12.345 }, '12.35 GB'],
    [{ remaining_traffic: 12.3 }, '12.3 GB'],
    [{ remaining_traffic: 12 }, '12 GB'],
    [{ remaining_traffic: ' 12.5 ' }, '12.5 GB'],
    [{ remaining_traffic: 'lots' }, '-- GB'],
    [{}, '-- GB'],
  ])('formatRemainingTraffic(%j) = %s', (pkg, expected) => {
    expect(formatRemainingTraffic(pkg, t)).toBe(expected);
  });
});

describe('package labels', () => {
  const catalog = [
    { pid: '10', name: 'not used', translations: { chinese: { name: '高级版' }, english: { name: ' Premium ' } } },
    { pid: 11, translations: { russian: { name: '  ' }, chinese: { name: '家庭版' } } },
  ];

  it.each([
    ['en-US', { pid: 10, sid: 1234 }, 'Premium-1234'],
    ['zh-CN', { pid: 10, sid: 1234 }, '高级版-1234'],
    ['ru-RU', { pid: 10, sid: ' 77 ' }, 'Premium-77'],
    ['ru-RU', { pid: 11 }, '家庭版'],
    ['en-US', { pid: 99, package_name: ' Basic ', sid: '' }, 'Basic'],
    ['en-US', { package_name: '  ' }, 'Unnamed product'],
  ])('%s name of %j is %s', (locale, pkg, expected) => {
    expect(packageDisplayName(pkg, catalog, locale, t('product.unnamed'))).toBe(expected);
  });

  it('looks products up by numeric pid and translations in locale order', () => {
    expect(findCatalogProduct('10', catalog)).toBe(catalog[0]);
    expect(findCatalogProduct('x', catalog)).toBeNull();
    expect(findCatalogProduct(10, [])).toBeNull();
    expect(pickProductTranslation(catalog[1], 'en-US', 'name')).toBe('家庭版');
    expect(pickProductTranslation({}, 'en-US', 'name')).toBeNull();
  });

  it.each([
    [{ days_to_traffic_reset: 3.9 }, 'Resets in 3 day(s)'],
    [{ days_to_traffic_reset: -2 }, 'Resets in 0 day(s)'],
    [{ days_to_traffic_reset: '5' }, 'Resets in 5 day(s)'],
    [{}, 'Available traffic reset time is unknown'],
  ])('packageResetText(%j) = %s', (pkg, expected) => {
    expect(packageResetText(pkg, t)).toBe(expected);
  });

  it.each([
    [{ sid: 1234 }, 'Service ID: 1234'],
    [{ sid: ' A-9 ' }, 'Service ID: A-9'],
    [{ sid: '  ' }, null],
    [{}, null],
  ])('packageServiceIdText(%j) = %s', (pkg, expected) => {
    expect(packageServiceIdText(pkg, t)).toBe(expected);
  });

  it.each([
    [{ excessive_use_speed_limit: 12.5 }, { icon: 'gauge', text: 'Over limit: 12.50 Mbps' }],
    [{ excessive_use_speed_limit: '8' }, { icon: 'gauge', text: 'Over limit: 8 Mbps' }],
    [{ excessive_use_speed_limit: 0, ss_speed_limit: 50 }, { icon: 'server', text: 'SS 50 Mbps, Others -- Mbps' }],
    [{ excessive_use_speed_limit: -1 }, null],
    [{ excessive_use_speed_limit: 'none' }, null],
    [{}, null],
  ])('packageSpeedLimitLine(%j)', (pkg, expected) => {
    expect(packageSpeedLimitLine(pkg, t)).toEqual(expected);
  });

  it('formats speeds as whole numbers or with two decimals', () => {
    expect(formatSpeedValue(100, t)).toBe('100 Mbps');
    expect(formatSpeedValue(1.5, t)).toBe('1.50 Mbps');
    expect(formatSpeedValue(null, t)).toBe('-- Mbps');
  });
});
