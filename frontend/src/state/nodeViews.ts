// Display records for the nodes of a package, and the rules that resolve the
// selected package and node from a stored selection.
import { isPlainObject, roundDecimal, toFiniteNumber, trimmedTextOrNull } from './numbers';
import { convertPeriodTimes, type PeriodClock } from './periodTimes';

export interface RateRuleRow {
  period: string;
  rateText: string;
}

export type RateSource = 'dynamic' | 'traffic';

export interface NodeView {
  id: string;
  name: string;
  tag: string;
  countryCode: string | null;
  nodeTypeLabel: string | null;
  tls: string | null;
  network: string | null;
  encryption: string | null;
  rateText: string;
  rateSource: RateSource;
  dynamicRateRules: RateRuleRow[];
  speedLimit: number | null;
}

export interface NodeFallbackTexts {
  unnamedNode: string;
  noTag: string;
}

export const NODE_FALLBACK_TEXTS: NodeFallbackTexts = { unnamedNode: 'Unnamed node', noTag: 'No tag' };

export const NODE_TYPE_LABELS: Readonly<Record<string, string>> = {
  vmess: 'VM',
  vless: 'VL',
  shadowsocks: 'SS',
  socks: 'S5',
  http: 'HP',
  anytls: 'AN',
  hysteria2: 'HY',
};

export type RateCases = Record<string, unknown>;
type Rec = Record<string, unknown>;

// The back end's package sid (or a stored productSid); blank text is absent.
export function parseSid(value: unknown): number | null {
  return toFiniteNumber(value);
}

export function findPackageIndex(packages: readonly unknown[], sid: number | null): number {
  if (sid === null) return 0;
  const index = packages.findIndex((pkg) => isPlainObject(pkg) && parseSid(pkg.sid) === sid);
  return index < 0 ? 0 : index;
}

export function pickNode(nodes: readonly NodeView[], nodeId: string | null): NodeView | null {
  if (nodeId !== null) {
    const found = nodes.find((node) => node.id === nodeId);
    if (found) return found;
  }
  return nodes[0] ?? null;
}

export function formatRateMultiplier(value: number): string {
  if (Number.isInteger(value)) return String(value);
  return String(roundDecimal(value, 2));
}

export function rateCaseKeyCandidates(value: unknown): string[] {
  const out: string[] = [];
  const add = (key: string) => {
    if (!out.includes(key)) out.push(key);
  };
  if (typeof value === 'number') {
    if (Number.isFinite(value)) add(String(value));
    return out;
  }
  if (typeof value !== 'string') return out;
  for (const raw of value.split(/[,\uFF0C;\uFF1B|/\\\s]+/)) {
    const piece = raw.trim();
    if (!piece) continue;
    add(piece);
    const numeric = toFiniteNumber(piece);
    if (numeric !== null) add(String(numeric));
  }
  return out;
}

export function toRateRuleRows(rule: unknown, serverTimezone: string | null, clock?: PeriodClock): RateRuleRow[] {
  if (!isPlainObject(rule)) return [];
  const rows: RateRuleRow[] = [];
  for (const [key, value] of Object.entries(rule)) {
    const period = key.trim();
    const rate = toFiniteNumber(value);
    if (!period || rate === null) continue;
    rows.push({ period: convertPeriodTimes(period, serverTimezone, clock), rateText: `${formatRateMultiplier(rate)}x` });
  }
  return rows;
}

export interface DynamicRateCase {
  name: string;
  rules: RateRuleRow[];
}

function caseFrom(entry: unknown, serverTimezone: string | null, clock?: PeriodClock): DynamicRateCase | null {
  if (!isPlainObject(entry)) return null;
  const name = trimmedTextOrNull(entry.name);
  if (name === null) return null;
  return { name, rules: toRateRuleRows(entry.rule, serverTimezone, clock) };
}

export function findDynamicRateCase(
  candidates: readonly string[],
  rateCases: RateCases,
  serverTimezone: string | null,
  clock?: PeriodClock,
): DynamicRateCase | null {
  for (const key of candidates) {
    if (!Object.prototype.hasOwnProperty.call(rateCases, key)) continue;
    const found = caseFrom(rateCases[key], serverTimezone, clock);
    if (found) return found;
  }
  const numbers = candidates.map(toFiniteNumber).filter((n): n is number => n !== null);
  if (numbers.length === 0) return null;
  for (const key of Object.keys(rateCases)) {
    const keyNumber = toFiniteNumber(key);
    if (keyNumber === null || !numbers.includes(keyNumber)) continue;
    const found = caseFrom(rateCases[key], serverTimezone, clock);
    if (found) return found;
  }
  return null;
}

export interface ResolvedRate {
  text: string;
  source: RateSource;
  rules: RateRuleRow[];
}

function hasRateCase(value: unknown): boolean {
  if (typeof value === 'number') return Number.isFinite(value);
  return typeof value === 'string' && value.trim() !== '';
}

export function resolveNodeRate(
  node: Rec,
  rateCases: RateCases,
  serverTimezone: string | null,
  clock?: PeriodClock,
): ResolvedRate {
  if (hasRateCase(node.dynamic_rate_case)) {
    const found = findDynamicRateCase(rateCaseKeyCandidates(node.dynamic_rate_case), rateCases, serverTimezone, clock);
    if (found) return { text: found.name, source: 'dynamic', rules: found.rules };
  }
  const trafficRate = toFiniteNumber(node.traffic_rate);
  if (trafficRate !== null && trafficRate > 0) {
    return { text: `${formatRateMultiplier(trafficRate)}x`, source: 'traffic', rules: [] };
  }
  return { text: '1x', source: 'traffic', rules: [] };
}

const nonNegative = (value: unknown): number | null => {
  const n = toFiniteNumber(value);
  return n !== null && n >= 0 ? n : null;
};

export function resolveSpeedLimit(node: Rec, pkg: Rec): number | null {
  const nodeLimit = nonNegative(node.speed_limit);
  const type = typeof node.type === 'string' ? node.type.trim().toLowerCase() : '';
  const packageLimit = nonNegative(type === 'shadowsocks' ? pkg.ss_speed_limit : pkg.other_speed_limit);
  if (nodeLimit !== null && packageLimit !== null) return Math.min(nodeLimit, packageLimit);
  return nodeLimit ?? packageLimit;
}

export function toNodeView(
  pkg: Rec,
  node: unknown,
  rateCases: RateCases,
  serverTimezone: string | null,
  fallback: NodeFallbackTexts,
  clock?: PeriodClock,
): NodeView | null {
  if (!isPlainObject(node)) return null;
  const id = node.id;
  if (typeof id !== 'string' || id === '') return null;
  const country = trimmedTextOrNull(node.country)?.toUpperCase() ?? null;
  const type = trimmedTextOrNull(node.type)?.toLowerCase();
  const rate = resolveNodeRate(node, rateCases, serverTimezone, clock);
  return {
    id,
    name: trimmedTextOrNull(node.name) ?? fallback.unnamedNode,
    tag: trimmedTextOrNull(node.tag) ?? fallback.noTag,
    countryCode: country === 'UK' ? 'GB' : country,
    nodeTypeLabel: type !== undefined && Object.prototype.hasOwnProperty.call(NODE_TYPE_LABELS, type) ? NODE_TYPE_LABELS[type]! : null,
    tls: trimmedTextOrNull(node.tls),
    network: trimmedTextOrNull(node.network),
    encryption: trimmedTextOrNull(node.encryption),
    rateText: rate.text,
    rateSource: rate.source,
    dynamicRateRules: rate.source === 'dynamic' ? rate.rules : [],
    speedLimit: resolveSpeedLimit(node, pkg),
  };
}

// A later record of an id already seen wins only when it brings something
// the earlier one lacks.
function improves(earlier: NodeView, later: NodeView): boolean {
  return (
    (earlier.rateSource === 'traffic' && later.rateSource === 'dynamic') ||
    (earlier.speedLimit === null && later.speedLimit !== null) ||
    (earlier.dynamicRateRules.length === 0 && later.dynamicRateRules.length > 0)
  );
}

export function buildNodeViews(
  packages: readonly unknown[],
  rateCases: RateCases = {},
  serverTimezone: string | null = null,
  fallback: NodeFallbackTexts = NODE_FALLBACK_TEXTS,
  clock?: PeriodClock,
): NodeView[] {
  const byId = new Map<string, NodeView>();
  for (const pkg of packages) {
    if (!isPlainObject(pkg) || !Array.isArray(pkg.node)) continue;
    for (const raw of pkg.node) {
      const view = toNodeView(pkg, raw, rateCases, serverTimezone, fallback, clock);
      if (!view) continue;
      const earlier = byId.get(view.id);
      if (!earlier) byId.set(view.id, view);
      else if (improves(earlier, view)) byId.set(view.id, { ...earlier, ...view });
    }
  }
  return [...byId.values()];
}
