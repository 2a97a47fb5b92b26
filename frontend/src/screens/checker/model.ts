// Pure data rules of the connectivity checker: configuration entries,
// address texts, probe statistics and exit-address grouping. Nothing here
// talks to the bridge or touches the page.

export const STUN_BATCH_SIZE = 3;
export const STUN_SERVER_TARGET = 4;
export const STUN_TIMEOUT_MS = 5000;
export const REACHABILITY_BATCH_SIZE = 2;
export const PROBES_PER_SERVICE = 10;
export const FAILED_PROBE_COST_MS = 8000;
export const SPLIT_BATCH_SIZE = 5;
export const FAIR_FAILURE_RATE = 0.15;
export const FAIR_VARIATION = 0.28;
export const UNSTABLE_FAILURE_RATE = 0.45;
export const UNSTABLE_VARIATION = 0.6;

export type LatencyLevel = 'good' | 'warn' | 'high' | 'unknown';
export type CheckerStatus = 'loading' | 'ready' | 'failed' | 'unavailable' | 'unreachable' | 'unsupported';
export type StabilityState = 'stable' | 'fair' | 'unstable' | 'unknown';

export interface AddressState {
  ip: string;
  asn: string;
  isp: string;
  country: string;
  countryCode: string;
  region: string;
  ipStatus: CheckerStatus;
  asnStatus: CheckerStatus;
  ispStatus: CheckerStatus;
  countryStatus: CheckerStatus;
  regionStatus: CheckerStatus;
}

export interface ProbeSample {
  duration: number | null;
  level: LatencyLevel;
}

export interface ReachabilityRow {
  id: string;
  name: string;
  logo: string;
  testUrl: string;
  probes: ProbeSample[];
  averageMs: number | null;
  status: CheckerStatus;
}

export interface SplitRow {
  id: string;
  name: string;
  trace: string;
  logo: string;
  ip: string;
  isp: string;
  country: string;
  countryCode: string;
  ipStatus: CheckerStatus;
  ispStatus: CheckerStatus;
  countryStatus: CheckerStatus;
}

export interface ReachabilityStats {
  attemptCount: number;
  successCount: number;
  successRatePercent: number | null;
  successRateLevel: LatencyLevel;
  stabilityState: StabilityState;
  stabilityLevel: LatencyLevel;
}

export interface ExitIpGroup {
  key: string;
  rows: SplitRow[];
  ip: string;
  isp: string;
  country: string;
  countryCode: string;
  ipStatus: CheckerStatus;
  ispStatus: CheckerStatus;
  countryStatus: CheckerStatus;
}

export interface IpInfo {
  asn: string;
  isp: string;
  asnOrganization: string;
  country: string;
  countryCode: string;
  region: string;
}

export const PLACEHOLDER_SAMPLE: ProbeSample = { duration: null, level: 'unknown' };

export function addressStateWith(status: CheckerStatus): AddressState {
  return {
    ip: '',
    asn: '',
    isp: '',
    country: '',
    countryCode: '',
    region: '',
    ipStatus: status,
    asnStatus: status,
    ispStatus: status,
    countryStatus: status,
    regionStatus: status,
  };
}

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

function field(entry: unknown, key: string): string {
  return entry !== null && typeof entry === 'object' && !Array.isArray(entry)
    ? text((entry as Record<string, unknown>)[key])
    : '';
}

export function parseStunList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.map(text).filter((url) => url !== '');
}

// A non-list gives null: the block keeps its loading card.
export function parseReachabilityRows(value: unknown): ReachabilityRow[] | null {
  if (!Array.isArray(value)) return null;
  return value.map((entry, index) => ({
    id: `reachable:${index}`,
    name: field(entry, 'name') || '-',
    logo: field(entry, 'logo'),
    testUrl: field(entry, 'test_url'),
    probes: [],
    averageMs: null,
    status: 'loading',
  }));
}

export function parseSplitRows(value: unknown): SplitRow[] | null {
  if (!Array.isArray(value)) return null;
  return value.map((entry, index) => ({
    id: `split:${index}`,
    name: field(entry, 'name') || '-',
    trace: field(entry, 'trace'),
    logo: field(entry, 'logo'),
    ip: '',
    isp: '',
    country: '',
    countryCode: '',
    ipStatus: 'loading',
    ispStatus: 'loading',
    countryStatus: 'loading',
  }));
}

export const REACHABILITY_ERROR_ROW: ReachabilityRow = {
  id: 'reachable:error',
  name: '-',
  logo: '',
  testUrl: '',
  probes: [],
  averageMs: null,
  status: 'failed',
};

export const SPLIT_ERROR_ROW: SplitRow = {
  id: 'split:error',
  name: '-',
  trace: '',
  logo: '',
  ip: '',
  isp: '',
  country: '',
  countryCode: '',
  ipStatus: 'failed',
  ispStatus: 'failed',
  countryStatus: 'failed',
};

// Logos and other addresses from the configuration files are used only as
// http(s) URLs; anything else shows the fallback.
export function safeHttpUrl(value: string): string | null {
  if (!value) return null;
  try {
    const url = new URL(value);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

// Halves round up; durations are never negative in practice, and
// Math.round rounds -0.5 towards zero, which is harmless here.
export const roundMs = (value: number): number => Math.round(value);

export function checkerLevel(ms: unknown, errorName = ''): LatencyLevel {
  if (errorName === 'timeout' || typeof ms !== 'number' || !Number.isFinite(ms)) return 'high';
  if (ms <= 0) return 'unknown';
  if (ms < 1300) return 'good';
  if (ms < 2500) return 'warn';
  return 'high';
}

export const isIpv4Like = (value: string): boolean => /^[0-9.]+$/.test(value);
export const isIpv6Like = (value: string): boolean => /^[0-9a-fA-F:]+$/.test(value) && value.includes(':');
export const isIpLike = (value: string): boolean => /^[0-9.]+$/.test(value) || /^[0-9a-fA-F:]+$/.test(value);

const HEX_GROUP = /^[0-9a-f]{1,4}$/;

export function expandIpv6(value: string): string {
  const trimmed = value.trim().toLowerCase();
  if (!isIpv6Like(trimmed)) return trimmed;
  const halves = trimmed.split('::');
  if (halves.length > 2) return trimmed;
  const groupsOf = (part: string | undefined) => (part ? part.split(':') : []);
  let groups: string[];
  if (halves.length === 2) {
    const head = groupsOf(halves[0]);
    const tail = groupsOf(halves[1]);
    const missing = 8 - head.length - tail.length;
    if (missing < 1) return trimmed;
    groups = [...head, ...Array<string>(missing).fill('0'), ...tail];
  } else {
    groups = trimmed.split(':');
    if (groups.length !== 8) return trimmed;
  }
  if (!groups.every((group) => HEX_GROUP.test(group))) return trimmed;
  return groups.map((group) => parseInt(group, 16).toString(16)).join(':');
}

export function parseSrflxAddress(candidate: string): string {
  const fields = candidate.trim().split(/\s+/);
  if (fields.length < 8) return '';
  const typ = fields.indexOf('typ');
  if (typ < 0 || fields[typ + 1] !== 'srflx') return '';
  const address = fields[4] ?? '';
  return isIpLike(address) ? address : '';
}

// Addresses are counted in their expanded form, so one address written two
// ways is one vote; the winner is shown as it was first written.
export function pickMajority(values: string[]): string {
  const counts = new Map<string, { first: string; count: number }>();
  for (const value of values) {
    const key = expandIpv6(value);
    const entry = counts.get(key);
    if (entry) entry.count += 1;
    else counts.set(key, { first: value, count: 1 });
  }
  const needed = Math.floor(values.length / 2);
  for (const { first, count } of counts.values()) if (count > needed) return first;
  return '';
}

// Consecutive groups, each run together; the next group starts after the
// whole group settled, and none starts once `proceed` says no.
export async function runInBatches<T>(
  items: readonly T[],
  size: number,
  task: (item: T, index: number) => Promise<unknown>,
  proceed: () => boolean = () => true,
): Promise<void> {
  for (let start = 0; start < items.length; start += size) {
    if (!proceed()) return;
    const group = items.slice(start, start + size);
    await Promise.allSettled(group.map((item, offset) => task(item, start + offset)));
  }
}

export function padProbes(samples: readonly ProbeSample[]): ProbeSample[] {
  const padded = samples.slice(0, PROBES_PER_SERVICE);
  while (padded.length < PROBES_PER_SERVICE) padded.push(PLACEHOLDER_SAMPLE);
  return padded;
}

const isPlaceholder = (sample: ProbeSample) => sample.duration === null && sample.level === 'unknown';
const isSuccess = (sample: ProbeSample) =>
  typeof sample.duration === 'number' && Number.isFinite(sample.duration) && sample.duration > 0;

export function reachabilityStats(samples: readonly ProbeSample[]): ReachabilityStats {
  const attemptCount = samples.filter((sample) => !isPlaceholder(sample)).length;
  const durations = samples.filter(isSuccess).map((sample) => sample.duration as number);
  const successCount = durations.length;
  if (attemptCount === 0) {
    return {
      attemptCount,
      successCount,
      successRatePercent: null,
      successRateLevel: 'unknown',
      stabilityState: 'unknown',
      stabilityLevel: 'unknown',
    };
  }
  const ratio = successCount / attemptCount;
  const successRatePercent = roundMs(ratio * 100);
  const successRateLevel: LatencyLevel = ratio >= 0.9 ? 'good' : ratio >= 0.6 ? 'warn' : 'high';
  const base = { attemptCount, successCount, successRatePercent, successRateLevel };
  if (attemptCount < 3) return { ...base, stabilityState: 'unknown', stabilityLevel: 'unknown' };
  if (successCount === 0) return { ...base, stabilityState: 'unstable', stabilityLevel: 'high' };
  const failureRate = 1 - ratio;
  const mean = durations.reduce((sum, d) => sum + d, 0) / successCount;
  const variance = durations.reduce((sum, d) => sum + (d - mean) ** 2, 0) / successCount;
  const variation = mean === 0 ? 0 : Math.sqrt(variance) / mean;
  if (failureRate >= UNSTABLE_FAILURE_RATE || variation >= UNSTABLE_VARIATION) {
    return { ...base, stabilityState: 'unstable', stabilityLevel: 'high' };
  }
  if (failureRate >= FAIR_FAILURE_RATE || variation >= FAIR_VARIATION) {
    return { ...base, stabilityState: 'fair', stabilityLevel: 'warn' };
  }
  return { ...base, stabilityState: 'stable', stabilityLevel: 'good' };
}

export function groupByExitIp(rows: readonly SplitRow[]): ExitIpGroup[] {
  const groups = new Map<string, ExitIpGroup>();
  for (const row of rows) {
    if (!row.ip) continue;
    const key = `ip:${row.ip}`;
    const group = groups.get(key);
    if (!group) {
      groups.set(key, {
        key,
        rows: [row],
        ip: row.ip,
        isp: row.isp,
        country: row.country,
        countryCode: row.countryCode,
        ipStatus: 'ready',
        ispStatus: row.isp ? 'ready' : row.ispStatus,
        countryStatus: row.country ? 'ready' : row.countryStatus,
      });
      continue;
    }
    group.rows.push(row);
    if (!group.country && row.country) {
      group.country = row.country;
      group.countryCode = row.countryCode;
      group.countryStatus = 'ready';
    }
    if (!group.isp && row.isp) {
      group.isp = row.isp;
      group.ispStatus = 'ready';
    }
  }
  return Array.from(groups.values());
}

export function joinIspAndOrganization(isp: unknown, organization: unknown): string {
  const a = text(isp);
  const b = text(organization);
  if (a && b) return a.toLowerCase() === b.toLowerCase() ? a : `${a} - ${b}`;
  return a || b;
}

export function normalizeIpInfo(result: unknown): IpInfo {
  const source = result !== null && typeof result === 'object' ? (result as Record<string, unknown>) : {};
  const value = (key: string) => (typeof source[key] === 'string' ? (source[key] as string) : '');
  return {
    asn: value('asn'),
    isp: value('isp').trim() ? value('isp') : value('organization'),
    asnOrganization: value('asnOrganization'),
    country: value('country'),
    countryCode: value('countryCode'),
    region: value('region'),
  };
}

function randomBase36(length: number): string {
  let out = '';
  while (out.length < length) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}

export function makeRequestToken(): string {
  const random =
    typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : randomBase36(10);
  return `${Date.now()}_${random}`;
}

function withToken(url: string, key: string): string {
  return `${url}${url.includes('?') ? '&' : '?'}${key}=${encodeURIComponent(makeRequestToken())}`;
}

export const withProbeToken = (url: string): string => withToken(url, '_checker_probe');
export const withNonceToken = (url: string): string => withToken(url, '_checker_nonce');
