import { describe, expect, it } from 'vitest';
import { sanitizeDescription } from '../../src/screens/store/sanitizeDescription';
import {
  averageMonthlyPrice,
  orderRedirectPath,
  storeProductDescription,
  storeProductName,
  storeProductOrderId,
} from '../../src/screens/store/storeValues';

const translated = {
  name: 'Plain',
  translations: { chinese: { name: ' 高级 ' }, english: { name: 'Premium', description: '<p>EN</p>' }, russian: { name: '' } },
};

describe('store product values', () => {
  it.each([
    ['en-US', 'Premium'],
    ['zh-CN', '高级'],
    ['ru-RU', 'Premium'],
  ] as const)('name under %s is %s', (locale, expected) => {
    expect(storeProductName(translated, locale, 'Unnamed product')).toBe(expected);
  });

  it('falls back to the plain name, then to the unnamed text', () => {
    expect(storeProductName({ name: ' Basic ' }, 'ru-RU', 'Unnamed product')).toBe('Basic');
    expect(storeProductName({ name: ' ', translations: null }, 'en-US', 'Unnamed product')).toBe('Unnamed product');
    expect(storeProductName(null, 'en-US', 'Unnamed product')).toBe('Unnamed product');
  });

  it('takes the description from the translation, the record or the fallback markup', () => {
    expect(storeProductDescription(translated, 'zh-CN', '<p>none</p>')).toBe('<p>EN</p>');
    expect(storeProductDescription({ description: ' <b>x</b> ' }, 'en-US', '<p>none</p>')).toBe('<b>x</b>');
    expect(storeProductDescription({}, 'en-US', '<p>none</p>')).toBe('<p>none</p>');
  });

  it.each([
    [{ average_monthly_price: '3.5', pricing: { USD: {}, CNY: {} } }, { price: '3.50', unit: 'USD' }],
    [{ average_monthly_price: 12, pricing: { RUB: 1 } }, { price: '12.00', unit: 'RUB' }],
    [{ average_monthly_price: null, pricing: { USD: {} } }, null],
    [{ average_monthly_price: 'cheap', pricing: { USD: {} } }, null],
    [{ average_monthly_price: 3 }, null],
    [{ average_monthly_price: 3, pricing: {} }, null],
    [{ pricing: { USD: {} } }, null],
  ])('average price of %j is %j', (product, expected) => {
    expect(averageMonthlyPrice(product)).toEqual(expected);
  });

  it.each([
    [{ pid: 12 }, 12, 'cart.php?a=add&pid=12'],
    [{ pid: ' 12 ' }, 12, 'cart.php?a=add&pid=12'],
    [{ pid: 0 }, 0, 'cart.php?a=add&pid=0'],
    [{ pid: null }, null, null],
    [{ pid: '' }, null, null],
    [{ pid: '  ' }, null, null],
    [{ pid: 'abc' }, null, null],
    [{}, null, null],
  ])('order id of %j is %j', (product, id, path) => {
    expect(storeProductOrderId(product)).toBe(id);
    if (id !== null) expect(orderRedirectPath(id)).toBe(path);
  });

  it('shows nothing when no DOM is there to sanitise with', () => {
    expect(sanitizeDescription('<img src=x onerror=alert(1)>')).toBe('');
  });
});
