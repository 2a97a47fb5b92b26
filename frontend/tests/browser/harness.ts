import { createServer, type Server } from 'node:http';
import { readFileSync, statSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { installFakeShell, type FakeShellConfig } from './fakeShell';

const DIST = new URL('../../dist/', import.meta.url).pathname;
const CHROMIUM = process.env.TARV_CHROMIUM ?? '/usr/bin/chromium';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
};

// Serves dist/ the way the window shell serves the asset table: an unknown
// path answers with the entry page.
export function startStaticServer(): Promise<{ server: Server; origin: string }> {
  const server = createServer((req, res) => {
    let path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname);
    path = normalize(path).replace(/^(\.\.[/\\])+/, '');
    let file = join(DIST, path);
    try {
      if (!file.startsWith(DIST) || !statSync(file).isFile()) file = join(DIST, 'index.html');
    } catch {
      file = join(DIST, 'index.html');
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      resolve({ server, origin: `http://127.0.0.1:${port}` });
    });
  });
}

export interface Harness {
  browser: Browser;
  origin: string;
  close(): Promise<void>;
}

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Playwright gives every launch a fresh temporary user-data directory.
export async function startHarness(): Promise<Harness> {
  const { server, origin } = await startStaticServer();
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  return {
    browser,
    origin,
    async close() {
      await browser.close();
      await new Promise((r) => server.close(r));
    },
  };
}

export async function openPage(
  harness: Harness,
  config: FakeShellConfig,
  // hold: requests to matching URLs wait until context.__releaseHeld() runs.
  // initScripts run before the fake shell is installed.
  options: {
    clock?: boolean;
    colorScheme?: 'light' | 'dark';
    hold?: RegExp;
    initScripts?: Array<{ fn: (arg: any) => void; arg?: unknown }>;
  } = {},
): Promise<{ context: BrowserContext; page: Page }> {
  const context = await harness.browser.newContext({
    viewport: { width: 400, height: 720 },
    colorScheme: options.colorScheme ?? 'dark',
    serviceWorkers: 'block',
  });
  const held: Array<() => void> = [];
  let holding = options.hold !== undefined;
  (context as any).__releaseHeld = () => {
    holding = false;
    for (const go of held.splice(0)) go();
  };
  // Only the static server may be reached.
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (!url.startsWith(harness.origin) && !url.startsWith('data:')) return route.abort();
    if (holding && options.hold?.test(url)) {
      held.push(() => void route.continue());
      return undefined;
    }
    return route.continue();
  });
  const page = await context.newPage();
  if (options.clock) await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
  for (const script of options.initScripts ?? []) await page.addInitScript(script.fn, script.arg);
  await page.addInitScript(installFakeShell, config);
  await page.goto(`${harness.origin}/index.html`);
  return { context, page };
}

export function requestLog(page: Page): Promise<Array<{ channel: string; payload?: unknown }>> {
  return page.evaluate(() => (window as any).__fakeShell.log);
}

export async function channels(page: Page): Promise<string[]> {
  return (await requestLog(page)).map((entry) => entry.channel);
}

// Lets the requests held by openPage's `hold` option through.
export function releaseHeld(context: BrowserContext): void {
  (context as any).__releaseHeld?.();
}

// Stops the page's fake clock a moment ahead of its current time (the
// target must still be in the future when the call arrives).
export async function pauseClock(page: Page): Promise<void> {
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);
}

// Resolves once the page has handled everything already queued: each round
// waits for the render in flight, the effects Preact runs after the next
// frame, and a task queued behind them, so a reply to a call an effect made
// has been handled too. Absence checks wait for this marker, not a pause.
// Needs a running clock (not one stopped by pauseClock).
export async function handled(page: Page, rounds = 3): Promise<void> {
  await page.evaluate(async (n) => {
    const frame = () => new Promise<void>((done) => requestAnimationFrame(() => done()));
    const task = () =>
      new Promise<void>((done) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => done();
        channel.port2.postMessage(null);
      });
    for (let i = 0; i < n; i += 1) {
      await frame();
      await frame();
      await task();
    }
  }, rounds);
}
