// A stand-in for the window shell's page interface, installed before any page
// script runs (Playwright addInitScript). Per-test configuration decides each
// channel's reply; replies can be held back and released later; every request
// is logged; events can be emitted; page visibility can be switched.

export interface Envelope {
  ok: boolean;
  data: unknown;
  error: { code: string; message: string; details?: Record<string, unknown> } | null;
}

export interface FakeShellConfig {
  // A channel's reply; an array is served in order, its last entry repeating.
  replies?: Record<string, Envelope | Envelope[]>;
  // Channels whose replies wait for release(channel).
  defer?: string[];
}

export interface FakeShellHandle {
  log: Array<{ channel: string; payload?: unknown }>;
  emit(event: string, payload: unknown): void;
  release(channel: string): number;
  // Settles the oldest held reply of the channel; later requests stay held.
  releaseNext(channel: string): boolean;
  setReply(channel: string, reply: Envelope): void;
  setVisibility(state: 'visible' | 'hidden'): void;
  listenerCount(event: string): number;
}

export const ok = (data: unknown): Envelope => ({ ok: true, data, error: null });
export const fail = (code: string, message: string, details?: Record<string, unknown>): Envelope => ({
  ok: false,
  data: null,
  error: details ? { code, message, details } : { code, message },
});

// Serialised into the page: must not use anything from this module's scope.
export function installFakeShell(config: FakeShellConfig): void {
  const replies: Record<string, unknown> = { ...(config.replies ?? {}) };
  const served: Record<string, number> = {};
  const deferred = new Set(config.defer ?? []);
  const held: Array<{ channel: string; settle: () => void }> = [];
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  const log: Array<{ channel: string; payload?: unknown }> = [];
  let visibility: 'visible' | 'hidden' = 'visible';

  Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => visibility });
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => visibility === 'hidden' });

  const replyFor = (channel: string, payload: unknown) => {
    const entry = replies[channel];
    if (entry === undefined) {
      return {
        ok: false,
        data: null,
        error: {
          code: 'BRIDGE_COMMAND_STUB',
          message: 'This bridge command is not implemented yet',
          details: { channel, payload: payload ?? null },
        },
      };
    }
    if (!Array.isArray(entry)) return entry;
    const index = Math.min(served[channel] ?? 0, entry.length - 1);
    served[channel] = (served[channel] ?? 0) + 1;
    return entry[index];
  };

  const shell = {
    invoke(command: string, args: { request?: { channel: string; payload?: unknown } }) {
      if (command !== 'ipc_invoke' || !args || !args.request) {
        return Promise.reject(`command ${command} not found`);
      }
      const { channel } = args.request;
      const entry: { channel: string; payload?: unknown } = { channel };
      if ('payload' in args.request) entry.payload = JSON.parse(JSON.stringify(args.request.payload));
      log.push(entry);
      // A page-side script (installed by an earlier init script) may answer
      // a channel itself, with its own timing.
      const scripted = (window as any).__fakeShellScript?.(channel, entry.payload);
      if (scripted !== undefined) return Promise.resolve(scripted).then((r) => JSON.parse(JSON.stringify(r)));
      const reply = JSON.parse(JSON.stringify(replyFor(channel, args.request.payload)));
      if (!deferred.has(channel)) return Promise.resolve(reply);
      return new Promise((resolve) => held.push({ channel, settle: () => resolve(reply) }));
    },
    listen(event: string, cb: (e: { event: string; payload: unknown }) => void) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(cb);
      return Promise.resolve(() => listeners.get(event)?.delete(cb));
    },
  };

  const handle = {
    log,
    emit(event: string, payload: unknown) {
      for (const cb of Array.from(listeners.get(event) ?? [])) cb({ event, payload });
    },
    release(channel: string) {
      deferred.delete(channel);
      const ready = held.filter((h) => h.channel === channel);
      for (const h of ready) {
        held.splice(held.indexOf(h), 1);
        h.settle();
      }
      return ready.length;
    },
    releaseNext(channel: string) {
      const index = held.findIndex((h) => h.channel === channel);
      if (index < 0) return false;
      const [next] = held.splice(index, 1);
      next!.settle();
      return true;
    },
    setReply(channel: string, reply: unknown) {
      replies[channel] = reply;
      delete served[channel];
    },
    setVisibility(state: 'visible' | 'hidden') {
      visibility = state;
      document.dispatchEvent(new Event('visibilitychange'));
    },
    listenerCount(event: string) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  Object.defineProperty(window, '__TARV_SHELL__', { value: Object.freeze(shell) });
  Object.defineProperty(window, '__fakeShell', { value: handle });
}
