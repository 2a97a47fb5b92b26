import { useEffect, useState } from 'preact/hooks';
import { loadFlagImageUrl, normalizeFlagCode } from '../flags/flagImages';

export interface CountryFlagProps {
  countryCode: string | null | undefined;
  className: string;
  imageClassName: string;
  fallbackClassName: string;
}

// The fallback block shows until the picture of the current code arrives; a
// picture for an earlier code, or one arriving after unmount, is dropped.
export function CountryFlag({ countryCode, className, imageClassName, fallbackClassName }: CountryFlagProps) {
  const code = normalizeFlagCode(countryCode);
  const [loaded, setLoaded] = useState<{ code: string; url: string } | null>(null);

  useEffect(() => {
    if (!code) return undefined;
    let current = true;
    loadFlagImageUrl(code).then(
      (url) => {
        if (current && url) setLoaded({ code, url });
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [code]);

  const url = loaded && loaded.code === code ? loaded.url : null;
  return (
    <span class={className} aria-hidden="true">
      {url ? (
        <img class={imageClassName} src={url} alt="" loading="lazy" decoding="async" draggable={false} />
      ) : (
        <span class={fallbackClassName} />
      )}
    </span>
  );
}
