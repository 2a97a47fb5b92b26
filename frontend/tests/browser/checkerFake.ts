// Page-side stand-ins for the connectivity checker: the five checker channels
// answered from a plan with a small delay each, and a scripted
// RTCPeerConnection whose gathering yields the plan's server-reflexive
// addresses. Both count what is in flight, so tests can read the peaks.

export type Outcome<T> = T | 'fail';

// An address lookup's answer, Japanese unless told otherwise.
export const lookup = (over: Record<string, unknown> = {}) => ({
  asn: 'AS64500',
  asnOrganization: null,
  isp: 'Example Net',
  organization: null,
  country: 'Japan',
  countryCode: 'JP',
  region: 'Tokyo',
  ...over,
});

export interface CheckerPlan {
  // By file name; a missing file fails.
  configs: Record<string, unknown>;
  // By STUN URL: the addresses its gathering reports (none: no answer).
  stun: Record<string, string[]>;
  // By probe URL without its token: durations per probe, the last repeating.
  probes: Record<string, Array<Outcome<number>>>;
  // By trace URL without its token.
  traces: Record<string, Outcome<{ ip?: string | null; loc?: string | null }>>;
  // By address; a missing address fails.
  lookups: Record<string, unknown>;
  ipv6: Outcome<string | null>;
  noPeerConnection?: boolean;
  delayMs?: number;
  // Channels whose replies wait for release(channel) from the start.
  hold?: string[];
}

export interface CheckerFakeState {
  plan: CheckerPlan;
  requests: Array<{ channel: string; url?: string; ip?: string }>;
  stunAsked: string[];
  dataChannels: string[];
  inFlight: Record<string, number>;
  peak: Record<string, number>;
  holding: Record<string, boolean>;
  release(channel: string): number;
}

// Serialised into the page: must not use anything from this module's scope.
export function installCheckerFake(plan: CheckerPlan): void {
  const held: Array<{ channel: string; go: () => void }> = [];
  const state = {
    plan,
    requests: [] as Array<{ channel: string; url?: string; ip?: string }>,
    stunAsked: [] as string[],
    dataChannels: [] as string[],
    inFlight: {} as Record<string, number>,
    peak: {} as Record<string, number>,
    holding: Object.fromEntries((plan.hold ?? []).map((c) => [c, true])) as Record<string, boolean>,
    release(channel: string) {
      const ready = held.filter((h) => h.channel === channel);
      for (const h of ready) {
        held.splice(held.indexOf(h), 1);
        h.go();
      }
      return ready.length;
    },
  };
  const enter = (kind: string) => {
    state.inFlight[kind] = (state.inFlight[kind] ?? 0) + 1;
    state.peak[kind] = Math.max(state.peak[kind] ?? 0, state.inFlight[kind]!);
  };
  const leave = (kind: string) => {
    state.inFlight[kind] = (state.inFlight[kind] ?? 1) - 1;
  };
  const ok = (data: unknown) => ({ ok: true, data, error: null });
  const fail = (code: string) => ({ ok: false, data: null, error: { code, message: `${code} from the fake` } });
  const untokened = (url: string) => url.replace(/[?&]_checker_(probe|nonce)=[^&]*$/, '');
  const probeIndex: Record<string, number> = {};

  // The reply is decided when the request arrives, so a held reply carries
  // the plan of its own time.
  const answer = (channel: string, payload: any): unknown => {
    const p = state.plan;
    switch (channel) {
      case 'checker:getConfig': {
        const name = payload?.filename;
        return name in p.configs ? ok(p.configs[name]) : fail('API_HTTP_ERROR');
      }
      case 'checker:probe': {
        const base = untokened(String(payload?.url));
        const steps = p.probes[base] ?? ['fail'];
        const index = probeIndex[base] ?? 0;
        probeIndex[base] = index + 1;
        const step = steps[Math.min(index, steps.length - 1)];
        return step === 'fail' ? fail('API_NETWORK_ERROR') : ok({ durationMs: step });
      }
      case 'checker:trace': {
        const reply = p.traces[untokened(String(payload?.url))];
        if (reply === undefined || reply === 'fail') return fail('API_NETWORK_ERROR');
        return ok({ ip: reply.ip ?? null, loc: reply.loc ?? null, raw: '' });
      }
      case 'checker:lookupIp': {
        const reply = p.lookups[String(payload?.ip)];
        return reply === undefined ? fail('API_HTTP_ERROR') : ok(reply);
      }
      case 'checker:lookupIpv6':
        return p.ipv6 === 'fail' ? fail('API_NETWORK_ERROR') : ok({ ip: p.ipv6 });
      default:
        return undefined;
    }
  };

  (window as any).__fakeShellScript = (channel: string, payload: any) => {
    if (!channel.startsWith('checker:')) return undefined;
    const entry: { channel: string; url?: string; ip?: string } = { channel };
    if (payload && typeof payload.url === 'string') entry.url = payload.url;
    if (payload && typeof payload.ip === 'string') entry.ip = payload.ip;
    state.requests.push(entry);
    const reply = JSON.parse(JSON.stringify(answer(channel, payload)));
    // Probes are also counted per service, which must probe one at a time.
    const perService = channel === 'checker:probe' ? `probe ${untokened(String(payload?.url))}` : null;
    enter(channel);
    if (perService) enter(perService);
    return new Promise((resolve) => {
      const go = () =>
        setTimeout(() => {
          leave(channel);
          if (perService) leave(perService);
          resolve(reply);
        }, state.plan.delayMs ?? 4);
      if (state.holding[channel]) held.push({ channel, go });
      else go();
    });
  };

  class FakePeerConnection {
    onicecandidate: ((e: { candidate: { candidate: string } | null }) => void) | null = null;
    onicegatheringstatechange: (() => void) | null = null;
    onicecandidateerror: (() => void) | null = null;
    iceGatheringState = 'new';
    private url: string;
    private closed = false;

    constructor(config: { iceServers: Array<{ urls: string }> }) {
      this.url = String(config.iceServers[0]?.urls);
      state.stunAsked.push(this.url);
      enter('stun');
    }
    createDataChannel(label: string) {
      state.dataChannels.push(label);
      return {};
    }
    createOffer() {
      return Promise.resolve({ type: 'offer', sdp: 'v=0' });
    }
    setLocalDescription() {
      const addresses = state.plan.stun[this.url] ?? [];
      setTimeout(() => {
        if (this.closed) return;
        this.onicecandidate?.({ candidate: { candidate: 'candidate:1 1 udp 2122260223 10.0.0.2 50000 typ host generation 0' } });
        for (const address of addresses) {
          const line = `candidate:2 1 udp 1686052607 ${address} 50001 typ srflx raddr 10.0.0.2 rport 50000 generation 0`;
          this.onicecandidate?.({ candidate: { candidate: line } });
        }
        this.iceGatheringState = 'complete';
        this.onicecandidate?.({ candidate: null });
      }, state.plan.delayMs ?? 4);
      return Promise.resolve();
    }
    close() {
      if (this.closed) return;
      this.closed = true;
      leave('stun');
    }
  }
  Object.defineProperty(window, 'RTCPeerConnection', {
    configurable: true,
    writable: true,
    value: plan.noPeerConnection ? undefined : FakePeerConnection,
  });
  Object.defineProperty(window, '__checkerFake', { value: state });
}
