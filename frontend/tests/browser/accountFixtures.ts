import { mkdirSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { ok, type Envelope, type FakeShellConfig } from './fakeShell';
import { cachedSession, packages } from './fixtures';

export const accountUser = {
  name: 'Ann Example',
  email: 'ann@example.test',
  clientId: 1024,
  balance: 25.5,
  currency: 'USD',
  numDueInvoices: 1,
  numOverdueInvoices: 0,
  numActiveTickets: 2,
  affiliateId: 77,
  affiliateBalance: 3.2,
  affiliateVisitors: 14,
};

// A signed-in user restored from the cache on a page load that runs no
// start-up tasks, so no notice covers the screens.
export function accountSession(
  user: Record<string, unknown> = accountUser,
  replies: Record<string, Envelope | Envelope[]> = {},
  defer?: string[],
): FakeShellConfig {
  const summary = { user, purchasableProducts: [], packagesHash: 'hash-1', serverTimezone: 'UTC' };
  return cachedSession(
    {
      'app:consumeStartupAutoRefresh': ok({ shouldRefresh: false }),
      'auth:getSessionSummary': ok(summary),
      'auth:getSessionPackages': ok({ ...packages, packages: [] }),
      'app:getAvatar': ok({ url: '', dataUrl: null }),
      'auth:getAutoAuth': ok({ clientId: 1, accessToken: 't', autoauthUrl: 'https://portal.example.invalid/x', redirectPath: null }),
      'auth:logout': ok({ ok: true }),
      ...replies,
    },
    defer,
  );
}

async function openFromHome(page: Page, button: string, screen: string): Promise<void> {
  await page.locator(button).click();
  await page.locator(screen).waitFor();
}

export const openUserCenter = (page: Page) => openFromHome(page, '.home-profile-button', '.user-center-screen');
export const openSettings = (page: Page) => openFromHome(page, '.home-settings-button', '.settings-screen');
export const openStore = (page: Page) => openFromHome(page, '.home-product-guide-card-button', '.store-screen');

const SCREENS = new URL('../../../artifacts/screens/', import.meta.url).pathname;

// Kept as a build artefact; looked at by whoever changes the screen.
export async function saveScreenshot(page: Page, name: string): Promise<void> {
  mkdirSync(SCREENS, { recursive: true });
  // Let entry animations end so the picture shows the settled screen.
  await page.waitForTimeout(400);
  await page.screenshot({ path: `${SCREENS}${name}.png` });
}

// Every request the page made that the static server did not answer from
// the built assets.
export function foreignRequests(urls: string[], origin: string): string[] {
  return urls.filter((url) => !url.startsWith(`${origin}/assets/`) && url !== `${origin}/index.html` && !url.startsWith('data:'));
}
