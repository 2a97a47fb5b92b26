import { mkdirSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { fail, ok } from './fakeShell';
import { signedOut } from './fixtures';
import { channels, openPage, requestLog, startHarness, type Harness } from './harness';

const SCREENS = new URL('../../../artifacts/screens/', import.meta.url).pathname;

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
  mkdirSync(SCREENS, { recursive: true });
});
afterAll(async () => {
  await harness?.close();
});

const loginData = {
  user: { name: 'Ann', email: 'ann@example.test', clientId: 7 },
  packages: [{ sid: 1, node: [] }],
  purchasableProducts: [],
  dynamicRateCases: {},
  serverTimezone: 'UTC',
  packagesHash: 'hash-1',
};

const loginReplies = (over: Record<string, unknown> = {}) => ({
  'auth:getLoginIdentity': ok({ email: null }),
  'auth:setLoginIdentity': ok({ ok: true }),
  'auth:login': ok(loginData),
  'app:openExternal': ok({ ok: true }),
  'selection:get': ok({ modeKey: 'mode.smart', nodeId: null, productSid: null }),
  'selection:set': ok({ ok: true }),
  ...over,
});

async function loginScreen(page: Page) {
  await page.locator('.login-form').waitFor();
  await expect.poll(() => channels(page)).toContain('auth:getLoginIdentity');
}

async function fill(page: Page, email: string, password: string) {
  await page.locator('#email').fill(email);
  await page.locator('#password').fill(password);
}

const noticeText = (page: Page) => page.locator('.notice-card-description').textContent();

describe('sign-in form', () => {
  it('refuses bad addresses and blank passwords without sending anything, and typing clears the notice', async () => {
    const { context, page } = await openPage(harness, signedOut(loginReplies()));
    try {
      await loginScreen(page);
      const cases: Array<[string, string, string]> = [
        ['', 'secret', 'Please enter a valid email address.'],
        ['ann@example', 'secret', 'Please enter a valid email address.'],
        ['an n@example.test', 'secret', 'Please enter a valid email address.'],
        ['ann@@example.test', 'secret', 'Please enter a valid email address.'],
        ['ann@example.test', '   ', 'Please enter your password.'],
      ];
      for (const [email, password, message] of cases) {
        await fill(page, email, password);
        await page.locator('.login-button').click();
        expect(await noticeText(page)).toBe(message);
        expect(await page.locator('.login-input[aria-invalid="true"]').count()).toBe(2);
        await page.locator('#password').press('End');
        await page.keyboard.type('x');
        expect(await page.locator('.notice-card').count()).toBe(0);
        expect(await page.locator('.login-input[aria-invalid="true"]').count()).toBe(0);
      }
      expect(await channels(page)).not.toContain('auth:login');
    } finally {
      await context.close();
    }
  });

  it('sends the trimmed address with the password as typed, remembers the address and opens home', async () => {
    const { context, page } = await openPage(harness, signedOut(loginReplies()));
    try {
      await loginScreen(page);
      await fill(page, '  ann@mail.example.test ', '  pass word  ');
      await page.locator('#password').press('Enter');
      await page.locator('.home-screen').waitFor();
      const log = await requestLog(page);
      expect(log.filter((e) => e.channel === 'auth:login')).toEqual([
        { channel: 'auth:login', payload: { email: 'ann@mail.example.test', password: '  pass word  ' } },
      ]);
      const remembered = log.filter((e) => e.channel === 'auth:setLoginIdentity');
      expect(remembered).toEqual([{ channel: 'auth:setLoginIdentity', payload: { email: 'ann@mail.example.test' } }]);
      expect(log.findIndex((e) => e.channel === 'auth:setLoginIdentity')).toBeGreaterThan(
        log.findIndex((e) => e.channel === 'auth:login'),
      );
    } finally {
      await context.close();
    }
  });

  it('a double Enter sends one request, and nothing can be operated while it runs', async () => {
    const { context, page } = await openPage(harness, signedOut(loginReplies(), ['auth:login']));
    try {
      await loginScreen(page);
      await fill(page, 'ann@example.test', 'secret');
      await page.locator('#password').press('Enter');
      await page.keyboard.press('Enter');
      await page.locator('.login-spinner').waitFor();
      await page.keyboard.press('Enter');
      const disabled = await page.evaluate(() =>
        Array.from(document.querySelectorAll('.login-form input, .login-form button')).map((e) => (e as HTMLInputElement).disabled),
      );
      expect(disabled).toEqual([true, true, true, true, true, true]);
      expect(await page.locator('.login-button .sr-only').textContent()).toBe('Signing in...');
      expect((await channels(page)).filter((c) => c === 'auth:login')).toHaveLength(1);
      await page.evaluate(() => (window as any).__fakeShell.release('auth:login'));
      await page.locator('.home-screen').waitFor();
      expect((await channels(page)).filter((c) => c === 'auth:login')).toHaveLength(1);
    } finally {
      await context.close();
    }
  });

  it('shows a refused sign-in through its error text and keeps the fields', async () => {
    const config = signedOut(
      loginReplies({
        'auth:login': [
          fail('AUTH_INVALID_CREDENTIALS', 'Invalid credentials'),
          fail('VALIDATION_ERROR', 'password too short', { reason: 'password must have at least 6 characters' }),
        ],
      }),
    );
    const { context, page } = await openPage(harness, config);
    try {
      await loginScreen(page);
      await fill(page, 'ann@example.test', 'abc');
      await page.locator('.login-button').click();
      expect(await page.locator('.notice-card-title').textContent()).toBe('Login Failed');
      expect(await noticeText(page)).toBe('Incorrect email or password. Please check and try again.');
      expect(await page.locator('#email').inputValue()).toBe('ann@example.test');
      expect(await page.locator('#password').inputValue()).toBe('abc');
      await page.locator('.notice-card-dismiss').click();
      expect(await page.locator('.notice-card').count()).toBe(0);
      await page.locator('.login-button').click();
      expect(await noticeText(page)).toBe('Invalid input.\npassword must have at least 6 characters');
      await page.waitForTimeout(400);
      await page.screenshot({ path: `${SCREENS}login-error-dark.png` });
    } finally {
      await context.close();
    }
  });

  it('pre-fills the remembered address even over text typed meanwhile', async () => {
    const config = signedOut(loginReplies({ 'auth:getLoginIdentity': ok({ email: '  kept@example.test ' }) }), [
      'auth:getLoginIdentity',
    ]);
    const { context, page } = await openPage(harness, config);
    try {
      await page.locator('.login-form').waitFor();
      await page.locator('#email').fill('typed@example.test');
      await page.evaluate(() => (window as any).__fakeShell.release('auth:getLoginIdentity'));
      await expect.poll(() => page.locator('#email').inputValue()).toBe('kept@example.test');
    } finally {
      await context.close();
    }
  });

  it('opens the portal pages and reports a page that cannot be opened', async () => {
    const config = signedOut(
      loginReplies({ 'app:openExternal': [ok({ ok: true }), fail('INTERNAL_ERROR', 'no browser')] }),
    );
    const { context, page } = await openPage(harness, config);
    try {
      await loginScreen(page);
      await page.locator('.forgot-password').click();
      await expect.poll(() => channels(page)).toContain('app:openExternal');
      expect(await page.locator('.notice-card').count()).toBe(0);
      await page.locator('.register-button').click();
      await expect.poll(noticeText.bind(null, page)).toBe('Failed to open page. Please try again later.');
      const urls = (await requestLog(page)).filter((e) => e.channel === 'app:openExternal').map((e) => (e.payload as any).url);
      expect(urls).toEqual([
        'https://portal.example.invalid/index.php?rp=/password/reset',
        'https://portal.example.invalid/register.php',
      ]);
    } finally {
      await context.close();
    }
  });

  it('the password toggle shows the text and the logo follows the theme', async () => {
    const { context, page } = await openPage(harness, signedOut(loginReplies()));
    try {
      await loginScreen(page);
      const toggle = page.locator('.password-visibility-toggle');
      await page.locator('#password').fill('secret');
      expect(await toggle.getAttribute('aria-label')).toBe('Show password');
      await toggle.click();
      expect(await page.locator('#password').getAttribute('type')).toBe('text');
      expect(await toggle.getAttribute('aria-pressed')).toBe('true');
      expect(await toggle.getAttribute('aria-label')).toBe('Hide password');
      await toggle.click();
      expect(await page.locator('#password').getAttribute('type')).toBe('password');

      const logo = page.locator('.login-logo');
      expect(await logo.getAttribute('alt')).toBe('TARV Logo');
      const darkLogo = decodeURIComponent((await logo.getAttribute('src')) ?? '');
      expect(darkLogo).toContain('stroke="#ffffff"');
      await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
      await expect.poll(async () => decodeURIComponent((await logo.getAttribute('src')) ?? '')).toContain('stroke="#5e5e5e"');
    } finally {
      await context.close();
    }
  });
});

describe('sign-in screenshots', () => {
  it.each(['dark', 'light'] as const)('%s theme', async (scheme) => {
    const { context, page } = await openPage(harness, signedOut(loginReplies()), { colorScheme: scheme });
    try {
      await loginScreen(page);
      await page.locator('#email').fill('ann@example.test');
      // Past the entry animation.
      await page.waitForTimeout(800);
      await page.screenshot({ path: `${SCREENS}login-${scheme}.png` });
      expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe(scheme);
    } finally {
      await context.close();
    }
  });
});
