import type { Ref } from 'preact';
import {
  faClockRotateLeft,
  faGauge,
  faHashtag,
  faPenToSquare,
  faServer,
} from '@fortawesome/free-solid-svg-icons';
import { useI18n } from '../i18n/I18nProvider';
import { Icon } from './Icon';
import {
  formatRemainingPercent,
  formatRemainingTraffic,
  packageDisplayName,
  packageResetText,
  packageServiceIdText,
  packageServiceRemark,
  packageSpeedLimitLine,
  remainingTrafficAngle,
  remainingTrafficColor,
  remainingTrafficPercent,
} from './packageCard';

export interface PackageCardProps {
  pkg?: unknown;
  productCatalog?: readonly unknown[];
  isActive?: boolean;
  className?: string;
  ariaLabel?: string;
  onClick?: () => void;
  buttonRef?: Ref<HTMLButtonElement>;
}

// The one visual form of a package: remaining-traffic dial, name, remark or
// service id, reset time and speed limit. Every text from the record is
// rendered as text.
export function PackageCard({
  pkg,
  productCatalog = [],
  isActive = false,
  className,
  ariaLabel,
  onClick,
  buttonRef,
}: PackageCardProps) {
  const { t, locale } = useI18n();
  const record = pkg ?? {};
  const name = packageDisplayName(record, productCatalog, locale, t('product.unnamed'));
  const percent = remainingTrafficPercent(record);
  const color = remainingTrafficColor(percent);
  const remark = packageServiceRemark(record);
  const serviceId = remark === null ? packageServiceIdText(record, t) : null;
  const limit = packageSpeedLimitLine(record, t);
  const classes = [
    'product-card',
    'selectable-card',
    isActive && 'selectable-card--active',
    onClick && 'product-card--clickable',
    className,
  ]
    .filter(Boolean)
    .join(' ');

  return (
    <button
      type="button"
      class={classes}
      disabled={!onClick}
      aria-label={ariaLabel ?? t('product.select.aria', { name })}
      onClick={onClick}
      ref={buttonRef}
    >
      <span class="product-card-usage-wrap">
        <span
          class="product-card-usage-donut"
          style={{
            '--product-card-remaining-angle': `${remainingTrafficAngle(percent)}deg`,
            '--product-card-remaining-color': color,
          }}
        >
          <span class="product-card-usage-inner">{formatRemainingPercent(percent)}</span>
        </span>
        <span class="product-card-remaining-traffic">{formatRemainingTraffic(record, t)}</span>
      </span>
      <span class="product-card-main">
        <span class="product-card-name" role="heading" aria-level={3}>
          {name}
        </span>
        {remark !== null ? (
          <span class="product-card-meta">
            <Icon icon={faPenToSquare} className="product-card-meta-icon" />
            <span class="product-card-meta-text">{remark}</span>
          </span>
        ) : serviceId !== null ? (
          <span class="product-card-meta">
            <Icon icon={faHashtag} className="product-card-meta-icon" />
            <span class="product-card-meta-text">{serviceId}</span>
          </span>
        ) : null}
        <span class="product-card-meta">
          <Icon icon={faClockRotateLeft} className="product-card-meta-icon" />
          <span class="product-card-meta-text">{packageResetText(record, t)}</span>
        </span>
        {limit && (
          <span class="product-card-meta product-card-limit">
            <Icon icon={limit.icon === 'gauge' ? faGauge : faServer} className="product-card-meta-icon" />
            <span class="product-card-meta-text">{limit.text}</span>
          </span>
        )}
      </span>
    </button>
  );
}
