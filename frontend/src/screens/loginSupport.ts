import { useEffect, useState } from 'preact/hooks';
import { getResolvedTheme } from '../theme/theme';

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

// A light check only; the native side and the back end judge the rest.
export function isValidLoginEmail(text: string): boolean {
  return EMAIL_PATTERN.test(text);
}

export async function readRememberedLoginEmail(): Promise<{ email: string } | null> {
  try {
    const reply = await window.app?.auth.getLoginIdentity();
    if (!reply || !reply.ok) return null;
    const email = reply.data?.email;
    if (typeof email !== 'string' || !email.trim()) return null;
    return { email: email.trim() };
  } catch {
    return null;
  }
}

// Remembering is a convenience: nothing the user does depends on it.
export async function rememberLoginEmail(text: string): Promise<void> {
  const email = text.trim();
  try {
    await window.app?.auth.setLoginIdentity({ email: email ? email : null });
  } catch {
    // Ignored on purpose.
  }
}

function svgDataUrl(svg: string): string {
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

// The mark in brand blue beside the wordmark; only the wordmark changes
// colour with the theme.
function logoSvg(wordmark: string): string {
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 690 210" width="690" height="210">' +
    '<rect x="14" y="14" width="182" height="182" rx="46" fill="#2f2bff"/>' +
    '<path d="M58 66 L105 152 L152 66" fill="none" stroke="#ffffff" stroke-width="24" stroke-linecap="round" stroke-linejoin="round"/>' +
    '<circle cx="105" cy="58" r="13" fill="#ffffff"/>' +
    `<g fill="none" stroke="${wordmark}" stroke-width="24" stroke-linejoin="miter" stroke-linecap="butt">` +
    '<path d="M236 58 H340 M288 58 V162"/>' +
    '<path d="M358 162 L410 54 L462 162 M378 124 H442"/>' +
    '<path d="M492 162 V58 H540 A30 30 0 0 1 540 118 H492 M528 118 L572 162"/>' +
    '<path d="M588 54 L630 160 L672 54"/>' +
    '</g></svg>'
  );
}

export const LOGIN_LOGO_URLS = {
  light: svgDataUrl(logoSvg('#5e5e5e')),
  dark: svgDataUrl(logoSvg('#ffffff')),
} as const;

function currentLogoUrl(): string {
  return getResolvedTheme() === 'light' ? LOGIN_LOGO_URLS.light : LOGIN_LOGO_URLS.dark;
}

// Follows the theme attribute, so a switch made anywhere swaps the logo at once.
export function useLoginLogoUrl(): string {
  const [url, setUrl] = useState(currentLogoUrl);
  useEffect(() => {
    setUrl(currentLogoUrl());
    if (typeof document === 'undefined' || typeof MutationObserver === 'undefined') return undefined;
    const observer = new MutationObserver(() => setUrl(currentLogoUrl()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    return () => observer.disconnect();
  }, []);
  return url;
}
