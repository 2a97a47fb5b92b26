import { useCallback, useRef, useState } from 'preact/hooks';
import type { MutableRef } from 'preact/hooks';
import type { ClientAnnouncementReply, VersionControlReply } from '../bridge/types';
import { toPendingAnnouncement, type PendingAnnouncement } from './announcement';
import { evaluateVersionControl, type VersionControlResult } from './versionControl';

export const NOTICE_AUTO_DISMISS_MS = 6000;

export type NoticeEntry =
  | { key: 'runtime-config-changed'; kind: 'runtime-config-changed'; autoDismissMs: number }
  | { key: 'due-invoices'; kind: 'due-invoices'; count: number; autoDismissMs: number }
  | { key: 'version-control-optional'; kind: 'version-control-optional'; result: VersionControlResult }
  | { key: string; kind: 'client-announcement'; announcement: PendingAnnouncement };

export function upsertNotice(queue: readonly NoticeEntry[], entry: NoticeEntry): NoticeEntry[] {
  const index = queue.findIndex((item) => item.key === entry.key);
  if (index < 0) return [...queue, entry];
  const next = queue.slice();
  next[index] = entry;
  return next;
}

export function removeNotice(queue: readonly NoticeEntry[], key: string): NoticeEntry[] {
  return queue.some((item) => item.key === key) ? queue.filter((item) => item.key !== key) : (queue as NoticeEntry[]);
}

export interface NoticeCenter {
  noticeQueue: NoticeEntry[];
  dismissNotice: (key: string) => void;
  handleRuntimeConfigChanged: () => void;
  handleDueInvoicesDetected: (count: number) => void;
  handleStartupVersionControlDetected: (reply: VersionControlReply) => Promise<boolean>;
  handleStartupClientAnnouncementDetected: (reply: ClientAnnouncementReply) => Promise<void>;
  dismissVersionControlNotice: () => void;
  openVersionControlDownload: () => Promise<void>;
  isRequiredVersionControlNoticeOpen: boolean;
  isVersionControlDownloadOpening: boolean;
}

export function useNoticeCenter({
  isMountedRef,
  locale,
}: {
  isMountedRef: MutableRef<boolean>;
  locale: string;
}): NoticeCenter {
  const [noticeQueue, setNoticeQueue] = useState<NoticeEntry[]>([]);
  const [versionControl, setVersionControl] = useState<VersionControlResult | null>(null);
  const [isVersionControlDownloadOpening, setDownloadOpening] = useState(false);
  const versionControlRef = useRef<VersionControlResult | null>(null);
  const openingRef = useRef(false);
  const announcementKeyRef = useRef<string | null>(null);
  const localeRef = useRef(locale);
  localeRef.current = locale;

  const dismissNotice = useCallback((key: string) => {
    setNoticeQueue((queue) => removeNotice(queue, key));
  }, []);

  const handleRuntimeConfigChanged = useCallback(() => {
    setNoticeQueue((queue) =>
      upsertNotice(queue, {
        key: 'runtime-config-changed',
        kind: 'runtime-config-changed',
        autoDismissMs: NOTICE_AUTO_DISMISS_MS,
      }),
    );
  }, []);

  const handleDueInvoicesDetected = useCallback((count: number) => {
    setNoticeQueue((queue) =>
      upsertNotice(queue, { key: 'due-invoices', kind: 'due-invoices', count, autoDismissMs: NOTICE_AUTO_DISMISS_MS }),
    );
  }, []);

  const handleStartupVersionControlDetected = useCallback(
    async (reply: VersionControlReply) => {
      const result = evaluateVersionControl(reply);
      if (!isMountedRef.current) return false;
      versionControlRef.current = result;
      setVersionControl(result);
      setNoticeQueue((queue) => {
        const without = removeNotice(queue, 'version-control-optional');
        return result?.kind === 'optional'
          ? upsertNotice(without, { key: 'version-control-optional', kind: 'version-control-optional', result })
          : without;
      });
      return result?.kind !== 'required';
    },
    [isMountedRef],
  );

  const dismissVersionControlNotice = useCallback(() => {
    versionControlRef.current = null;
    setVersionControl(null);
    setNoticeQueue((queue) => removeNotice(queue, 'version-control-optional'));
  }, []);

  const openVersionControlDownload = useCallback(async () => {
    const url = versionControlRef.current?.downloadUrl;
    const app = window.app;
    if (!url || openingRef.current || !app) return;
    openingRef.current = true;
    setDownloadOpening(true);
    try {
      await app.openExternal({ url });
    } catch {
      // The busy state ends either way.
    } finally {
      openingRef.current = false;
      if (isMountedRef.current) setDownloadOpening(false);
    }
  }, [isMountedRef]);

  const handleStartupClientAnnouncementDetected = useCallback(
    async (reply: ClientAnnouncementReply) => {
      if (!isMountedRef.current) return;
      const pending = toPendingAnnouncement(reply, localeRef.current);
      const previousKey = announcementKeyRef.current;
      const nextKey = pending ? `client-announcement:${pending.id}` : null;
      announcementKeyRef.current = nextKey;
      setNoticeQueue((queue) => {
        const without = previousKey ? removeNotice(queue, previousKey) : queue;
        return pending && nextKey
          ? upsertNotice(without, { key: nextKey, kind: 'client-announcement', announcement: pending })
          : without;
      });
    },
    [isMountedRef],
  );

  return {
    noticeQueue,
    dismissNotice,
    handleRuntimeConfigChanged,
    handleDueInvoicesDetected,
    handleStartupVersionControlDetected,
    handleStartupClientAnnouncementDetected,
    dismissVersionControlNotice,
    openVersionControlDownload,
    isRequiredVersionControlNoticeOpen: versionControl?.kind === 'required',
    isVersionControlDownloadOpening,
  };
}
