// Figures of the home screen's runtime card.

export interface AmountText {
  value: string;
  unit: string;
}

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

export function formatByteAmount(bytes: number): AmountText {
  if (!Number.isFinite(bytes) || !(bytes > 0)) return { value: '0', unit: 'B' };
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const decimals = value >= 100 || unit === 0 ? 0 : value >= 10 ? 1 : 2;
  return { value: value.toFixed(decimals), unit: BYTE_UNITS[unit]! };
}

export function formatBitRate(bytesPerSecond: number): AmountText {
  if (!Number.isFinite(bytesPerSecond) || !(bytesPerSecond > 0)) return { value: '0', unit: 'Mbps' };
  const bits = bytesPerSecond * 8;
  const [scaled, unit] = bits >= 1e9 ? [bits / 1e9, 'Gbps'] : [bits / 1e6, 'Mbps'];
  const rounded = Math.round(scaled * 10) / 10;
  return { value: String(rounded), unit };
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function formatDuration(seconds: number): string {
  const whole = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  return `${pad2(hours)}:${pad2(minutes)}:${pad2(whole % 60)}`;
}
