import { mkdirSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { installCheckerFake, lookup, type CheckerFakeState, type CheckerPlan } from './checkerFake';
import { cachedSession } from './fixtures';
import { handled, openPage, startHarness, type Harness } from './harness';

const SCREENS = new URL('../../../artifacts/screens/', import.meta.url).pathname;
const LOGO_HOST = 'https://logos.example.test';
const LOGO_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect width="24" height="24" rx="6" fill="#4c8dff"/>' +
  '<circle cx="12" cy="12" r="5" fill="#fff"/></svg>';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const stunUrls = (n: number) => Array.from({ length: n }, (_, i) => `stun:stun${i + 1}.example.test:3478`);

function basePlan(over: Partial<CheckerPlan> = {}): CheckerPlan {
  return {
    configs: { 'stun.json': stunUrls(1), 'reachable.json': [], 'split.json': [] },
    stun: { 'stun:stun1.example.test:3478': ['203.0.113.7'] },
    probes: {},
    traces: {},
    lookups: { '203.0.113.7': lookup() },
    ipv6: null,
    ...over,
  };
}

interface Opened {
  context: BrowserContext;
  page: Page;
  logoRequests: Array<{ url: string; referer: string | undefined }>;
}

// Signs in from the cache, then opens the checker from the home screen.
async function openChecker(plan: CheckerPlan): Promise<Opened> {
  const { context, page } = await openPage(harness, cachedSession(), {
    initScripts: [{ fn: installCheckerFake, arg: plan }],
  });
  const logoRequests: Opened['logoRequests'] = [];
  await context.route(`${LOGO_HOST}/**`, (route) => {
    logoRequests.push({ url: route.request().url(), referer: route.request().headers()['referer'] });
    return route.fulfill({ status: 200, contentType: 'image/svg+xml', body: LOGO_SVG });
  });
  await page.getByRole('button', { name: 'Connectivity check' }).click();
  await page.locator('.checker-screen').waitFor();
  return { context, page, logoRequests };
}

const fake = (page: Page): Promise<CheckerFakeState> => page.evaluate(() => (window as any).__checkerFake);
const setHolding = (page: Page, channel: string, on: boolean) =>
  page.evaluate(([c, v]) => ((window as any).__checkerFake.holding[c as string] = v), [channel, on] as const);
const release = (page: Page, channel: string) =>
  page.evaluate((c) => (window as any).__checkerFake.release(c), channel);
const requestsOf = async (page: Page, channel: string) =>
  (await fake(page)).requests.filter((r) => r.channel === channel);

// Nothing is loading any more (waits in the page, so it also serves beforeAll).
async function finished(page: Page) {
  await page.waitForFunction(
    () => document.querySelectorAll('.checker-status-text--loading, .checker-loading-card').length === 0,
    undefined,
    { timeout: 20000, polling: 50 },
  );
}

const localCard = (page: Page, title: string) => page.locator('.checker-local-card', { has: page.getByRole('heading', { name: title }) });
const localValues = (page: Page, title: string) => localCard(page, title).locator('.checker-value').allTextContents();
const serviceCard = (page: Page, name: string) => page.locator('.checker-reachability-card').filter({ hasText: name });
async function figures(page: Page, name: string) {
  const card = serviceCard(page, name);
  return {
    average: await card.locator('.checker-average-value').textContent(),
    rate: await card.locator('.checker-reachability-metric-value').nth(0).textContent(),
    stability: await card.locator('.checker-reachability-metric-value').nth(1).textContent(),
    dots: await card.locator('.checker-probe-dot').evaluateAll((els) => els.map((e) => e.className.replace('checker-probe-dot checker-probe-dot--', ''))),
  };
}

describe('first opening', () => {
  it('fetches the checker code once, when the checker is first opened, and runs it', async () => {
    const { context, page } = await openPage(harness, cachedSession(), {
      initScripts: [{ fn: installCheckerFake, arg: basePlan() }],
    });
    const checkerLoads = () =>
      page.evaluate(
        () => performance.getEntriesByType('resource').filter((e) => /\/assets\/CheckerScreen-[\w-]{8}\.js$/.test(e.name)).length,
      );
    try {
      await page.locator('.home-screen').waitFor();
      expect(await checkerLoads()).toBe(0);
      await page.getByRole('button', { name: 'Connectivity check' }).click();
      await page.locator('.checker-screen').waitFor();
      await expect.poll(() => localValues(page, 'IPv4')).toContain('203.0.113.7');
      await page.getByRole('button', { name: 'Back' }).click();
      await page.getByRole('button', { name: 'Connectivity check' }).click();
      await page.locator('.checker-screen').waitFor();
      expect(await checkerLoads()).toBe(1);
    } finally {
      await context.close();
    }
  });
});

describe('a finished run', () => {
  const services = {
    steady: 'https://steady.example.test/ping',
    lossy: 'https://lossy.example.test/ping?x=1',
    dead: 'https://dead.example.test/',
    slow: 'https://slow.example.test/',
  };
  const plan = basePlan({
    configs: {
      'stun.json': [...stunUrls(7), '  ', 42],
      'reachable.json': [
        { name: 'Steady', logo: `${LOGO_HOST}/steady.svg`, test_url: services.steady },
        { name: 'Lossy', logo: 'javascript:alert(1)', test_url: services.lossy },
        { name: '<img src=x onerror="window.__injected=1">', logo: '', test_url: services.dead },
        { name: 'Slow', logo: ` ${LOGO_HOST}/slow.svg `, test_url: services.slow },
        { name: 'No URL', logo: '' },
      ],
      'split.json': [
        { name: 'Video', trace: 'https://video.example.test/trace', logo: `${LOGO_HOST}/video.svg` },
        { name: 'Search', trace: 'https://search.example.test/trace', logo: '' },
        { name: 'Mail', trace: 'https://mail.example.test/trace', logo: '' },
        { name: 'Chat', trace: 'https://chat.example.test/trace', logo: '' },
        { name: 'Broken', trace: 'https://broken.example.test/trace', logo: '' },
        { name: 'Empty', trace: 'https://empty.example.test/trace', logo: '' },
        { name: 'Music', trace: 'https://music.example.test/trace', logo: '' },
        { name: 'No trace' },
      ],
    },
    // Three answers for 203.0.113.7 among the counted four; servers 5 and 6
    // answer too, but the fourth answer came first in their group.
    stun: {
      'stun:stun1.example.test:3478': ['203.0.113.7', '2001:db8::5'],
      'stun:stun2.example.test:3478': ['203.0.113.7'],
      'stun:stun3.example.test:3478': ['203.0.113.7', '2001:DB8::5', '2001:db8:0::5'],
      'stun:stun4.example.test:3478': ['198.51.100.2'],
      'stun:stun5.example.test:3478': ['198.51.100.2'],
      'stun:stun6.example.test:3478': ['198.51.100.2'],
      'stun:stun7.example.test:3478': ['198.51.100.2'],
    },
    ipv6: '2001:db8::9',
    probes: {
      [services.steady]: [100],
      [services.lossy]: [100, 100, 100, 100, 100, 100, 100, 100, 'fail', 'fail'],
      [services.dead]: ['fail'],
      [services.slow]: [1800, 2600],
    },
    traces: {
      'https://video.example.test/trace': { ip: '198.51.100.20', loc: 'US' },
      'https://search.example.test/trace': { ip: '198.51.100.20', loc: 'US' },
      'https://mail.example.test/trace': { ip: '198.51.100.20', loc: null },
      'https://chat.example.test/trace': { ip: '192.0.2.44', loc: 'DE' },
      'https://broken.example.test/trace': 'fail',
      'https://empty.example.test/trace': { ip: '  ', loc: 'FR' },
      'https://music.example.test/trace': { ip: '192.0.2.50', loc: null },
    },
    lookups: {
      '203.0.113.7': lookup({ isp: 'Example Net', asnOrganization: 'EXAMPLE NET' }),
      '2001:db8::9': lookup({ asn: null, isp: 'Example Net', asnOrganization: 'Example Holding', region: null }),
      '198.51.100.20': lookup({ isp: 'Exit Net', country: 'United States', countryCode: 'US' }),
      '192.0.2.44': lookup({ isp: null, organization: 'Chat Org', country: 'Germany', countryCode: null }),
      '192.0.2.50': lookup({ isp: 'Music Net', country: null, countryCode: null }),
    },
  });

  let opened: Opened;
  beforeAll(async () => {
    opened = await openChecker(plan);
    await finished(opened.page);
  });
  afterAll(async () => {
    await opened?.context.close();
  });

  it('takes the majority of the first four answering STUN servers and never asks the seventh', async () => {
    const { page } = opened;
    const state = await fake(page);
    expect(state.stunAsked).toEqual(stunUrls(6));
    expect(new Set(state.dataChannels)).toEqual(new Set(['stun-ip-check']));
    expect(state.peak.stun).toBeLessThanOrEqual(3);
    expect(state.inFlight.stun).toBe(0);
    expect(await localValues(page, 'IPv4')).toEqual(['203.0.113.7', 'AS64500', 'Example Net', 'Japan', 'Tokyo']);
    // The echo replaces the STUN majority for IPv6.
    expect(await localValues(page, 'IPv6')).toEqual(['2001:db8::9', 'Unknown', 'Example Net - Example Holding', 'Japan', 'Unsupported']);
    expect(await localCard(page, 'IPv4').locator('.checker-country-flag-image').count()).toBe(1);
  });

  it('shows probe statistics and levels for the scripted timings', async () => {
    const { page } = opened;
    expect(await figures(page, 'Steady')).toEqual({
      average: '100ms',
      rate: '100%',
      stability: 'Stable',
      dots: Array(10).fill('good'),
    });
    expect(await figures(page, 'Lossy')).toEqual({
      average: '1680ms',
      rate: '80%',
      stability: 'Fair',
      dots: [...Array(8).fill('good'), 'high', 'high'],
    });
    expect(await figures(page, 'onerror')).toEqual({
      average: 'Unreachable',
      rate: '0%',
      stability: 'Unstable',
      dots: Array(10).fill('high'),
    });
    expect(await figures(page, 'Slow')).toMatchObject({ average: '2520ms', rate: '100%', stability: 'Stable' });
    expect((await figures(page, 'Slow')).dots).toEqual(['warn', ...Array(9).fill('high')]);
    expect(await figures(page, 'No URL')).toEqual({
      average: 'Unavailable',
      rate: 'Unavailable',
      stability: 'Unavailable',
      dots: Array(10).fill('unknown'),
    });
    const classes = await serviceCard(page, 'Lossy').locator('.checker-average-value, .checker-reachability-metric-value').evaluateAll(
      (els) => els.map((e) => e.className.split('--')[1]),
    );
    expect(classes).toEqual(['warn', 'warn', 'warn']);
  });

  it('probes one after another per service, two services at once, every URL unique', async () => {
    const { page } = opened;
    const state = await fake(page);
    const probes = state.requests.filter((r) => r.channel === 'checker:probe').map((r) => r.url!);
    expect(probes).toHaveLength(40);
    expect(new Set(probes).size).toBe(40);
    for (const base of Object.values(services)) {
      const mine = probes.filter((u) => u.startsWith(base));
      expect(mine).toHaveLength(10);
      for (const url of mine) expect(url).toMatch(/[?&]_checker_probe=\d+_[0-9a-f-]{36}$/);
    }
    expect(probes.filter((u) => u.startsWith(services.lossy))[0]).toMatch(/\?x=1&_checker_probe=/);
    expect(state.peak['checker:probe']).toBe(2);
    for (const base of Object.values(services)) expect(state.peak[`probe ${base}`]).toBe(1);
  });

  it('groups traces by address and traces at most five at once', async () => {
    const { page } = opened;
    const state = await fake(page);
    const traces = state.requests.filter((r) => r.channel === 'checker:trace').map((r) => r.url!);
    expect(traces).toHaveLength(7);
    expect(new Set(traces).size).toBe(7);
    for (const url of traces) expect(url).toMatch(/\?_checker_nonce=\d+_/);
    expect(state.peak['checker:trace']).toBeLessThanOrEqual(5);

    const cards = page.locator('.checker-result-card');
    expect(await cards.count()).toBe(3);
    const first = cards.nth(0);
    expect(await first.locator('.checker-result-ip .checker-value').textContent()).toBe('198.51.100.20');
    expect(await first.locator('.checker-service-logo-frame').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')))).toEqual([
      'Video',
      'Search',
      'Mail',
    ]);
    expect(await first.locator('.checker-result-summary-isp .checker-value').textContent()).toBe('Exit Net');
    expect(await cards.nth(1).locator('.checker-result-summary-isp .checker-value').textContent()).toBe('Chat Org');
    // The trace's "loc" stands in for a missing lookup code.
    expect(await cards.nth(1).locator('.checker-country-flag-image').count()).toBe(1);
    // Neither a code nor a "loc": the flag's fallback block.
    expect(await cards.nth(2).locator('.checker-country-value').textContent()).toBe('Unknown');
    expect(await cards.nth(2).locator('.checker-country-flag-fallback').count()).toBe(1);
    expect(await page.locator('.checker-error-notice').count()).toBe(0);
  });

  it('looks each address up once per run', async () => {
    const lookups = (await requestsOf(opened.page, 'checker:lookupIp')).map((r) => r.ip);
    expect(lookups.sort()).toEqual(['192.0.2.44', '192.0.2.50', '198.51.100.20', '2001:db8::9', '203.0.113.7']);
  });

  it('loads only http(s) logos, without a referrer, and renders names as text', async () => {
    const { page, logoRequests } = opened;
    expect(await page.evaluate(() => (window as any).__injected)).toBeUndefined();
    expect(await serviceCard(page, 'onerror').locator('.checker-service-name').textContent()).toBe(
      '<img src=x onerror="window.__injected=1">',
    );
    expect(await serviceCard(page, 'Lossy').locator('.checker-service-logo--fallback').textContent()).toBe('L');
    const images = await page.locator('img.checker-service-logo, img.checker-service-logo-only').evaluateAll((els) =>
      els.map((e) => [(e as HTMLImageElement).src, e.getAttribute('referrerpolicy')]),
    );
    for (const [src, policy] of images) {
      expect(src!.startsWith(`${LOGO_HOST}/`)).toBe(true);
      expect(policy).toBe('no-referrer');
    }
    expect(images.length).toBeGreaterThanOrEqual(2);
    await expect.poll(() => logoRequests.length).toBeGreaterThanOrEqual(2);
    for (const request of logoRequests) expect(request.referer).toBeUndefined();
  });

  it('looks right when finished', async () => {
    const { page } = opened;
    mkdirSync(SCREENS, { recursive: true });
    await page.screenshot({ path: `${SCREENS}checker-finished.png` });
    await page.locator('.checker-scroll').evaluate((el) => el.scrollTo(0, el.scrollHeight / 2 - 200));
    await page.screenshot({ path: `${SCREENS}checker-finished-middle.png` });
    await page.locator('.checker-scroll').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.screenshot({ path: `${SCREENS}checker-finished-end.png` });
    const overflow = await page.locator('.checker-scroll').evaluate((el) => el.scrollWidth - el.clientWidth);
    expect(overflow).toBe(0);
  });
});

describe('a run in progress', () => {
  it('fills dots and figures live; stability shows only from the third probe', async () => {
    const url = 'https://wave.example.test/';
    const plan = basePlan({
      configs: { 'stun.json': stunUrls(1), 'reachable.json': [{ name: 'Wave', test_url: url }], 'split.json': [{ name: 'None' }] },
      probes: { [url]: [100, 300, 100, 300] },
      hold: ['checker:probe'],
    });
    const { context, page } = await openChecker(plan);
    try {
      // Lets the n-th probe answer once it is waiting.
      const answer = async (n: number) => {
        await expect.poll(async () => (await requestsOf(page, 'checker:probe')).length).toBe(n);
        expect(await release(page, 'checker:probe')).toBe(1);
      };
      const wave = () => figures(page, 'Wave');
      await answer(1);
      await expect.poll(async () => (await wave()).dots.slice(0, 2)).toEqual(['good', 'unknown']);
      await answer(2);
      await expect.poll(async () => (await wave()).dots.slice(0, 3)).toEqual(['good', 'good', 'unknown']);
      expect(await wave()).toMatchObject({ average: 'Checking...', rate: '100%', stability: 'Checking...' });
      await answer(3);
      await expect.poll(async () => (await wave()).stability).toBe('Fair');
      await answer(4);
      await expect.poll(async () => (await wave()).dots[3]).toBe('good');
      expect((await wave()).stability).toBe('Fair');
      expect((await fake(page)).peak['checker:probe']).toBe(1);
      await setHolding(page, 'checker:probe', false);
      await release(page, 'checker:probe');
      await finished(page);
      expect(await wave()).toMatchObject({ average: '260ms', rate: '100%', stability: 'Fair' });
    } finally {
      await context.close();
    }
  });

  it('a refresh mid-run leaves no reply of the old runs on the page', async () => {
    const url = 'https://site.example.test/';
    const other = 'https://other.example.test/';
    const plan = basePlan({
      configs: {
        'stun.json': stunUrls(1),
        'reachable.json': [
          { name: 'Site', test_url: url },
          { name: 'Other', test_url: other },
        ],
        'split.json': [{ name: 'Video', trace: 'https://video.example.test/trace' }],
      },
      probes: { [url]: [1700], [other]: [1700] },
      traces: { 'https://video.example.test/trace': { ip: '198.51.100.20' } },
      lookups: { '203.0.113.7': lookup({ isp: 'Old Net' }), '198.51.100.20': lookup({ isp: 'Old Exit' }) },
    });
    const { context, page } = await openChecker(plan);
    try {
      await finished(page);
      // Run 2 waits on its address lookup.
      await setHolding(page, 'checker:lookupIp', true);
      await page.getByRole('button', { name: 'Run check again' }).click();
      await expect.poll(async () => (await fake(page)).inFlight['checker:lookupIp']).toBe(1);
      // Run 3 gets its lookup, then waits on its first probes.
      await page.evaluate(() => {
        const f = (window as any).__checkerFake;
        f.holding['checker:lookupIp'] = false;
        f.holding['checker:probe'] = true;
        f.plan.lookups['203.0.113.7'].isp = 'New Net';
      });
      await page.getByRole('button', { name: 'Run check again' }).click();
      await expect.poll(async () => (await fake(page)).inFlight['checker:probe']).toBe(2);
      expect(await localValues(page, 'IPv4')).toEqual(['203.0.113.7', 'AS64500', 'New Net', 'Japan', 'Tokyo']);
      // Run 4 runs to the end with fast probes and a new exit provider.
      await page.evaluate(([a, b]) => {
        const f = (window as any).__checkerFake;
        f.holding['checker:probe'] = false;
        f.plan.probes[a as string] = [200];
        f.plan.probes[b as string] = [200];
        f.plan.lookups['198.51.100.20'].isp = 'New Exit';
      }, [url, other]);
      await page.getByRole('button', { name: 'Run check again' }).click();
      await finished(page);
      const probesBefore = (await requestsOf(page, 'checker:probe')).length;

      // The old runs' replies arrive now.
      expect(await release(page, 'checker:lookupIp')).toBe(1);
      expect(await release(page, 'checker:probe')).toBe(2);
      await expect.poll(async () => (await fake(page)).inFlight['checker:probe']).toBe(0);
      await expect.poll(async () => (await fake(page)).inFlight['checker:lookupIp']).toBe(0);
      await handled(page);
      expect((await requestsOf(page, 'checker:probe')).length).toBe(probesBefore);
      const text = await page.locator('.checker-scroll').textContent();
      expect(text).not.toContain('Old Net');
      expect(text).not.toContain('1700ms');
      expect(await localValues(page, 'IPv4')).toEqual(['203.0.113.7', 'AS64500', 'New Net', 'Japan', 'Tokyo']);
      for (const name of ['Site', 'Other']) {
        expect(await figures(page, name)).toEqual({
          average: '200ms',
          rate: '100%',
          stability: 'Stable',
          dots: Array(10).fill('good'),
        });
      }
      expect(await page.locator('.checker-result-summary-isp .checker-value').textContent()).toBe('New Exit');
    } finally {
      await context.close();
    }
  });

  it('stops when the user leaves the screen', async () => {
    const url = 'https://site.example.test/';
    const plan = basePlan({
      configs: { 'stun.json': stunUrls(1), 'reachable.json': [{ name: 'Site', test_url: url }], 'split.json': [] },
      probes: { [url]: [100] },
      hold: ['checker:probe'],
    });
    const { context, page } = await openChecker(plan);
    try {
      await expect.poll(async () => (await requestsOf(page, 'checker:probe')).length).toBeGreaterThanOrEqual(1);
      await page.getByRole('button', { name: 'Back' }).click();
      await page.locator('.home-screen').waitFor();
      const asked = (await requestsOf(page, 'checker:probe')).length;
      await setHolding(page, 'checker:probe', false);
      await release(page, 'checker:probe');
      await handled(page);
      expect((await requestsOf(page, 'checker:probe')).length).toBe(asked);
      // The exit section never starts.
      expect(await requestsOf(page, 'checker:getConfig')).toHaveLength(2);
    } finally {
      await context.close();
    }
  });
});

describe('failures', () => {
  it('a configuration load failure shows the notice and no exit cards; every block shows its failure', async () => {
    const { context, page } = await openChecker(basePlan({ configs: {} }));
    try {
      await finished(page);
      expect(await page.locator('.checker-error-notice[role="status"]').textContent()).toBe(
        'Unable to load connectivity test config. Please try again later.',
      );
      expect(await page.locator('.checker-result-card').count()).toBe(0);
      expect(await page.getByRole('region', { name: 'Exit IP' }).locator('.checker-status-text--failed').textContent()).toBe('Request failed');
      mkdirSync(SCREENS, { recursive: true });
      await page.screenshot({ path: `${SCREENS}checker-config-failed.png` });
      for (const title of ['IPv4', 'IPv6']) expect(await localValues(page, title)).toEqual(Array(5).fill('Request failed'));
      expect(await page.locator('.checker-reachability-card').count()).toBe(1);
      expect(await figures(page, '-')).toEqual({
        average: 'Request failed',
        rate: 'Request failed',
        stability: 'Request failed',
        dots: Array(10).fill('unknown'),
      });
      expect((await fake(page)).stunAsked).toEqual([]);
      // The native error texts never reach the page.
      expect(await page.locator('.checker-scroll').textContent()).not.toContain('from the fake');
    } finally {
      await context.close();
    }
  });

  it('lists that are empty or not lists keep their loading cards', async () => {
    const plan = basePlan({ configs: { 'stun.json': stunUrls(1), 'reachable.json': [], 'split.json': { a: 1 } } });
    const { context, page } = await openChecker(plan);
    try {
      await expect.poll(async () => (await requestsOf(page, 'checker:getConfig')).length).toBe(3);
      await expect.poll(() => localValues(page, 'IPv4')).toEqual(['203.0.113.7', 'AS64500', 'Example Net', 'Japan', 'Tokyo']);
      await handled(page);
      expect(await page.locator('.checker-loading-card').count()).toBe(2);
      expect(await page.locator('.checker-error-notice').count()).toBe(0);
      mkdirSync(SCREENS, { recursive: true });
      await page.screenshot({ path: `${SCREENS}checker-loading-cards.png` });
    } finally {
      await context.close();
    }
  });

  it.each<[string, Partial<CheckerPlan>, string[], string[]]>([
    [
      'no peer-connection facility',
      { noPeerConnection: true, ipv6: '2001:db8::9' },
      Array(5).fill('Request failed'),
      Array(5).fill('Request failed'),
    ],
    [
      'two servers with two different addresses and no echo',
      {
        configs: { 'stun.json': stunUrls(2), 'reachable.json': [], 'split.json': [] },
        stun: { 'stun:stun1.example.test:3478': ['203.0.113.7'], 'stun:stun2.example.test:3478': ['198.51.100.2'] },
        ipv6: 'fail',
      },
      Array(5).fill('Request failed'),
      Array(5).fill('Request failed'),
    ],
    [
      'IPv4 only, its lookup without asn, country and region',
      { lookups: { '203.0.113.7': { asn: null, isp: null, organization: null, country: null, countryCode: null, region: null } } },
      ['203.0.113.7', 'Unknown', 'Unknown', 'Unknown', 'Unsupported'],
      Array(5).fill('Unsupported'),
    ],
    [
      'an address lookup that fails',
      { lookups: {}, ipv6: '203.0.113.9' },
      ['203.0.113.7', 'Request failed', 'Request failed', 'Request failed', 'Request failed'],
      Array(5).fill('Unsupported'),
    ],
  ])('%s', async (_name, over, ipv4, ipv6) => {
    const { context, page } = await openChecker(basePlan(over));
    try {
      await expect.poll(() => localCard(page, 'IPv4').locator('.checker-status-text--loading').count()).toBe(0);
      await expect.poll(() => localCard(page, 'IPv6').locator('.checker-status-text--loading').count()).toBe(0);
      expect(await localValues(page, 'IPv4')).toEqual(ipv4);
      expect(await localValues(page, 'IPv6')).toEqual(ipv6);
    } finally {
      await context.close();
    }
  });
});
