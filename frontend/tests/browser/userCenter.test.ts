import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { fail, ok } from './fakeShell';
import { accountSession, accountUser, openUserCenter, saveScreenshot } from './accountFixtures';
import { channels, openPage, pauseClock, requestLog, startHarness, type Harness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

// One transparent pixel.
const PIXEL_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

const text = (page: Page, selector: string) => page.locator(selector).first().textContent();
const activeClass = (page: Page) => page.evaluate(() => document.activeElement?.className ?? '');
const click = (page: Page, selector: string) =>
  page.locator(selector).evaluate((el) => (el as HTMLButtonElement).click());

describe('user centre', () => {
  it('shows the account figures as text, dark and light', async () => {
    const user = { ...accountUser, name: '<b>Ann</b> Example' };
    for (const scheme of ['dark', 'light'] as const) {
      const { context, page } = await openPage(harness, accountSession(user), { colorScheme: scheme });
      try {
        await openUserCenter(page);
        expect(await text(page, '.user-center-profile-name')).toBe('<b>Ann</b> Example');
        expect(await page.locator('.user-center-profile-card b').count()).toBe(0);
        expect(await text(page, '.user-center-avatar')).toBe('<');
        expect(await text(page, '.user-center-profile-client-id')).toBe('Client ID: 1024');
        expect(await text(page, '.user-center-balance-amount')).toBe('25.50USD');
        expect(await page.locator('.user-center-affiliate-stat-value').allTextContents()).toEqual(['14', '3.20USD']);
        expect(await page.locator('.user-center-billing-stat-line').allTextContents()).toEqual([
          '1 due invoice(s)',
          '0 overdue invoice(s)',
        ]);
        expect(await text(page, '.user-center-ticket-line')).toBe('2 active ticket(s)');
        expect(await channels(page)).not.toContain('auth:getAutoAuth');
        expect((await requestLog(page)).find((e) => e.channel === 'app:getAvatar')?.payload).toEqual({
          email: 'ann@example.test',
          size: 200,
        });
        await saveScreenshot(page, `user-center-${scheme}`);
      } finally {
        await context.close();
      }
    }
  });

  it('shows placeholders without figures, the initial when the picture fails, and no copy without a link', async () => {
    const user = { name: null, email: ' zed@example.test ', clientId: 0, balance: null, currency: null, affiliateId: -1, affiliateVisitors: -3 };
    const config = accountSession(user, { 'app:getAvatar': ok({ url: 'http://127.0.0.1:9/missing.png', dataUrl: null }) });
    const { context, page } = await openPage(harness, config);
    try {
      await openUserCenter(page);
      expect(await text(page, '.user-center-profile-name')).toBe('Unnamed user');
      expect(await text(page, '.user-center-profile-client-id')).toBe('Client ID: --');
      expect(await text(page, '.user-center-balance-amount')).toBe('---');
      expect(await page.locator('.user-center-affiliate-stat-value').first().textContent()).toBe('0');
      expect(await page.locator('.user-center-affiliate-copy-button').isDisabled()).toBe(true);
      await expect.poll(() => text(page, '.user-center-avatar')).toBe('Z');
      expect(await page.locator('.user-center-avatar-image').count()).toBe(0);
    } finally {
      await context.close();
    }
  });

  it('runs each portal button once at a time while different buttons run side by side', async () => {
    const { context, page } = await openPage(harness, accountSession(accountUser, {}, ['auth:getAutoAuth']));
    try {
      await openUserCenter(page);
      await page.locator('.user-center-recharge-button').dblclick();
      await page.locator('.user-center-billing-button').click();
      const portalRequests = async () =>
        (await requestLog(page)).filter((e) => e.channel === 'auth:getAutoAuth').map((e) => e.payload);
      await expect.poll(portalRequests).toEqual([
        { redirectPath: 'clientarea.php?action=addfunds' },
        { redirectPath: 'clientarea.php?action=invoices' },
      ]);
      const recharge = page.locator('.user-center-recharge-button');
      expect(await recharge.isDisabled()).toBe(true);
      expect(await recharge.getAttribute('class')).toContain('user-center-recharge-button--loading');
      expect(await recharge.getAttribute('aria-label')).toBe('Opening the top-up page');
      expect(await recharge.locator('.loading-spinner').count()).toBe(1);
      expect(await page.locator('.user-center-billing-button').isDisabled()).toBe(true);
      expect(await page.locator('.user-center-ticket-button').isDisabled()).toBe(false);

      await page.evaluate(() => (window as any).__fakeShell.release('auth:getAutoAuth'));
      await expect.poll(() => recharge.isDisabled()).toBe(false);
      expect(await recharge.getAttribute('aria-label')).toBe('Top up balance');
      expect(await page.locator('.user-center-billing-button').isDisabled()).toBe(false);
      await page.locator('.user-center-ticket-button').click();
      await page.locator('.user-center-affiliate-center-button').click();
      await expect.poll(async () => (await portalRequests()).slice(2)).toEqual([
        { redirectPath: 'supporttickets.php' },
        { redirectPath: 'affiliates.php' },
      ]);
    } finally {
      await context.close();
    }
  });

  it('copies the affiliate link, through the copy command when the clipboard refuses', async () => {
    const { context, page } = await openPage(harness, accountSession(), { clock: true });
    try {
      await openUserCenter(page);
      await page.evaluate(() => {
        (window as any).__copied = [];
        navigator.clipboard.writeText = () => Promise.reject(new Error('refused'));
        document.execCommand = (command: string) => {
          const area = document.querySelector('textarea') as HTMLTextAreaElement;
          (window as any).__copied.push([command, area.value.slice(area.selectionStart, area.selectionEnd)]);
          return true;
        };
      });
      const copy = page.locator('.user-center-affiliate-copy-button');
      await pauseClock(page);
      await click(page, '.user-center-affiliate-copy-button');
      await expect.poll(() => copy.textContent()).toBe('Copied');
      expect(await page.evaluate(() => (window as any).__copied)).toEqual([
        ['copy', 'https://portal.example.invalid/aff.php?aff=77'],
      ]);
      expect(await page.locator('textarea').count()).toBe(0);
      await page.clock.runFor(1600);
      await expect.poll(() => copy.textContent()).toBe('Copy link');
    } finally {
      await context.close();
    }
  });

  it('shows the failed state for its full time when the clipboard and the copy command both fail', async () => {
    const { context, page } = await openPage(harness, accountSession(), { clock: true });
    try {
      await openUserCenter(page);
      await page.evaluate(() => {
        navigator.clipboard.writeText = () => Promise.reject(new Error('refused'));
        document.execCommand = () => false;
      });
      const copy = page.locator('.user-center-affiliate-copy-button');
      await pauseClock(page);
      await click(page, '.user-center-affiliate-copy-button');
      await expect.poll(() => copy.textContent()).toBe('Copy failed');
      expect(await copy.getAttribute('aria-label')).toBe('Copy failed');
      await page.clock.runFor(1000);
      // A second copy restarts the time.
      await click(page, '.user-center-affiliate-copy-button');
      await page.clock.runFor(1000);
      expect(await copy.textContent()).toBe('Copy failed');
      await page.clock.runFor(599);
      expect(await copy.textContent()).toBe('Copy failed');
      await page.clock.runFor(1);
      await expect.poll(() => copy.textContent()).toBe('Copy link');
    } finally {
      await context.close();
    }
  });

  it('keeps the focus where the user put it in the sign-out dialog, traps it and returns it on close', async () => {
    const avatar = ok({ url: '', dataUrl: `data:image/png;base64,${PIXEL_PNG}` });
    const { context, page } = await openPage(harness, accountSession(accountUser, { 'app:getAvatar': avatar }, ['app:getAvatar']));
    try {
      await openUserCenter(page);
      await page.locator('.user-center-logout-button').click();
      const dialog = page.locator('.confirm-dialog[role="dialog"]');
      await dialog.waitFor();
      expect(await dialog.locator('.confirm-dialog-title').textContent()).toBe('Logout');
      expect(await activeClass(page)).toContain('confirm-dialog-button--cancel');
      await saveScreenshot(page, 'user-center-logout-dialog-dark');
      await page.keyboard.press('Tab');
      expect(await activeClass(page)).toContain('confirm-dialog-button--confirm');

      // The avatar reply re-renders the screen and its dialog.
      await page.evaluate(() => (window as any).__fakeShell.release('app:getAvatar'));
      await page.locator('.user-center-avatar-image').waitFor();
      expect(await activeClass(page)).toContain('confirm-dialog-button--confirm');

      await page.keyboard.press('Tab');
      expect(await activeClass(page)).toContain('confirm-dialog-close');
      await page.keyboard.press('Shift+Tab');
      expect(await activeClass(page)).toContain('confirm-dialog-button--confirm');
      await page.locator('.user-center-back-button').focus();
      expect(await activeClass(page)).toContain('confirm-dialog-close');

      await page.keyboard.press('Escape');
      await expect.poll(() => dialog.count()).toBe(0);
      expect(await activeClass(page)).toContain('user-center-logout-button');
      expect(await channels(page)).not.toContain('auth:logout');
    } finally {
      await context.close();
    }
  });

  it('signs out after the confirmation, with the dialog in its confirming state meanwhile', async () => {
    const { context, page } = await openPage(harness, accountSession(accountUser, { 'auth:logout': fail('INTERNAL_ERROR', 'x') }, ['auth:logout']));
    try {
      await openUserCenter(page);
      await page.locator('.user-center-logout-button').click();
      await page.locator('.confirm-dialog-button--confirm').click();
      await expect.poll(() => channels(page)).toContain('auth:logout');
      const confirm = page.locator('.confirm-dialog-button--confirm');
      expect(await confirm.textContent()).toBe('Logging out...');
      expect(await confirm.isDisabled()).toBe(true);
      expect(await page.locator('.user-center-logout-button').getAttribute('aria-label')).toBe('Signing out');
      await expect.poll(() => activeClass(page)).toBe('confirm-dialog confirm-dialog--dismissable');
      await page.mouse.click(10, 700);
      expect(await page.locator('.confirm-dialog').count()).toBe(1);

      await page.evaluate(() => (window as any).__fakeShell.release('auth:logout'));
      await page.locator('.login-screen').waitFor();
      expect(await page.locator('.user-center-screen').count()).toBe(0);
    } finally {
      await context.close();
    }
  });
});
