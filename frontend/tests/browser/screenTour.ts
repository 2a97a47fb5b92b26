// A signed-in account with something on every screen, a way to walk the
// screens one after another, and in-page measurements of what the user
// sees: texts cut short, text contrast, and the width content takes.
import type { Page } from 'playwright-core';
import { ok, type FakeShellConfig } from './fakeShell';
import { accountSession, accountUser } from './accountFixtures';
import { installCheckerFake, lookup, type CheckerPlan } from './checkerFake';
import { settings } from './fixtures';
import { openPage, type Harness } from './harness';

const nodes = [
  { id: 'n1', name: 'Tokyo 01', country: 'JP', type: 'vless', tls: 'reality', network: 'tcp', tag: 'Netflix', traffic_rate: 1 },
  { id: 'n2', name: 'Frankfurt 02', country: 'DE', type: 'vmess', network: 'ws', traffic_rate: 1.5 },
  { id: 'n3', name: 'Seattle 03', country: 'US', type: 'shadowsocks', traffic_rate: 2 },
];

const packages = [
  {
    sid: 1,
    pid: 10,
    package_name: 'Basic',
    all_traffic: 200,
    remaining_traffic: 150,
    days_to_traffic_reset: 12,
    excessive_use_speed_limit: 0,
    ss_speed_limit: 50,
    other_speed_limit: 100,
    node: nodes,
  },
  { sid: 2, package_name: 'Family', percentage: 0.3, excessive_use_speed_limit: 12.5, node: [] },
  { sid: 3, package_name: 'Travel', percentage: 0.12, node: [] },
];

const catalog = [{ pid: 10, name: 'x', translations: { english: { name: 'Premium', description: '' } } }];
const storeProducts = [
  { pid: 1, name: 'Standard', description: '<p>Fast <b>nodes</b> everywhere</p>', average_monthly_price: '3.5', pricing: { USD: {} } },
  { pid: 2, name: 'Family', description: '<ul><li>Five devices</li></ul>', average_monthly_price: '7', pricing: { USD: {} } },
];

const reach = (name: string) => `https://${name}.example.test/ping`;
const trace = (name: string) => `https://${name}.example.test/trace`;

// One service of each level, so every result colour is on the screen.
export const tourCheckerPlan: CheckerPlan = {
  configs: {
    'stun.json': ['stun:stun1.example.test:3478'],
    'reachable.json': [
      { name: 'Quick', logo: '', test_url: reach('quick') },
      { name: 'Slow', logo: '', test_url: reach('slow') },
      { name: 'Late', logo: '', test_url: reach('late') },
      { name: 'Lossy', logo: '', test_url: reach('lossy') },
    ],
    'split.json': [
      { name: 'Video', trace: trace('video'), logo: '' },
      { name: 'Mail', trace: trace('mail'), logo: '' },
    ],
  },
  stun: { 'stun:stun1.example.test:3478': ['203.0.113.7'] },
  probes: {
    [reach('quick')]: [100],
    [reach('slow')]: [1800],
    [reach('late')]: [3000],
    [reach('lossy')]: [100, 100, 100, 'fail', 'fail', 'fail', 'fail', 'fail', 'fail', 'fail'],
  },
  traces: {
    [trace('video')]: { ip: '198.51.100.20', loc: 'US' },
    [trace('mail')]: { ip: '192.0.2.44', loc: 'DE' },
  },
  lookups: {
    '203.0.113.7': lookup(),
    '198.51.100.20': lookup({ isp: 'Exit Net', country: 'United States', countryCode: 'US' }),
    '192.0.2.44': lookup({ isp: 'Chat Org', country: 'Germany', countryCode: 'DE' }),
  },
  ipv6: null,
  delayMs: 1,
};

export type Language = 'en-US' | 'ru-RU' | 'zh-CN';
export type Theme = 'light' | 'dark';

export function tourSession(language: Language, theme: Theme): FakeShellConfig {
  return accountSession(
    { ...accountUser, numDueInvoices: 0 },
    {
      'auth:getSessionSummary': ok({ user: accountUser, purchasableProducts: catalog, packagesHash: 'hash-1', serverTimezone: 'UTC' }),
      'auth:getSessionPackages': ok({ packages, packagesHash: 'hash-1', dynamicRateCases: {}, serverTimezone: 'UTC' }),
      'selection:get': ok({ modeKey: 'mode.global', nodeId: 'n1', productSid: 1 }),
      'selection:set': ok({ ok: true }),
      'settings:get': ok(settings({ language, theme })),
      'product:list': ok({ products: storeProducts, totalresults: storeProducts.length }),
      'auth:login': { ok: false, data: null, error: { code: 'API_AUTH_FAILED', message: 'refused' } },
    },
  );
}

export async function openTour(harness: Harness, language: Language, theme: Theme) {
  const opened = await openPage(harness, tourSession(language, theme), {
    colorScheme: theme,
    initScripts: [{ fn: installCheckerFake, arg: tourCheckerPlan }],
  });
  await opened.page.locator('.home-screen').waitFor();
  await opened.page.locator('button.home-node-card').waitFor();
  return opened;
}

// Entry animations ended; endless ones (spinners) do not count.
export async function settled(page: Page): Promise<void> {
  await page.waitForFunction(
    () =>
      document.getAnimations().every((a) => {
        const iterations = a.effect?.getTiming().iterations;
        return a.playState !== 'running' || iterations === Infinity;
      }),
    undefined,
    { polling: 50 },
  );
}

const click = (page: Page, selector: string) => page.locator(selector).first().click();

export interface TourStop {
  name: string;
  // From the home screen to the stop, waiting until it has its content.
  open(page: Page): Promise<void>;
  // Back to the home screen.
  close(page: Page): Promise<void>;
}

const fromHome = (name: string, button: string, ready: string, back: string, extra?: (page: Page) => Promise<void>): TourStop => ({
  name,
  async open(page) {
    await click(page, button);
    await page.locator(ready).first().waitFor();
    await extra?.(page);
    await settled(page);
  },
  async close(page) {
    await click(page, back);
    await page.locator('.home-screen').waitFor();
  },
});

export const TOUR: TourStop[] = [
  { name: 'home', open: (page) => settled(page), close: async () => undefined },
  fromHome('nodes', 'button.home-node-card', '.node-row', '.nodes-back-button'),
  fromHome('products', '.home-product-card', '.products-row', '.products-back-button'),
  {
    name: 'store',
    async open(page) {
      await click(page, '.home-product-card');
      await click(page, '.products-cart-button');
      await page.locator('.store-product-card').first().waitFor();
      await settled(page);
    },
    async close(page) {
      await click(page, '.store-back-button');
      await click(page, '.products-back-button');
      await page.locator('.home-screen').waitFor();
    },
  },
  fromHome('settings', '.home-settings-button', '.settings-card', '.settings-back-button'),
  fromHome('user-center', '.home-profile-button', '.user-center-profile-card', '.user-center-back-button'),
  {
    name: 'logout-dialog',
    async open(page) {
      await click(page, '.home-profile-button');
      await click(page, '.user-center-logout-button');
      await page.locator('.confirm-dialog').waitFor();
      await settled(page);
    },
    async close(page) {
      await click(page, '.confirm-dialog-button--cancel');
      await click(page, '.user-center-back-button');
      await page.locator('.home-screen').waitFor();
    },
  },
  fromHome('checker', '.home-checker-button', '.checker-result-card', '.checker-back-button', async (page) => {
    await page.waitForFunction(
      () => document.querySelectorAll('.checker-status-text--loading, .checker-loading-card').length === 0,
      undefined,
      { polling: 50 },
    );
  }),
];

// The sign-in screen with a refused sign-in's notice on it.
export async function openSignInWithNotice(harness: Harness, language: Language, theme: Theme) {
  const config = tourSession(language, theme);
  config.replies = { ...config.replies, 'auth:getSessionSummary': ok(null), 'auth:getSessionPackages': ok(null) };
  const opened = await openPage(harness, config, { colorScheme: theme });
  const { page } = opened;
  await page.locator('.login-screen').waitFor();
  await page.locator('#email').fill('ann@example.test');
  await page.locator('#password').fill('wrong password');
  await page.locator('.login-button').click();
  await page.locator('.notice-card').waitFor();
  await settled(page);
  return opened;
}

export interface CutText {
  text: string;
  className: string;
  scroll: number;
  client: number;
}

// Texts the page shows cut short: an element holding text whose box clips
// its content (ellipsis or hidden overflow) while the content is wider or
// taller than the box.
export function cutTexts(page: Page): Promise<CutText[]> {
  return page.evaluate(() => {
    const out: Array<{ text: string; className: string; scroll: number; client: number }> = [];
    for (const el of Array.from(document.body.querySelectorAll<HTMLElement>('*'))) {
      if (el.closest('.sr-only, svg') || !el.checkVisibility()) continue;
      const text = Array.from(el.childNodes)
        .filter((n) => n.nodeType === Node.TEXT_NODE)
        .map((n) => n.textContent ?? '')
        .join('')
        .trim();
      if (!text) continue;
      const style = getComputedStyle(el);
      const clipsX = style.overflowX !== 'visible' || style.textOverflow === 'ellipsis';
      const clipsY = style.overflowY !== 'visible';
      const wide = clipsX && el.scrollWidth > el.clientWidth + 1;
      const tall = clipsY && el.scrollHeight > el.clientHeight + 1;
      if (wide || tall) {
        out.push({
          text,
          className: el.className,
          scroll: wide ? el.scrollWidth : el.scrollHeight,
          client: wide ? el.clientWidth : el.clientHeight,
        });
      }
    }
    return out;
  });
}

export interface LowContrast {
  text: string;
  className: string;
  ratio: number;
  color: string;
  background: string;
}

// Every text the user can read (placeholders included; disabled controls
// excepted) against the worst case of what lies behind it: the background
// colours and gradient stops of its ancestors, composited in order.
export function lowContrastTexts(page: Page, minimum = 4.5): Promise<LowContrast[]> {
  return page.evaluate((min) => {
    const canvas = document.createElement('canvas');
    canvas.width = 1;
    canvas.height = 1;
    const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
    const cache = new Map<string, number[]>();
    // Any CSS colour text to [r, g, b, a] (0-255, alpha 0-1).
    const rgba = (text: string): number[] => {
      const known = cache.get(text);
      if (known) return known;
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = '#000';
      ctx.fillStyle = text;
      ctx.fillRect(0, 0, 1, 1);
      const d = ctx.getImageData(0, 0, 1, 1).data;
      const value = d[3] === 0 ? [0, 0, 0, 0] : [d[0]!, d[1]!, d[2]!, d[3]! / 255];
      cache.set(text, value);
      return value;
    };
    const over = (top: number[], below: number[]): number[] => {
      const a = top[3]!;
      return [0, 1, 2].map((i) => top[i]! * a + below[i]! * (1 - a)).concat(1);
    };
    const COLOR = /(rgba?\([^)]*\)|color\([^)]*\)|oklab\([^)]*\)|oklch\([^)]*\)|lab\([^)]*\)|#[0-9a-f]{3,8}\b|transparent)/gi;
    const luminance = (c: number[]) => {
      const [r, g, b] = [0, 1, 2].map((i) => {
        const v = c[i]! / 255;
        return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
    };
    const ratio = (a: number[], b: number[]) => {
      const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
      return (x! + 0.05) / (y! + 0.05);
    };
    const key = (c: number[]) => c.map((v) => Math.round(v)).join(',');
    // The possible backgrounds behind an element, painted from the root down.
    const backgrounds = (el: Element): number[][] => {
      const chain: Element[] = [];
      for (let e: Element | null = el; e; e = e.parentElement) chain.unshift(e);
      let candidates: number[][] = [[255, 255, 255, 1]];
      for (const e of chain) {
        const style = getComputedStyle(e);
        const layers: number[][][] = [[rgba(style.backgroundColor)]];
        const images = style.backgroundImage === 'none' ? [] : style.backgroundImage.split(/,(?![^(]*\))/);
        // The first image is painted on top, so it comes last here.
        for (const image of images.reverse()) {
          if (!/gradient/.test(image)) continue;
          const stops = (image.match(COLOR) ?? []).map(rgba);
          if (stops.length) layers.push(stops);
        }
        for (const layer of layers) {
          const next = new Map<string, number[]>();
          for (const below of candidates) {
            for (const top of layer) {
              const c = over(top, below);
              next.set(key(c), c);
            }
          }
          candidates = Array.from(next.values());
        }
      }
      return candidates;
    };
    const opacity = (el: Element) => {
      let value = 1;
      for (let e: Element | null = el; e; e = e.parentElement) value *= Number(getComputedStyle(e).opacity);
      return value;
    };
    const out: Array<{ text: string; className: string; ratio: number; color: string; background: string }> = [];
    const check = (el: Element, text: string, color: string) => {
      const fg = rgba(color);
      const alpha = fg[3]! * opacity(el);
      let worst = Infinity;
      let worstBg: number[] = [];
      for (const bg of backgrounds(el)) {
        const r = ratio(over([fg[0]!, fg[1]!, fg[2]!, alpha], bg), bg);
        if (r < worst) {
          worst = r;
          worstBg = bg;
        }
      }
      if (worst < min) {
        out.push({
          text: text.slice(0, 40),
          className: String(el.getAttribute('class') ?? ''),
          ratio: Math.round(worst * 100) / 100,
          color,
          background: `rgb(${worstBg.slice(0, 3).map(Math.round).join(', ')})`,
        });
      }
    };
    for (const el of Array.from(document.body.querySelectorAll<HTMLElement>('*'))) {
      if (el.closest('.sr-only, svg, :disabled') || !el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
      const rect = el.getBoundingClientRect();
      if (rect.width === 0 || rect.height === 0) continue;
      if (el instanceof HTMLInputElement) {
        if (el.value) check(el, el.value, getComputedStyle(el).color);
        else if (el.placeholder) check(el, el.placeholder, getComputedStyle(el, '::placeholder').color);
        continue;
      }
      const text = Array.from(el.childNodes)
        .filter((n) => n.nodeType === Node.TEXT_NODE)
        .map((n) => n.textContent ?? '')
        .join('')
        .trim();
      if (text) check(el, text, getComputedStyle(el).color);
    }
    return out;
  }, minimum);
}

export interface WideBox {
  className: string;
  left: number;
  right: number;
}

// Cards and lists that reach past a centred column of the given width.
export function boxesOutsideColumn(page: Page, column: number): Promise<WideBox[]> {
  return page.evaluate((width) => {
    const from = (window.innerWidth - width) / 2 - 1;
    const to = (window.innerWidth + width) / 2 + 1;
    const selector = [
      '.app-topbar',
      '[class*="-card"]',
      '[class*="-list"]',
      '.node-row',
      '.products-row',
      '.checker-block',
      '.settings-build-info',
      '.home-ring-wrap',
    ].join(', ');
    const out: Array<{ className: string; left: number; right: number }> = [];
    for (const el of Array.from(document.querySelectorAll<HTMLElement>(selector))) {
      if (el.closest('.confirm-dialog-mask, .notice-card-layer, svg') || !el.checkVisibility()) continue;
      const rect = el.getBoundingClientRect();
      if (rect.width === 0) continue;
      if (rect.left < from || rect.right > to) {
        out.push({ className: String(el.className), left: Math.round(rect.left), right: Math.round(rect.right) });
      }
    }
    return out;
  }, column);
}
