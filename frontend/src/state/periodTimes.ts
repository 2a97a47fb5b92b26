// Rate-rule periods are written in the server's clock; users read them in
// their own. This rewrites each clock time in a period text accordingly.

export type TimeZoneSpec = { kind: 'offset'; offsetMinutes: number } | { kind: 'named'; name: string } | null;

export interface PeriodClock {
  // The current instant; tests pin it.
  now?: Date;
  // The zone the result is written in; the machine's own zone when absent.
  localTimeZone?: string;
}

const FIXED_OFFSET = /^(Z|([+-])(\d{1,2})(?::?(\d{2}))?)$/;
const CLOCK_TIME = /\b(\d{1,2}):([0-5]\d)(?::([0-5]\d))?\b/g;

function isKnownTimeZone(name: string): boolean {
  try {
    new Intl.DateTimeFormat('en-US', { timeZone: name });
    return true;
  } catch {
    return false;
  }
}

export function parseTimeZoneSpec(value: string | null | undefined): TimeZoneSpec {
  if (typeof value !== 'string') return null;
  const trimmed = value.trim();
  if (!trimmed) return null;
  let rest = trimmed.toUpperCase();
  if (rest.startsWith('GMT') || rest.startsWith('UTC')) rest = rest.slice(3);
  const match = FIXED_OFFSET.exec(rest);
  if (match) {
    if (match[1] === 'Z') return { kind: 'offset', offsetMinutes: 0 };
    const hours = Number(match[3]);
    const minutes = match[4] === undefined ? 0 : Number(match[4]);
    if (hours <= 23 && minutes <= 59) {
      const sign = match[2] === '-' ? -1 : 1;
      return { kind: 'offset', offsetMinutes: sign * (hours * 60 + minutes) };
    }
  }
  return isKnownTimeZone(trimmed) ? { kind: 'named', name: trimmed } : null;
}

interface WallParts {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
}

const formatterCache = new Map<string, Intl.DateTimeFormat>();

function wallFormatter(timeZone: string | undefined): Intl.DateTimeFormat {
  const key = timeZone ?? '';
  let formatter = formatterCache.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat('en-US', {
      timeZone,
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
      hourCycle: 'h23',
    });
    formatterCache.set(key, formatter);
  }
  return formatter;
}

// The wall-clock reading of an instant in a zone; null when the zone or the
// instant cannot be read.
function wallPartsAt(instantMs: number, timeZone: string | undefined): WallParts | null {
  if (!Number.isFinite(instantMs)) return null;
  try {
    const parts = wallFormatter(timeZone).formatToParts(new Date(instantMs));
    const pick = (type: string) => Number(parts.find((p) => p.type === type)?.value);
    const wall = {
      year: pick('year'),
      month: pick('month'),
      day: pick('day'),
      hour: pick('hour') % 24,
      minute: pick('minute'),
      second: pick('second'),
    };
    return Object.values(wall).every(Number.isFinite) ? wall : null;
  } catch {
    return null;
  }
}

function zoneOffsetMs(instantMs: number, timeZone: string): number | null {
  const wall = wallPartsAt(instantMs, timeZone);
  if (!wall) return null;
  const asUtc = Date.UTC(wall.year, wall.month - 1, wall.day, wall.hour, wall.minute, wall.second);
  return asUtc - Math.floor(instantMs / 1000) * 1000;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

function instantFor(spec: Exclude<TimeZoneSpec, null>, nowMs: number, h: number, m: number, s: number): number | null {
  if (spec.kind === 'offset') {
    const offsetMs = spec.offsetMinutes * 60_000;
    const serverToday = new Date(nowMs + offsetMs);
    const wall = Date.UTC(serverToday.getUTCFullYear(), serverToday.getUTCMonth(), serverToday.getUTCDate(), h, m, s);
    return wall - offsetMs;
  }
  const today = wallPartsAt(nowMs, spec.name);
  if (!today) return null;
  const wall = Date.UTC(today.year, today.month - 1, today.day, h, m, s);
  const first = zoneOffsetMs(wall, spec.name);
  if (first === null) return null;
  const candidate = wall - first;
  const second = zoneOffsetMs(candidate, spec.name);
  if (second === null) return null;
  return second === first ? candidate : wall - second;
}

export function convertPeriodTimes(text: string, serverTimezone: string | null | undefined, clock: PeriodClock = {}): string {
  const spec = parseTimeZoneSpec(serverTimezone);
  if (!spec) return text;
  const nowMs = (clock.now ?? new Date()).getTime();
  return text.replace(CLOCK_TIME, (match, hh: string, mm: string, ss: string | undefined) => {
    const hour = Number(hh);
    if (hour > 23) return match;
    const instant = instantFor(spec, nowMs, hour, Number(mm), ss === undefined ? 0 : Number(ss));
    if (instant === null) return match;
    const local = wallPartsAt(instant, clock.localTimeZone);
    if (!local) return match;
    const hm = `${pad2(local.hour)}:${pad2(local.minute)}`;
    return ss === undefined ? hm : `${hm}:${pad2(local.second)}`;
  });
}
