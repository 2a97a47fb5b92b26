import { IPC_CHANNELS } from './channels';
import type { AppBridge, IpcResponse, ShellEvent, ShellPageInterface, Unsubscribe } from './types';

function shellInterface(): ShellPageInterface | undefined {
  if (typeof window === 'undefined') return undefined;
  return window.__TARV_SHELL__;
}

export function hasShellBridge(): boolean {
  return typeof window !== 'undefined' && window.__TARV_SHELL__ != null;
}

// One call of the native command. The reply envelope goes back to the
// caller unchanged; "ok": false is a resolved value, not a rejection.
export function invokeChannel<T = unknown>(channel: string, payload?: unknown): Promise<IpcResponse<T>> {
  const shell = shellInterface();
  if (!shell) return Promise.reject(new Error('The window shell bridge is not available'));
  const request: { channel: string; payload?: unknown } = { channel };
  if (payload !== undefined) request.payload = payload;
  try {
    return shell.invoke('ipc_invoke', { request }) as Promise<IpcResponse<T>>;
  } catch (err) {
    return Promise.reject(err);
  }
}

// Registers a listener; the shell's registration completes later, so an
// unsubscribe that comes first removes the listener as soon as it exists.
export function subscribeEvent<P>(eventName: string, handler: (payload: P) => void): Unsubscribe {
  let unlisten: (() => void) | null = null;
  let cancelled = false;
  const shell = shellInterface();
  let registration: Promise<() => void>;
  try {
    if (!shell) throw new Error('The window shell bridge is not available');
    registration = shell.listen(eventName, (event: ShellEvent) => handler(event.payload as P));
  } catch (err) {
    registration = Promise.reject(err);
  }
  registration.then(
    (fn) => {
      if (cancelled) {
        fn();
        return;
      }
      unlisten = fn;
    },
    (err: unknown) => {
      console.error(`[bridge] Failed to subscribe to ${eventName}`, err);
    },
  );
  return () => {
    cancelled = true;
    if (unlisten) {
      const fn = unlisten;
      unlisten = null;
      fn();
    }
  };
}

const request = <T>(channel: string) => (): Promise<IpcResponse<T>> => invokeChannel<T>(channel);
const requestWith = <P, T>(channel: string) => (payload: P): Promise<IpcResponse<T>> =>
  invokeChannel<T>(channel, payload);
const subscription = <P>(eventName: string) => (handler: (payload: P) => void): Unsubscribe =>
  subscribeEvent<P>(eventName, handler);

export function createAppBridge(): AppBridge {
  const c = IPC_CHANNELS;
  return {
    openExternal: requestWith(c.APP_OPEN_EXTERNAL),
    getAvatar: requestWith(c.APP_GET_AVATAR),
    getVersionControl: request(c.APP_GET_VERSION_CONTROL),
    getClientAnnouncement: request(c.APP_GET_CLIENT_ANNOUNCEMENT),
    markClientAnnouncementShown: requestWith(c.APP_MARK_CLIENT_ANNOUNCEMENT_SHOWN),
    consumeStartupAutoRefresh: request(c.APP_CONSUME_STARTUP_AUTO_REFRESH),
    notifyBootstrapComplete: request(c.APP_NOTIFY_BOOTSTRAP_COMPLETE),
    auth: {
      login: requestWith(c.AUTH_LOGIN),
      getSessionSummary: request(c.AUTH_GET_SESSION_SUMMARY),
      getSessionPackages: request(c.AUTH_GET_SESSION_PACKAGES),
      refreshSessionSummary: (payload?: { checkRuntimeConfigChange: true }) =>
        invokeChannel(c.AUTH_REFRESH_SESSION_SUMMARY, payload),
      getAutoAuth: requestWith(c.AUTH_GET_AUTO_AUTH),
      logout: request(c.AUTH_LOGOUT),
      getLoginIdentity: request(c.AUTH_GET_LOGIN_IDENTITY),
      setLoginIdentity: requestWith(c.AUTH_SET_LOGIN_IDENTITY),
    },
    product: { list: request(c.PRODUCT_LIST) },
    singboxDownload: {
      getStatus: request(c.SINGBOX_DOWNLOAD_GET_STATUS),
      onStatus: subscription(c.SINGBOX_DOWNLOAD_ON_STATUS),
    },
    vpn: {
      start: requestWith(c.VPN_START),
      stop: request(c.VPN_STOP),
      toggle: requestWith(c.VPN_TOGGLE),
      getStatus: request(c.VPN_GET_STATUS),
      getTraffic: request(c.VPN_GET_TRAFFIC),
      onStatus: subscription(c.VPN_ON_STATUS),
    },
    nodeLatency: {
      test: requestWith(c.NODE_LATENCY_TEST),
      uploadResults: requestWith(c.NODE_LATENCY_UPLOAD_RESULTS),
    },
    checker: {
      getConfig: requestWith(c.CHECKER_GET_CONFIG),
      trace: requestWith(c.CHECKER_TRACE),
      probe: requestWith(c.CHECKER_PROBE),
      lookupIp: requestWith(c.CHECKER_LOOKUP_IP),
      lookupIpv6: request(c.CHECKER_LOOKUP_IPV6),
    },
    settings: {
      get: request(c.SETTINGS_GET),
      set: requestWith(c.SETTINGS_SET),
    },
    selection: {
      get: request(c.SELECTION_GET),
      set: requestWith(c.SELECTION_SET),
      onChange: subscription(c.SELECTION_ON_CHANGE),
    },
    windowControls: {
      minimize: request(c.WINDOW_MINIMIZE),
      toggleMaximize: request(c.WINDOW_TOGGLE_MAXIMIZE),
      close: request(c.WINDOW_CLOSE),
      isMaximized: request(c.WINDOW_IS_MAXIMIZED),
      onMaximizeChange: subscription(c.WINDOW_ON_MAXIMIZE_CHANGE),
    },
  };
}

export function installAppBridge(): void {
  if (hasShellBridge()) window.app = createAppBridge();
}
