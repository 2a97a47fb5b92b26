import type { IconDefinition } from '@fortawesome/free-solid-svg-icons';

// Inline SVG of one glyph; only the glyphs imported somewhere end up in the
// bundle.
export function Icon({ icon, className }: { icon: IconDefinition; className?: string }) {
  const [width, height, , , pathData] = icon.icon;
  const paths = Array.isArray(pathData) ? pathData : [pathData];
  const classes = ['app-icon', `app-icon--${icon.iconName}`, className].filter(Boolean).join(' ');
  return (
    <svg
      class={classes}
      viewBox={`0 0 ${width} ${height}`}
      aria-hidden="true"
      focusable="false"
      xmlns="http://www.w3.org/2000/svg"
    >
      {paths.map((d, index) => (
        <path key={index} fill="currentColor" d={d} />
      ))}
    </svg>
  );
}
