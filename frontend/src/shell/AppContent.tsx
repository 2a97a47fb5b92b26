import { useCallback, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { AppView } from '../config/appConfig';
import { useI18n } from '../i18n/I18nProvider';
import { NoticeLayer } from '../components/NoticeLayer';
import { useNoticeCenter } from '../notices/useNoticeCenter';
import { useAuthSession } from '../state/useAuthSession';
import { useNodeLatencyTest, type NodeLatencyById } from '../state/useNodeLatencyTest';
import { useSelectionState } from '../state/useSelectionState';
import { useStoreProducts, type StoreBackView } from '../state/useStoreProducts';
import { useVpnConnection } from '../state/useVpnConnection';
import type { SessionPackagesState } from '../state/session';
import type { NodeView } from '../state/nodeViews';
import { useAppFocusAttribute, useRendererEnvironment } from '../theme/hooks';
import { HomeScreen } from '../screens/HomeScreen';
import { LoginScreen } from '../screens/LoginScreen';
import { BootstrapScreen } from './BootstrapScreen';
import { lazyScreen } from './lazyScreen';

// The first screen is the sign-in or the home screen; the others, with their
// tables (country names, the checker, the description sanitiser), load when
// first opened.
const NodesScreen = lazyScreen(() => import('../screens/NodesScreen').then((m) => m.NodesScreen));
const StoreScreen = lazyScreen(() => import('../screens/StoreScreen').then((m) => m.StoreScreen));
const ProductsScreen = lazyScreen(() => import('../screens/ProductsScreen').then((m) => m.ProductsScreen));
const SettingsScreen = lazyScreen(() => import('../screens/SettingsScreen').then((m) => m.SettingsScreen));
const CheckerScreen = lazyScreen(() => import('../screens/CheckerScreen').then((m) => m.CheckerScreen));
const UserCenterScreen = lazyScreen(() => import('../screens/UserCenterScreen').then((m) => m.UserCenterScreen));

// A stable function whose target is re-bound in a layout step, before any
// effect of the same render can call it.
function useLateBound<A extends unknown[], R>(initial: (...args: A) => R) {
  const targetRef = useRef(initial);
  const call = useCallback((...args: A) => targetRef.current(...args), []);
  return [call, targetRef] as const;
}

export function AppContent() {
  const { t, locale, setLocale } = useI18n();
  const [view, setView] = useState<AppView>('home');
  const [nodeLatencyById, setNodeLatencyById] = useState<NodeLatencyById>({});
  const { isMountedRef, isRendererVisible, nodeListFallbackTextRef } = useRendererEnvironment({ t });
  const noticeCenter = useNoticeCenter({ isMountedRef, locale });

  const [invalidateLatencyTest, invalidateTarget] = useLateBound<[], void>(() => undefined);
  const [applySessionPackages, applyTarget] = useLateBound<[SessionPackagesState], void>(() => undefined);
  const [startupAutoConnect, autoConnectTarget] = useLateBound<[], Promise<unknown> | void>(() => undefined);
  const [resetApplicationState, resetTarget] = useLateBound<[], void>(() => undefined);

  const session = useAuthSession({
    isMountedRef,
    onApplyAuthenticatedSelectionState: applySessionPackages,
    onStartupAutoConnect: startupAutoConnect,
    onResetApplicationState: resetApplicationState,
    onRuntimeConfigChanged: noticeCenter.handleRuntimeConfigChanged,
    onDueInvoicesDetected: noticeCenter.handleDueInvoicesDetected,
    onStartupVersionControlDetected: noticeCenter.handleStartupVersionControlDetected,
    onStartupClientAnnouncementDetected: noticeCenter.handleStartupClientAnnouncementDetected,
  });
  const { isAuthenticated } = session;
  useAppFocusAttribute(isAuthenticated);

  const selection = useSelectionState({
    isMountedRef,
    isRendererVisible,
    nodeListFallbackTextRef,
    onInvalidateNodeLatencyTest: invalidateLatencyTest,
  });
  const vpn = useVpnConnection({
    isHomeView: isAuthenticated && view === 'home',
    isMountedRef,
    isRendererVisible,
    selectedNodeId: selection.selectedNodeId,
    t,
  });
  const latency = useNodeLatencyTest({
    isMountedRef,
    isNodesView: isAuthenticated && view === 'nodes',
    nodes: selection.nodes,
    setLocale,
    setNodeLatencyById,
    t,
    vpnState: vpn.vpnState,
  });
  const store = useStoreProducts({ isMountedRef, t });

  useLayoutEffect(() => {
    invalidateTarget.current = latency.invalidateNodeLatencyTest;
    applyTarget.current = (state) => {
      latency.resetNodeLatencyState();
      void selection.applyAuthenticatedSelectionState(state);
    };
    autoConnectTarget.current = () => vpn.startVpnConnection();
    resetTarget.current = () => {
      selection.resetSelectionState();
      latency.resetNodeLatencyState();
      vpn.resetVpnState();
      store.resetStoreState();
      setView('home');
    };
  });

  const openStore = (backView: StoreBackView) => {
    void store.openStore(backView);
    setView('store');
  };
  const goHome = () => setView('home');
  const effectiveView: AppView = isAuthenticated ? view : 'home';
  const user = session.currentUser;
  const field = (name: string) => (user && user[name] !== undefined ? user[name] : null);

  let screen;
  if (session.isBootstrapping) {
    screen = <BootstrapScreen />;
  } else if (!isAuthenticated) {
    screen = (
      <LoginScreen
        onLoginSuccess={async (reply: unknown) => {
          await session.handleLoginSuccess(reply);
          setView('home');
        }}
      />
    );
  } else {
    switch (effectiveView) {
      case 'nodes':
        screen = (
          <NodesScreen
            nodes={selection.nodes}
            selectedNodeId={selection.selectedNodeId}
            nodeLatencyById={nodeLatencyById}
            onSelectNode={(node: NodeView) => {
              selection.selectNode(node);
              setView('home');
            }}
            onTestLatency={() => void latency.testNodeLatencies()}
            isLatencyTesting={latency.isNodeLatencyTesting}
            isLatencyTestDisabled={latency.isNodeLatencyTestDisabled}
            latencyTestMode={latency.nodeLatencyTestMode}
            latencyStatusMessage={latency.nodeLatencyStatusMessage}
            onBack={goHome}
          />
        );
        break;
      case 'store':
        screen = (
          <StoreScreen
            products={store.storeProducts}
            isLoading={store.isStoreLoading}
            errorMessage={store.storeLoadErrorMessage}
            onRetry={store.loadStoreProducts}
            onBack={() => setView(store.storeBackView)}
          />
        );
        break;
      case 'products':
        screen = (
          <ProductsScreen
            packages={selection.packages}
            productCatalog={session.purchasableProducts}
            selectedPackageIndex={selection.selectedPackage ? selection.selectedPackageIndex : null}
            onSelectPackage={(index: number) => {
              selection.selectPackage(index);
              setView('home');
            }}
            onOpenStore={() => openStore('products')}
            onBack={goHome}
          />
        );
        break;
      case 'settings':
        screen = <SettingsScreen onBack={goHome} />;
        break;
      case 'checker':
        screen = <CheckerScreen onBack={goHome} />;
        break;
      case 'user-center':
        screen = (
          <UserCenterScreen
            userName={field('name')}
            userEmail={field('email')}
            userClientId={field('clientId')}
            userBalance={field('balance')}
            userCurrency={field('currency')}
            userNumDueInvoices={field('numDueInvoices')}
            userNumOverdueInvoices={field('numOverdueInvoices')}
            userNumActiveTickets={field('numActiveTickets')}
            userAffiliateId={field('affiliateId')}
            userAffiliateBalance={field('affiliateBalance')}
            userAffiliateVisitors={field('affiliateVisitors')}
            onBack={goHome}
            onLogout={session.handleLogout}
          />
        );
        break;
      default:
        screen = (
          <HomeScreen
            vpnState={vpn.vpnState}
            connectedDurationSeconds={vpn.connectedDurationSeconds}
            trafficSamples={vpn.trafficSamples}
            isVpnActionInFlight={vpn.isVpnActionInFlight}
            trafficUploadTotalBytes={vpn.trafficSnapshot.uploadTotalBytes}
            trafficDownloadTotalBytes={vpn.trafficSnapshot.downloadTotalBytes}
            selectedPackage={selection.selectedPackage}
            selectedModeKey={selection.selectedModeKey}
            node={selection.selectedNode}
            nodeLatencyEntry={selection.selectedNodeId ? (nodeLatencyById[selection.selectedNodeId] ?? null) : null}
            productCatalog={session.purchasableProducts}
            isSessionRefreshing={session.isSessionRefreshing}
            isSessionRefreshSucceeded={session.isSessionRefreshSucceeded}
            onToggleVpn={vpn.toggleVpnConnection}
            onRefreshSession={() => void session.refreshSessionInBackground({ checkRuntimeConfigChange: true })}
            onSelectMode={selection.selectMode}
            onOpenNodes={() => setView('nodes')}
            onOpenProducts={() => setView('products')}
            onOpenStore={() => openStore('home')}
            onOpenSettings={() => setView('settings')}
            onOpenUserCenter={() => setView('user-center')}
            onOpenChecker={() => setView('checker')}
          />
        );
    }
  }

  return (
    <>
      {screen}
      <NoticeLayer
        noticeCenter={noticeCenter}
        t={t}
        vpnDialogs={{
          isSingboxDownloadDialogOpen: vpn.isSingboxDownloadDialogOpen,
          vpnErrorDetail: vpn.vpnState === 'error' ? vpn.vpnDetail : null,
          onDismissVpnError: vpn.resetVpnState,
        }}
      />
    </>
  );
}
