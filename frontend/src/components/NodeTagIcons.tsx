import { useEffect, useMemo, useRef } from 'preact/hooks';
import type { JSX } from 'preact';
import { appConfig } from '../config/appConfig';
import { useI18n } from '../i18n/I18nProvider';
import { buildTagIconItems } from '../nodes/tagIcons';

export interface NodeTagIconsProps {
  tagText: string | null | undefined;
  className: string;
  iconClassName: string;
  emptyClassName: string;
}

// Shown in place of a tag picture that cannot be loaded, so the box keeps its
// plain background instead of the engine's broken-image mark.
const EMPTY_PICTURE = 'data:image/svg+xml,%3Csvg%20xmlns%3D%22http%3A%2F%2Fwww.w3.org%2F2000%2Fsvg%22%2F%3E';

function onPictureError(event: JSX.TargetedEvent<HTMLImageElement, Event>) {
  const image = event.currentTarget;
  if (image.src !== EMPTY_PICTURE) image.src = EMPTY_PICTURE;
}

// Beyond this distance a press on the strip is a drag, not a press of the row.
const DRAG_THRESHOLD_PX = 3;

interface DragState {
  pointerId: number;
  startX: number;
  startOffset: number;
}

export function NodeTagIcons({ tagText, className, iconClassName, emptyClassName }: NodeTagIconsProps) {
  const { t } = useI18n();
  const items = useMemo(() => buildTagIconItems(tagText, appConfig.tagPictureDownloadPrefix), [tagText]);
  const stripRef = useRef<HTMLSpanElement>(null);
  const dragRef = useRef<DragState | null>(null);
  const movedRef = useRef(false);

  // Not passive: a vertical wheel turn scrolls the strip sideways instead of the list.
  useEffect(() => {
    const strip = stripRef.current;
    if (!strip || items.length === 0) return undefined;
    const onWheel = (event: WheelEvent) => {
      if (Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
      event.preventDefault();
      strip.scrollLeft += event.deltaY;
    };
    strip.addEventListener('wheel', onWheel, { passive: false });
    return () => strip.removeEventListener('wheel', onWheel);
  }, [items.length]);

  if (items.length === 0) {
    return (
      <span class={className}>
        <span class={emptyClassName}>{t('node.tagIcon.none')}</span>
      </span>
    );
  }

  const onPointerDown = (event: JSX.TargetedPointerEvent<HTMLSpanElement>) => {
    const strip = event.currentTarget;
    dragRef.current = { pointerId: event.pointerId, startX: event.clientX, startOffset: strip.scrollLeft };
    movedRef.current = false;
    strip.setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: JSX.TargetedPointerEvent<HTMLSpanElement>) => {
    const drag = dragRef.current;
    if (!drag || drag.pointerId !== event.pointerId) return;
    const dx = event.clientX - drag.startX;
    event.currentTarget.scrollLeft = drag.startOffset - dx;
    if (Math.abs(dx) > DRAG_THRESHOLD_PX) movedRef.current = true;
  };
  const onPointerEnd = (event: JSX.TargetedPointerEvent<HTMLSpanElement>) => {
    const drag = dragRef.current;
    if (!drag || drag.pointerId !== event.pointerId) return;
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) {
      event.currentTarget.releasePointerCapture(event.pointerId);
    }
    dragRef.current = null;
  };
  const onClickCapture = (event: JSX.TargetedMouseEvent<HTMLSpanElement>) => {
    if (!movedRef.current) return;
    movedRef.current = false;
    event.preventDefault();
    event.stopPropagation();
  };

  return (
    <span
      class={className}
      ref={stripRef}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerEnd}
      onPointerCancel={onPointerEnd}
      onClickCapture={onClickCapture}
    >
      {items.map((item) => (
        <img
          key={item.key}
          class={iconClassName}
          src={item.url}
          alt={item.label}
          loading="lazy"
          decoding="async"
          draggable={false}
          onError={onPictureError}
        />
      ))}
    </span>
  );
}
