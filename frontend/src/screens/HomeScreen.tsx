import type { ComponentProps } from 'preact';
import {
  faArrowDown,
  faArrowUp,
  faBrain,
  faCircleNodes,
  faDownload,
  faFire,
  faFlask,
  faFrog,
  faGear,
  faGhost,
  faGlobe,
  faLightbulb,
  faPlaneUp,
  faRobot,
  faRotate,
  faToiletPaper,
  faUpload,
  faUser,
  type IconDefinition,
} from '@fortawesome/free-solid-svg-icons';
import { faCircleCheck } from '@fortawesome/free-regular-svg-icons';
import { Icon } from '../components/Icon';
import { LoadingSpinner } from '../components/LoadingSpinner';
import { NodeRow } from '../components/NodeRow';
import { PackageCard } from '../components/PackageCard';
import { useI18n } from '../i18n/I18nProvider';
import { CONNECTION_MODES, MODE_LABEL_KEYS, type ConnectionModeKey } from '../state/connectionModes';
import type { NodeView } from '../state/nodeViews';
import type { TrafficSample } from '../state/traffic';
import { CHART_HEIGHT, CHART_WIDTH, chartPaths } from './home/chart';
import { formatBitRate, formatByteAmount, formatDuration, type AmountText } from './home/format';

export interface HomeScreenProps {
  vpnState: string;
  connectedDurationSeconds: number;
  trafficSamples: readonly TrafficSample[];
  isVpnActionInFlight: boolean;
  trafficUploadTotalBytes: number;
  trafficDownloadTotalBytes: number;
  selectedPackage: Record<string, unknown> | null;
  selectedModeKey: string;
  node: NodeView | null;
  nodeLatencyEntry: ComponentProps<typeof NodeRow>['latencyEntry'];
  productCatalog: readonly unknown[];
  isSessionRefreshing: boolean;
  isSessionRefreshSucceeded: boolean;
  onToggleVpn: () => void;
  onRefreshSession: () => void;
  onSelectMode: (modeKey: ConnectionModeKey) => void;
  onOpenNodes: () => void;
  onOpenProducts: () => void;
  onOpenStore: () => void;
  onOpenSettings: () => void;
  onOpenChecker: () => void;
  onOpenUserCenter: () => void;
}

const MODE_ICONS: Record<ConnectionModeKey, IconDefinition> = {
  'mode.direct': faLightbulb,
  'mode.split': faFire,
  'mode.smart': faBrain,
  'mode.global': faGlobe,
};

export const MODE_ITEMS = CONNECTION_MODES.map((modeKey) => ({
  modeKey,
  labelKey: MODE_LABEL_KEYS[modeKey],
  icon: MODE_ICONS[modeKey],
}));

type InfoCardId = 'direct' | 'smart' | 'emptyNode' | 'noProduct';

interface ModeInfoCardSpec {
  variant: string;
  icon: IconDefinition;
  titleKey: string;
  lineKeys: readonly [string, string, string];
  nameKey: string;
}

const infoCard = (id: InfoCardId, variant: string, icon: IconDefinition): ModeInfoCardSpec => ({
  variant,
  icon,
  titleKey: `home.modeCard.${id}.title`,
  lineKeys: [`home.modeCard.${id}.line1`, `home.modeCard.${id}.line2`, `home.modeCard.${id}.line3`],
  nameKey: `home.modeCard.${id}.aria`,
});

export const MODE_INFO_CARDS: Readonly<Record<InfoCardId, ModeInfoCardSpec>> = {
  direct: infoCard('direct', 'direct', faGhost),
  smart: infoCard('smart', 'smart', faRobot),
  emptyNode: infoCard('emptyNode', 'empty-node', faToiletPaper),
  noProduct: infoCard('noProduct', 'no-product', faFrog),
};

function ModeInfoCard({ card }: { card: ModeInfoCardSpec }) {
  const { t } = useI18n();
  return (
    <article class={`mode-node-card mode-node-card--${card.variant} home-node-card`} aria-label={t(card.nameKey)}>
      <span class="mode-node-card-icon-wrap">
        <Icon icon={card.icon} className="mode-node-card-icon" />
      </span>
      <div class="mode-node-card-main">
        <h2 class="mode-node-card-title">{t(card.titleKey)}</h2>
        {card.lineKeys.map((key) => (
          <p class="mode-node-card-text" key={key}>
            {t(key)}
          </p>
        ))}
      </div>
    </article>
  );
}

function statusTextKey(vpnState: string): string {
  switch (vpnState) {
    case 'connected':
      return 'home.status.connected';
    case 'connecting':
      return 'home.status.connecting';
    case 'error':
      return 'home.status.error';
    default:
      return 'home.status.disconnected';
  }
}

function TrafficItem({ icon, label, amount }: { icon: IconDefinition; label: string; amount: AmountText }) {
  return (
    <div class="home-runtime-traffic-item" role="group" aria-label={label}>
      <span class="home-runtime-traffic-icon-wrap">
        <Icon icon={icon} className="home-runtime-traffic-icon" />
      </span>
      <span class="home-runtime-traffic-reading">
        <span class="home-runtime-traffic-value">{amount.value}</span>
        <span class="home-runtime-traffic-unit">{amount.unit}</span>
      </span>
    </div>
  );
}

function RateItem({ icon, label, rate }: { icon: IconDefinition; label: string; rate: AmountText }) {
  return (
    <span class="home-runtime-rate-item" role="group" aria-label={label}>
      <Icon icon={icon} className="home-runtime-rate-icon" />
      <span class="home-runtime-rate-item-value">{rate.value}</span>
      <span class="home-runtime-rate-item-unit">{rate.unit}</span>
    </span>
  );
}

function RuntimeCard({
  uploadTotal,
  downloadTotal,
  durationSeconds,
  samples,
}: {
  uploadTotal: number;
  downloadTotal: number;
  durationSeconds: number;
  samples: readonly TrafficSample[];
}) {
  const { t } = useI18n();
  const paths = chartPaths(samples);
  const newest = samples[samples.length - 1];
  return (
    <article class="home-runtime-card" role="status" aria-live="polite" aria-label={t('home.runtime.card.aria')}>
      <div class="home-runtime-panel">
        <div class="home-runtime-traffic">
          <TrafficItem icon={faUpload} label={t('home.runtime.uploadTotal.aria')} amount={formatByteAmount(uploadTotal)} />
          <TrafficItem
            icon={faDownload}
            label={t('home.runtime.downloadTotal.aria')}
            amount={formatByteAmount(downloadTotal)}
          />
        </div>
        <div class="home-runtime-duration" role="group" aria-label={t('home.runtime.connectedDuration.aria')}>
          <Icon icon={faCircleNodes} className="home-runtime-duration-icon" />
          <span class="home-runtime-duration-value">{formatDuration(durationSeconds)}</span>
        </div>
      </div>
      <div class="home-runtime-panel home-runtime-panel--chart">
        <div class="home-runtime-chart" role="group" aria-label={t('home.runtime.chart.aria')}>
          <svg
            class="home-runtime-chart-plot"
            viewBox={`0 0 ${CHART_WIDTH} ${CHART_HEIGHT}`}
            preserveAspectRatio="none"
            role="img"
            aria-label={t('home.runtime.chartImage.aria')}
            xmlns="http://www.w3.org/2000/svg"
          >
            <line class="home-runtime-chart-grid" x1="0" y1={CHART_HEIGHT / 2} x2={CHART_WIDTH} y2={CHART_HEIGHT / 2} />
            {paths.download && <path class="home-runtime-chart-line home-runtime-chart-line--download" d={paths.download} />}
            {paths.upload && <path class="home-runtime-chart-line home-runtime-chart-line--upload" d={paths.upload} />}
          </svg>
        </div>
        <div class="home-runtime-rate-row" role="group" aria-label={t('home.runtime.liveRate.aria')}>
          <RateItem icon={faArrowUp} label={t('home.runtime.uploadRate.aria')} rate={formatBitRate(newest?.uploadRateBytes ?? 0)} />
          <RateItem
            icon={faArrowDown}
            label={t('home.runtime.downloadRate.aria')}
            rate={formatBitRate(newest?.downloadRateBytes ?? 0)}
          />
        </div>
      </div>
    </article>
  );
}

// The connect screen: status ring, runtime card, modes, node or mode card and
// the package. It keeps no state; every action goes back to AppContent.
export function HomeScreen(props: HomeScreenProps) {
  const { t } = useI18n();
  const {
    vpnState,
    selectedPackage,
    selectedModeKey,
    node,
    isSessionRefreshing,
    isSessionRefreshSucceeded,
  } = props;
  const statusText = t(statusTextKey(vpnState));
  const connected = vpnState === 'connected';

  let nodeCard;
  if (!selectedPackage) nodeCard = <ModeInfoCard card={MODE_INFO_CARDS.noProduct} />;
  else if (selectedModeKey === 'mode.direct') nodeCard = <ModeInfoCard card={MODE_INFO_CARDS.direct} />;
  else if (selectedModeKey === 'mode.smart') nodeCard = <ModeInfoCard card={MODE_INFO_CARDS.smart} />;
  else if (!node) nodeCard = <ModeInfoCard card={MODE_INFO_CARDS.emptyNode} />;
  else
    nodeCard = (
      <NodeRow
        node={node}
        latencyEntry={props.nodeLatencyEntry ?? null}
        className="home-node-card"
        ariaLabel={t('home.node.selectorAria')}
        onClick={props.onOpenNodes}
      />
    );

  return (
    <main class="home-screen" aria-label={t('home.page.aria')}>
      <div class="home-shell app-topbar-shell">
        <header class="app-topbar" aria-label={t('home.page.aria')}>
          <div class="app-topbar-actions app-topbar-actions--left">
            <button
              type="button"
              class="app-topbar-button home-profile-button"
              aria-label={t('home.userCenter.aria')}
              onClick={props.onOpenUserCenter}
            >
              <Icon icon={faUser} className="app-topbar-icon home-profile-button-icon" />
            </button>
          </div>
          <div class="app-topbar-actions app-topbar-actions--right">
            <button
              type="button"
              class="app-topbar-button home-refresh-button"
              aria-label={t('home.refresh.aria')}
              disabled={isSessionRefreshing}
              onClick={props.onRefreshSession}
            >
              {isSessionRefreshing ? (
                <LoadingSpinner className="home-refresh-spinner" />
              ) : isSessionRefreshSucceeded ? (
                <Icon icon={faCircleCheck} className="app-topbar-icon home-refresh-button-icon home-refresh-icon--success" />
              ) : (
                <Icon icon={faRotate} className="app-topbar-icon home-refresh-button-icon" />
              )}
            </button>
            <button
              type="button"
              class="app-topbar-button home-checker-button"
              aria-label={t('home.checker.aria')}
              onClick={props.onOpenChecker}
            >
              <Icon icon={faFlask} className="app-topbar-icon home-checker-button-icon" />
            </button>
            <button
              type="button"
              class="app-topbar-button home-settings-button"
              aria-label={t('home.settings.aria')}
              onClick={props.onOpenSettings}
            >
              <Icon icon={faGear} className="app-topbar-icon home-settings-button-icon" />
            </button>
          </div>
        </header>
        <section class="home-main-content" aria-label={t('home.panel.aria')}>
          <div class="home-ring-wrap">
            <button
              type="button"
              class={`home-status-ring ${connected ? 'home-status-ring--connected' : 'home-status-ring--disconnected'}`}
              title={statusText}
              aria-label={t('home.status.buttonAria', { status: statusText })}
              aria-pressed={connected}
              disabled={props.isVpnActionInFlight}
              onClick={props.onToggleVpn}
            >
              <Icon icon={faPlaneUp} className="home-status-ring-icon" />
            </button>
          </div>
          <div class="home-bottom-stack">
            {vpnState !== 'disconnected' && (
              <RuntimeCard
                uploadTotal={props.trafficUploadTotalBytes}
                downloadTotal={props.trafficDownloadTotalBytes}
                durationSeconds={props.connectedDurationSeconds}
                samples={props.trafficSamples}
              />
            )}
            <div class="home-mode-card" role="group" aria-label={t('home.mode.section.aria')}>
              {MODE_ITEMS.map((item) => {
                const active = item.modeKey === selectedModeKey;
                const label = t(item.labelKey);
                return (
                  <button
                    type="button"
                    key={item.modeKey}
                    class={active ? 'home-mode-item home-mode-item--active' : 'home-mode-item'}
                    aria-pressed={active}
                    aria-label={t('home.mode.switchAria', { mode: label })}
                    onClick={() => props.onSelectMode(item.modeKey)}
                  >
                    <Icon icon={item.icon} className="home-mode-icon" />
                    <span class="home-mode-label">{label}</span>
                  </button>
                );
              })}
            </div>
            {nodeCard}
            {vpnState === 'disconnected' &&
              (selectedPackage ? (
                <PackageCard
                  pkg={selectedPackage}
                  productCatalog={props.productCatalog}
                  className="home-product-card"
                  ariaLabel={t('home.product.selectorAria')}
                  onClick={props.onOpenProducts}
                />
              ) : (
                <section class="home-product-guide-card" aria-label={t('home.productGuide.aria')}>
                  <div class="home-product-guide-card-heading">{t('home.productGuide.heading')}</div>
                  <p class="home-product-guide-card-title">{t('home.productGuide.title')}</p>
                  <button
                    type="button"
                    class="home-product-guide-card-button"
                    aria-label={t('home.productGuide.buttonAria')}
                    onClick={props.onOpenStore}
                  >
                    {t('home.productGuide.button')}
                  </button>
                </section>
              ))}
          </div>
        </section>
      </div>
    </main>
  );
}
