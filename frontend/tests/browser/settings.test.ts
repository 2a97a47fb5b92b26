import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { fail, ok } from './fakeShell';
import { settings } from './fixtures';
import { accountSession, accountUser, openSettings, saveScreenshot } from './accountFixtures';
import { channels, openPage, requestLog, startHarness, type Harness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

type Stored = Record<string, unknown>;

// The screen reads `stored`; a save answers with `stored` unless a test
// gives its own reply.
function settingsConfig(stored: Stored, replies = {}, defer?: string[]) {
  return accountSession(accountUser, { 'settings:get': ok(stored), 'settings:set': ok(stored), ...replies }, defer);
}

const saves = async (page: Page) =>
  (await requestLog(page)).filter((e) => e.channel === 'settings:set').map((e) => e.payload);
const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });
const back = (page: Page) => page.locator('.settings-back-button').click();
const rootTheme = (page: Page) =>
  page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    color: document.documentElement.style.getPropertyValue('--app-primary-color'),
  }));

async function openLoaded(page: Page) {
  await openSettings(page);
  await page.locator('.settings-list').waitFor();
}

describe('settings', () => {
  it('shows every card, dark and light, with the build line', async () => {
    for (const scheme of ['dark', 'light'] as const) {
      const stored = settings({ theme: scheme, usageRegion: 'russia', secureDns: 'dns.google:853' });
      const { context, page } = await openPage(harness, settingsConfig(stored), { colorScheme: scheme });
      try {
        await openLoaded(page);
        expect(await page.locator('.settings-card').count()).toBe(10);
        expect(await button(page, 'Usage region Russia').getAttribute('aria-pressed')).toBe('true');
        expect(await page.locator('.settings-dns-input').inputValue()).toBe('dns.google:853');
        await expect.poll(() => page.locator('.settings-option-flag-image').count()).toBe(4);
        expect(await page.locator('.settings-build-info').textContent()).toMatch(/^Built at \d{4}\.\d{2}\.\d{2} \d{2}:\d{2}$/);
        await saveScreenshot(page, `settings-${scheme}`);
        await page.locator('.settings-list').evaluate((list) => list.scrollTo(0, list.scrollHeight));
        await saveScreenshot(page, `settings-${scheme}-end`);
      } finally {
        await context.close();
      }
    }
  });

  it('sends nothing for open and back, nor for a change undone before leaving', async () => {
    const { context, page } = await openPage(harness, settingsConfig(settings({ usageRegion: 'other' })));
    try {
      await openLoaded(page);
      await back(page);
      await page.locator('.home-screen').waitFor();

      await openLoaded(page);
      await button(page, 'Auto connect on').click();
      expect(await button(page, 'Auto connect on').getAttribute('aria-pressed')).toBe('true');
      await button(page, 'Auto connect off').click();
      await button(page, 'Usage region Iran').click();
      await button(page, 'Usage region Other').click();
      await page.locator('.settings-dns-input').fill('1.1.1.1');
      await page.locator('.settings-dns-input').fill('   ');
      await back(page);
      await page.locator('.home-screen').waitFor();
      expect(await saves(page)).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it('does nothing on back while the settings load', async () => {
    const { context, page } = await openPage(harness, settingsConfig(settings(), {}, ['settings:get']));
    try {
      await openSettings(page);
      const loading = page.locator('.settings-state[aria-label="Loading settings"]');
      await loading.waitFor();
      expect(await page.locator('.settings-back-button').isDisabled()).toBe(true);
      expect(await page.locator('.settings-reset-button').isDisabled()).toBe(true);
      await page.locator('.settings-back-button').evaluate((el) => (el as HTMLButtonElement).click());
      expect(await page.locator('.settings-screen').count()).toBe(1);
      await page.evaluate(() => (window as any).__fakeShell.release('settings:get'));
      await page.locator('.settings-list').waitFor();
      await back(page);
      await page.locator('.home-screen').waitFor();
      expect(await saves(page)).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it.each([
    ['', '  dns.google:853  ', [{ secureDns: 'dns.google:853' }]],
    ['dns.google:853', ' dns.google:853 ', []],
  ])('with %j saved, typing %j sends %j', async (saved, typed, expected) => {
    const { context, page } = await openPage(harness, settingsConfig(settings({ secureDns: saved })));
    try {
      await openLoaded(page);
      await page.locator('.settings-dns-input').fill(typed);
      await back(page);
      await page.locator('.home-screen').waitFor();
      expect(await saves(page)).toEqual(expected);
    } finally {
      await context.close();
    }
  });

  it('refuses, before any request, a secure DNS text the VPN could not use, with the reason', async () => {
    for (const scheme of ['dark', 'light'] as const) {
      const { context, page } = await openPage(harness, settingsConfig(settings({ theme: scheme })), { colorScheme: scheme });
      try {
        await openLoaded(page);
        const input = page.locator('.settings-dns-input');
        expect(await input.getAttribute('placeholder')).toBe('e.g. 1.1.1.1 or dns.google');
        await input.scrollIntoViewIfNeeded();
        await saveScreenshot(page, `settings-dns-placeholder-${scheme}`);

        await input.fill(' https://dns.example/dns-query ');
        await back(page);
        const alert = page.locator('.settings-save-feedback[role="alert"]');
        await alert.waitFor();
        expect(await alert.textContent()).toBe('secureDns should be host or host:port, without URL scheme');
        expect(await page.locator('.settings-screen').count()).toBe(1);
        expect(await saves(page)).toEqual([]);
        await input.scrollIntoViewIfNeeded();
        await saveScreenshot(page, `settings-dns-refused-${scheme}`);

        await input.fill('2606:4700:4700::1111');
        expect(await alert.count()).toBe(0);
        await back(page);
        await page.locator('.home-screen').waitFor();
        expect(await saves(page)).toEqual([{ secureDns: '2606:4700:4700::1111' }]);
      } finally {
        await context.close();
      }
    }
  });

  it('sends exactly the keys that differ from the saved values after restoring the defaults', async () => {
    const stored = settings({ theme: 'light', themeColor: 'color4', usageRegion: 'russia', autoConnect: true, latencyTestMode: 'tcp' });
    const { context, page } = await openPage(harness, settingsConfig(stored));
    try {
      await openLoaded(page);
      await expect.poll(() => rootTheme(page)).toEqual({ theme: 'light', color: '#7c3aed' });
      await page.locator('.settings-reset-button').click();
      const dialog = page.locator('.confirm-dialog[role="dialog"]');
      expect(await dialog.locator('.confirm-dialog-title').textContent()).toBe('Restore Defaults');
      await page.keyboard.press('Escape');
      await expect.poll(() => dialog.count()).toBe(0);
      await page.locator('.settings-reset-button').click();
      await dialog.locator('.confirm-dialog-button--confirm').click();
      await expect.poll(() => dialog.count()).toBe(0);
      // Previewed at once, saved only on leaving.
      expect(await rootTheme(page)).toEqual({ theme: 'dark', color: '#1fe996' });
      expect(await saves(page)).toEqual([]);
      await back(page);
      await page.locator('.home-screen').waitFor();
      expect(await saves(page)).toEqual([
        { theme: 'system', themeColor: 'brand', autoConnect: false, usageRegion: 'mainland-china', latencyTestMode: 'connect' },
      ]);
    } finally {
      await context.close();
    }
  });

  it('stays with an alert when the save is refused, and leaves without a request once the change is undone', async () => {
    const refused = fail('AUTOSTART_ENABLE_FAILED', 'Failed to enable launch on startup', { reason: 'no autostart folder' });
    const { context, page } = await openPage(harness, settingsConfig(settings(), { 'settings:set': refused }));
    try {
      await openLoaded(page);
      await button(page, 'Launch at Login on').click();
      await back(page);
      const alert = page.locator('.settings-save-feedback[role="alert"]');
      await alert.waitFor();
      expect(await alert.textContent()).toBe('Unable to enable launch on startup.\nno autostart folder');
      expect(await page.locator('.settings-screen').count()).toBe(1);
      expect(await page.locator('.settings-back-button').isDisabled()).toBe(false);
      expect(await saves(page)).toEqual([{ launchOnStartup: true }]);
      await saveScreenshot(page, 'settings-save-refused-dark');

      // A second try sends the same change again.
      await back(page);
      await expect.poll(async () => (await saves(page)).length).toBe(2);
      await button(page, 'Launch at Login off').click();
      expect(await alert.count()).toBe(0);
      await back(page);
      await page.locator('.home-screen').waitFor();
      expect((await saves(page)).length).toBe(2);
    } finally {
      await context.close();
    }
  });

  it('changes theme, accent and language on the page before any request, and saves them on leaving', async () => {
    const stored = settings({ theme: 'light' });
    const saved = { ...stored, theme: 'dark', themeColor: 'color1', language: 'ru-RU' };
    const { context, page } = await openPage(harness, settingsConfig(stored, { 'settings:set': ok(saved) }), {
      colorScheme: 'light',
    });
    try {
      await openLoaded(page);
      await expect.poll(async () => (await rootTheme(page)).theme).toBe('light');
      const before = (await channels(page)).length;
      await button(page, 'Appearance mode Dark').click();
      expect((await rootTheme(page)).theme).toBe('dark');
      await button(page, 'Choose Color 1 theme').click();
      expect(await rootTheme(page)).toEqual({ theme: 'dark', color: '#2563eb' });
      expect(await page.locator('.settings-color-swatch--active .settings-color-swatch-check').count()).toBe(1);
      await button(page, 'Language Русский').click();
      await expect.poll(() => page.locator('.app-topbar-title').textContent()).toBe('Настройки');
      expect(await page.evaluate(() => document.documentElement.lang)).toBe('ru-RU');
      expect((await channels(page)).length).toBe(before);

      await back(page);
      await page.locator('.home-screen').waitFor();
      expect(await saves(page)).toEqual([{ language: 'ru-RU', theme: 'dark', themeColor: 'color1' }]);
    } finally {
      await context.close();
    }
  });

  it('shows a failed load with its text, offers no restore and leaves without saving', async () => {
    const { context, page } = await openPage(harness, settingsConfig(settings()));
    try {
      await page.locator('.home-screen').waitFor();
      const refused = fail('AUTOSTART_STATUS_FAILED', 'Failed to read launch on startup status');
      await page.evaluate((reply) => (window as any).__fakeShell.setReply('settings:get', reply), refused);
      await openSettings(page);
      const state = page.locator('.settings-state');
      await state.locator('.settings-state-title').waitFor();
      expect(await state.locator('.settings-state-title').textContent()).toBe('Failed to load settings');
      expect(await state.locator('.settings-state-text').textContent()).toBe('Unable to read the launch on startup status.');
      expect(await page.locator('.settings-reset-button').isDisabled()).toBe(true);
      await back(page);
      await page.locator('.home-screen').waitFor();
      expect(await saves(page)).toEqual([]);
    } finally {
      await context.close();
    }
  });
});
