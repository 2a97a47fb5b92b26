import type { Ref } from 'preact';
import { useI18n } from '../i18n/I18nProvider';
import type { NodeView } from '../state/nodeViews';

export interface NodeLatencyEntry {
  latencyMs: number | null;
  mode: 'connect' | 'tcp';
}

export interface NodeRowProps {
  node: NodeView;
  latencyEntry?: NodeLatencyEntry | null;
  ariaLabel?: string;
  onClick?: () => void;
  isActive?: boolean;
  className?: string;
  showRateLimit?: boolean;
  buttonRef?: Ref<HTMLButtonElement>;
}

// Plain node row: name, badges and the rate line. The full row (flags, tag
// pictures, latency badge, rule overlay) replaces it.
export function NodeRow({ node, ariaLabel, onClick, isActive = false, className, showRateLimit = true, buttonRef }: NodeRowProps) {
  const { t } = useI18n();
  const badges = [node.nodeTypeLabel, (node.tls ?? node.encryption)?.toUpperCase(), node.network?.toUpperCase(), node.id.trim()].filter(
    (b): b is string => Boolean(b),
  );
  const speed =
    node.speedLimit === null
      ? `${t('common.valuePlaceholder')} ${t('common.mbpsSuffix')}`
      : `${node.speedLimit} ${t('common.mbpsSuffix')}`;
  const classes = ['node-row', 'selectable-card', isActive && 'selectable-card--active', className].filter(Boolean).join(' ');
  return (
    <button type="button" class={classes} aria-label={ariaLabel} onClick={onClick} ref={buttonRef}>
      <span class="nodes-flag" aria-hidden="true">
        <span class="nodes-flag-fallback" />
      </span>
      <span class="node-meta">
        <span class="node-country-row">
          <span class="node-country">{node.name}</span>
        </span>
        <span class="node-badge-row">
          {badges.map((badge) => (
            <span class="node-type-badge" key={badge}>
              <span class="node-type-badge-text">{badge}</span>
            </span>
          ))}
        </span>
        {showRateLimit && (
          <span class="node-rate-limit">
            {node.rateSource === 'dynamic' ? (
              <>
                <span class="node-rate-dynamic-case">{node.rateText}</span>
                {t('node.rateLimit.limitOnly', { speed })}
              </>
            ) : (
              t('node.rateLimit.full', { rate: node.rateText, speed })
            )}
          </span>
        )}
      </span>
    </button>
  );
}
