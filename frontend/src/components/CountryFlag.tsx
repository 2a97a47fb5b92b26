import { useEffect, useState } from 'preact/hooks';
import { hasFlag, loadFlagUrl } from '../flags/flagLoader';

// Flag code to picture URL, or null when the set has no picture; kept for
// the page's lifetime. A failed load stores nothing, so it is tried again.
const flagImageCache = new Map<string, string | null>();

export function normalizeFlagCode(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const code = value.trim().toLowerCase();
  return /^[a-z]{2}$/.test(code) ? code : null;
}

export async function loadFlagImageUrl(value: unknown): Promise<string | null> {
  const code = normalizeFlagCode(value);
  if (!code) return null;
  if (flagImageCache.has(code)) return flagImageCache.get(code) ?? null;
  if (!hasFlag(code)) {
    flagImageCache.set(code, null);
    return null;
  }
  const url = await loadFlagUrl(code);
  if (url) flagImageCache.set(code, url);
  return url;
}

interface CountryFlagProps {
  countryCode: unknown;
  className: string;
  imageClassName: string;
  fallbackClassName: string;
}

export function CountryFlag({ countryCode, className, imageClassName, fallbackClassName }: CountryFlagProps) {
  const code = normalizeFlagCode(countryCode);
  const [shown, setShown] = useState<{ code: string; url: string } | null>(null);

  useEffect(() => {
    if (!code) return undefined;
    let current = true;
    void loadFlagImageUrl(code).then((url) => {
      if (current && url) setShown({ code, url });
    });
    return () => {
      current = false;
    };
  }, [code]);

  const url = shown && shown.code === code ? shown.url : null;
  return (
    <span class={className} aria-hidden="true">
      {url ? (
        <img class={imageClassName} src={url} alt="" loading="lazy" decoding="async" />
      ) : (
        <span class={fallbackClassName} />
      )}
    </span>
  );
}
