import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { TextLookup } from '../i18n/I18nProvider';
import type { NoticeCenter, NoticeEntry } from '../notices/useNoticeCenter';
import { AlertDialog, NoticeCard, ProgressDialog } from './dialogs';

export interface VpnDialogs {
  isSingboxDownloadDialogOpen: boolean;
  vpnErrorDetail: string | null;
  onDismissVpnError: () => void;
}

const COPY_FEEDBACK_MS = 2000;

function VpnErrorDialog({ detail, onDismiss, t }: { detail: string | null; onDismiss: () => void; t: TextLookup }) {
  const [copied, setCopied] = useState(false);
  const timerRef = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (detail === null) setCopied(false);
  }, [detail]);
  useEffect(
    () => () => {
      if (timerRef.current) clearTimeout(timerRef.current);
    },
    [],
  );

  const copy = () => {
    if (detail === null) return;
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(detail))
      .then(
        () => {
          setCopied(true);
          if (timerRef.current) clearTimeout(timerRef.current);
          timerRef.current = setTimeout(() => setCopied(false), COPY_FEEDBACK_MS);
        },
        (err: unknown) => console.error('Failed to copy log:', err),
      );
  };

  return (
    <AlertDialog
      open={detail !== null}
      title={t('app.error.vpnActionFailed')}
      description={<pre class="confirm-dialog-detail">{detail}</pre>}
      actionText={t('common.confirm')}
      onAction={onDismiss}
      secondaryActionText={copied ? t('userCenter.affiliate.copySuccess') : t('app.error.copyLog')}
      onSecondaryAction={copy}
    />
  );
}

function NoticeFor({ entry, noticeCenter, t }: { entry: NoticeEntry; noticeCenter: NoticeCenter; t: TextLookup }) {
  const dismissLabel = t('notice.dismiss.aria');
  const remove = () => noticeCenter.dismissNotice(entry.key);
  switch (entry.kind) {
    case 'due-invoices':
      return (
        <NoticeCard
          title={t('billing.notice.title')}
          description={t('billing.notice.message')}
          dismissLabel={dismissLabel}
          onDismiss={remove}
        />
      );
    case 'version-control-optional':
      return (
        <NoticeCard
          title={t('versionControl.notice.optional.title')}
          description={t('versionControl.notice.optional.message')}
          dismissLabel={dismissLabel}
          onDismiss={noticeCenter.dismissVersionControlNotice}
          actions={
            <button
              type="button"
              class="notice-card-action"
              disabled={noticeCenter.isVersionControlDownloadOpening}
              onClick={() => void noticeCenter.openVersionControlDownload()}
            >
              {t('versionControl.notice.download')}
            </button>
          }
        />
      );
    case 'client-announcement':
      // Outside text: rendered as a text node, never as markup.
      return (
        <NoticeCard
          title={t('announcement.notice.title')}
          description={entry.announcement.message}
          dismissLabel={dismissLabel}
          onDismiss={remove}
          layout="reading"
        />
      );
    case 'runtime-config-changed':
      return (
        <NoticeCard
          title={t('singbox.runtimeConfigChanged.title')}
          description={t('singbox.runtimeConfigChanged.message')}
          dismissLabel={dismissLabel}
          onDismiss={remove}
        />
      );
    default:
      return null;
  }
}

export function NoticeLayer({
  noticeCenter,
  t,
  vpnDialogs,
}: {
  noticeCenter: NoticeCenter;
  t: TextLookup;
  vpnDialogs: VpnDialogs;
}) {
  const blocked = vpnDialogs.isSingboxDownloadDialogOpen || noticeCenter.isRequiredVersionControlNoticeOpen;
  const visible: NoticeEntry | null = blocked ? null : (noticeCenter.noticeQueue[0] ?? null);
  const markedKeyRef = useRef<string | null>(null);
  const { dismissNotice } = noticeCenter;

  useEffect(() => {
    if (!visible || visible.kind !== 'client-announcement' || markedKeyRef.current === visible.key) return;
    markedKeyRef.current = visible.key;
    const app = window.app;
    if (!app) return;
    app.markClientAnnouncementShown({ id: visible.announcement.id }).then(
      () => undefined,
      () => undefined,
    );
  }, [visible]);

  // A notice is timed only while it is the one shown; each change of the
  // shown entry (an upsert included) starts its full time again. A layout
  // effect starts the timer in the same turn the notice appears.
  useLayoutEffect(() => {
    if (!visible || !('autoDismissMs' in visible)) return undefined;
    const key = visible.key;
    const timer = setTimeout(() => dismissNotice(key), visible.autoDismissMs);
    return () => clearTimeout(timer);
  }, [visible, dismissNotice]);

  return (
    <>
      <VpnErrorDialog detail={vpnDialogs.vpnErrorDetail} onDismiss={vpnDialogs.onDismissVpnError} t={t} />
      <ProgressDialog
        open={vpnDialogs.isSingboxDownloadDialogOpen}
        title={t('singbox.downloadDialog.title')}
        description={t('singbox.downloadDialog.message')}
      />
      <AlertDialog
        open={noticeCenter.isRequiredVersionControlNoticeOpen}
        title={t('versionControl.notice.required.title')}
        description={t('versionControl.notice.required.message')}
        actionText={t('versionControl.notice.download')}
        isActionInFlight={noticeCenter.isVersionControlDownloadOpening}
        onAction={() => void noticeCenter.openVersionControlDownload()}
      />
      {visible ? <NoticeFor entry={visible} noticeCenter={noticeCenter} t={t} /> : null}
    </>
  );
}
