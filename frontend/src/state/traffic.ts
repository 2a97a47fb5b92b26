// Traffic totals and the rate samples built from consecutive readings.

export const TRAFFIC_POLL_INTERVAL_MS = 1000;
export const TRAFFIC_SAMPLE_LIMIT = 36;

export interface TrafficSnapshot {
  uploadTotalBytes: number;
  downloadTotalBytes: number;
  ts: number;
}

export interface TrafficSample {
  uploadRateBytes: number;
  downloadRateBytes: number;
  ts: number;
}

export const ZERO_TRAFFIC_SNAPSHOT: TrafficSnapshot = Object.freeze({ uploadTotalBytes: 0, downloadTotalBytes: 0, ts: 0 });

const finiteOr = (value: unknown, fallback: number) =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;

export function toTrafficReading(data: unknown, nowMs: number): TrafficSnapshot {
  const raw = data !== null && typeof data === 'object' ? (data as Record<string, unknown>) : {};
  const ts = finiteOr(raw.ts, 0);
  return {
    uploadTotalBytes: Math.max(0, finiteOr(raw.uploadTotalBytes, 0)),
    downloadTotalBytes: Math.max(0, finiteOr(raw.downloadTotalBytes, 0)),
    ts: ts === 0 ? nowMs : ts,
  };
}

// No sample without an earlier reading or when time did not move on; a rate
// is never taken over less than a second, and falling totals (a restarted
// runtime) count as no traffic.
export function trafficSampleBetween(previous: TrafficSnapshot | null, reading: TrafficSnapshot): TrafficSample | null {
  if (!previous || !(reading.ts > previous.ts)) return null;
  const seconds = Math.max((reading.ts - previous.ts) / 1000, 1);
  return {
    uploadRateBytes: Math.max(0, (reading.uploadTotalBytes - previous.uploadTotalBytes) / seconds),
    downloadRateBytes: Math.max(0, (reading.downloadTotalBytes - previous.downloadTotalBytes) / seconds),
    ts: reading.ts,
  };
}

export function appendTrafficSample(samples: readonly TrafficSample[], sample: TrafficSample): TrafficSample[] {
  const next = [...samples, sample];
  return next.length > TRAFFIC_SAMPLE_LIMIT ? next.slice(next.length - TRAFFIC_SAMPLE_LIMIT) : next;
}
