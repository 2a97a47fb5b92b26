import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import {
  faArrowsRotate,
  faCaretLeft,
  faLocationCrosshairs,
  faRoute,
  faSignal,
  faTriangleExclamation,
} from '@fortawesome/free-solid-svg-icons';
import { Icon } from '../components/Icon';
import { LoadingSpinner } from '../components/LoadingSpinner';
import { useI18n } from '../i18n/I18nProvider';
import { runChecker, type AddressFamily, type PeerConnectionFactory } from './checker/engine';
import {
  addressStateWith,
  groupByExitIp,
  type AddressState,
  type ReachabilityRow,
  type SplitRow,
} from './checker/model';
import { CheckerStatusText, ExitIpCard, LocalAddressCard, ReachabilityCard } from './checker/parts';
import '../styles/checker.css';

function peerConnectionFactory(): PeerConnectionFactory | null {
  const Ctor = typeof window === 'undefined' ? undefined : window.RTCPeerConnection;
  return typeof Ctor === 'function' ? (config) => new Ctor(config) : null;
}

function LoadingCard() {
  const { t } = useI18n();
  return (
    <div class="checker-card checker-loading-card">
      <LoadingSpinner className="checker-loading-spinner" />
      <span>{t('checker.status.loading')}</span>
    </div>
  );
}

export function CheckerScreen({ onBack }: { onBack: () => void }) {
  const { t } = useI18n();
  const tRef = useRef(t);
  tRef.current = t;
  const [ipv4, setIpv4] = useState<AddressState>(() => addressStateWith('loading'));
  const [ipv6, setIpv6] = useState<AddressState>(() => addressStateWith('loading'));
  const [reachabilityRows, setReachabilityRows] = useState<ReachabilityRow[]>([]);
  const [splitRows, setSplitRows] = useState<SplitRow[]>([]);
  const [errorKey, setErrorKey] = useState<string | null>(null);
  // The current run's number; bumping it cancels the run before.
  const runRef = useRef(0);
  const mountedRef = useRef(false);

  const startRun = useCallback(() => {
    runRef.current += 1;
    const run = runRef.current;
    const isCurrent = () => mountedRef.current && runRef.current === run;
    setIpv4(addressStateWith('loading'));
    setIpv6(addressStateWith('loading'));
    setReachabilityRows([]);
    setSplitRows([]);
    setErrorKey(null);
    const setters: Record<AddressFamily, typeof setIpv4> = { ipv4: setIpv4, ipv6: setIpv6 };
    void runChecker({
      bridge: window.app?.checker,
      isCurrent,
      createPeerConnection: peerConnectionFactory(),
      unknownText: () => tRef.current('checker.status.unknown'),
      view: {
        setAddress: (family, update) => setters[family](update),
        setReachabilityRows,
        updateReachabilityRow: (id, update) =>
          setReachabilityRows((rows) => rows.map((row) => (row.id === id ? update(row) : row))),
        setSplitRows,
        updateSplitRow: (id, update) => setSplitRows((rows) => rows.map((row) => (row.id === id ? update(row) : row))),
        setErrorKey,
      },
    }).catch((err: unknown) => {
      if (isCurrent()) console.error('[checker] Check run failed', err);
    });
  }, []);

  useEffect(() => {
    mountedRef.current = true;
    startRun();
    return () => {
      mountedRef.current = false;
      runRef.current += 1;
    };
  }, [startRun]);

  const groups = groupByExitIp(splitRows);
  // No card yet: the traces are still running, or none of them found an address.
  const tracesRunning = splitRows.length === 0 || splitRows.some((row) => row.ipStatus === 'loading');
  return (
    <div class="checker-screen">
      <main class="app-topbar-shell checker-shell" aria-label={t('checker.page.aria')}>
        <header class="app-topbar checker-header">
          <div class="app-topbar-actions app-topbar-actions--left">
            <button type="button" class="app-topbar-button checker-back-button" aria-label={t('checker.back.aria')} onClick={onBack}>
              <Icon icon={faCaretLeft} className="app-topbar-icon checker-back-button-icon" />
            </button>
          </div>
          <h1 class="app-topbar-title">{t('checker.title')}</h1>
          <div class="app-topbar-actions app-topbar-actions--right">
            <button
              type="button"
              class="app-topbar-button checker-refresh-button"
              aria-label={t('checker.refresh.aria')}
              onClick={startRun}
            >
              <Icon icon={faArrowsRotate} className="app-topbar-icon checker-refresh-button-icon" />
            </button>
          </div>
        </header>
        <section class="checker-section" aria-label={t('checker.content.aria')}>
          <div class="checker-scroll">
            {errorKey ? (
              <div class="checker-error-notice" role="status">
                <Icon icon={faTriangleExclamation} className="checker-error-notice-icon" />
                <span>{t(errorKey)}</span>
              </div>
            ) : null}
            <section class="checker-block checker-block--first" aria-label={t('checker.local.title')}>
              <h2 class="checker-section-heading">
                <Icon icon={faLocationCrosshairs} className="checker-section-heading-icon" />
                <span>{t('checker.local.title')}</span>
              </h2>
              <div class="checker-local-card-list">
                <LocalAddressCard title={t('checker.local.ipv4')} state={ipv4} />
                <LocalAddressCard title={t('checker.local.ipv6')} state={ipv6} />
              </div>
            </section>
            <section class="checker-block" aria-label={t('checker.reachability.title')}>
              <h2 class="checker-section-heading">
                <Icon icon={faSignal} className="checker-section-heading-icon" />
                <span>{t('checker.reachability.title')}</span>
              </h2>
              <p class="checker-section-subtitle">{t('checker.reachability.subtitle')}</p>
              {reachabilityRows.length === 0 ? (
                <LoadingCard />
              ) : (
                <div class="checker-reachability-grid">
                  {reachabilityRows.map((row) => (
                    <ReachabilityCard key={row.id} row={row} />
                  ))}
                </div>
              )}
            </section>
            <section class="checker-block" aria-label={t('checker.results.title')}>
              <h2 class="checker-section-heading">
                <Icon icon={faRoute} className="checker-section-heading-icon" />
                <span>{t('checker.results.title')}</span>
              </h2>
              <p class="checker-section-subtitle">{t('checker.results.subtitle')}</p>
              {groups.length > 0 ? (
                <div class="checker-result-list">
                  {groups.map((group) => (
                    <ExitIpCard key={group.key} group={group} />
                  ))}
                </div>
              ) : tracesRunning ? (
                <LoadingCard />
              ) : (
                <div class="checker-card">
                  <CheckerStatusText status="failed" />
                </div>
              )}
            </section>
          </div>
        </section>
      </main>
    </div>
  );
}
