import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import type { MutableRef } from 'preact/hooks';
import type { VpnStatusValue } from '../bridge/types';
import type { TextLookup } from '../i18n/I18nProvider';
import { formatAppError } from '../notices/formatAppError';
import { documentVisible } from '../theme/hooks';
import {
  appendTrafficSample,
  toTrafficReading,
  trafficSampleBetween,
  TRAFFIC_POLL_INTERVAL_MS,
  ZERO_TRAFFIC_SNAPSHOT,
  type TrafficSample,
  type TrafficSnapshot,
} from './traffic';

export { TRAFFIC_POLL_INTERVAL_MS, TRAFFIC_SAMPLE_LIMIT, ZERO_TRAFFIC_SNAPSHOT } from './traffic';
export type { TrafficSample, TrafficSnapshot } from './traffic';

// The page's copy of the VPN state: status values from the native side, the
// start and toggle requests, the sing-box download flag and, while connected
// on a visible home screen, the traffic totals and their rate samples.

// The native side sends one of these; any other text is kept as it came.
export type VpnState = VpnStatusValue['state'];

export interface VpnConnectionInput {
  isHomeView: boolean;
  isMountedRef: MutableRef<boolean>;
  isRendererVisible: boolean;
  selectedNodeId: string | null;
  t: TextLookup;
}

export interface VpnConnection {
  vpnState: VpnState;
  vpnDetail: string | null;
  connectedDurationSeconds: number;
  isVpnActionInFlight: boolean;
  isSingboxDownloadDialogOpen: boolean;
  trafficSnapshot: TrafficSnapshot;
  trafficSamples: TrafficSample[];
  startVpnConnection: (profileId?: string) => Promise<boolean>;
  toggleVpnConnection: () => Promise<void>;
  resetVpnState: () => void;
}

const isObject = (value: unknown): value is Record<string, unknown> => value !== null && typeof value === 'object';

export function useVpnConnection({
  isHomeView,
  isMountedRef,
  isRendererVisible,
  selectedNodeId,
  t,
}: VpnConnectionInput): VpnConnection {
  const [vpnState, setVpnState] = useState<VpnState>('disconnected');
  const [vpnDetail, setVpnDetail] = useState<string | null>(null);
  const [connectedAtMs, setConnectedAtMs] = useState<number | null>(null);
  const [connectedDurationSeconds, setConnectedDurationSeconds] = useState(0);
  const [isVpnActionInFlight, setVpnActionInFlight] = useState(false);
  const [isSingboxDownloadDialogOpen, setDownloadDialogOpen] = useState(false);
  const [trafficSnapshot, setTrafficSnapshot] = useState<TrafficSnapshot>(ZERO_TRAFFIC_SNAPSHOT);
  const [trafficSamples, setTrafficSamples] = useState<TrafficSample[]>([]);

  // Synchronous mirrors: a second press or status value may arrive before
  // the next render.
  const inFlightRef = useRef(false);
  const connectedAtRef = useRef<number | null>(null);
  const previousReadingRef = useRef<TrafficSnapshot | null>(null);
  const tRef = useRef(t);
  tRef.current = t;

  const setConnectedAt = useCallback((value: number | null) => {
    connectedAtRef.current = value;
    setConnectedAtMs(value);
  }, []);

  const resetTraffic = useCallback(() => {
    setTrafficSnapshot({ ...ZERO_TRAFFIC_SNAPSHOT, ts: Date.now() });
    setTrafficSamples([]);
    previousReadingRef.current = null;
  }, []);

  const applyStatus = useCallback(
    (value: unknown) => {
      if (!isObject(value)) return;
      const state = (typeof value.state === 'string' ? value.state : String(value.state)) as VpnState;
      setVpnState(state);
      setVpnDetail(typeof value.detail === 'string' ? value.detail : null);
      if (state !== 'connected') {
        setConnectedAt(null);
        setConnectedDurationSeconds(0);
        return;
      }
      const at = value.connectedAtMs;
      if (typeof at === 'number' && Number.isFinite(at) && at > 0) setConnectedAt(at);
      else if (connectedAtRef.current === null) setConnectedAt(Date.now());
    },
    [setConnectedAt],
  );

  const fail = useCallback(
    (detail: string) => {
      setVpnState('error');
      setVpnDetail(detail);
      setConnectedAt(null);
      setConnectedDurationSeconds(0);
    },
    [setConnectedAt],
  );

  useEffect(() => {
    const app = window.app;
    if (!app) return undefined;
    let active = true;
    const stopStatus = app.vpn.onStatus((payload) => {
      if (active && isMountedRef.current) applyStatus(payload);
    });
    app.vpn.getStatus().then(
      (reply) => {
        if (active && isMountedRef.current && reply.ok) applyStatus(reply.data);
      },
      () => undefined,
    );
    const stopDownload = app.singboxDownload.onStatus((payload) => {
      if (active && isMountedRef.current && isObject(payload)) setDownloadDialogOpen(payload.isDownloading === true);
    });
    app.singboxDownload.getStatus().then(
      (reply) => {
        if (active && isMountedRef.current && reply.ok && isObject(reply.data)) {
          setDownloadDialogOpen(reply.data.isDownloading === true);
        }
      },
      () => undefined,
    );
    return () => {
      active = false;
      stopStatus();
      stopDownload();
    };
  }, [applyStatus, isMountedRef]);

  useEffect(() => {
    if (vpnState !== 'connected' || connectedAtMs === null) {
      setConnectedDurationSeconds(0);
      return undefined;
    }
    const tick = () => setConnectedDurationSeconds(Math.max(0, Math.floor((Date.now() - connectedAtMs) / 1000)));
    tick();
    const timer = setInterval(tick, TRAFFIC_POLL_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [vpnState, connectedAtMs]);

  useEffect(() => {
    if (vpnState !== 'connected') {
      resetTraffic();
      return undefined;
    }
    if (!isHomeView || !isRendererVisible) {
      // Keep the chart, but never compute a rate across the gap.
      previousReadingRef.current = null;
      return undefined;
    }
    const app = window.app;
    if (!app) return undefined;
    let stopped = false;
    let reading = false;
    const readOnce = async () => {
      if (stopped || reading || !documentVisible()) return;
      reading = true;
      try {
        const reply = await app.vpn.getTraffic();
        if (stopped || !isMountedRef.current || !reply.ok) return;
        const next = toTrafficReading(reply.data, Date.now());
        const previous = previousReadingRef.current;
        previousReadingRef.current = next;
        setTrafficSnapshot(next);
        const sample = trafficSampleBetween(previous, next);
        if (sample) setTrafficSamples((samples) => appendTrafficSample(samples, sample));
      } catch {
        // The next tick tries again.
      } finally {
        reading = false;
      }
    };
    void readOnce();
    const timer = setInterval(() => void readOnce(), TRAFFIC_POLL_INTERVAL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [vpnState, isHomeView, isRendererVisible, isMountedRef, resetTraffic]);

  const run = useCallback(
    async (channel: 'start' | 'toggle', profileId: string): Promise<boolean> => {
      const app = window.app;
      if (!app || inFlightRef.current) return false;
      inFlightRef.current = true;
      setVpnActionInFlight(true);
      try {
        const reply = await app.vpn[channel]({ profileId });
        if (!isMountedRef.current) return false;
        if (reply.ok) {
          applyStatus(reply.data);
          return true;
        }
        fail(formatAppError(reply.error, { t: tRef.current }));
        return false;
      } catch {
        if (isMountedRef.current) fail(tRef.current('app.error.vpnActionFailed'));
        return false;
      } finally {
        inFlightRef.current = false;
        if (isMountedRef.current) setVpnActionInFlight(false);
      }
    },
    [applyStatus, fail, isMountedRef],
  );

  const startVpnConnection = useCallback(
    (profileId?: string) => run('start', profileId ?? selectedNodeId ?? 'default'),
    [run, selectedNodeId],
  );
  const toggleVpnConnection = useCallback(async () => {
    await run('toggle', selectedNodeId ?? 'default');
  }, [run, selectedNodeId]);

  const resetVpnState = useCallback(() => {
    setVpnState('disconnected');
    setVpnDetail(null);
    inFlightRef.current = false;
    setVpnActionInFlight(false);
    setConnectedAt(null);
    setConnectedDurationSeconds(0);
    resetTraffic();
  }, [resetTraffic, setConnectedAt]);

  return {
    vpnState,
    vpnDetail,
    connectedDurationSeconds,
    isVpnActionInFlight,
    isSingboxDownloadDialogOpen,
    trafficSnapshot,
    trafficSamples,
    startVpnConnection,
    toggleVpnConnection,
    resetVpnState,
  };
}
