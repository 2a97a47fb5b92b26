// Latency results as the node list shows them.

export interface NodeLatencyEntry {
  latencyMs: number | null;
  // The method that measured it, as the native side names it: "connect"
  // (through the running VPN) or "tcp" (a direct connect).
  mode: string;
}

export type LatencyLevel = 'good' | 'warn' | 'high' | 'unknown';

// A measurement through the VPN includes the proxy round trip, so its
// thresholds are ten times those of a bare TCP connect.
export function latencyLevel(latencyMs: number | null | undefined, mode?: string | null): LatencyLevel {
  if (latencyMs === null || latencyMs === undefined) return 'unknown';
  const [good, warn] = mode === 'connect' ? [1300, 2500] : [130, 250];
  if (latencyMs < good) return 'good';
  return latencyMs < warn ? 'warn' : 'high';
}

// No text (no badge) for a node without a result or with an unusable figure.
export function formatLatencyText(
  latencyMs: number | null | undefined,
  mode: string | null | undefined,
  placeholder: string,
): string | null {
  if (!mode) return null;
  if (latencyMs === null) return placeholder;
  if (typeof latencyMs !== 'number' || !Number.isFinite(latencyMs) || latencyMs <= 0) return null;
  return `${latencyMs} ms`;
}

export function formatSpeedLimitText(speedLimit: number | null | undefined, placeholder: string, suffix: string): string {
  const value = speedLimit === null || speedLimit === undefined ? placeholder : String(speedLimit);
  return `${value} ${suffix}`;
}

// Whole milliseconds above zero, halves rounded up; anything else is no result.
export function normalizeLatencyMs(value: unknown): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) return null;
  return Math.round(value);
}

export function toLatencyEntries(mode: string, results: unknown): Record<string, NodeLatencyEntry> {
  const entries: Record<string, NodeLatencyEntry> = {};
  if (!Array.isArray(results)) return entries;
  for (const result of results) {
    if (!result || typeof result !== 'object') continue;
    const { nodeId, latencyMs } = result as { nodeId?: unknown; latencyMs?: unknown };
    if (typeof nodeId !== 'string' || !nodeId.trim()) continue;
    entries[nodeId.trim()] = { latencyMs: normalizeLatencyMs(latencyMs), mode };
  }
  return entries;
}
