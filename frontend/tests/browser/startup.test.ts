import { readdirSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { ok } from './fakeShell';
import { announcement, cachedSession, settings, signedOut, summary } from './fixtures';
import { channels, handled, openPage, pauseClock, startHarness, type Harness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const STARTUP_ONLY = ['auth:refreshSessionSummary', 'app:getVersionControl', 'app:getClientAnnouncement', 'vpn:start'];

// The selection re-read on a new package list and the home screen's traffic
// reads are not start-up tasks.
const NOT_STARTUP_TASKS = ['selection:get', 'vpn:getTraffic'];

async function afterBootstrap(page: Page): Promise<string[]> {
  const log = await channels(page);
  return log.slice(log.indexOf('app:notifyBootstrapComplete') + 1).filter((c) => !NOT_STARTUP_TASKS.includes(c));
}

async function bootstrapped(page: Page) {
  await expect.poll(() => channels(page)).toContain('app:notifyBootstrapComplete');
}

describe('start-up restore', () => {
  it('shows the start-up screen until the cached session has been read, then the sign-in view', async () => {
    const { context, page } = await openPage(harness, signedOut({}, ['auth:getSessionSummary']));
    try {
      await expect.poll(() => channels(page)).toContain('auth:getSessionSummary');
      expect(await page.locator('#root .app-bootstrap-screen').count()).toBe(1);
      expect(await channels(page)).not.toContain('app:notifyBootstrapComplete');
      await page.evaluate(() => (window as any).__fakeShell.release('auth:getSessionSummary'));
      await page.locator('.login-screen').waitFor();
      await bootstrapped(page);
      await handled(page);
      const log = await channels(page);
      for (const channel of STARTUP_ONLY) expect(log).not.toContain(channel);
      expect(log).not.toContain('auth:getSessionPackages');
      expect(await page.evaluate(() => document.documentElement.getAttribute('data-app-focus'))).toBe('login');
    } finally {
      await context.close();
    }
  });

  it.each([
    ['a re-created window (no start-up refresh)', cachedSession({ 'app:consumeStartupAutoRefresh': ok({ shouldRefresh: false }) }), '.home-screen'],
    ['a cached summary without cached packages', cachedSession({ 'auth:getSessionPackages': ok(null) }), '.login-screen'],
  ])('%s runs no start-up task', async (_name, config, screen) => {
    const { context, page } = await openPage(harness, config);
    try {
      await page.locator(screen).waitFor();
      await bootstrapped(page);
      await handled(page);
      expect(await afterBootstrap(page)).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it('a cached session on first load refreshes, checks the version, reads the announcement and the settings, in that order', async () => {
    const { context, page } = await openPage(harness, cachedSession({ 'settings:get': ok(settings({ autoConnect: true })) }));
    try {
      await page.locator('.home-screen').waitFor();
      await expect.poll(() => afterBootstrap(page)).toEqual([
        'auth:refreshSessionSummary',
        'app:getVersionControl',
        'app:getClientAnnouncement',
        'settings:get',
        'vpn:start',
      ]);
      const log = await page.evaluate(() => (window as any).__fakeShell.log);
      expect(log.find((e: any) => e.channel === 'vpn:start').payload).toEqual({ profileId: 'default' });
      expect(log.find((e: any) => e.channel === 'auth:refreshSessionSummary')).toEqual({ channel: 'auth:refreshSessionSummary' });
      expect(await page.evaluate(() => document.documentElement.getAttribute('data-app-focus'))).toBe('workspace');
    } finally {
      await context.close();
    }
  });

  it('a required update stops the chain and its dialog survives Escape and mask clicks', async () => {
    const config = cachedSession({
      'app:getVersionControl': ok({
        currentVersion: '1.2.0',
        minVersion: '1.3.0',
        latestVersion: '2.0.0',
        downloadUrl: 'https://example.test/download',
      }),
      'app:openExternal': ok({ ok: true }),
    });
    const { context, page } = await openPage(harness, config);
    try {
      const dialog = page.locator('.confirm-dialog[role="dialog"]');
      await dialog.waitFor();
      expect(await dialog.locator('.confirm-dialog-title').textContent()).toBe('Update Required');
      await page.keyboard.press('Escape');
      await page.mouse.click(5, 5);
      await handled(page);
      expect(await dialog.count()).toBe(1);
      expect(await page.locator('.notice-card').count()).toBe(0);
      expect(await afterBootstrap(page)).toEqual(['auth:refreshSessionSummary', 'app:getVersionControl']);
      await dialog.locator('.confirm-dialog-button--confirm').click();
      await expect.poll(() => channels(page)).toContain('app:openExternal');
      const log = await page.evaluate(() => (window as any).__fakeShell.log);
      expect(log.at(-1)).toEqual({ channel: 'app:openExternal', payload: { url: 'https://example.test/download' } });
      expect(await dialog.count()).toBe(1);
    } finally {
      await context.close();
    }
  });

  it('a refresh that fails with a sign-out code ends the session; other failures keep it', async () => {
    for (const [code, screen, loggedOut] of [
      ['AUTH_INVALID_CREDENTIALS', '.login-screen', true],
      ['API_NETWORK_ERROR', '.home-screen', false],
    ] as const) {
      const config = cachedSession({
        'auth:refreshSessionSummary': { ok: false, data: null, error: { code, message: 'x' } },
        'auth:logout': ok({ ok: true }),
      });
      const { context, page } = await openPage(harness, config);
      try {
        await bootstrapped(page);
        await expect.poll(() => afterBootstrap(page)).toContain('auth:refreshSessionSummary');
        await page.locator(screen).waitFor();
        await handled(page);
        expect((await channels(page)).includes('auth:logout')).toBe(loggedOut);
        expect(await page.locator('.notice-card, .confirm-dialog').count()).toBe(0);
      } finally {
        await context.close();
      }
    }
  });
});

describe('notices', () => {
  it('counts the 6000 ms of a timed notice only while it is shown', async () => {
    const config = cachedSession({
      'auth:refreshSessionSummary': ok({ ...summary(2.7), runtimeConfigChanged: false }),
      'singboxDownload:getStatus': ok({ isDownloading: true }),
    });
    const { context, page } = await openPage(harness, config, { clock: true });
    const emitDownload = (isDownloading: boolean) =>
      page.evaluate((d) => (window as any).__fakeShell.emit('singboxDownload:onStatus', { isDownloading: d, ts: 1 }), isDownloading);
    const noticeCount = () => page.locator('.notice-card').count();
    try {
      await expect.poll(() => afterBootstrap(page)).toContain('settings:get');
      await page.locator('.confirm-dialog .confirm-dialog-title', { hasText: 'Core Files' }).waitFor();
      await pauseClock(page);
      await page.clock.runFor(20000);
      expect(await noticeCount()).toBe(0);

      await emitDownload(false);
      await expect.poll(() => page.locator('.notice-card .notice-card-title').textContent()).toBe('Overdue Unpaid Invoices');
      await page.clock.runFor(3000);
      await emitDownload(true);
      await expect.poll(noticeCount).toBe(0);
      await page.clock.runFor(10000);
      await emitDownload(false);
      await expect.poll(noticeCount).toBe(1);
      await page.clock.runFor(5999);
      expect(await noticeCount()).toBe(1);
      await page.clock.runFor(1);
      await expect.poll(noticeCount).toBe(0);
    } finally {
      await context.close();
    }
  });

  it('shows announcement markup as literal text, runs nothing and counts the showing once', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
    const { context, page } = await openPage(harness, cachedSession({ 'app:getClientAnnouncement': announcement(hostile, 3, 1) }));
    try {
      const description = page.locator('.notice-card--reading .notice-card-description');
      await description.waitFor();
      expect(await description.textContent()).toBe(hostile);
      expect(await page.locator('.notice-card img, .notice-card script').count()).toBe(0);
      await handled(page);
      expect(await page.evaluate(() => (window as any).__pwned)).toBeUndefined();
      const log = await page.evaluate(() => (window as any).__fakeShell.log);
      expect(log.filter((e: any) => e.channel === 'app:markClientAnnouncementShown')).toEqual([
        { channel: 'app:markClientAnnouncementShown', payload: { id: 'ann-1' } },
      ]);
      await page.locator('.notice-card-dismiss').click();
      await expect.poll(() => page.locator('.notice-card').count()).toBe(0);
    } finally {
      await context.close();
    }
  });
});

describe('texts', () => {
  it('loads the stored language module on first use and sets the document language', async () => {
    const { context, page } = await openPage(harness, signedOut({ 'settings:get': ok(settings({ language: 'zh-CN' })) }));
    const modules: string[] = [];
    page.on('request', (r) => modules.push(new URL(r.url()).pathname));
    try {
      await page.locator('.login-shell[aria-label="登录"]').waitFor();
      expect(await page.evaluate(() => document.documentElement.lang)).toBe('zh-CN');
      expect(modules.some((p) => /\/assets\/zh-CN-[\w-]{8}\.js$/.test(p))).toBe(true);
      expect(modules.some((p) => /ru-RU/.test(p))).toBe(false);
    } finally {
      await context.close();
    }
  });
});


// JavaScript files the page fetched, by their name stem ("CheckerScreen").
const fetchedScripts = (page: Page): Promise<string[]> =>
  page.evaluate(() =>
    performance
      .getEntriesByType('resource')
      .map((e) => /\/assets\/([\w-]+)-[\w-]{8}\.js$/.exec(e.name)?.[1])
      .filter((stem): stem is string => stem !== undefined),
  );

const LATER_SCREENS = ['NodesScreen', 'StoreScreen', 'ProductsScreen', 'SettingsScreen', 'CheckerScreen', 'UserCenterScreen'];
const builtScripts = readdirSync(new URL('../../dist/assets/', import.meta.url).pathname)
  .map((name) => /^([\w-]+)-[\w-]{8}\.js$/.exec(name)?.[1])
  .filter((stem): stem is string => stem !== undefined);

describe('what the first screen loads', () => {
  it.each([
    ['the sign-in screen', signedOut({}), '.login-screen', ['flags', 'flagLoader']],
    ['the home screen', cachedSession(), '.home-screen', []],
  ])('%s loads no later screen', async (_name, config, screen, alsoAbsent) => {
    const { context, page } = await openPage(harness, config);
    try {
      await page.locator(screen).waitFor();
      await bootstrapped(page);
      for (const stem of LATER_SCREENS) expect(builtScripts).toContain(stem);
      const scripts = await fetchedScripts(page);
      for (const stem of [...LATER_SCREENS, ...alsoAbsent]) expect(scripts).not.toContain(stem);
    } finally {
      await context.close();
    }
  });
});
