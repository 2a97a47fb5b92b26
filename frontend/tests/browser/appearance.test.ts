import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { fail, ok } from './fakeShell';
import { settings, signedOut } from './fixtures';
import { handled, openPage, startHarness, type Harness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const rootState = (page: Page) =>
  page.evaluate(() => {
    const root = document.documentElement;
    return {
      theme: root.getAttribute('data-theme'),
      preference: root.dataset.themePreference,
      color: root.style.getPropertyValue('--app-primary-color'),
      rgb: root.style.getPropertyValue('--app-primary-rgb'),
    };
  });

describe('appearance', () => {
  it('follows the emulated colour scheme under "system" only', async () => {
    const { context, page } = await openPage(harness, signedOut({ 'settings:get': fail('APP_STORE_READ_FAILED', 'x') }));
    try {
      await page.locator('.login-screen').waitFor();
      expect(await rootState(page)).toEqual({ theme: 'dark', preference: 'system', color: '#1fe996', rgb: '31 233 150' });
      await page.emulateMedia({ colorScheme: 'light' });
      await expect.poll(async () => (await rootState(page)).theme).toBe('light');
      await page.emulateMedia({ colorScheme: 'dark' });
      await expect.poll(async () => (await rootState(page)).theme).toBe('dark');
      expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(11, 15, 20)');
    } finally {
      await context.close();
    }
  });

  it('applies the stored theme and accent and stops following the system', async () => {
    const { context, page } = await openPage(
      harness,
      signedOut({ 'settings:get': ok(settings({ theme: 'dark', themeColor: 'color4' })) }),
      { colorScheme: 'light' },
    );
    try {
      await expect.poll(() => rootState(page)).toEqual({ theme: 'dark', preference: 'dark', color: '#7c3aed', rgb: '124 58 237' });
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.emulateMedia({ colorScheme: 'light' });
      await handled(page);
      expect((await rootState(page)).theme).toBe('dark');
      const accentToken = await page.evaluate(() =>
        getComputedStyle(document.documentElement).getPropertyValue('--color-accent-primary').trim(),
      );
      expect(accentToken).toBe('#7c3aed');
    } finally {
      await context.close();
    }
  });

  it('suppresses the context menu and secondary-button presses', async () => {
    const { context, page } = await openPage(harness, signedOut());
    try {
      await page.locator('.login-screen').waitFor();
      await page.evaluate(() => {
        (window as any).__seen = [];
        for (const type of ['contextmenu', 'mousedown']) {
          window.addEventListener(type, (e) => (window as any).__seen.push([type, (e as MouseEvent).button, e.defaultPrevented]));
        }
      });
      await page.mouse.click(200, 360, { button: 'right' });
      await page.mouse.click(200, 360, { button: 'left' });
      const seen = await page.evaluate(() => (window as any).__seen);
      expect(seen).toEqual(
        expect.arrayContaining([
          ['contextmenu', 2, true],
          ['mousedown', 2, true],
          ['mousedown', 0, false],
        ]),
      );
    } finally {
      await context.close();
    }
  });

});
