import { useEffect, useState } from 'preact/hooks';
import { loadFlagUrl } from '../../flags/flagLoader';

// A usage region's flag: the fallback block until the picture's module has
// loaded; a late URL for an earlier code is dropped.
export function RegionFlag({ code }: { code: string }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    setUrl(null);
    let current = true;
    loadFlagUrl(code).then(
      (loaded) => {
        if (current) setUrl(loaded);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [code]);
  return (
    <span class="settings-option-flag" aria-hidden="true">
      {url ? (
        <img class="settings-option-flag-image" src={url} alt="" loading="lazy" decoding="async" />
      ) : (
        <span class="settings-option-flag-fallback" />
      )}
    </span>
  );
}
