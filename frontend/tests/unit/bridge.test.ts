import { afterEach, describe, expect, it, vi } from 'vitest';
import { IPC_CHANNELS } from '../../src/bridge/channels';
import { createAppBridge, hasShellBridge, installAppBridge, invokeChannel, subscribeEvent } from '../../src/bridge/appBridge';
import type { ShellEvent, ShellPageInterface } from '../../src/bridge/types';

// A shell page interface whose listener registrations complete (or fail)
// only when the test says so.
function controlledShell() {
  const invokes: Array<{ command: string; args: any }> = [];
  const pending: Array<{ event: string; cb: (e: ShellEvent) => void; resolve: (fn: () => void) => void; reject: (e: unknown) => void }> = [];
  const unlistened: string[] = [];
  const shell: ShellPageInterface = {
    invoke: (command, args) => {
      invokes.push({ command, args });
      return Promise.resolve({ ok: false, data: null, error: { code: 'X', message: 'y' } });
    },
    listen: (event, cb) =>
      new Promise((resolve, reject) => {
        pending.push({ event, cb, resolve, reject });
      }),
  };
  const complete = (index = 0) => {
    const p = pending[index]!;
    p.resolve(() => unlistened.push(p.event));
  };
  return { shell, invokes, pending, unlistened, complete };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

function install(shell: ShellPageInterface | undefined) {
  (globalThis as any).window = shell ? { __TARV_SHELL__: shell } : {};
}

afterEach(() => {
  delete (globalThis as any).window;
  vi.restoreAllMocks();
});

describe('subscribeEvent', () => {
  it.each([
    {
      name: 'unsubscribe before the registration completes removes it on completion',
      run: async (c: ReturnType<typeof controlledShell>, unsubscribe: () => void) => {
        unsubscribe();
        expect(c.unlistened).toEqual([]);
        c.complete();
        await flush();
      },
      unlistened: ['vpn:onStatus'],
      errors: 0,
    },
    {
      name: 'unsubscribe after the registration completes calls the unlisten at once',
      run: async (c: ReturnType<typeof controlledShell>, unsubscribe: () => void) => {
        c.complete();
        await flush();
        expect(c.unlistened).toEqual([]);
        unsubscribe();
      },
      unlistened: ['vpn:onStatus'],
      errors: 0,
    },
    {
      name: 'a failed registration is logged and a later unsubscribe does nothing',
      run: async (c: ReturnType<typeof controlledShell>, unsubscribe: () => void) => {
        c.pending[0]!.reject(new Error('denied'));
        await flush();
        unsubscribe();
        unsubscribe();
      },
      unlistened: [],
      errors: 1,
    },
  ])('$name', async ({ run, unlistened, errors }) => {
    const c = controlledShell();
    install(c.shell);
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const unsubscribe = subscribeEvent('vpn:onStatus', () => undefined);
    await run(c, unsubscribe);
    expect(c.unlistened).toEqual(unlistened);
    expect(error).toHaveBeenCalledTimes(errors);
    if (errors) expect(String(error.mock.calls[0]![0])).toContain('Failed to subscribe to vpn:onStatus');
  });

  it('hands the handler only the payload, also for events before the unsubscribe', async () => {
    const c = controlledShell();
    install(c.shell);
    const seen: unknown[] = [];
    const unsubscribe = subscribeEvent('singboxDownload:onStatus', (p) => seen.push(p));
    c.pending[0]!.cb({ event: 'singboxDownload:onStatus', payload: { isDownloading: true, ts: 5 } });
    c.complete();
    await flush();
    unsubscribe();
    expect(seen).toEqual([{ isDownloading: true, ts: 5 }]);
  });
});

describe('invokeChannel and the bridge object', () => {
  it('sends {request: {channel, payload}} and leaves the payload out when absent', async () => {
    const c = controlledShell();
    install(c.shell);
    const app = createAppBridge();
    const reply = await app.vpn.start({ profileId: 'n1' });
    await app.auth.refreshSessionSummary();
    await app.auth.refreshSessionSummary({ checkRuntimeConfigChange: true });
    await invokeChannel('settings:get');
    expect(reply).toEqual({ ok: false, data: null, error: { code: 'X', message: 'y' } });
    expect(c.invokes).toEqual([
      { command: 'ipc_invoke', args: { request: { channel: 'vpn:start', payload: { profileId: 'n1' } } } },
      { command: 'ipc_invoke', args: { request: { channel: 'auth:refreshSessionSummary' } } },
      {
        command: 'ipc_invoke',
        args: { request: { channel: 'auth:refreshSessionSummary', payload: { checkRuntimeConfigChange: true } } },
      },
      { command: 'ipc_invoke', args: { request: { channel: 'settings:get' } } },
    ]);
  });

  it('has one member per channel, all taken from the channel table', async () => {
    const c = controlledShell();
    install(c.shell);
    const app = createAppBridge() as any;
    const names = Object.values(IPC_CHANNELS);
    expect(names).toHaveLength(41);
    const requested: string[] = [];
    const walk = (obj: any) => {
      for (const value of Object.values(obj)) {
        if (typeof value === 'function') requested.push(value.name);
        else walk(value);
      }
    };
    walk(app);
    expect(requested).toHaveLength(41);
    for (const [group, member] of [
      ['', 'openExternal'],
      ['windowControls', 'isMaximized'],
      ['checker', 'lookupIpv6'],
      ['nodeLatency', 'uploadResults'],
    ] as const) {
      const target = group ? app[group][member] : app[member];
      expect(typeof target).toBe('function');
    }
    await app.windowControls.isMaximized();
    await app.nodeLatency.uploadResults({ tested_at: 1, latencies: {} });
    expect(c.invokes.map((i) => i.args.request.channel)).toEqual(['window:isMaximized', 'nodeLatency:uploadResults']);
  });

  it('installs window.app only when the shell interface exists', () => {
    install(undefined);
    expect(hasShellBridge()).toBe(false);
    installAppBridge();
    expect((globalThis as any).window.app).toBeUndefined();
    install(controlledShell().shell);
    expect(hasShellBridge()).toBe(true);
    installAppBridge();
    expect(typeof (globalThis as any).window.app.vpn.onStatus).toBe('function');
  });
});
