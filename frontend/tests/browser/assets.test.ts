import { readdirSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from './harness';

const ASSETS = new URL('../../dist/assets/', import.meta.url).pathname;

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

describe('build output', () => {
  it('names every asset by stem, an 8-character hash and its extension, and carries no font files', () => {
    const names = readdirSync(ASSETS);
    expect(names.filter((n) => !/^[\w-]+-[\w-]{8}\.(js|css|svg)$/.test(n))).toEqual([]);
    expect(names.filter((n) => /^(zh-CN|ru-RU)-[\w-]{8}\.js$/.test(n))).toHaveLength(2);
    expect(names.filter((n) => /\.(woff2?|ttf|otf|eot)$/.test(n))).toEqual([]);
  });

  it('serves the entry page with the dark start-up screen before any script runs', async () => {
    const context = await harness.browser.newContext({ javaScriptEnabled: false, viewport: { width: 400, height: 720 } });
    const page = await context.newPage();
    try {
      await page.goto(`${harness.origin}/settings/`);
      expect(await page.title()).toBe('TARV');
      expect(await page.locator('.app-bootstrap-screen[aria-hidden="true"] .app-bootstrap-screen__brand').textContent()).toBe('TARV');
      const refs = await page.evaluate(() =>
        Array.from(document.querySelectorAll('script[src], link[rel="stylesheet"]')).map((e) => [
          e.getAttribute('src') ?? e.getAttribute('href'),
          e.getAttribute('crossorigin'),
        ]),
      );
      for (const [ref, cross] of refs) {
        expect(ref).toMatch(/^\.\/assets\/index-[\w-]{8}\.(js|css)$/);
        expect(cross).toBe('');
      }
    } finally {
      await context.close();
    }
  });

  it('loads flag modules on demand, inline or as separate pictures resolved against the module', async () => {
    const flagsEntry = readdirSync(ASSETS).find((n) => /^flags-[\w-]{8}\.js$/.test(n));
    expect(flagsEntry).toBeDefined();
    const context = await harness.browser.newContext();
    const page = await context.newPage();
    try {
      await page.goto(`${harness.origin}/index.html`);
      const result = await page.evaluate(async (path) => {
        // Built at run time so the test runner does not rewrite the import.
        const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
        const flags = await load(path);
        const fr = await flags.loadFlagUrl('fr');
        const ad = await flags.loadFlagUrl('ad');
        const picture = await fetch(ad);
        return {
          count: flags.FLAG_KEYS.length,
          regional: flags.hasFlag('es-ga'),
          unknown: await flags.loadFlagUrl('zz'),
          fr: fr.slice(0, 19),
          ad: new URL(ad).pathname,
          adType: picture.headers.get('content-type'),
        };
      }, `./assets/${flagsEntry}`);
      expect(result.count).toBe(271);
      expect(result.regional).toBe(true);
      expect(result.unknown).toBeNull();
      expect(result.fr).toBe('data:image/svg+xml,');
      expect(result.ad).toMatch(/^\/assets\/ad-[\w-]{8}\.svg$/);
      expect(result.adType).toBe('image/svg+xml');
    } finally {
      await context.close();
    }
  });
});
