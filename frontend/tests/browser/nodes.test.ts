import { mkdirSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { fail, ok, type Envelope } from './fakeShell';
import { cachedSession, settings } from './fixtures';
import { handled, openPage, pauseClock, requestLog, startHarness, type Harness } from './harness';

const SCREENS = new URL('../../../artifacts/screens/', import.meta.url).pathname;

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
  mkdirSync(SCREENS, { recursive: true });
});
afterAll(async () => {
  await harness?.close();
});

type RawNode = Record<string, unknown>;
const node = (id: string, name: string, country: string, extra: RawNode = {}): RawNode => ({
  id,
  name,
  country,
  type: 'vless',
  tls: 'reality',
  network: 'tcp',
  tag: 'Netflix',
  traffic_rate: 1,
  ...extra,
});

const COUNTRIES = ['JP', 'US', 'GB', 'DE', 'SG', 'HK', 'FR', 'KR', 'AU', 'UA', 'CA', 'NL'];
const twelve = COUNTRIES.map((c, i) => node(`n${i + 1}`, `Node ${i + 1} ${c}`, c));
const twelveIds = twelve.map((n) => n.id as string);

function session(
  nodes: RawNode[],
  over: Record<string, Envelope | Envelope[]> = {},
  defer?: string[],
  extraPackages: unknown[] = [],
) {
  const pkgs = {
    packages: [{ sid: 1, node: nodes, ss_speed_limit: 50, other_speed_limit: 100 }, ...extraPackages],
    packagesHash: 'hash-1',
    dynamicRateCases: {
      '3': {
        name: 'Night discount',
        rule: {
          '00:00-06:00': 0.5,
          '06:00-09:00': 1,
          '09:00-18:00': 1.5,
          '18:00-22:00': 2,
          '22:00-24:00': 1,
        },
      },
    },
    serverTimezone: 'UTC',
  };
  return cachedSession(
    {
      'auth:getSessionPackages': ok(pkgs),
      'selection:get': ok({ modeKey: 'mode.global', nodeId: nodes[0]?.id ?? null, productSid: 1 }),
      'selection:set': ok({ ok: true }),
      'nodeLatency:uploadResults': ok({ ok: true }),
      'settings:get': ok(settings({ latencyTestMode: 'tcp' })),
      ...over,
    },
    defer,
  );
}

const shell = (page: Page) => ({
  releaseNext: (channel: string) => page.evaluate((c) => (window as any).__fakeShell.releaseNext(c), channel),
  release: (channel: string) => page.evaluate((c) => (window as any).__fakeShell.release(c), channel),
  emit: (event: string, payload: unknown) =>
    page.evaluate(([e, p]) => (window as any).__fakeShell.emit(e, p), [event, payload] as const),
});

async function openNodes(page: Page) {
  await page.locator('button.home-node-card').click();
  await page.locator('.nodes-screen .nodes-list').waitFor();
}

async function testRequests(page: Page): Promise<string[][]> {
  return (await requestLog(page))
    .filter((e) => e.channel === 'nodeLatency:test')
    .map((e) => (e.payload as { nodeIds: string[] }).nodeIds);
}

const batchReply = (ids: string[], mode: string, ms: (id: string) => number | null) =>
  ok({ mode, results: ids.map((nodeId) => ({ nodeId, latencyMs: ms(nodeId) })) });

const badgeTexts = (page: Page) => page.locator('.nodes-list .node-latency-value').allTextContents();

describe('latency test', () => {
  it('tests twelve nodes in groups of 5, 5 and 2, one after another, showing results group by group', async () => {
    const ms = (id: string) => (id === 'n7' ? null : Number(id.slice(1)) * 40 + 0.4);
    const replies = [twelveIds.slice(0, 5), twelveIds.slice(5, 10), twelveIds.slice(10)].map((ids) =>
      batchReply(ids, 'tcp', ms),
    );
    const { context, page } = await openPage(harness, session(twelve, { 'nodeLatency:test': replies }, ['nodeLatency:test']));
    const fake = shell(page);
    try {
      await openNodes(page);
      const button = page.locator('.nodes-test-button');
      expect(await button.getAttribute('aria-label')).toBe('Latency test');
      await button.click();
      await expect.poll(() => testRequests(page)).toEqual([twelveIds.slice(0, 5)]);
      expect(await button.isDisabled()).toBe(true);
      expect(await button.getAttribute('aria-busy')).toBe('true');
      expect(await button.getAttribute('aria-label')).toBe('Testing latency');
      expect(await page.locator('.nodes-test-icon--spinning').count()).toBe(1);
      await handled(page);
      expect(await testRequests(page)).toHaveLength(1);

      expect(await fake.releaseNext('nodeLatency:test')).toBe(true);
      await expect.poll(() => testRequests(page)).toHaveLength(2);
      expect(await badgeTexts(page)).toEqual(['40 ms', '80 ms', '120 ms', '160 ms', '200 ms']);
      await handled(page);
      expect(await testRequests(page)).toHaveLength(2);

      expect(await fake.releaseNext('nodeLatency:test')).toBe(true);
      await expect.poll(() => testRequests(page)).toHaveLength(3);
      expect(await fake.releaseNext('nodeLatency:test')).toBe(true);
      await expect.poll(() => button.isDisabled()).toBe(false);

      expect(await testRequests(page)).toEqual([twelveIds.slice(0, 5), twelveIds.slice(5, 10), twelveIds.slice(10)]);
      const texts = await badgeTexts(page);
      expect(texts).toHaveLength(12);
      expect(texts[6]).toBe('--');
      expect(await page.locator('.node-latency--unknown .app-icon--circle-question').count()).toBe(1);
      expect(await page.locator('.node-latency--high').count()).toBe(5);
      expect(await page.locator('.nodes-test-status').count()).toBe(0);
      // TCP results are not reported.
      expect((await requestLog(page)).map((e) => e.channel)).not.toContain('nodeLatency:uploadResults');
    } finally {
      await context.close();
    }
  });

  it('reports results measured through the VPN, null values included', async () => {
    const five = twelve.slice(0, 5);
    const config = session(five, {
      'settings:get': ok(settings({ latencyTestMode: 'connect' })),
      'vpn:getStatus': ok({ state: 'connected', detail: null, connectedAtMs: 1 }),
      'nodeLatency:test': batchReply(twelveIds.slice(0, 5), 'connect', (id) => (id === 'n2' ? null : 1299)),
    });
    const { context, page } = await openPage(harness, config);
    try {
      await openNodes(page);
      await expect.poll(() => page.locator('.nodes-test-button').isDisabled()).toBe(false);
      await page.locator('.nodes-test-button').click();
      await expect.poll(async () => (await requestLog(page)).map((e) => e.channel)).toContain('nodeLatency:uploadResults');
      const upload = (await requestLog(page)).find((e) => e.channel === 'nodeLatency:uploadResults')!.payload as any;
      expect(upload.latencies).toEqual({ n1: 1299, n2: null, n3: 1299, n4: 1299, n5: 1299 });
      expect(Math.abs(upload.tested_at - Date.now())).toBeLessThan(60000);
      expect(await page.locator('.node-latency--good').count()).toBe(4);
    } finally {
      await context.close();
    }
  });

  it('a failed group keeps the results so far, shows the error and uploads nothing', async () => {
    const config = session(twelve, {
      'settings:get': ok(settings({ latencyTestMode: 'connect' })),
      'vpn:getStatus': ok({ state: 'connected', detail: null, connectedAtMs: 1 }),
      'nodeLatency:test': [
        batchReply(twelveIds.slice(0, 5), 'connect', () => 900),
        fail('LATENCY_CONNECT_REQUIRES_VPN', 'Connect-mode latency test requires the VPN', { reason: 'vpn is down' }),
      ],
    });
    const { context, page } = await openPage(harness, config);
    try {
      await openNodes(page);
      await expect.poll(() => page.locator('.nodes-test-button').isDisabled()).toBe(false);
      await page.locator('.nodes-test-button').click();
      const status = page.locator('.nodes-test-status[role="status"]');
      await status.waitFor();
      expect(await status.textContent()).toBe('Connect-mode latency test requires the VPN\nvpn is down');
      expect(await badgeTexts(page)).toEqual(['900 ms', '900 ms', '900 ms', '900 ms', '900 ms']);
      await handled(page);
      expect(await testRequests(page)).toHaveLength(2);
      expect((await requestLog(page)).map((e) => e.channel)).not.toContain('nodeLatency:uploadResults');
      expect(await page.locator('.nodes-test-button').isDisabled()).toBe(false);
    } finally {
      await context.close();
    }
  });

  it('a package switch during the test ends it at once and drops the replies still on the way', async () => {
    const other = [node('p2a', 'Other A', 'SE'), node('p2b', 'Other B', 'NO')];
    const replies = [batchReply(twelveIds.slice(0, 5), 'tcp', () => 50), batchReply(twelveIds.slice(5, 10), 'tcp', () => 60)];
    const config = session(twelve, { 'nodeLatency:test': replies }, ['nodeLatency:test'], [{ sid: 2, node: other }]);
    const { context, page } = await openPage(harness, config);
    const fake = shell(page);
    try {
      await openNodes(page);
      await page.locator('.nodes-test-button').click();
      await expect.poll(() => testRequests(page)).toHaveLength(1);
      await fake.releaseNext('nodeLatency:test');
      await expect.poll(() => testRequests(page)).toHaveLength(2);
      expect(await badgeTexts(page)).toHaveLength(5);

      await fake.emit('selection:onChange', { selection: { modeKey: 'mode.global', nodeId: 'p2a', productSid: 2 }, ts: 2 });
      await expect.poll(() => page.locator('.nodes-list .node-country').allTextContents()).toEqual(['Other A', 'Other B']);
      expect(await page.locator('.nodes-test-button').getAttribute('aria-busy')).toBe('false');
      await fake.release('nodeLatency:test');
      await handled(page);
      expect(await testRequests(page)).toHaveLength(2);

      // Back on the first package: the first group's results are still there, the dropped group's are not.
      await fake.emit('selection:onChange', { selection: { modeKey: 'mode.global', nodeId: 'n1', productSid: 1 }, ts: 3 });
      await expect.poll(() => page.locator('.nodes-list .node-row').count()).toBe(12);
      expect(await badgeTexts(page)).toEqual(['50 ms', '50 ms', '50 ms', '50 ms', '50 ms']);
    } finally {
      await context.close();
    }
  });

  it('the test button follows the test mode and the VPN state', async () => {
    const cases = [
      ['tcp', 'connected', true, 'TCP latency test is disabled while proxy is connected'],
      ['tcp', 'disconnected', false, 'Latency test'],
      ['connect', 'disconnected', true, 'Connect mode latency test requires proxy connection'],
      ['connect', 'connected', false, 'Latency test'],
    ] as const;
    for (const [mode, state, disabled, label] of cases) {
      const config = session(twelve.slice(0, 2), {
        'settings:get': ok(settings({ latencyTestMode: mode })),
        'vpn:getStatus': ok({ state, detail: null, connectedAtMs: state === 'connected' ? 1 : null }),
      });
      const { context, page } = await openPage(harness, config);
      try {
        await openNodes(page);
        const button = page.locator('.nodes-test-button');
        await expect.poll(() => button.getAttribute('aria-label')).toBe(label);
        expect(await button.isDisabled()).toBe(disabled);
        expect(await button.evaluate((b) => b.classList.contains('nodes-test-button--disabled'))).toBe(disabled);
      } finally {
        await context.close();
      }
    }
  });
});

describe('node list', () => {
  it('searches by name, tag and country names, closes to an empty field, and picking a row stores it and returns home', async () => {
    const nodes = [
      node('a', 'Tokyo', 'JP', { tag: 'Netflix' }),
      node('b', 'Seattle', 'US', { tag: 'YouTube' }),
      node('c', 'London', 'GB', { tag: 'BBC' }),
      node('d', 'Kyiv', 'UA', { tag: '' }),
    ];
    const { context, page } = await openPage(harness, session(nodes));
    try {
      await openNodes(page);
      const names = () => page.locator('.nodes-list .node-country').allTextContents();
      const toggle = page.locator('.nodes-search-button');
      expect(await toggle.getAttribute('aria-label')).toBe('Show search');
      await toggle.click();
      expect(await toggle.getAttribute('aria-pressed')).toBe('true');
      expect(await toggle.getAttribute('aria-label')).toBe('Hide search');
      const input = page.locator('.nodes-search-input');
      expect(await input.evaluate((e) => e === document.activeElement)).toBe(true);
      for (const [query, expected] of [
        ['united', ['Seattle', 'London']],
        ['  uk ', ['London', 'Kyiv']],
        ['美国', ['Seattle']],
        ['no tag', ['Kyiv']],
        ['youtube', ['Seattle']],
      ] as const) {
        await input.fill(query);
        expect(await names()).toEqual(expected);
      }
      await input.fill('zzz');
      expect(await page.locator('.nodes-empty-state-title').textContent()).toBe('No matching nodes found');
      expect(await page.locator('.nodes-list--empty .nodes-empty-state[role="status"]').count()).toBe(1);
      await toggle.click();
      expect(await input.count()).toBe(0);
      expect(await names()).toEqual(['Tokyo', 'Seattle', 'London', 'Kyiv']);
      await toggle.click();
      expect(await page.locator('.nodes-search-input').inputValue()).toBe('');

      const row = page.locator('.nodes-list .node-row', { hasText: 'London' });
      expect(await row.getAttribute('aria-label')).toBe('Select node London');
      expect(await page.locator('.nodes-list .selectable-card--active .node-country').textContent()).toBe('Tokyo');
      await row.click();
      await page.locator('.home-screen').waitFor();
      const sets = (await requestLog(page)).filter((e) => e.channel === 'selection:set');
      expect(sets.at(-1)!.payload).toEqual({ nodeId: 'c' });
    } finally {
      await context.close();
    }
  });

  it('scrolls the selected row to the middle of the list once and focuses it', async () => {
    const config = session(twelve, { 'selection:get': ok({ modeKey: 'mode.global', nodeId: 'n7', productSid: 1 }) });
    const { context, page } = await openPage(harness, config);
    try {
      await openNodes(page);
      const geometry = () =>
        page.evaluate(() => {
          const list = document.querySelector('.nodes-list')!.getBoundingClientRect();
          const row = document.querySelector('.nodes-list .selectable-card--active')!.getBoundingClientRect();
          return {
            offset: Math.abs(row.top + row.height / 2 - (list.top + list.height / 2)),
            focused: document.activeElement?.classList.contains('selectable-card--active') ?? false,
            scrollTop: document.querySelector('.nodes-list')!.scrollTop,
          };
        });
      await expect.poll(async () => (await geometry()).focused).toBe(true);
      const first = await geometry();
      expect(first.scrollTop).toBeGreaterThan(0);
      expect(first.offset).toBeLessThan(4);
      await page.locator('.nodes-list').evaluate((list) => (list.scrollTop = 0));
      await page.locator('.nodes-search-button').click();
      await page.locator('.nodes-search-input').fill('node');
      await handled(page);
      expect((await geometry()).scrollTop).toBe(0);
    } finally {
      await context.close();
    }
  });

  it('shows the default empty state when the package in view has no nodes', async () => {
    const config = session(twelve.slice(0, 2), {}, undefined, [{ sid: 2, node: [] }]);
    const { context, page } = await openPage(harness, config);
    try {
      await openNodes(page);
      await shell(page).emit('selection:onChange', { selection: { modeKey: 'mode.global', nodeId: null, productSid: 2 }, ts: 2 });
      await page.locator('.nodes-list--empty').waitFor();
      expect(await page.locator('.nodes-empty-state-title').textContent()).toBe('No available nodes');
      expect(await page.locator('.nodes-empty-state .app-icon--circle-info').count()).toBe(1);
      expect(await page.locator('.nodes-test-button').isDisabled()).toBe(false);
      await page.locator('.nodes-test-button').click();
      await handled(page);
      expect(await testRequests(page)).toEqual([]);
    } finally {
      await context.close();
    }
  });
});

describe('node rows', () => {
  it('three rows of one country load one flag module, and the cache serves later visits', async () => {
    const nodes = [
      node('x1', 'Berlin 1', 'DE'),
      node('x2', 'Berlin 2', 'de'),
      node('x3', 'Berlin 3', ' DE '),
      node('x4', 'Paris', 'FR'),
      node('x5', 'Nowhere', 'USA'),
    ];
    const { context, page } = await openPage(harness, session(nodes));
    // Read from the page's resource timing, so loads made before this test
    // could attach a listener (the home screen's node row) are counted too.
    const flagModuleLoads = async (): Promise<string[]> =>
      page.evaluate(() =>
        performance
          .getEntriesByType('resource')
          .map((e) => /\/assets\/([a-z]{2})-[\w-]{8}\.js$/.exec(e.name)?.[1])
          .filter((c): c is string => c !== undefined),
      );
    try {
      await openNodes(page);
      await expect.poll(() => page.locator('.nodes-list .nodes-flag-image').count()).toBe(4);
      expect(await page.locator('.nodes-list .nodes-flag-fallback').count()).toBe(1);
      await page.locator('.nodes-back-button').click();
      await openNodes(page);
      await expect.poll(() => page.locator('.nodes-list .nodes-flag-image').count()).toBe(4);
      const moduleLoads = await flagModuleLoads();
      expect(moduleLoads.filter((c) => c === 'de')).toHaveLength(1);
      expect(moduleLoads.filter((c) => c === 'fr')).toHaveLength(1);
      const sources = await page.locator('.nodes-list .nodes-flag-image').evaluateAll((imgs) =>
        imgs.map((i) => [(i as HTMLImageElement).loading, i.getAttribute('alt'), i.getAttribute('decoding')]),
      );
      for (const s of sources) expect(s).toEqual(['lazy', '', 'async']);
      expect(await page.locator('.nodes-list .nodes-flag[aria-hidden="true"]').count()).toBe(5);
    } finally {
      await context.close();
    }
  });

  it('shows badges, tag pictures, the rate line and outside text as text', async () => {
    const nodes = [
      node('id-1', '<img src=x onerror="window.__pwned=1">', 'JP', {
        type: 'shadowsocks',
        tls: '',
        encryption: 'aes-128-gcm',
        network: 'ws',
        tag: 'Netflix, Disney+ / HBO；Netflix',
        speed_limit: 80,
      }),
      node('id-2', 'Plain', 'US', { tag: '流媒体', traffic_rate: 1, speed_limit: null }),
    ];
    const { context, page } = await openPage(harness, session(nodes));
    const tagRequests: string[] = [];
    page.on('request', (request) => {
      if (request.url().startsWith('https://tag.example.invalid/')) tagRequests.push(request.url());
    });
    try {
      await openNodes(page);
      const first = page.locator('.nodes-list .node-row').first();
      expect(await first.locator('.node-country').textContent()).toBe('<img src=x onerror="window.__pwned=1">');
      expect(await page.evaluate(() => (window as any).__pwned)).toBeUndefined();
      expect(await first.locator('.node-type-badge-text').allTextContents()).toEqual(['SS', 'AES-128-GCM', 'WS', 'id-1']);
      expect(await first.locator('.node-tag-icon').evaluateAll((imgs) => imgs.map((i) => i.getAttribute('alt')))).toEqual([
        'Netflix',
        'Disney+',
        'HBO',
      ]);
      await expect.poll(() => [...new Set(tagRequests)].sort()).toEqual([
        'https://tag.example.invalid/tag/?img=disney',
        'https://tag.example.invalid/tag/?img=hbo',
        'https://tag.example.invalid/tag/?img=netflix',
      ]);
      // The unreachable service leaves plain boxes, not broken-image marks.
      await expect
        .poll(() => first.locator('.node-tag-icon').evaluateAll((imgs) => imgs.map((i) => (i as HTMLImageElement).src.slice(0, 5))))
        .toEqual(['data:', 'data:', 'data:']);
      expect(await first.locator('.node-rate-limit').textContent()).toBe('1x Rate · Limit 50 Mbps');
      const second = page.locator('.nodes-list .node-row').nth(1);
      expect(await second.locator('.node-tags-empty').textContent()).toBe('No tag icon');
      expect(await second.locator('.node-rate-limit').textContent()).toBe('1x Rate · Limit 100 Mbps');
    } finally {
      await context.close();
    }
  });

  it('a drag of the tag strip does not press the row; a press that barely moves does', async () => {
    const tag = 'alpha, beta, gamma, delta, epsilon, zeta, eta, theta, iota, kappa, lambda, mu';
    const nodes = [node('a', 'Tokyo', 'JP', { tag }), node('b', 'Osaka', 'JP', { tag })];
    const { context, page } = await openPage(harness, session(nodes));
    try {
      await openNodes(page);
      const strip = page.locator('.nodes-list .node-row').nth(1).locator('.node-tags');
      const box = (await strip.boundingBox())!;
      const y = box.y + box.height / 2;
      await page.mouse.move(box.x + box.width - 10, y);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width - 60, y, { steps: 5 });
      await page.mouse.up();
      expect(await strip.evaluate((s) => s.scrollLeft)).toBeGreaterThan(40);
      await handled(page);
      expect(await page.locator('.nodes-screen').count()).toBe(1);
      expect((await requestLog(page)).filter((e) => e.channel === 'selection:set')).toEqual([]);

      await page.mouse.move(box.x + 30, y);
      await page.mouse.down();
      await page.mouse.move(box.x + 33, y, { steps: 2 });
      await page.mouse.up();
      await page.locator('.home-screen').waitFor();
      expect((await requestLog(page)).filter((e) => e.channel === 'selection:set').at(-1)!.payload).toEqual({ nodeId: 'b' });
    } finally {
      await context.close();
    }
  });

  it('the rule table appears after the pointer rests 500 ms on the rate and splits when one column does not fit', async () => {
    const nodes = [
      node('d1', 'Dynamic', 'JP', { dynamic_rate_case: 3 }),
      node('d2', 'Plain', 'US'),
    ];
    const { context, page } = await openPage(harness, session(nodes), { clock: true });
    try {
      await openNodes(page);
      await pauseClock(page);
      const row = page.locator('.nodes-list .node-row').first();
      const mask = row.locator('.node-dynamic-rule-mask');
      expect(await row.locator('.node-rate-dynamic-case--has-rule').textContent()).toBe('Night discount');
      expect(await row.locator('.node-rate-limit').textContent()).toBe('Night discount · Limit 100 Mbps');
      expect(await page.locator('.nodes-list .node-row').nth(1).locator('.node-dynamic-rule-mask').count()).toBe(0);
      await page.clock.runFor(100);
      const tables = row.locator('.node-dynamic-rule-table');
      await expect.poll(() => tables.count()).toBe(2);
      expect(await row.locator('.node-dynamic-rule-table--split').count()).toBe(2);
      const columns = await tables.evaluateAll((ts) =>
        ts.map((t) => Array.from(t.querySelectorAll('.node-dynamic-rule-cell:not(.node-dynamic-rule-cell--head):not(.node-dynamic-rule-cell--rate)')).map((c) => c.textContent)),
      );
      expect(columns).toEqual([
        ['00:00-06:00', '06:00-09:00', '09:00-18:00'],
        ['18:00-22:00', '22:00-24:00'],
      ]);

      const rate = row.locator('.node-rate-dynamic-case');
      await rate.hover();
      await page.clock.runFor(400);
      await page.mouse.move(5, 5);
      await page.clock.runFor(400);
      expect(await mask.getAttribute('class')).toBe('node-dynamic-rule-mask');
      await rate.hover();
      await page.clock.runFor(510);
      expect(await mask.getAttribute('class')).toBe('node-dynamic-rule-mask node-dynamic-rule-mask--visible');
      expect(await mask.getAttribute('aria-hidden')).toBe('true');
      // The fade runs on the real clock.
      await page.waitForTimeout(400);
      await page.screenshot({ path: `${SCREENS}nodes-rule-table-dark.png` });
      await page.mouse.move(5, 5);
      expect(await mask.getAttribute('class')).toBe('node-dynamic-rule-mask');
    } finally {
      await context.close();
    }
  });
});

describe('nodes screenshots', () => {
  it.each(['dark', 'light'] as const)('%s theme with results', async (scheme) => {
    const nodes = twelve.map((n, i) =>
      i === 1 ? { ...n, dynamic_rate_case: '3', tag: 'Netflix, HBO, YouTube' } : i === 2 ? { ...n, type: 'shadowsocks', tls: '', encryption: 'chacha20-ietf-poly1305', tag: '' } : n,
    );
    const results = batchReply(twelveIds, 'tcp', (id) => [90, 180, null, 400][Number(id.slice(1)) % 4] ?? null);
    const config = session(nodes, { 'nodeLatency:test': results });
    const { context, page } = await openPage(harness, config, { colorScheme: scheme });
    try {
      await openNodes(page);
      await page.locator('.nodes-test-button').click();
      await expect.poll(() => badgeTexts(page)).toHaveLength(12);
      await page.locator('.nodes-list').evaluate((list) => (list.scrollTop = 0));
      await expect.poll(() => page.locator('.nodes-list .nodes-flag-image').count()).toBeGreaterThan(3);
      await page.waitForTimeout(300);
      await page.screenshot({ path: `${SCREENS}nodes-${scheme}.png` });
      await page.locator('.nodes-search-button').click();
      await page.locator('.nodes-search-input').fill('united');
      await page.waitForTimeout(200);
      await page.screenshot({ path: `${SCREENS}nodes-search-${scheme}.png` });
    } finally {
      await context.close();
    }
  });
});
