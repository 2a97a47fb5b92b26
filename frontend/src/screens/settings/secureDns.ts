// The native renderer's reading of the secure-DNS text, so the screen can
// refuse before saving what would only fail at the next connect. Messages are
// the renderer's own.

export type SecureDnsCheck =
  | { ok: true; server: string; port: number | null; domain: boolean }
  | { ok: false; message: string; details: { port: string } | null };

const FORM_MESSAGE = 'secureDns should be host or host:port, without URL scheme';

const refuse = (message: string, details: { port: string } | null = null): SecureDnsCheck => ({
  ok: false,
  message,
  details,
});

const allDigits = (text: string) => /^[0-9]+$/.test(text);

// Dotted quad without leading zeros, as the system's address parser takes it.
function isIpv4(text: string): boolean {
  return /^(?:(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])\.){3}(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])$/.test(text);
}

// Eight groups of 1-4 hex digits, one "::" standing for at least one group,
// the last 32 bits optionally as a dotted quad; no brackets, no zone.
function isIpv6(text: string): boolean {
  const halves = text.split('::');
  if (halves.length > 2) return false;
  const groups = halves.map((half) => (half === '' ? [] : half.split(':')));
  const all = groups.flat();
  let units = 0;
  for (const [index, group] of all.entries()) {
    if (index === all.length - 1 && group.includes('.')) {
      if (!isIpv4(group)) return false;
      // A dotted quad ends the address, never before a "::".
      if (halves.length === 2 && halves[1] === '') return false;
      units += 2;
    } else if (/^[0-9A-Fa-f]{1,4}$/.test(group)) {
      units += 1;
    } else {
      return false;
    }
  }
  return halves.length === 2 ? units <= 7 : units === 8;
}

const isIpAddress = (host: string) => isIpv4(host) || isIpv6(host);

// Dot-separated labels of 1-63 letters, digits, "-" or "_", none beginning or
// ending with "-", at least one character that is not a digit, an optional
// final dot.
function isHostName(name: string): boolean {
  if (name.length === 0 || name.length > 254 || (name.length === 254 && !name.endsWith('.'))) return false;
  let last = '.';
  let nonNumeric = false;
  let label = 0;
  for (const c of name) {
    if (/^[A-Za-z_]$/.test(c)) {
      nonNumeric = true;
      label += 1;
    } else if (/^[0-9]$/.test(c)) {
      label += 1;
    } else if (c === '-') {
      if (last === '.') return false;
      nonNumeric = true;
      label += 1;
    } else if (c === '.') {
      if (last === '.' || last === '-' || label === 0 || label > 63) return false;
      label = 0;
    } else {
      return false;
    }
    last = c;
  }
  return last !== '-' && label <= 63 && nonNumeric;
}

interface HostPort {
  host: string;
  port: string | null;
  bracketed: boolean;
}

function splitHostPort(text: string): HostPort | SecureDnsCheck {
  if (text.startsWith('[')) {
    const close = text.indexOf(']');
    if (close < 0) return refuse(FORM_MESSAGE);
    const host = text.slice(1, close).trim();
    const rest = text.slice(close + 1);
    if (rest === '' || rest === ':') return { host, port: null, bracketed: true };
    if (!rest.startsWith(':')) return refuse(FORM_MESSAGE);
    return { host, port: rest.slice(1), bracketed: true };
  }
  const colons = text.split(':').length - 1;
  const last = text.lastIndexOf(':');
  if (colons === 1) return { host: text.slice(0, last).trim(), port: text.slice(last + 1), bracketed: false };
  // A whole text that is one IPv6 address has no port.
  if (colons > 1 && !isIpv6(text) && allDigits(text.slice(last + 1))) {
    return refuse('IPv6 with port must use bracket form, e.g. [2001:db8::1]:853');
  }
  return { host: text, port: null, bracketed: false };
}

export function checkSecureDns(value: string): SecureDnsCheck {
  const text = value.trim();
  if (text === '') return refuse('secureDns is empty');
  if (text.includes('://')) return refuse(FORM_MESSAGE);
  const split = splitHostPort(text);
  if ('ok' in split) return split;
  if (split.host === '') return refuse('secureDns server is empty');
  let port: number | null = null;
  if (split.port !== null) {
    const number = allDigits(split.port) ? Number(split.port) : 0;
    if (number < 1 || number > 65535) return refuse('secureDns port must be 1-65535', { port: split.port });
    port = number;
  }
  const address = isIpAddress(split.host);
  if (!address && (split.bracketed || !isHostName(split.host))) return refuse(FORM_MESSAGE);
  return { ok: true, server: split.host, port, domain: !address };
}

// The renderer's message for a changed secure-DNS text it would refuse; null
// when there is nothing to refuse (unchanged, cleared or sound).
export function secureDnsRefusal(changed: unknown): string | null {
  if (typeof changed !== 'string' || changed.trim() === '') return null;
  const check = checkSecureDns(changed);
  return check.ok ? null : check.message;
}
