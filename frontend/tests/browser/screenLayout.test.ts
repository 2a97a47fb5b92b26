import { mkdirSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startHarness, type Harness } from './harness';
import {
  TOUR,
  boxesOutsideColumn,
  cutTexts,
  lowContrastTexts,
  openSignInWithNotice,
  openTour,
  settled,
  type Language,
  type Theme,
} from './screenTour';

const SCREENS = new URL('../../../artifacts/screens/', import.meta.url).pathname;
const SMALL = { width: 400, height: 720 };
const MAXIMISED = { width: 1280, height: 800 };
// The widest a screen's content may grow, top bar included.
const COLUMN = 720;

let harness: Harness;
beforeAll(async () => {
  mkdirSync(SCREENS, { recursive: true });
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

// Runs `measure` on the sign-in screen and on every stop of the tour.
async function walk<T>(language: Language, theme: Theme, measure: (page: Page, name: string) => Promise<T>) {
  const found: Record<string, T> = {};
  const signIn = await openSignInWithNotice(harness, language, theme);
  try {
    found['sign-in'] = await measure(signIn.page, 'sign-in');
  } finally {
    await signIn.context.close();
  }
  const { context, page } = await openTour(harness, language, theme);
  try {
    for (const stop of TOUR) {
      await stop.open(page);
      found[stop.name] = await measure(page, stop.name);
      await stop.close(page);
    }
  } finally {
    await context.close();
  }
  return found;
}

const noneAnywhere = (names: string[]) => Object.fromEntries(names.map((name) => [name, []]));
const STOPS = ['sign-in', ...TOUR.map((stop) => stop.name)];

describe('every screen at the window\'s initial size', () => {
  it.each<Language>(['en-US', 'ru-RU', 'zh-CN'])('cuts no title, option or label short in %s', async (language) => {
    const cut = await walk(language, 'dark', async (page, name) => {
      // Russian has the longest texts; its pictures show the wrapping.
      if (language === 'ru-RU') await page.screenshot({ path: `${SCREENS}tour-${name}-ru-dark-400x720.png` });
      return (await cutTexts(page)).map((c) => `${c.text} (${c.className}): ${c.scroll} > ${c.client}`);
    });
    expect(cut).toEqual(noneAnywhere(STOPS));
  });
});

describe.each<Theme>(['light', 'dark'])('the %s theme', (theme) => {
  it('gives every text a contrast of at least 4.5:1, and keeps content in a centred column when maximised', async () => {
    const found = await walk('en-US', theme, async (page, name) => {
      // The settings pictures also show the secure-DNS card further down.
      const shoot = async (size: string) => {
        await page.screenshot({ path: `${SCREENS}tour-${name}-${theme}-${size}.png` });
        if (name !== 'settings') return;
        await page.locator('.settings-dns-input').scrollIntoViewIfNeeded();
        await page.screenshot({ path: `${SCREENS}tour-settings-dns-${theme}-${size}.png` });
      };
      await page.setViewportSize(SMALL);
      await settled(page);
      const low = (await lowContrastTexts(page)).map(
        (c) => `${c.text} (${c.className}): ${c.ratio} for ${c.color} on ${c.background}`,
      );
      await shoot('400x720');
      await page.setViewportSize(MAXIMISED);
      await settled(page);
      const wide = name === 'sign-in' ? [] : (await boxesOutsideColumn(page, COLUMN)).map((b) => `${b.className} ${b.left}-${b.right}`);
      await shoot('1280x800');
      await page.setViewportSize(SMALL);
      return { low, wide };
    });
    expect(found).toEqual(Object.fromEntries(STOPS.map((name) => [name, { low: [], wide: [] }])));
  });
});
