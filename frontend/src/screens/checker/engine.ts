// One run of the connectivity checker: local addresses through STUN, then
// reachability probes, then exit addresses through traces. The run writes
// to the screen only through `view`, and only while `isCurrent` holds, so a
// cancelled run's late replies never reach the page.
import type { AppBridge, IpcResponse } from '../../bridge/types';
import {
  FAILED_PROBE_COST_MS,
  PROBES_PER_SERVICE,
  REACHABILITY_BATCH_SIZE,
  REACHABILITY_ERROR_ROW,
  SPLIT_BATCH_SIZE,
  SPLIT_ERROR_ROW,
  STUN_BATCH_SIZE,
  STUN_SERVER_TARGET,
  STUN_TIMEOUT_MS,
  addressStateWith,
  checkerLevel,
  expandIpv6,
  isIpv4Like,
  isIpv6Like,
  joinIspAndOrganization,
  normalizeIpInfo,
  padProbes,
  parseReachabilityRows,
  parseSplitRows,
  parseSrflxAddress,
  parseStunList,
  pickMajority,
  roundMs,
  runInBatches,
  withNonceToken,
  withProbeToken,
  type AddressState,
  type ProbeSample,
  type ReachabilityRow,
  type SplitRow,
} from './model';

export type CheckerBridge = AppBridge['checker'];
export type AddressFamily = 'ipv4' | 'ipv6';
export type PeerConnectionFactory = (config: RTCConfiguration) => RTCPeerConnection;
export type LookupMemo = Map<string, Promise<unknown>>;

export interface CheckerView {
  setAddress(family: AddressFamily, update: (state: AddressState) => AddressState): void;
  setReachabilityRows(rows: ReachabilityRow[]): void;
  updateReachabilityRow(id: string, update: (row: ReachabilityRow) => ReachabilityRow): void;
  setSplitRows(rows: SplitRow[]): void;
  updateSplitRow(id: string, update: (row: SplitRow) => SplitRow): void;
  setErrorKey(key: string | null): void;
}

export interface CheckerRunOptions {
  bridge: CheckerBridge | undefined;
  view: CheckerView;
  isCurrent: () => boolean;
  // Null when the webview has no peer-connection facility.
  createPeerConnection: PeerConnectionFactory | null;
  // The "Unknown" text for lookups that lack a value.
  unknownText: () => string;
  stunTimeoutMs?: number;
}

class CancelledRun extends Error {}

export function unwrapReply<T>(reply: IpcResponse<T> | null | undefined): T {
  if (reply && typeof reply === 'object' && reply.ok === true) return reply.data as T;
  const message = reply && typeof reply === 'object' ? reply.error?.message : undefined;
  throw new Error(typeof message === 'string' && message ? message : 'IPC request failed');
}

function requireBridge(bridge: CheckerBridge | undefined): CheckerBridge {
  if (!bridge) throw new Error('IPC request failed');
  return bridge;
}

export async function loadCheckerConfig(bridge: CheckerBridge | undefined, filename: string): Promise<unknown> {
  return unwrapReply(await requireBridge(bridge).getConfig({ filename }));
}

export async function probeOnce(bridge: CheckerBridge | undefined, url: string): Promise<number> {
  const data = unwrapReply(await requireBridge(bridge).probe({ url: withProbeToken(url) }));
  const duration = data && typeof data === 'object' ? (data as { durationMs?: unknown }).durationMs : undefined;
  // A reply without a duration is not a measurement.
  if (typeof duration !== 'number' || !Number.isFinite(duration)) throw new Error('IPC request failed');
  return duration;
}

export function lookupIpCached(bridge: CheckerBridge | undefined, ip: string, memo: LookupMemo): Promise<unknown> {
  const known = memo.get(ip);
  if (known) return known;
  const pending = (async () => unwrapReply(await requireBridge(bridge).lookupIp({ ip })))();
  // Every asker awaits it; keep an unobserved failure from being reported.
  pending.catch(() => undefined);
  memo.set(ip, pending);
  return pending;
}

export async function lookupPublicIpv6(bridge: CheckerBridge | undefined): Promise<string> {
  const data = unwrapReply(await requireBridge(bridge).lookupIpv6());
  const ip = data && typeof data === 'object' ? (data as { ip?: unknown }).ip : undefined;
  const trimmed = typeof ip === 'string' ? ip.trim() : '';
  return isIpv6Like(trimmed) ? trimmed : '';
}

// Never fails: any trouble ends the gathering with what it has.
export function gatherStunAddresses(
  url: string,
  createPeerConnection: PeerConnectionFactory,
  timeoutMs: number = STUN_TIMEOUT_MS,
): Promise<string[]> {
  return new Promise((resolve) => {
    let pc: RTCPeerConnection;
    try {
      pc = createPeerConnection({ iceServers: [{ urls: url }] });
    } catch {
      resolve([]);
      return;
    }
    const kept = new Map<string, string>();
    let done = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const finish = () => {
      if (done) return;
      done = true;
      if (timer !== undefined) clearTimeout(timer);
      pc.onicecandidate = null;
      pc.onicegatheringstatechange = null;
      pc.onicecandidateerror = null;
      try {
        pc.close();
      } catch {
        // Closing a connection that failed half-way may throw; nothing is lost.
      }
      resolve(Array.from(kept.values()));
    };
    timer = setTimeout(finish, timeoutMs);
    pc.onicecandidate = (event) => {
      const candidate = event.candidate;
      if (!candidate) {
        finish();
        return;
      }
      const address = parseSrflxAddress(candidate.candidate ?? '');
      if (!address) return;
      const key = expandIpv6(address);
      if (!kept.has(key)) kept.set(key, address);
    };
    pc.onicegatheringstatechange = () => {
      if (pc.iceGatheringState === 'complete') finish();
    };
    pc.onicecandidateerror = () => undefined;
    try {
      pc.createDataChannel('stun-ip-check');
      pc.createOffer()
        .then((offer) => pc.setLocalDescription(offer))
        .catch(finish);
    } catch {
      finish();
    }
  });
}

// Ten probes one after another; the per-sample callback sees each as it
// arrives. Fails when not one probe returned.
export async function probeService(
  probe: () => Promise<number>,
  onSample: (sample: ProbeSample) => void,
  proceed: () => boolean = () => true,
): Promise<number> {
  const values: number[] = [];
  let returned = 0;
  for (let i = 0; i < PROBES_PER_SERVICE; i += 1) {
    if (!proceed()) throw new CancelledRun();
    try {
      const duration = roundMs(await probe());
      returned += 1;
      values.push(duration);
      onSample({ duration, level: checkerLevel(duration) });
    } catch {
      values.push(FAILED_PROBE_COST_MS);
      onSample({ duration: null, level: 'high' });
    }
  }
  if (returned === 0) throw new Error('unreachable');
  return roundMs(values.reduce((sum, v) => sum + v, 0) / values.length);
}

export async function runChecker(options: CheckerRunOptions): Promise<void> {
  const { isCurrent } = options;
  const memo: LookupMemo = new Map();
  // Every write is dropped once the run is no longer current.
  const guard = <A extends unknown[]>(fn: (...args: A) => void) => (...args: A) => {
    if (isCurrent()) fn(...args);
  };
  const view: CheckerView = {
    setAddress: guard(options.view.setAddress),
    setReachabilityRows: guard(options.view.setReachabilityRows),
    updateReachabilityRow: guard(options.view.updateReachabilityRow),
    setSplitRows: guard(options.view.setSplitRows),
    updateSplitRow: guard(options.view.updateSplitRow),
    setErrorKey: guard(options.view.setErrorKey),
  };
  const ctx = { ...options, view, memo };

  await runLocalSection(ctx);
  if (!isCurrent()) return;
  await runReachabilitySection(ctx);
  if (!isCurrent()) return;
  await runExitSection(ctx);
}

type RunContext = CheckerRunOptions & { view: CheckerView; memo: LookupMemo };

async function collectStunAddresses(ctx: RunContext, urls: string[], create: PeerConnectionFactory) {
  const answered: string[][] = [];
  for (let start = 0; start < urls.length && answered.length < STUN_SERVER_TARGET; start += STUN_BATCH_SIZE) {
    const group = urls.slice(start, start + STUN_BATCH_SIZE);
    const results = await Promise.all(group.map((url) => gatherStunAddresses(url, create, ctx.stunTimeoutMs)));
    if (!ctx.isCurrent()) throw new CancelledRun();
    for (const addresses of results) {
      if (answered.length >= STUN_SERVER_TARGET) break;
      if (addresses.length > 0) answered.push(addresses);
    }
  }
  return answered.flat();
}

async function runLocalSection(ctx: RunContext): Promise<void> {
  const { view, bridge } = ctx;
  const failBoth = () => {
    view.setAddress('ipv4', () => addressStateWith('failed'));
    view.setAddress('ipv6', () => addressStateWith('failed'));
  };
  try {
    let urls: string[];
    try {
      urls = parseStunList(await loadCheckerConfig(bridge, 'stun.json'));
    } catch {
      urls = [];
    }
    if (!ctx.isCurrent()) return;
    const create = ctx.createPeerConnection;
    if (urls.length === 0 || !create) {
      failBoth();
      return;
    }
    const collected = await collectStunAddresses(ctx, urls, create);
    const ipv4 = pickMajority(collected.filter(isIpv4Like));
    let ipv6 = pickMajority(collected.filter(isIpv6Like));
    try {
      const echoed = await lookupPublicIpv6(bridge);
      if (echoed) ipv6 = echoed;
    } catch {
      // The echo only improves on STUN; its failure changes nothing.
    }
    if (!ctx.isCurrent()) return;
    if (!ipv4 && !ipv6) {
      failBoth();
      return;
    }
    const found = (ip: string) => ({ ...addressStateWith('loading'), ip, ipStatus: 'ready' as const });
    view.setAddress('ipv4', () => (ipv4 ? found(ipv4) : addressStateWith('failed')));
    view.setAddress('ipv6', () => (ipv6 ? found(ipv6) : addressStateWith('unsupported')));

    const unknown = ctx.unknownText();
    const describe = async (family: AddressFamily, ip: string) => {
      try {
        const info = normalizeIpInfo(await lookupIpCached(bridge, ip, ctx.memo));
        view.setAddress(family, (state) => ({
          ...state,
          asn: info.asn || unknown,
          isp: joinIspAndOrganization(info.isp, info.asnOrganization) || unknown,
          country: info.country || unknown,
          countryCode: info.countryCode,
          region: info.region,
          asnStatus: 'ready',
          ispStatus: 'ready',
          countryStatus: 'ready',
          regionStatus: info.region ? 'ready' : 'unsupported',
        }));
      } catch {
        view.setAddress(family, (state) => ({
          ...state,
          asnStatus: 'failed',
          ispStatus: 'failed',
          countryStatus: 'failed',
          regionStatus: 'failed',
        }));
      }
    };
    await Promise.all([ipv4 ? describe('ipv4', ipv4) : null, ipv6 ? describe('ipv6', ipv6) : null]);
  } catch (err) {
    if (err instanceof CancelledRun) return;
    failBoth();
  }
}

async function runReachabilitySection(ctx: RunContext): Promise<void> {
  const { view, bridge } = ctx;
  let rows: ReachabilityRow[] | null;
  try {
    rows = parseReachabilityRows(await loadCheckerConfig(bridge, 'reachable.json'));
  } catch {
    view.setReachabilityRows([REACHABILITY_ERROR_ROW]);
    return;
  }
  if (!rows || !ctx.isCurrent()) return;
  view.setReachabilityRows(rows);

  await runInBatches(
    rows,
    REACHABILITY_BATCH_SIZE,
    async (row) => {
      if (!row.testUrl) {
        view.updateReachabilityRow(row.id, (r) => ({ ...r, probes: [], averageMs: null, status: 'unavailable' }));
        return;
      }
      const samples: ProbeSample[] = [];
      try {
        const averageMs = await probeService(
          () => probeOnce(bridge, row.testUrl),
          (sample) => {
            samples.push(sample);
            const probes = samples.slice();
            view.updateReachabilityRow(row.id, (r) => ({ ...r, probes, status: 'loading' }));
          },
          ctx.isCurrent,
        );
        view.updateReachabilityRow(row.id, (r) => ({ ...r, probes: padProbes(samples), averageMs, status: 'ready' }));
      } catch (err) {
        if (err instanceof CancelledRun) return;
        view.updateReachabilityRow(row.id, (r) => ({
          ...r,
          probes: padProbes(samples),
          averageMs: null,
          status: 'unreachable',
        }));
      }
    },
    ctx.isCurrent,
  );
}

async function runExitSection(ctx: RunContext): Promise<void> {
  const { view, bridge } = ctx;
  let rows: SplitRow[] | null;
  try {
    rows = parseSplitRows(await loadCheckerConfig(bridge, 'split.json'));
  } catch {
    view.setErrorKey('checker.error.loadConfig');
    view.setSplitRows([SPLIT_ERROR_ROW]);
    return;
  }
  if (!rows || !ctx.isCurrent()) return;
  view.setSplitRows(rows);
  const unknown = ctx.unknownText();

  await runInBatches(
    rows,
    SPLIT_BATCH_SIZE,
    async (row) => {
      if (!row.trace) {
        view.updateSplitRow(row.id, (r) => ({
          ...r,
          ipStatus: 'unavailable',
          ispStatus: 'unavailable',
          countryStatus: 'unavailable',
        }));
        return;
      }
      let ip: string;
      let loc: string;
      try {
        const data = unwrapReply(await requireBridge(bridge).trace({ url: withNonceToken(row.trace) }));
        const result = data && typeof data === 'object' ? (data as { ip?: unknown; loc?: unknown }) : {};
        ip = typeof result.ip === 'string' ? result.ip.trim() : '';
        loc = typeof result.loc === 'string' ? result.loc.trim() : '';
        if (!ip) throw new Error('trace without an address');
      } catch {
        view.updateSplitRow(row.id, (r) => ({ ...r, ipStatus: 'failed', ispStatus: 'failed', countryStatus: 'failed' }));
        return;
      }
      view.updateSplitRow(row.id, (r) => ({ ...r, ip, ipStatus: 'ready' }));
      try {
        const info = normalizeIpInfo(await lookupIpCached(bridge, ip, ctx.memo));
        view.updateSplitRow(row.id, (r) => ({
          ...r,
          isp: joinIspAndOrganization(info.isp, info.asnOrganization) || unknown,
          country: info.country || unknown,
          countryCode: info.countryCode || loc,
          ispStatus: 'ready',
          countryStatus: 'ready',
        }));
      } catch {
        view.updateSplitRow(row.id, (r) => ({ ...r, ispStatus: 'failed', countryStatus: 'failed' }));
      }
    },
    ctx.isCurrent,
  );
}
