import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Ref } from 'preact';
import { faCarSide, faCircleQuestion, faPlaneDeparture, faRocket } from '@fortawesome/free-solid-svg-icons';
import type { IconDefinition } from '@fortawesome/free-solid-svg-icons';
import { useI18n } from '../i18n/I18nProvider';
import {
  formatLatencyText,
  formatSpeedLimitText,
  latencyLevel,
  type LatencyLevel,
  type NodeLatencyEntry,
} from '../nodes/latency';
import { CountryFlag } from './CountryFlag';
import { Icon } from './Icon';
import { NodeTagIcons } from './NodeTagIcons';
import type { NodeView } from '../state/nodeViews';
import '../styles/nodes.css';

export type { NodeLatencyEntry } from '../nodes/latency';

export interface NodeRowProps {
  node: NodeView;
  latencyEntry?: NodeLatencyEntry | null;
  ariaLabel: string;
  onClick: () => void;
  isActive?: boolean;
  className?: string;
  showRateLimit?: boolean;
  buttonRef?: Ref<HTMLButtonElement>;
}

const LEVEL_ICONS: Record<LatencyLevel, IconDefinition> = {
  good: faRocket,
  warn: faPlaneDeparture,
  high: faCarSide,
  unknown: faCircleQuestion,
};

// The rule table appears only after the pointer has rested on the rate.
const OVERLAY_DELAY_MS = 500;

function badgeText(value: string | null | undefined): string | null {
  if (typeof value !== 'string') return null;
  const text = value.trim().toUpperCase();
  return text ? text : null;
}

function RuleTable({
  rules,
  split,
  periodHead,
  rateHead,
}: {
  rules: NodeView['dynamicRateRules'];
  split: boolean;
  periodHead: string;
  rateHead: string;
}) {
  return (
    <div class={split ? 'node-dynamic-rule-table node-dynamic-rule-table--split' : 'node-dynamic-rule-table'}>
      <span class="node-dynamic-rule-cell node-dynamic-rule-cell--head">{periodHead}</span>
      <span class="node-dynamic-rule-cell node-dynamic-rule-cell--head node-dynamic-rule-cell--head-rate">
        {rateHead}
      </span>
      {rules.map((rule, index) => [
        <span key={`p${index}`} class="node-dynamic-rule-cell">
          {rule.period}
        </span>,
        <span key={`r${index}`} class="node-dynamic-rule-cell node-dynamic-rule-cell--rate">
          {rule.rateText}
        </span>,
      ])}
    </div>
  );
}

export function NodeRow({
  node,
  latencyEntry = null,
  ariaLabel,
  onClick,
  isActive = false,
  className = '',
  showRateLimit = true,
  buttonRef,
}: NodeRowProps) {
  const { t } = useI18n();
  const rules = node.dynamicRateRules;
  const isDynamic = node.rateSource === 'dynamic';
  const hasOverlay = isDynamic && rules.length > 0;
  const rulesKey = rules.map((rule) => `${rule.period}\u0000${rule.rateText}`).join('\u0001');

  const [isOverlayVisible, setOverlayVisible] = useState(false);
  const [isSplit, setSplit] = useState(false);
  const timerRef = useRef<ReturnType<typeof setTimeout> | null>(null);
  const viewportRef = useRef<HTMLDivElement>(null);

  const cancelTimer = () => {
    if (timerRef.current !== null) clearTimeout(timerRef.current);
    timerRef.current = null;
  };

  useEffect(() => {
    cancelTimer();
    setOverlayVisible(false);
  }, [node.id, node.rateSource, rulesKey]);
  useEffect(() => cancelTimer, []);

  // Lay the rules out in one table, then look at the laid-out height in the
  // next frame and split into two columns when one does not fit.
  useLayoutEffect(() => {
    setSplit(false);
    if (!hasOverlay) return undefined;
    const frame = requestAnimationFrame(() => {
      const viewport = viewportRef.current;
      if (viewport && viewport.scrollHeight - viewport.clientHeight > 1) setSplit(true);
    });
    return () => cancelAnimationFrame(frame);
  }, [hasOverlay, node.id, rulesKey]);

  const showOverlaySoon = () => {
    if (!hasOverlay) return;
    cancelTimer();
    timerRef.current = setTimeout(() => {
      timerRef.current = null;
      setOverlayVisible(true);
    }, OVERLAY_DELAY_MS);
  };
  const hideOverlay = () => {
    cancelTimer();
    setOverlayVisible(false);
  };

  const placeholder = t('common.valuePlaceholder');
  const latencyText = latencyEntry ? formatLatencyText(latencyEntry.latencyMs, latencyEntry.mode, placeholder) : null;
  const level = latencyEntry ? latencyLevel(latencyEntry.latencyMs, latencyEntry.mode) : 'unknown';
  const badges = [
    node.nodeTypeLabel,
    badgeText(node.tls) ?? badgeText(node.encryption),
    badgeText(node.network),
    typeof node.id === 'string' && node.id.trim() ? node.id.trim() : null,
  ].filter((badge): badge is string => typeof badge === 'string' && badge !== '');
  const speed = formatSpeedLimitText(node.speedLimit, placeholder, t('common.mbpsSuffix'));
  const useSplit = isSplit && rules.length > 1;
  const leftCount = Math.ceil(rules.length / 2);

  const classes = ['node-row', 'selectable-card', isActive ? 'selectable-card--active' : '', className]
    .filter(Boolean)
    .join(' ');
  return (
    <button type="button" class={classes} aria-label={ariaLabel} onClick={onClick} ref={buttonRef}>
      <CountryFlag
        countryCode={node.countryCode}
        className="nodes-flag"
        imageClassName="nodes-flag-image"
        fallbackClassName="nodes-flag-fallback"
      />
      <span class="node-meta">
        <span class="node-country-row">
          <span class="node-country">{node.name}</span>
          {latencyText !== null ? (
            <span class={`node-latency node-latency--${level}`}>
              <Icon icon={LEVEL_ICONS[level]} className="node-latency-icon" />
              <span class="node-latency-value">{latencyText}</span>
            </span>
          ) : null}
        </span>
        {badges.length > 0 ? (
          <span class="node-badge-row">
            {badges.map((badge, index) => (
              <span key={index} class="node-type-badge">
                <span class="node-type-badge-text">{badge}</span>
              </span>
            ))}
          </span>
        ) : null}
        <NodeTagIcons
          tagText={node.tag}
          className="node-tags"
          iconClassName="node-tag-icon"
          emptyClassName="node-tags-empty"
        />
        {showRateLimit ? (
          <span class="node-rate-limit">
            {isDynamic ? (
              <>
                <span
                  class={hasOverlay ? 'node-rate-dynamic-case node-rate-dynamic-case--has-rule' : 'node-rate-dynamic-case'}
                  onPointerEnter={showOverlaySoon}
                  onPointerLeave={hideOverlay}
                >
                  {node.rateText}
                </span>
                {t('node.rateLimit.limitOnly', { speed })}
              </>
            ) : (
              t('node.rateLimit.full', { rate: node.rateText, speed })
            )}
          </span>
        ) : null}
      </span>
      {hasOverlay ? (
        <span
          class={isOverlayVisible ? 'node-dynamic-rule-mask node-dynamic-rule-mask--visible' : 'node-dynamic-rule-mask'}
          aria-hidden="true"
        >
          <span class="node-dynamic-rule-mask-title">{node.rateText}</span>
          <div class="node-dynamic-rule-table-viewport" ref={viewportRef}>
            {useSplit ? (
              <div class="node-dynamic-rule-table-columns">
                <RuleTable
                  rules={rules.slice(0, leftCount)}
                  split
                  periodHead={t('node.dynamic.table.period')}
                  rateHead={t('node.dynamic.table.rate')}
                />
                <RuleTable
                  rules={rules.slice(leftCount)}
                  split
                  periodHead={t('node.dynamic.table.period')}
                  rateHead={t('node.dynamic.table.rate')}
                />
              </div>
            ) : (
              <RuleTable
                rules={rules}
                split={false}
                periodHead={t('node.dynamic.table.period')}
                rateHead={t('node.dynamic.table.rate')}
              />
            )}
          </div>
        </span>
      ) : null}
    </button>
  );
}
