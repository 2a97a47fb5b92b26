import type { VersionControlReply } from '../bridge/types';

export interface VersionControlResult extends VersionControlReply {
  kind: 'required' | 'optional';
}

// Every run of digits counts, in order; dots, letters and suffixes do not.
export function parseVersionNumbers(text: unknown): number[] | null {
  if (typeof text !== 'string') return null;
  const runs = text.match(/[0-9]+/g);
  if (!runs) return null;
  const numbers = runs.map((run) => Number.parseInt(run, 10));
  return numbers.every((n) => Number.isFinite(n) && Number.isSafeInteger(n)) ? numbers : null;
}

export function compareVersions(a: unknown, b: unknown): -1 | 0 | 1 | null {
  const left = parseVersionNumbers(a);
  const right = parseVersionNumbers(b);
  if (!left || !right) return null;
  const length = Math.max(left.length, right.length);
  for (let i = 0; i < length; i += 1) {
    const x = left[i] ?? 0;
    const y = right[i] ?? 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

export function evaluateVersionControl(reply: VersionControlReply | null | undefined): VersionControlResult | null {
  if (!reply || typeof reply !== 'object') return null;
  const toMin = compareVersions(reply.currentVersion, reply.minVersion);
  const toLatest = compareVersions(reply.currentVersion, reply.latestVersion);
  if (toMin === null || toLatest === null) return null;
  const base = {
    currentVersion: reply.currentVersion,
    minVersion: reply.minVersion,
    latestVersion: reply.latestVersion,
    downloadUrl: reply.downloadUrl,
  };
  if (toMin < 0) return { kind: 'required', ...base };
  if (toLatest < 0) return { kind: 'optional', ...base };
  return null;
}
