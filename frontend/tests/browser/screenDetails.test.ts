import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { ok, type Envelope } from './fakeShell';
import { accountSession, accountUser, openSettings, openUserCenter } from './accountFixtures';
import { installCheckerFake } from './checkerFake';
import { openPage, startHarness, type Harness } from './harness';
import { openSignInWithNotice, openTour, settled, tourCheckerPlan, tourSession } from './screenTour';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

type Box = { x: number; y: number; width: number; height: number };
const overlaps = (a: Box, b: Box) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

describe('the refused sign-in notice', () => {
  it.each([
    [400, 720],
    [1280, 800],
  ])('covers no field and no button of the form at %ix%i', async (width, height) => {
    const { context, page } = await openSignInWithNotice(harness, 'en-US', 'light');
    try {
      await page.setViewportSize({ width, height });
      await settled(page);
      const notice = (await page.locator('.notice-card').boundingBox())!;
      const covered: string[] = [];
      for (const control of await page.locator('.login-form input, .login-form button').all()) {
        const box = await control.boundingBox();
        if (box && overlaps(notice, box)) covered.push((await control.getAttribute('class')) ?? '');
      }
      expect(covered).toEqual([]);
      // It is still the one notice, readable and dismissable.
      await page.getByRole('button', { name: 'Dismiss' }).click();
      expect(await page.locator('.notice-card').count()).toBe(0);
    } finally {
      await context.close();
    }
  });
});

describe('the exit-IP block', () => {
  const openChecker = async (plan = tourCheckerPlan) => {
    const opened = await openPage(harness, accountSession(), { initScripts: [{ fn: installCheckerFake, arg: plan }] });
    await opened.page.locator('.home-checker-button').click();
    await opened.page.locator('.checker-screen').waitFor();
    return opened;
  };
  const exitBlock = (page: Page) => page.getByRole('region', { name: 'Exit IP' });

  it('shows the loading card while the traces run, then "Request failed" when every one failed', async () => {
    const plan = { ...tourCheckerPlan, traces: {}, hold: ['checker:trace'] };
    const { context, page } = await openChecker(plan);
    try {
      await expect.poll(async () => (await page.evaluate(() => (window as any).__checkerFake.requests))
        .filter((r: { channel: string }) => r.channel === 'checker:trace').length).toBe(2);
      expect(await exitBlock(page).locator('.checker-loading-card').count()).toBe(1);
      await page.evaluate(() => (window as any).__checkerFake.release('checker:trace'));
      await expect.poll(() => exitBlock(page).locator('.checker-status-text--failed').textContent()).toBe('Request failed');
      expect(await exitBlock(page).locator('.checker-loading-card, .checker-result-card').count()).toBe(0);
    } finally {
      await context.close();
    }
  });

  it('lines up the summary rows of a card in two columns', async () => {
    const { context, page } = await openChecker();
    try {
      await page.setViewportSize({ width: 600, height: 720 });
      const card = exitBlock(page).locator('.checker-result-card').first();
      await card.waitFor();
      const cells = await card.locator('.checker-result-summary > *').evaluateAll((els) =>
        els.map((el) => ({ top: el.getBoundingClientRect().top, border: getComputedStyle(el).borderTopWidth })),
      );
      expect(cells).toHaveLength(3);
      // Two cells per row: the same top, the same border.
      expect(cells[1]).toEqual(cells[0]);
      expect(cells[2]!.top).toBeGreaterThan(cells[0]!.top);
    } finally {
      await context.close();
    }
  });
});

describe('text fields', () => {
  // The window's engine refuses to select inside a field whose user-select is
  // none; the test browser selects regardless, so the style is what is read.
  const selectable = (page: Page, selector: string) =>
    page.locator(selector).evaluate((el) => {
      const style = getComputedStyle(el);
      return [style.userSelect, style.webkitUserSelect];
    });

  it('let the user select what was typed: e-mail, password and node search', async () => {
    const signIn = await openPage(harness, accountSession(accountUser, { 'auth:getSessionSummary': ok(null), 'auth:getSessionPackages': ok(null) }));
    try {
      for (const selector of ['#email', '#password']) {
        expect(await selectable(signIn.page, selector), selector).toEqual(['text', 'text']);
      }
    } finally {
      await signIn.context.close();
    }
    const { context, page } = await openTour(harness, 'en-US', 'dark');
    try {
      await page.locator('button.home-node-card').click();
      await page.locator('.nodes-search-button').click();
      expect(await selectable(page, '.nodes-search-input')).toEqual(['text', 'text']);
      // Buttons and labels stay unselectable.
      expect(await selectable(page, '.nodes-back-button')).toEqual(['none', 'none']);
    } finally {
      await context.close();
    }
  });
});

describe('a selected card', () => {
  // Where a card's first child sits inside the card.
  const insets = (page: Page, selector: string) =>
    page.locator(selector).evaluateAll((cards) =>
      cards.map((card) => {
        const outer = card.getBoundingClientRect();
        const inner = card.firstElementChild!.getBoundingClientRect();
        return {
          active: card.classList.contains('selectable-card--active'),
          border: getComputedStyle(card).borderTopWidth,
          left: inner.left - outer.left,
          top: inner.top - outer.top,
        };
      }),
    );

  it('keeps its content where its neighbours keep theirs', async () => {
    const { context, page } = await openTour(harness, 'en-US', 'dark');
    try {
      await page.locator('button.home-node-card').click();
      await page.locator('.node-row').first().waitFor();
      const rows = await insets(page, '.node-row');
      await page.locator('.nodes-back-button').click();
      await page.locator('.home-product-card').click();
      await page.locator('.products-row').first().waitFor();
      const packages = await insets(page, '.products-row');
      for (const cards of [rows, packages]) {
        // The selected card keeps its thick frame.
        expect(cards.filter((c) => c.active).map((c) => c.border)).toEqual(['3px']);
        const { left, top } = cards.find((c) => !c.active)!;
        for (const card of cards) expect({ left: card.left, top: card.top }).toEqual({ left, top });
      }
    } finally {
      await context.close();
    }
  });
});

describe('state and variant classes', () => {
  it('are rendered where the screens use them', async () => {
    const { context, page } = await openPage(harness, accountSession());
    try {
      await page.locator('.home-product-card, .home-product-guide-card').first().waitFor();
      await openUserCenter(page);
      expect(await page.locator('.user-center-affiliate-row .user-center-affiliate-stat--right').count()).toBe(2);
      expect(await page.locator('.user-center-affiliate-stat--right > button').count()).toBe(2);
      await page.locator('.user-center-logout-button').click();
      const confirm = page.locator('.confirm-dialog-button--confirm');
      expect(await confirm.getAttribute('class')).toContain('confirm-dialog-button--confirm-danger');
      expect(await confirm.getAttribute('class')).not.toContain('--confirm-accent');
      await page.locator('.confirm-dialog-button--cancel').click();
      await page.locator('.user-center-back-button').click();

      await openSettings(page);
      await page.locator('.settings-card').first().waitFor();
      const dnsCard = page.getByRole('region', { name: 'Secure DNS' });
      // The field's note sits in the row under the field.
      expect(await dnsCard.locator('.settings-dns-actions .settings-note--inline').count()).toBe(1);
      await page.locator('.settings-back-button').click();
      await page.locator('.home-screen').waitFor();
    } finally {
      await context.close();
    }
  });

  it('marks the package list that a refresh left empty', async () => {
    const config = tourSession('en-US', 'dark');
    const packagesReply = config.replies!['auth:getSessionPackages'] as Envelope;
    config.replies = {
      ...config.replies,
      'app:consumeStartupAutoRefresh': ok({ shouldRefresh: true }),
      'auth:refreshSessionSummary': ok({ user: accountUser, purchasableProducts: [], packagesHash: 'hash-2', serverTimezone: 'UTC', runtimeConfigChanged: false }),
      'auth:getSessionPackages': [packagesReply, ok({ packages: [], packagesHash: 'hash-2', dynamicRateCases: {}, serverTimezone: 'UTC' })],
    };
    config.defer = ['auth:refreshSessionSummary'];
    const { context, page } = await openPage(harness, config);
    try {
      await page.locator('.home-product-card').click();
      await page.locator('.products-row').first().waitFor();
      expect(await page.locator('.products-list--empty').count()).toBe(0);
      await page.evaluate(() => (window as any).__fakeShell.release('auth:refreshSessionSummary'));
      await page.locator('.products-list.products-list--empty .products-empty-state').waitFor();
      expect(await page.locator('.products-row').count()).toBe(0);
    } finally {
      await context.close();
    }
  });
});
