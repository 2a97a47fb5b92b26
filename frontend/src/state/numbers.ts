// Loose number reading for back-end records, where numbers may arrive as
// numeric text.

const DECIMAL_TEXT = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?$/i;

// A finite number, or a non-blank text that is entirely one decimal number
// (blanks around it allowed); null for everything else.
export function toFiniteNumber(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (!DECIMAL_TEXT.test(text)) return null;
  const parsed = Number(text);
  return Number.isFinite(parsed) ? parsed : null;
}

export function trimmedTextOrNull(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  return text ? text : null;
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// Rounds to `digits` decimals on the number's shortest decimal text, halves
// away from zero: 1.005 gives 1.01, although the double nearest 1.005 lies
// just below it and scaling by 100 in binary would give 100.49999….
export function roundDecimal(value: number, digits: number): number {
  if (!Number.isFinite(value)) return value;
  const [mantissa, exponent = '0'] = String(Math.abs(value)).split('e');
  const scaled = Math.round(Number(`${mantissa}e${Number(exponent) + digits}`));
  const rounded = Number(`${scaled}e${-digits}`);
  return value < 0 && rounded !== 0 ? -rounded : rounded;
}

// The same rounding, written with exactly `digits` decimals.
export function fixedDecimal(value: number, digits: number): string {
  return roundDecimal(value, digits).toFixed(digits);
}
