import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { fail, ok } from './fakeShell';
import { accountSession, accountUser, foreignRequests, openStore, saveScreenshot } from './accountFixtures';
import { channels, handled, openPage, requestLog, startHarness, type Harness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const HOSTILE = [
  '<p>Fast <b>nodes</b><img src="/evil-img" onerror="window.__ran=(window.__ran||[]).concat(\'img\')"></p>',
  '<svg onload="window.__ran=(window.__ran||[]).concat(\'svg\')"><image href="/evil-svg-image"/><text>svg text</text></svg>',
  '<a href="javascript:window.__ran=(window.__ran||[]).concat(\'link\')">link text</a>',
  '<iframe src="/evil-frame" srcdoc="<script>parent.__ran=1</script>">frame text</iframe>',
  '<style>body { background: url(/evil-style) } .store-screen { display: none }</style>',
  '<form action="/evil-form"><input name="card" value="x"><button formaction="/evil-button">Pay here</button></form>',
  '<p style="background-image: url(/evil-attr)" class="store-order-button" id="root" data-x="1">styled text</p>',
  '<object data="/evil-object">object text</object><embed src="/evil-embed">',
  '<script>window.__ran=(window.__ran||[]).concat(\'script\')</script>',
  '<ul><li onclick="window.__ran=1">one</li><li>two</li></ul><div onmouseover="window.__ran=1">hover <u>me</u></div>',
  '<img src=x onerror=alert(1)//',
  '<math><mi xlink:href="javascript:alert(1)">math text</mi></math>',
].join('');

const products = [
  { pid: 1, name: 'Hostile', description: HOSTILE, average_monthly_price: '3.5', pricing: { USD: {}, CNY: {} } },
  { pid: '12', translations: { english: { name: 'Premium <i>plan</i>', description: '<ol><li>A</li><li>B</li></ol>' } }, average_monthly_price: null, pricing: { USD: {} } },
  { pid: null, name: 'No id' },
  { pid: ' ', name: 'Blank id' },
];

const storeConfig = (replies = {}, defer?: string[]) =>
  accountSession(accountUser, { 'product:list': ok({ products, totalresults: products.length }), ...replies }, defer);

const ran = (page: Page) => page.evaluate(() => (window as any).__ran ?? null);

describe('store', () => {
  it('shows hostile descriptions as inert text: nothing runs, loads or remains', async () => {
    const { context, page } = await openPage(harness, storeConfig());
    const urls: string[] = [];
    const dialogs: string[] = [];
    page.on('request', (request) => urls.push(request.url()));
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.message());
      void dialog.dismiss();
    });
    try {
      await openStore(page);
      const first = page.locator('.store-product-card').first();
      await first.waitFor();
      const description = first.locator('.store-product-description');
      await description.hover();
      await description.getByText('link text').click();
      await handled(page);

      expect(await ran(page)).toBeNull();
      expect(dialogs).toEqual([]);
      expect(foreignRequests(urls, harness.origin)).toEqual([]);
      expect(page.url()).toBe(`${harness.origin}/index.html`);

      const found = await description.evaluate((root) => ({
        tags: Array.from(root.querySelectorAll('*'), (el) => el.tagName.toLowerCase()),
        attributes: Array.from(root.querySelectorAll('*')).flatMap((el) => el.getAttributeNames()),
        text: root.textContent,
      }));
      expect(found.attributes).toEqual([]);
      for (const tag of found.tags) expect(['p', 'b', 'ul', 'li', 'div', 'u']).toContain(tag);
      expect(found.text).toContain('link text');
      expect(found.text).toContain('styled text');
      expect(found.text).toContain('hover me');
      for (const gone of ['svg text', 'frame text', 'Pay here', 'evil-style', 'object text', 'math text', 'script']) {
        expect(found.text).not.toContain(gone);
      }
      expect(await page.locator('.store-screen').isVisible()).toBe(true);
      expect(await page.locator('#root').count()).toBe(1);
    } finally {
      await context.close();
    }
  });

  it('shows names as text, the price only when given, and no order button without an id', async () => {
    for (const scheme of ['dark', 'light'] as const) {
      const { context, page } = await openPage(harness, storeConfig(), { colorScheme: scheme });
      try {
        await openStore(page);
        const cards = page.locator('.store-product-card');
        await expect.poll(() => cards.count()).toBe(4);
        expect(await cards.locator('.store-product-name').allTextContents()).toEqual([
          'Hostile',
          'Premium <i>plan</i>',
          'No id',
          'Blank id',
        ]);
        expect(await cards.nth(1).getAttribute('aria-label')).toBe('Product Premium <i>plan</i>');
        expect(await cards.nth(0).locator('.store-product-average-price').textContent()).toBe('Avg/mo 3.50 USD');
        expect(await cards.nth(1).locator('.store-product-average-price').count()).toBe(0);
        expect(await cards.nth(1).locator('.store-product-description li').allTextContents()).toEqual(['A', 'B']);
        expect(await cards.nth(2).locator('.store-product-description').textContent()).toBe('No product description available.');
        expect(await cards.locator('.store-order-button').count()).toBe(2);
        expect(await cards.nth(2).locator('.store-order-button').count()).toBe(0);
        expect(await cards.nth(3).locator('.store-order-button').count()).toBe(0);
        await saveScreenshot(page, `store-${scheme}`);
      } finally {
        await context.close();
      }
    }
  });

  it('orders one product at a time on screen: a later order takes the in-progress mark', async () => {
    const { context, page } = await openPage(harness, storeConfig({}, ['auth:getAutoAuth']));
    try {
      await openStore(page);
      const buttons = page.locator('.store-order-button');
      await expect.poll(() => buttons.count()).toBe(2);
      await buttons.nth(0).click();
      await expect.poll(() => buttons.nth(0).isDisabled()).toBe(true);
      expect(await buttons.nth(0).getAttribute('aria-label')).toBe('Ordering, redirecting');
      expect(await buttons.nth(0).locator('.store-order-loading-icon--spinning').count()).toBe(1);

      await buttons.nth(1).click();
      await expect.poll(() => buttons.nth(1).isDisabled()).toBe(true);
      expect(await buttons.nth(0).isDisabled()).toBe(false);
      expect(await buttons.nth(0).textContent()).toBe('Order');
      const orders = (await requestLog(page)).filter((e) => e.channel === 'auth:getAutoAuth').map((e) => e.payload);
      expect(orders).toEqual([{ redirectPath: 'cart.php?a=add&pid=1' }, { redirectPath: 'cart.php?a=add&pid=12' }]);

      await page.evaluate(() => (window as any).__fakeShell.release('auth:getAutoAuth'));
      await expect.poll(() => buttons.nth(1).isDisabled()).toBe(false);
      expect(await buttons.nth(0).isDisabled()).toBe(false);
    } finally {
      await context.close();
    }
  });

  it('shows a failed load with its reason and loads again on Reload', async () => {
    const failed = fail('API_NETWORK_ERROR', 'Failed to reach remote API', { reason: 'connection refused' });
    const { context, page } = await openPage(harness, storeConfig({ 'product:list': [failed, ok({ products: [], totalresults: 0 })] }));
    try {
      await openStore(page);
      await page.locator('.store-error-state').waitFor();
      expect(await page.locator('.store-error-title').textContent()).toBe('Failed to load products');
      expect(await page.locator('.store-error-text').textContent()).toBe(
        'Unable to connect to server. Please check network and retry.\nconnection refused',
      );
      await saveScreenshot(page, 'store-error-dark');
      await page.locator('.store-retry-button').click();
      await page.locator('.store-empty-state').waitFor();
      expect(await page.locator('.store-empty-title').textContent()).toBe('No purchasable products now');
      expect((await channels(page)).filter((c) => c === 'product:list')).toHaveLength(2);
    } finally {
      await context.close();
    }
  });

  it('shows the loading area while the list loads and returns to the view it came from', async () => {
    const { context, page } = await openPage(harness, storeConfig({}, ['product:list']));
    try {
      await openStore(page);
      const loading = page.locator('.store-loading-state');
      await loading.waitFor();
      expect(await loading.getAttribute('aria-label')).toBe('Loading products');
      await page.evaluate(() => (window as any).__fakeShell.release('product:list'));
      await page.locator('.store-list').waitFor();
      await page.locator('.store-back-button').click();
      await page.locator('.home-screen').waitFor();
    } finally {
      await context.close();
    }
  });
});
