import { CountryFlag } from '../../components/CountryFlag';

// A usage region's flag, in the settings option's own classes.
export function RegionFlag({ code }: { code: string }) {
  return (
    <CountryFlag
      countryCode={code}
      className="settings-option-flag"
      imageClassName="settings-option-flag-image"
      fallbackClassName="settings-option-flag-fallback"
    />
  );
}
