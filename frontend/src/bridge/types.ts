// Shapes that cross the native bridge.

export interface IpcError {
  code: string;
  message: string;
  details?: Record<string, unknown>;
}

export interface IpcResponse<T = unknown> {
  ok: boolean;
  data: T | null;
  error: IpcError | null;
}

export interface ShellEvent {
  event: string;
  payload: unknown;
}

// What the window shell injects into the page before any page script runs.
export interface ShellPageInterface {
  invoke(command: string, args: object): Promise<unknown>;
  listen(event: string, cb: (e: ShellEvent) => void): Promise<() => void>;
}

export type Unsubscribe = () => void;
export type Request<T = unknown> = () => Promise<IpcResponse<T>>;
export type RequestWith<P, T = unknown> = (payload: P) => Promise<IpcResponse<T>>;
export type Subscribe<P> = (handler: (payload: P) => void) => Unsubscribe;

export interface VpnStatusValue {
  state: 'disconnected' | 'connecting' | 'connected' | 'error';
  detail: string | null;
  connectedAtMs: number | null;
}
export interface VpnStatusEvent extends VpnStatusValue {
  ts: number;
}
export interface DownloadStatusEvent {
  isDownloading: boolean;
  ts: number;
}
export interface UserSelection {
  modeKey: string;
  nodeId: string | null;
  productSid: number | null;
}
export interface SelectionChangeEvent {
  selection: UserSelection;
  ts: number;
}
export interface MaximizeChangeEvent {
  isMaximized: boolean;
}

export interface Settings {
  language: string;
  theme: string;
  themeColor: string;
  launchOnStartup: boolean;
  autoConnect: boolean;
  usageRegion: string;
  adBlockPrimaryEnabled: boolean;
  privacyProtectionEnabled: boolean;
  secureDns: string;
  latencyTestMode: string;
}

export interface VersionControlReply {
  currentVersion: string;
  minVersion: string;
  latestVersion: string;
  downloadUrl: string;
}

export interface ClientAnnouncementReply {
  id: string;
  message: { chinese: string | null; english: string | null; russian: string | null };
  notifyTimes: number;
  shownTimes: number;
}

export interface AppBridge {
  openExternal: RequestWith<{ url: string }>;
  getAvatar: RequestWith<{ email: string | null; size: number }, { url: string; dataUrl: string | null }>;
  getVersionControl: Request<VersionControlReply>;
  getClientAnnouncement: Request<ClientAnnouncementReply>;
  markClientAnnouncementShown: RequestWith<{ id: string }>;
  consumeStartupAutoRefresh: Request<{ shouldRefresh: boolean }>;
  notifyBootstrapComplete: Request;
  auth: {
    login: RequestWith<{ email: string; password: string }>;
    getSessionSummary: Request;
    getSessionPackages: Request;
    refreshSessionSummary: (payload?: { checkRuntimeConfigChange: true }) => Promise<IpcResponse>;
    getAutoAuth: RequestWith<{ redirectPath: string }>;
    logout: Request;
    getLoginIdentity: Request<{ email: string | null }>;
    setLoginIdentity: RequestWith<{ email: string | null }>;
  };
  product: { list: Request<{ products: unknown[]; totalresults: number | null }> };
  singboxDownload: {
    getStatus: Request<{ isDownloading: boolean }>;
    onStatus: Subscribe<DownloadStatusEvent>;
  };
  vpn: {
    start: RequestWith<{ profileId: string }, VpnStatusValue>;
    stop: Request<VpnStatusValue>;
    toggle: RequestWith<{ profileId: string }, VpnStatusValue>;
    getStatus: Request<VpnStatusValue>;
    getTraffic: Request<{ uploadTotalBytes: number; downloadTotalBytes: number; ts: number }>;
    onStatus: Subscribe<VpnStatusEvent>;
  };
  nodeLatency: {
    test: RequestWith<{ nodeIds: string[] }>;
    uploadResults: RequestWith<{ tested_at: number; latencies: Record<string, number | null> }>;
  };
  checker: {
    getConfig: RequestWith<{ filename: string }>;
    trace: RequestWith<{ url: string }>;
    probe: RequestWith<{ url: string }, { durationMs: number }>;
    lookupIp: RequestWith<{ ip: string }>;
    lookupIpv6: Request<{ ip: string | null }>;
  };
  settings: {
    get: Request<Settings>;
    set: RequestWith<Partial<Settings>, Settings>;
  };
  selection: {
    get: Request<UserSelection>;
    set: RequestWith<Partial<UserSelection>>;
    onChange: Subscribe<SelectionChangeEvent>;
  };
  windowControls: {
    minimize: Request;
    toggleMaximize: Request;
    close: Request;
    isMaximized: Request<{ isMaximized: boolean }>;
    onMaximizeChange: Subscribe<MaximizeChangeEvent>;
  };
}

declare global {
  interface Window {
    __TARV_SHELL__?: ShellPageInterface;
    app?: AppBridge;
  }
}
