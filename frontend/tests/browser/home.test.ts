import { mkdirSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { fail, ok, type Envelope } from './fakeShell';
import { cachedSession, summary } from './fixtures';
import { channels, handled, openPage, pauseClock, requestLog, startHarness, type Harness } from './harness';

const SCREENS = new URL('../../../artifacts/screens/', import.meta.url).pathname;

let harness: Harness;
beforeAll(async () => {
  mkdirSync(SCREENS, { recursive: true });
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const CLOCK_START = Date.parse('2026-01-01T00:00:00Z');

const homePackages = [
  {
    sid: 1,
    pid: 10,
    package_name: 'Basic',
    all_traffic: 200,
    remaining_traffic: 75,
    days_to_traffic_reset: 12,
    excessive_use_speed_limit: 0,
    ss_speed_limit: 50,
    node: [
      { id: 'p1-n1', name: 'Tokyo 01', country: 'JP', type: 'vless', tls: 'tls', network: 'tcp', traffic_rate: 1 },
      { id: 'p1-n2', name: 'Frankfurt 02', country: 'DE', type: 'vmess', network: 'ws', traffic_rate: 1.5 },
    ],
  },
  {
    sid: 2,
    package_name: 'Family',
    service_remark_name: 'Living room',
    percentage: 0.12,
    excessive_use_speed_limit: 12.5,
    node: [{ id: 'p2-n1', name: 'Seattle 01', country: 'US', type: 'shadowsocks' }],
  },
];

const catalog = [{ pid: 10, name: 'ignored', translations: { english: { name: 'Premium', description: '' } } }];

const selection = (over: Record<string, unknown> = {}) => ({ modeKey: 'mode.smart', nodeId: 'p1-n1', productSid: 1, ...over });
const status = (state: string, connectedAtMs: number | null = null) => ok({ state, detail: null, connectedAtMs });

// Totals one second apart, growing by uneven steps.
function trafficReplies(count: number, start = CLOCK_START): Envelope[] {
  let upload = 0;
  let download = 0;
  return Array.from({ length: count }, (_, i) => {
    upload += 30_000 + 25_000 * ((i * 7) % 5);
    download += 180_000 + 140_000 * ((i * 3) % 7);
    return ok({ uploadTotalBytes: upload, downloadTotalBytes: download, ts: start + i * 1000 });
  });
}

function homeSession(replies: Record<string, Envelope | Envelope[]> = {}, defer?: string[]) {
  return cachedSession(
    {
      'auth:getSessionSummary': ok({ ...summary(), purchasableProducts: catalog }),
      'auth:getSessionPackages': ok({ packages: homePackages, packagesHash: 'hash-1', dynamicRateCases: {}, serverTimezone: 'UTC' }),
      'auth:refreshSessionSummary': ok({ ...summary(), purchasableProducts: catalog, runtimeConfigChanged: false }),
      'selection:get': ok(selection()),
      'selection:set': ok({ ok: true }),
      ...replies,
    },
    defer,
  );
}

const fakeShell = (page: Page) => ({
  emit: (event: string, payload: unknown) => page.evaluate(([e, p]) => (window as any).__fakeShell.emit(e, p), [event, payload] as const),
  setVisibility: (state: 'visible' | 'hidden') => page.evaluate((s) => (window as any).__fakeShell.setVisibility(s), state),
  setReply: (channel: string, reply: Envelope) =>
    page.evaluate(([c, r]) => (window as any).__fakeShell.setReply(c, r), [channel, reply] as const),
  release: (channel: string) => page.evaluate((c) => (window as any).__fakeShell.release(c), channel),
});

const count = async (page: Page, channel: string) => (await channels(page)).filter((c) => c === channel).length;

// Points drawn on the download line, i.e. the number of rate samples.
async function samplesDrawn(page: Page): Promise<number> {
  const d = await page.locator('.home-runtime-chart-line--download').getAttribute('d', { timeout: 50 }).catch(() => null);
  return d ? (d.match(/[ML] /g) ?? []).length : 0;
}

// With the clock paused, clicks go through the DOM directly: Playwright's
// actionability checks wait on animation frames, which the paused clock holds.
const domClick = (page: Page, selector: string) => page.locator(selector).evaluate((el) => (el as HTMLElement).click());

// Effects run after the next frame (or a short timer); under the paused
// clock a short run lets them happen.
const settle = (page: Page) => page.clock.runFor(150);

async function screenshot(page: Page, name: string) {
  await page.screenshot({ path: `${SCREENS}${name}.png` });
}

describe('home screen', () => {
  it.each(['dark', 'light'] as const)('disconnected, %s: package card under the mode card, no runtime card', async (scheme) => {
    const { context, page } = await openPage(harness, homeSession(), { colorScheme: scheme });
    try {
      await page.locator('.home-product-card').waitFor();
      expect(await page.locator('.home-runtime-card').count()).toBe(0);
      expect(await page.locator('.home-product-card .product-card-name').textContent()).toBe('Premium-1');
      expect(await page.locator('.home-mode-item--active .home-mode-label').textContent()).toBe('Smart');
      expect(await page.locator('.home-status-ring').getAttribute('title')).toBe('Connect');
      expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(scheme);
      await page.waitForTimeout(400);
      await screenshot(page, `home-disconnected-${scheme}`);
    } finally {
      await context.close();
    }
  });

  it.each(['dark', 'light'] as const)('connected, %s: runtime card with totals, duration and chart', async (scheme) => {
    const config = homeSession({
      'vpn:getStatus': status('connected', CLOCK_START - 3_725_000),
      'vpn:getTraffic': trafficReplies(40),
      'selection:get': ok(selection({ modeKey: 'mode.global' })),
    });
    const { context, page } = await openPage(harness, config, { clock: true, colorScheme: scheme });
    try {
      await page.locator('.home-runtime-card').waitFor();
      await pauseClock(page);
      for (let i = 0; i < 30; i += 1) await page.clock.runFor(1000);
      const reads = await count(page, 'vpn:getTraffic');
      expect(reads).toBeGreaterThan(30);
      await expect.poll(() => samplesDrawn(page)).toBe(reads - 1);
      expect(await page.locator('.home-product-card').count()).toBe(0);
      expect(await page.locator('.home-status-ring').getAttribute('aria-pressed')).toBe('true');
      expect(await page.locator('.home-runtime-duration-value').textContent()).toMatch(/^01:02:\d\d$/);
      expect(await page.locator('.home-node-card .node-country').textContent()).toBe('Tokyo 01');
      await page.clock.resume();
      await page.waitForTimeout(400);
      await screenshot(page, `home-connected-${scheme}`);
    } finally {
      await context.close();
    }
  });

  it('polls traffic only on the visible home view; the first read after a return adds no sample', async () => {
    const config = homeSession({ 'vpn:getStatus': status('connected', CLOCK_START), 'vpn:getTraffic': trafficReplies(30) });
    const { context, page } = await openPage(harness, config, { clock: true });
    const shell = fakeShell(page);
    try {
      await page.locator('.home-runtime-card').waitFor();
      await pauseClock(page);
      await expect.poll(() => count(page, 'vpn:getTraffic')).toBeGreaterThan(0);
      const first = await count(page, 'vpn:getTraffic');
      await page.clock.runFor(2000);
      await expect.poll(() => count(page, 'vpn:getTraffic')).toBe(first + 2);
      await expect.poll(() => samplesDrawn(page)).toBe(first + 1);

      await shell.setVisibility('hidden');
      await settle(page);
      const hiddenReads = await count(page, 'vpn:getTraffic');
      const before = await samplesDrawn(page);
      await page.clock.runFor(5000);
      expect(await count(page, 'vpn:getTraffic')).toBe(hiddenReads);

      await shell.setVisibility('visible');
      await settle(page);
      await expect.poll(() => count(page, 'vpn:getTraffic')).toBe(hiddenReads + 1);
      expect(await samplesDrawn(page)).toBe(before);
      await page.clock.runFor(1000);
      await expect.poll(() => samplesDrawn(page)).toBe(before + 1);

      await domClick(page, '.home-settings-button');
      await expect.poll(() => page.locator('.home-screen').count()).toBe(0);
      await settle(page);
      const away = await count(page, 'vpn:getTraffic');
      await page.clock.runFor(5000);
      expect(await count(page, 'vpn:getTraffic')).toBe(away);
    } finally {
      await context.close();
    }
  });

  it('connecting on another view starts polling only on return, with a fresh base', async () => {
    const config = homeSession({ 'vpn:getTraffic': trafficReplies(30) });
    const { context, page } = await openPage(harness, config, { clock: true });
    const shell = fakeShell(page);
    try {
      await page.locator('.home-product-card').waitFor();
      await pauseClock(page);
      await domClick(page, '.home-product-card');
      await page.locator('.products-screen').waitFor();
      await shell.emit('vpn:onStatus', { state: 'connected', detail: null, connectedAtMs: CLOCK_START, ts: 1 });
      await settle(page);
      await page.clock.runFor(3000);
      expect(await count(page, 'vpn:getTraffic')).toBe(0);

      await domClick(page, '.products-back-button');
      await page.locator('.home-runtime-card').waitFor();
      await settle(page);
      await expect.poll(() => count(page, 'vpn:getTraffic')).toBe(1);
      expect(await samplesDrawn(page)).toBe(0);
      await page.clock.runFor(1000);
      await expect.poll(() => samplesDrawn(page)).toBe(1);
    } finally {
      await context.close();
    }
  });

  it('a double click on the ring sends one toggle and applies its reply', async () => {
    const config = homeSession({ 'vpn:toggle': status('connected', CLOCK_START) }, ['vpn:toggle']);
    const { context, page } = await openPage(harness, config);
    const shell = fakeShell(page);
    try {
      const ring = page.locator('.home-status-ring');
      await page.locator('.home-product-card').waitFor();
      await ring.dblclick();
      await expect.poll(() => ring.isDisabled()).toBe(true);
      await handled(page);
      const toggles = (await requestLog(page)).filter((e) => e.channel === 'vpn:toggle');
      expect(toggles).toEqual([{ channel: 'vpn:toggle', payload: { profileId: 'p1-n1' } }]);
      await shell.release('vpn:toggle');
      await expect.poll(() => ring.getAttribute('title')).toBe('Connected');
      expect(await ring.isDisabled()).toBe(false);
      expect(await page.locator('.home-runtime-card').count()).toBe(1);

      // Two presses in one task, before any re-render can disable the ring.
      await shell.setReply('vpn:toggle', status('disconnected'));
      await ring.evaluate((el) => {
        (el as HTMLButtonElement).click();
        (el as HTMLButtonElement).click();
      });
      await expect.poll(() => ring.getAttribute('title')).toBe('Connect');
      expect(await count(page, 'vpn:toggle')).toBe(2);
    } finally {
      await context.close();
    }
  });

  it('an error reply opens the dialog with the multi-line detail and a copy button', async () => {
    const error = fail('SINGBOX_BINARY_DOWNLOAD_FAILED', 'download failed', {
      reason: 'HTTP 502 from mirror',
      stderr: 'curl: (22) error\n<i>second</i> line',
    });
    const { context, page } = await openPage(harness, homeSession({ 'vpn:toggle': error }));
    try {
      await page.locator('.home-product-card').waitFor();
      await page.locator('.home-status-ring').click();
      const dialog = page.locator('.confirm-dialog[role="dialog"]');
      await dialog.waitFor();
      expect(await dialog.locator('.confirm-dialog-title').textContent()).toBe('Proxy action failed. Please try again later.');
      expect(await dialog.locator('pre').textContent()).toBe(
        'Failed to download sing-box runtime binary.\nHTTP 502 from mirror\ncurl: (22) error\n<i>second</i> line',
      );
      expect(await dialog.locator('i').count()).toBe(0);
      expect(await dialog.locator('.confirm-dialog-button--cancel').textContent()).toBe('Copy Log');
      expect(await page.locator('.home-status-ring').getAttribute('title')).toBe('Error');
      await screenshot(page, 'home-error-dialog');
      await dialog.locator('.confirm-dialog-button--confirm').click();
      await expect.poll(() => dialog.count()).toBe(0);
      expect(await page.locator('.home-status-ring').getAttribute('title')).toBe('Connect');
    } finally {
      await context.close();
    }
  });

  it('a hidden page ignores selection events and reads the stored selection on return', async () => {
    const { context, page } = await openPage(harness, homeSession());
    const shell = fakeShell(page);
    const activeMode = () => page.locator('.home-mode-item--active .home-mode-label').textContent();
    try {
      await page.locator('.home-product-card').waitFor();
      await expect.poll(activeMode).toBe('Smart');
      await shell.emit('selection:onChange', { selection: selection({ modeKey: 'mode.direct' }), ts: 1 });
      await expect.poll(activeMode).toBe('Direct');

      await shell.setVisibility('hidden');
      const reads = await count(page, 'selection:get');
      await shell.emit('selection:onChange', { selection: selection({ modeKey: 'mode.global', nodeId: 'p1-n2' }), ts: 2 });
      await handled(page);
      expect(await activeMode()).toBe('Direct');
      expect(await count(page, 'selection:get')).toBe(reads);

      await shell.setReply('selection:get', ok(selection({ modeKey: 'mode.split', nodeId: 'p1-n2' })));
      await shell.setVisibility('visible');
      await expect.poll(activeMode).toBe('Split');
      expect(await count(page, 'selection:get')).toBe(reads + 1);
      expect(await page.locator('.home-node-card .node-country').textContent()).toBe('Frankfurt 02');
    } finally {
      await context.close();
    }
  });

  it('mode buttons store the mode and pick the node-or-mode card', async () => {
    const { context, page } = await openPage(harness, homeSession());
    try {
      await page.locator('.home-product-card').waitFor();
      const cases: Array<[string, string]> = [
        ['Direct', '.mode-node-card--direct'],
        ['Global', '.node-row.home-node-card'],
        ['Smart', '.mode-node-card--smart'],
      ];
      for (const [label, card] of cases) {
        await page.locator('.home-mode-item', { hasText: label }).click();
        await page.locator(card).waitFor();
      }
      const sets = (await requestLog(page)).filter((e) => e.channel === 'selection:set').map((e) => e.payload);
      expect(sets).toEqual([{ modeKey: 'mode.direct' }, { modeKey: 'mode.global' }, { modeKey: 'mode.smart' }]);
    } finally {
      await context.close();
    }
  });
});

describe('selection restore', () => {
  it.each([
    ['nothing stored', { modeKey: 'mode.split', nodeId: null, productSid: null }, 'Premium-1', 'Tokyo 01', [{ productSid: 1, nodeId: 'p1-n1' }]],
    ['a sid no package carries', { modeKey: 'mode.split', nodeId: '', productSid: 99 }, 'Premium-1', 'Tokyo 01', [{ productSid: 1, nodeId: 'p1-n1' }]],
    ['a node missing from its package', { modeKey: 'mode.split', nodeId: 'gone', productSid: '2' }, 'Family-2', 'Seattle 01', []],
  ])('%s', async (_name, stored, packageName, nodeName, expectedSets) => {
    const { context, page } = await openPage(harness, homeSession({ 'selection:get': ok(stored) }));
    try {
      await page.locator('.home-product-card').waitFor();
      await expect.poll(() => page.locator('.home-product-card .product-card-name').textContent()).toBe(packageName);
      expect(await page.locator('.node-row.home-node-card .node-country').textContent()).toBe(nodeName);
      await page.waitForTimeout(200);
      const sets = (await requestLog(page)).filter((e) => e.channel === 'selection:set').map((e) => e.payload);
      expect(sets).toEqual(expectedSets);
    } finally {
      await context.close();
    }
  });
});

describe('products screen', () => {
  it('choosing a package card sends one selection change and returns home', async () => {
    const { context, page } = await openPage(harness, homeSession());
    try {
      await page.locator('.home-product-card').click();
      await page.locator('.products-screen').waitFor();
      const rows = page.locator('.products-row');
      expect(await rows.count()).toBe(2);
      expect(await rows.nth(0).getAttribute('class')).toContain('selectable-card--active');
      expect(await page.evaluate(() => document.activeElement?.classList.contains('selectable-card--active'))).toBe(true);
      expect(await rows.nth(1).locator('.product-card-meta-text').first().textContent()).toBe('Living room');
      await page.waitForTimeout(300);
      await screenshot(page, 'products');

      const setsBefore = await count(page, 'selection:set');
      await rows.nth(1).click();
      await page.locator('.home-screen').waitFor();
      const sets = (await requestLog(page)).filter((e) => e.channel === 'selection:set').slice(setsBefore);
      expect(sets).toEqual([{ channel: 'selection:set', payload: { productSid: 2, nodeId: 'p2-n1' } }]);
      expect(await page.locator('.home-product-card .product-card-name').textContent()).toBe('Family-2');
    } finally {
      await context.close();
    }
  });

  it('without packages home shows the no-package card and the product guide', async () => {
    const config = homeSession({
      'auth:getSessionPackages': ok({ packages: [], packagesHash: 'h', dynamicRateCases: {}, serverTimezone: null }),
    });
    const { context, page } = await openPage(harness, config);
    try {
      await page.locator('.home-product-guide-card').waitFor();
      expect(await page.locator('.mode-node-card--no-product').count()).toBe(1);
      await screenshot(page, 'home-no-package');
    } finally {
      await context.close();
    }
  });
});
