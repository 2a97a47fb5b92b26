import { describe, expect, it } from 'vitest';
import {
  affiliateLink,
  avatarImageAddress,
  avatarInitial,
  clientIdText,
  countText,
  currencyText,
  displayEmail,
  displayName,
  moneyText,
} from '../../src/screens/userCenter/userCenterValues';

const P = { value: '--', currency: '-' };

describe('user centre figures', () => {
  it.each([
    // value, client id, money, count
    [12.9, '12', '12.90', '12'],
    [5, '5', '5.00', '5'],
    [0, '--', '0.00', '0'],
    [-3, '--', '-3.00', '0'],
    [-0.4, '--', '-0.40', '0'],
    [0.5, '--', '0.50', '0'],
    [1234.567, '1234', '1234.57', '1234'],
    [null, '--', '--', '--'],
    [undefined, '--', '--', '--'],
    ['12', '--', '--', '--'],
    [Number.NaN, '--', '--', '--'],
    [Number.POSITIVE_INFINITY, '--', '--', '--'],
  ])('%j: client id %j, money %j, count %j', (value, clientId, money, count) => {
    expect(clientIdText(value, P)).toBe(clientId);
    expect(moneyText(value, P)).toBe(money);
    expect(countText(value, P)).toBe(count);
  });

  it.each([
    [' USD ', 'USD'],
    ['', '-'],
    ['   ', '-'],
    [null, '-'],
    [7, '-'],
  ])('currency %j shows %j', (value, expected) => {
    expect(currencyText(value, P)).toBe(expected);
  });

  it('falls back for a missing name or e-mail', () => {
    expect(displayName('  Ann  ', 'Unnamed user')).toBe('Ann');
    expect(displayName(' ', 'Unnamed user')).toBe('Unnamed user');
    expect(displayName(42, 'Unnamed user')).toBe('Unnamed user');
    expect(displayEmail(' ann@example.test ', 'No bound email')).toBe('ann@example.test');
    expect(displayEmail(null, 'No bound email')).toBe('No bound email');
  });

  it.each([
    ['ann', 'x@example.test', 'A'],
    ['  émile ', null, 'É'],
    [null, ' zed@example.test', 'Z'],
    ['', '', 'U'],
    [null, null, 'U'],
    ['😀 smile', null, '😀'],
  ])('avatar initial of name %j and e-mail %j is %j', (name, email, expected) => {
    expect(avatarInitial(name, email)).toBe(expected);
  });

  it.each([
    [7, 'https://portal.example.invalid/aff.php?aff=7'],
    [12.9, 'https://portal.example.invalid/aff.php?aff=12'],
    [0, null],
    [0.5, null],
    [-3, null],
    [null, null],
    ['7', null],
  ])('affiliate id %j gives the link %j', (id, expected) => {
    expect(affiliateLink(id)).toBe(expected);
  });

  it.each([
    [{ url: 'https://avatar.example.test/a?s=200', dataUrl: 'data:image/png;base64,AAAA' }, 'data:image/png;base64,AAAA'],
    [{ url: 'https://avatar.example.test/a?s=200', dataUrl: null }, 'https://avatar.example.test/a?s=200'],
    [{ url: ' ', dataUrl: null }, null],
    [{ url: 'javascript:alert(1)', dataUrl: null }, null],
    [{ url: 'file:///etc/passwd', dataUrl: 'data:text/html,<b>x</b>' }, null],
    [null, null],
  ])('avatar reply %j shows %j', (reply, expected) => {
    expect(avatarImageAddress(reply)).toBe(expected);
  });
});
