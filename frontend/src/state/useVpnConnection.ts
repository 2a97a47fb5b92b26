import { useCallback, useEffect, useState } from 'preact/hooks';
import type { MutableRef } from 'preact/hooks';
import type { VpnStatusValue } from '../bridge/types';

// The page's view of the VPN runtime: status, the sing-box download flag and
// the start/toggle requests.
export interface VpnConnection {
  vpnState: VpnStatusValue['state'];
  vpnDetail: string | null;
  isVpnBusy: boolean;
  isSingboxDownloadDialogOpen: boolean;
  startVpnConnection: (profileId?: string) => Promise<void>;
  toggleVpnConnection: () => Promise<void>;
  resetVpnState: () => void;
}

export function useVpnConnection({
  isMountedRef,
  selectedNodeId,
}: {
  isMountedRef: MutableRef<boolean>;
  isHomeView: boolean;
  selectedNodeId: string | null;
}): VpnConnection {
  const [vpnState, setVpnState] = useState<VpnStatusValue['state']>('disconnected');
  const [vpnDetail, setVpnDetail] = useState<string | null>(null);
  const [isVpnBusy, setVpnBusy] = useState(false);
  const [isSingboxDownloadDialogOpen, setDownloadOpen] = useState(false);

  useEffect(() => {
    const app = window.app;
    if (!app) return undefined;
    let active = true;
    const unsubscribe = app.singboxDownload.onStatus((payload) => {
      if (active) setDownloadOpen(payload?.isDownloading === true);
    });
    app.singboxDownload.getStatus().then(
      (reply) => {
        if (active && reply.ok && reply.data) setDownloadOpen(reply.data.isDownloading === true);
      },
      () => undefined,
    );
    return () => {
      active = false;
      unsubscribe();
    };
  }, []);

  const apply = useCallback(
    (value: VpnStatusValue | null | undefined) => {
      if (!value || !isMountedRef.current) return;
      setVpnState(value.state);
      setVpnDetail(value.detail ?? null);
    },
    [isMountedRef],
  );

  const run = useCallback(
    async (channel: 'start' | 'toggle', profileId: string) => {
      const app = window.app;
      if (!app || isVpnBusy) return;
      setVpnBusy(true);
      try {
        const reply = await app.vpn[channel]({ profileId });
        if (reply.ok) apply(reply.data);
      } catch {
        // Status events still bring the current state.
      } finally {
        if (isMountedRef.current) setVpnBusy(false);
      }
    },
    [apply, isMountedRef, isVpnBusy],
  );

  const startVpnConnection = useCallback(
    (profileId?: string) => run('start', profileId ?? selectedNodeId ?? 'default'),
    [run, selectedNodeId],
  );
  const toggleVpnConnection = useCallback(() => run('toggle', selectedNodeId ?? 'default'), [run, selectedNodeId]);
  const resetVpnState = useCallback(() => {
    setVpnState('disconnected');
    setVpnDetail(null);
  }, []);

  return {
    vpnState,
    vpnDetail,
    isVpnBusy,
    isSingboxDownloadDialogOpen,
    startVpnConnection,
    toggleVpnConnection,
    resetVpnState,
  };
}
