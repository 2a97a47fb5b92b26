import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ok } from './fakeShell';
import { cachedSession, settings, signedOut } from './fixtures';
import { channels, openPage, pauseClock, releaseHeld, startHarness, type Harness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

describe('dialogs and notices', () => {
  it('shows a VPN error detail as text, copies it and is dismissed by its main action', async () => {
    const detail = 'start failed\n<b>stderr</b> line 2';
    const config = cachedSession({
      'settings:get': ok(settings({ autoConnect: true })),
      'vpn:start': ok({ state: 'error', detail, connectedAtMs: null }),
    });
    const { context, page } = await openPage(harness, config, { clock: true });
    try {
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.origin });
      const dialog = page.locator('.confirm-dialog[role="dialog"]');
      await dialog.waitFor();
      expect(await dialog.locator('.confirm-dialog-title').textContent()).toBe('Proxy action failed. Please try again later.');
      expect(await dialog.locator('pre').textContent()).toBe(detail);
      expect(await dialog.locator('b').count()).toBe(0);
      expect(await page.evaluate(() => document.activeElement?.className)).toContain('confirm-dialog-button--confirm');

      const copy = dialog.locator('.confirm-dialog-button--cancel');
      expect(await copy.textContent()).toBe('Copy Log');
      // With the clock paused, clicks go through the DOM directly: Playwright's
      // actionability checks wait on animation frames, which the paused clock holds.
      await pauseClock(page);
      await copy.evaluate((el) => (el as HTMLButtonElement).click());
      await expect.poll(() => copy.textContent()).toBe('Copied');
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(detail);
      await page.clock.runFor(1900);
      expect(await copy.textContent()).toBe('Copied');
      await page.clock.runFor(100);
      await expect.poll(() => copy.textContent()).toBe('Copy Log');

      await page.keyboard.press('Escape');
      expect(await dialog.count()).toBe(1);
      await dialog.locator('.confirm-dialog-button--confirm').evaluate((el) => (el as HTMLButtonElement).click());
      await expect.poll(() => dialog.count()).toBe(0);
    } finally {
      await context.close();
    }
  });

  it('queues an optional update as a card whose action opens the download page', async () => {
    const config = cachedSession({
      'app:getVersionControl': ok({
        currentVersion: '1.2.0',
        minVersion: '1.2',
        latestVersion: 'v1.10.0',
        downloadUrl: 'https://example.test/new',
      }),
      'app:openExternal': ok({ ok: true }),
    });
    const { context, page } = await openPage(harness, config);
    try {
      const card = page.locator('.notice-card');
      await card.locator('.notice-card-title', { hasText: 'Update Available' }).waitFor();
      expect(await card.getAttribute('role')).toBe('status');
      await expect.poll(() => channels(page)).toContain('settings:get');
      await card.locator('.notice-card-action').click();
      await expect.poll(() => channels(page)).toContain('app:openExternal');
      await card.locator('.notice-card-dismiss').click();
      await expect.poll(() => card.count()).toBe(0);
      // The optional update does not stop the start-up chain.
      const log = await channels(page);
      expect(log.indexOf('app:getClientAnnouncement')).toBeGreaterThan(log.indexOf('app:getVersionControl'));
    } finally {
      await context.close();
    }
  });

  it('keeps the earlier texts while a language module loads, with the locale already switched', async () => {
    const { context, page } = await openPage(harness, signedOut({ 'settings:get': ok(settings({ language: 'ru' })) }), {
      hold: /\/assets\/ru-RU-[\w-]{8}\.js$/,
    });
    try {
      await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe('ru-RU');
      expect(await page.locator('.login-shell').getAttribute('aria-label')).toBe('Sign in');
      releaseHeld(context);
      await page.locator('.login-shell[aria-label="Вход"]').waitFor();
    } finally {
      await context.close();
    }
  });
});

