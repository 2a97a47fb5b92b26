import { ok, fail, type Envelope, type FakeShellConfig } from './fakeShell';

export const summary = (numDueInvoices: unknown = 0) => ({
  user: { name: 'Ann', email: 'ann@example.test', clientId: 7, numDueInvoices },
  purchasableProducts: [],
  packagesHash: 'hash-1',
  serverTimezone: 'UTC',
});

export const packages = {
  packages: [{ sid: 1, node: [] }],
  packagesHash: 'hash-1',
  dynamicRateCases: {},
  serverTimezone: 'UTC',
};

export const settings = (over: Record<string, unknown> = {}) => ({
  language: '',
  theme: 'system',
  themeColor: 'brand',
  launchOnStartup: false,
  autoConnect: false,
  usageRegion: 'other',
  adBlockPrimaryEnabled: false,
  privacyProtectionEnabled: false,
  secureDns: '',
  latencyTestMode: 'connect',
  ...over,
});

export const noUpdate = ok({
  currentVersion: '1.2.0',
  minVersion: '1.0.0',
  latestVersion: '1.2',
  downloadUrl: 'https://example.test/download',
});

export const announcement = (english: string, notifyTimes = 1, shownTimes = 0) =>
  ok({ id: 'ann-1', message: { chinese: null, english, russian: null }, notifyTimes, shownTimes });

export const idle = ok({ state: 'disconnected', detail: null, connectedAtMs: null });

// A signed-in user on the first page load of the process.
export function cachedSession(replies: Record<string, Envelope | Envelope[]> = {}, defer?: string[]): FakeShellConfig {
  return {
    defer,
    replies: {
      'app:consumeStartupAutoRefresh': ok({ shouldRefresh: true }),
      'app:notifyBootstrapComplete': ok({ ok: true }),
      'auth:getSessionSummary': ok(summary()),
      'auth:getSessionPackages': ok(packages),
      'auth:refreshSessionSummary': ok({ ...summary(), runtimeConfigChanged: false }),
      'app:getVersionControl': noUpdate,
      'app:getClientAnnouncement': fail('API_NETWORK_ERROR', 'Failed to reach remote API'),
      'app:markClientAnnouncementShown': ok({ shownTimes: 1 }),
      'settings:get': ok(settings()),
      'singboxDownload:getStatus': ok({ isDownloading: false }),
      'vpn:start': ok({ state: 'connected', detail: null, connectedAtMs: 1 }),
      'vpn:getStatus': idle,
      ...replies,
    },
  };
}

export function signedOut(replies: Record<string, Envelope | Envelope[]> = {}, defer?: string[]): FakeShellConfig {
  return cachedSession({ 'auth:getSessionSummary': ok(null), 'auth:getSessionPackages': ok(null), ...replies }, defer);
}
