import { describe, expect, it } from 'vitest';
import { isValidLoginEmail } from '../../src/screens/loginSupport';

describe('sign-in address check', () => {
  it.each([
    ['ann@example.test', true],
    ['ann.lee+vpn@mail.example.co.uk', true],
    ['a@b.c', true],
    ['ann@example', false],
    ['ann@.', false],
    ['@example.test', false],
    ['ann@example.', false],
    ['an n@example.test', false],
    ['ann@exa mple.test', false],
    ['ann@@example.test', false],
    ['ann@ex@ample.test', false],
    [' ann@example.test', false],
    ['', false],
  ])('%j -> %s', (text, expected) => {
    expect(isValidLoginEmail(text)).toBe(expected);
  });
});
