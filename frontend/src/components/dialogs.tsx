import type { ComponentChildren } from 'preact';
import { useEffect, useId, useLayoutEffect, useRef } from 'preact/hooks';
import { faXmark } from '@fortawesome/free-solid-svg-icons';
import { useI18n } from '../i18n/I18nProvider';
import { Icon } from './Icon';

// The title and description of every dialog, named by the section's aria attributes.
function DialogText({
  titleId,
  descriptionId,
  title,
  description,
}: {
  titleId: string;
  descriptionId: string;
  title: ComponentChildren;
  description: ComponentChildren;
}) {
  return (
    <>
      <header class="confirm-dialog-header">
        <h2 class="confirm-dialog-title" id={titleId}>
          {title}
        </h2>
      </header>
      <div class="confirm-dialog-body">
        <div class="confirm-dialog-description" id={descriptionId}>
          {description}
        </div>
      </div>
    </>
  );
}

interface AlertDialogProps {
  open: boolean;
  title: ComponentChildren;
  description: ComponentChildren;
  actionText: ComponentChildren;
  isActionInFlight?: boolean;
  onAction: () => void;
  secondaryActionText?: ComponentChildren;
  onSecondaryAction?: () => void;
  isSecondaryActionDisabled?: boolean;
}

// A modal the user cannot dismiss: no close button, Escape and mask clicks
// do nothing.
export function AlertDialog({
  open,
  title,
  description,
  actionText,
  isActionInFlight = false,
  onAction,
  secondaryActionText,
  onSecondaryAction,
  isSecondaryActionDisabled = false,
}: AlertDialogProps) {
  const titleId = useId();
  const descriptionId = useId();
  const actionRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (open) actionRef.current?.focus();
  }, [open]);
  if (!open) return null;
  return (
    <div class="confirm-dialog-mask" role="presentation">
      <section
        class="confirm-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={descriptionId}
      >
        <DialogText titleId={titleId} descriptionId={descriptionId} title={title} description={description} />
        <div class="confirm-dialog-actions">
          {secondaryActionText !== undefined && onSecondaryAction ? (
            <button
              type="button"
              class="confirm-dialog-button confirm-dialog-button--cancel"
              disabled={isSecondaryActionDisabled}
              onClick={onSecondaryAction}
            >
              {secondaryActionText}
            </button>
          ) : null}
          <button
            type="button"
            ref={actionRef}
            class="confirm-dialog-button confirm-dialog-button--confirm confirm-dialog-button--confirm-accent"
            disabled={isActionInFlight}
            onClick={onAction}
          >
            {actionText}
          </button>
        </div>
      </section>
    </div>
  );
}

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

function focusableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => !(el as HTMLButtonElement).disabled && el.tabIndex >= 0,
  );
}

// Another modal laid over this one (the notice layer's alerts) keeps its focus.
function inOtherDialog(node: Node | null, container: HTMLElement): boolean {
  const element = node instanceof Element ? node : node?.parentElement;
  const dialog = element?.closest('[role="dialog"]');
  return dialog !== null && dialog !== undefined && dialog !== container;
}

// While open: Tab and Shift+Tab cycle inside the dialog and focus that
// leaves it is brought back. On opening `onOpen` places the first focus; on
// closing the focus returns to where it was before the dialog opened.
function useFocusTrap(open: boolean, containerRef: { current: HTMLElement | null }, onOpen: () => void) {
  const onOpenRef = useRef(onOpen);
  onOpenRef.current = onOpen;
  // A layout step, so the focus moves within the render that opens or closes.
  useLayoutEffect(() => {
    if (!open) return undefined;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    onOpenRef.current();
    const onKeyDown = (event: KeyboardEvent) => {
      const container = containerRef.current;
      if (event.key !== 'Tab' || !container) return;
      const active = document.activeElement;
      if (inOtherDialog(active, container)) return;
      const items = focusableIn(container);
      if (items.length === 0) {
        event.preventDefault();
        container.focus();
        return;
      }
      const first = items[0] as HTMLElement;
      const last = items[items.length - 1] as HTMLElement;
      const inside = active instanceof HTMLElement && container.contains(active) && active !== container;
      if (event.shiftKey && (!inside || active === first)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (!inside || active === last)) {
        event.preventDefault();
        first.focus();
      }
    };
    const onFocusIn = (event: FocusEvent) => {
      const container = containerRef.current;
      const target = event.target instanceof Node ? event.target : null;
      if (container && target && !container.contains(target) && !inOtherDialog(target, container)) {
        (focusableIn(container)[0] ?? container).focus();
      }
    };
    document.addEventListener('keydown', onKeyDown, true);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('keydown', onKeyDown, true);
      document.removeEventListener('focusin', onFocusIn);
      if (previous && previous.isConnected) previous.focus();
    };
  }, [open, containerRef]);
}

interface ConfirmDialogProps {
  open: boolean;
  title: ComponentChildren;
  description: ComponentChildren;
  confirmText: ComponentChildren;
  cancelText?: ComponentChildren;
  confirmingText?: ComponentChildren;
  isConfirming?: boolean;
  // "danger" marks a confirmation that ends or removes something.
  tone?: 'accent' | 'danger';
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({
  open,
  title,
  description,
  confirmText,
  cancelText,
  confirmingText,
  isConfirming = false,
  tone = 'accent',
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const { t } = useI18n();
  const titleId = useId();
  const descriptionId = useId();
  const sectionRef = useRef<HTMLElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  // The latest handler, so a re-render with a new one neither re-runs the
  // opening steps nor moves the focus the user has placed.
  const onCancelRef = useRef(onCancel);
  onCancelRef.current = onCancel;
  const confirmingRef = useRef(isConfirming);
  confirmingRef.current = isConfirming;

  useFocusTrap(open, sectionRef, () => {
    if (!confirmingRef.current) cancelRef.current?.focus();
  });

  useEffect(() => {
    // Confirming disables every button; keep the focus inside the dialog.
    if (!open || !isConfirming) return;
    const active = document.activeElement as HTMLButtonElement | null;
    if (!sectionRef.current?.contains(active) || active?.disabled) sectionRef.current?.focus();
  }, [open, isConfirming]);

  useEffect(() => {
    if (!open || isConfirming) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      onCancelRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, isConfirming]);

  if (!open) return null;
  return (
    <div
      class="confirm-dialog-mask"
      role="presentation"
      onClick={() => {
        if (!isConfirming) onCancel();
      }}
    >
      <section
        ref={sectionRef}
        class="confirm-dialog confirm-dialog--dismissable"
        role="dialog"
        tabIndex={-1}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={descriptionId}
        onClick={(event) => event.stopPropagation()}
      >
        <button
          type="button"
          class="confirm-dialog-close"
          aria-label={t('notice.dismiss.aria')}
          disabled={isConfirming}
          onClick={onCancel}
        >
          <Icon icon={faXmark} />
        </button>
        <DialogText titleId={titleId} descriptionId={descriptionId} title={title} description={description} />
        <div class="confirm-dialog-actions">
          <button
            type="button"
            ref={cancelRef}
            class="confirm-dialog-button confirm-dialog-button--cancel"
            disabled={isConfirming}
            onClick={onCancel}
          >
            {cancelText ?? t('dialog.cancel')}
          </button>
          <button
            type="button"
            class={`confirm-dialog-button confirm-dialog-button--confirm confirm-dialog-button--confirm-${tone}`}
            disabled={isConfirming}
            onClick={onConfirm}
          >
            {isConfirming ? (confirmingText ?? t('dialog.confirming')) : confirmText}
          </button>
        </div>
      </section>
    </div>
  );
}

export function ProgressDialog({
  open,
  title,
  description,
}: {
  open: boolean;
  title: ComponentChildren;
  description: ComponentChildren;
}) {
  const titleId = useId();
  const descriptionId = useId();
  const sectionRef = useRef<HTMLElement>(null);
  useEffect(() => {
    if (open) sectionRef.current?.focus();
  }, [open]);
  if (!open) return null;
  return (
    <div class="confirm-dialog-mask" role="presentation">
      <section
        ref={sectionRef}
        class="confirm-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={descriptionId}
        tabIndex={-1}
      >
        <DialogText titleId={titleId} descriptionId={descriptionId} title={title} description={description} />
      </section>
    </div>
  );
}

interface NoticeCardProps {
  title: ComponentChildren;
  description: ComponentChildren;
  dismissLabel?: string;
  onDismiss?: () => void;
  actions?: ComponentChildren;
  layout?: 'compact' | 'reading';
}

export function NoticeCard({ title, description, dismissLabel, onDismiss, actions, layout = 'compact' }: NoticeCardProps) {
  const titleId = useId();
  const descriptionId = useId();
  const dismissable = dismissLabel !== undefined && onDismiss !== undefined;
  const classes = ['notice-card', `notice-card--${layout}`, dismissable ? 'notice-card--dismissable' : '']
    .filter(Boolean)
    .join(' ');
  const hasActions = actions !== undefined && actions !== null && actions !== false;
  return (
    <div class="notice-card-layer" role="presentation">
      <section
        class={classes}
        role="status"
        aria-live="polite"
        aria-atomic="true"
        aria-labelledby={titleId}
        aria-describedby={descriptionId}
      >
        {dismissable ? (
          <button type="button" class="notice-card-dismiss" aria-label={dismissLabel} onClick={onDismiss}>
            <Icon icon={faXmark} />
          </button>
        ) : null}
        <header class="notice-card-header">
          <h2 class="notice-card-title" id={titleId}>
            {title}
          </h2>
        </header>
        <div class="notice-card-body">
          <p class="notice-card-description" id={descriptionId}>
            {description}
          </p>
        </div>
        {hasActions ? <div class="notice-card-actions">{actions}</div> : null}
      </section>
    </div>
  );
}
