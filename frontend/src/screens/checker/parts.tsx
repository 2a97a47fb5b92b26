import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { CountryFlag } from '../../components/CountryFlag';
import { LoadingSpinner } from '../../components/LoadingSpinner';
import { useI18n } from '../../i18n/I18nProvider';
import {
  checkerLevel,
  padProbes,
  reachabilityStats,
  safeHttpUrl,
  type AddressState,
  type CheckerStatus,
  type ExitIpGroup,
  type ReachabilityRow,
} from './model';

const STATUS_KEYS: Partial<Record<CheckerStatus, string>> = {
  loading: 'checker.status.loading',
  failed: 'checker.status.failed',
  unavailable: 'checker.status.unavailable',
  unreachable: 'checker.status.unreachable',
  unsupported: 'checker.status.unsupported',
};

export function CheckerStatusText({ status, className }: { status: CheckerStatus; className?: string }) {
  const { t } = useI18n();
  const classes = ['checker-status-text', `checker-status-text--${status}`, className].filter(Boolean).join(' ');
  const key = STATUS_KEYS[status];
  return (
    <span class={classes}>
      {status === 'loading' ? <LoadingSpinner className="checker-status-spinner" /> : null}
      {key ? t(key) : t('common.valuePlaceholder')}
    </span>
  );
}

export function CheckerCountryValue({
  country,
  countryCode,
  status,
}: {
  country: string;
  countryCode: string;
  status: CheckerStatus;
}) {
  if (!country) return <CheckerStatusText status={status} />;
  return (
    <span class="checker-country-value">
      <CountryFlag
        countryCode={countryCode}
        className="checker-country-flag"
        imageClassName="checker-country-flag-image"
        fallbackClassName="checker-country-flag-fallback"
      />
      <span class="checker-country-name">{country}</span>
    </span>
  );
}

function initialOf(name: string): string {
  const first = Array.from(name.trim())[0] ?? '-';
  return first.toUpperCase();
}

// A logo that is not an http(s) URL, or that fails to load, shows the
// service's initial instead. No referrer is sent to the logo's host.
function useLogo(logo: string): [string | null, () => void] {
  const url = safeHttpUrl(logo);
  const [failed, setFailed] = useState<string | null>(null);
  return [url && failed !== url ? url : null, () => setFailed(url)];
}

export function ServiceLogo({ logo, name }: { logo: string; name: string }) {
  const [url, onError] = useLogo(logo);
  if (!url) {
    return (
      <span class="checker-service-logo checker-service-logo--fallback" aria-hidden="true">
        {initialOf(name)}
      </span>
    );
  }
  return (
    <img
      class="checker-service-logo"
      src={url}
      alt=""
      aria-hidden="true"
      loading="lazy"
      referrerpolicy="no-referrer"
      onError={onError}
    />
  );
}

export function ServiceLogoOnly({ logo, name }: { logo: string; name: string }) {
  const [url, onError] = useLogo(logo);
  if (!url) {
    return (
      <span class="checker-service-logo-only checker-service-logo-only--fallback" title={name}>
        {initialOf(name)}
      </span>
    );
  }
  return (
    <img
      class="checker-service-logo-only"
      src={url}
      alt={name}
      title={name}
      loading="lazy"
      referrerpolicy="no-referrer"
      onError={onError}
    />
  );
}

function LocalItem({ label, modifier, children }: { label: string; modifier?: string; children: ComponentChildren }) {
  return (
    <div class={modifier ? `checker-local-item checker-local-item--${modifier}` : 'checker-local-item'}>
      <span class="checker-label">{label}</span>
      <span class="checker-value">{children}</span>
    </div>
  );
}

const valueOr = (value: string, status: CheckerStatus) => (value ? value : <CheckerStatusText status={status} />);

export function LocalAddressCard({ title, state }: { title: string; state: AddressState }) {
  const { t } = useI18n();
  return (
    <article class="checker-card checker-local-card" aria-label={title}>
      <h3 class="checker-local-card-heading">{title}</h3>
      <div class="checker-local-grid">
        <LocalItem label={title}>{valueOr(state.ip, state.ipStatus)}</LocalItem>
        <LocalItem label={t('checker.local.asn')}>{valueOr(state.asn, state.asnStatus)}</LocalItem>
        <LocalItem label={t('checker.local.isp')} modifier="isp">
          {valueOr(state.isp, state.ispStatus)}
        </LocalItem>
        <LocalItem label={t('checker.local.country')} modifier="country">
          <CheckerCountryValue country={state.country} countryCode={state.countryCode} status={state.countryStatus} />
        </LocalItem>
        <LocalItem label={t('checker.local.region')} modifier="region">
          {valueOr(state.region, state.regionStatus)}
        </LocalItem>
      </div>
    </article>
  );
}

const STABILITY_KEYS = {
  stable: 'checker.reachability.stability.stable',
  fair: 'checker.reachability.stability.fair',
  unstable: 'checker.reachability.stability.unstable',
} as const;

function Metric({ label, className, children }: { label: string; className: string; children: ComponentChildren }) {
  return (
    <div class="checker-reachability-metric">
      <span class="checker-label">{label}</span>
      <span class={className}>{children}</span>
    </div>
  );
}

export function ReachabilityCard({ row }: { row: ReachabilityRow }) {
  const { t } = useI18n();
  const stats = reachabilityStats(row.probes);
  const muted = <CheckerStatusText status={row.status} />;
  const metricClass = (level: string) => `checker-reachability-metric-value checker-reachability-metric-value--${level}`;
  return (
    <article class="checker-card checker-reachability-card" aria-label={row.name}>
      <div class="checker-service-head">
        <ServiceLogo logo={row.logo} name={row.name} />
        <span class="checker-service-name">{row.name}</span>
      </div>
      <div class="checker-probe-dots" aria-hidden="true">
        {padProbes(row.probes).map((sample, index) => (
          <span key={index} class={`checker-probe-dot checker-probe-dot--${sample.level}`} />
        ))}
      </div>
      <div class="checker-reachability-meta">
        <div class="checker-average">
          <span class="checker-label">{t('checker.reachability.average')}</span>
          {row.averageMs === null ? (
            <span class="checker-average-value checker-average-value--muted">{muted}</span>
          ) : (
            <span class={`checker-average-value checker-average-value--${checkerLevel(row.averageMs)}`}>
              {`${row.averageMs}ms`}
            </span>
          )}
        </div>
        <Metric
          label={t('checker.reachability.successRate')}
          className={metricClass(stats.successRatePercent === null ? 'muted' : stats.successRateLevel)}
        >
          {stats.successRatePercent === null ? muted : `${stats.successRatePercent}%`}
        </Metric>
        <Metric
          label={t('checker.reachability.stability')}
          className={metricClass(stats.stabilityState === 'unknown' ? 'muted' : stats.stabilityLevel)}
        >
          {stats.stabilityState === 'unknown' ? muted : t(STABILITY_KEYS[stats.stabilityState])}
        </Metric>
      </div>
    </article>
  );
}

export function ExitIpCard({ group }: { group: ExitIpGroup }) {
  const { t } = useI18n();
  return (
    <article class="checker-card checker-result-card" aria-label={group.ip}>
      <div class="checker-result-summary">
        <div class="checker-result-ip">
          <span class="checker-label">{t('checker.table.ip')}</span>
          <span class="checker-value">{group.ip}</span>
        </div>
        <div class="checker-result-summary-country">
          <span class="checker-label">{t('checker.table.country')}</span>
          <span class="checker-value">
            <CheckerCountryValue country={group.country} countryCode={group.countryCode} status={group.countryStatus} />
          </span>
        </div>
        <div class="checker-result-summary-isp">
          <span class="checker-label">{t('checker.table.isp')}</span>
          <span class="checker-value">{valueOr(group.isp, group.ispStatus)}</span>
        </div>
      </div>
      <div class="checker-result-services">
        <span class="checker-label">{t('checker.table.services')}</span>
        <ul class="checker-service-list">
          {group.rows.map((row) => (
            <li key={row.id} class="checker-service-logo-frame" aria-label={row.name}>
              <ServiceLogoOnly logo={row.logo} name={row.name} />
            </li>
          ))}
        </ul>
      </div>
    </article>
  );
}
