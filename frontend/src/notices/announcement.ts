import type { ClientAnnouncementReply } from '../bridge/types';

export interface PendingAnnouncement {
  id: string;
  message: string;
  notifyTimes: number;
  shownTimes: number;
}

type MessageField = 'chinese' | 'english' | 'russian';

const ORDER: Record<string, MessageField[]> = {
  'zh-CN': ['chinese', 'english', 'russian'],
  'ru-RU': ['russian', 'english', 'chinese'],
};
const DEFAULT_ORDER: MessageField[] = ['english', 'chinese', 'russian'];

export function pickAnnouncementMessage(locale: string, message: unknown): string | null {
  if (!message || typeof message !== 'object') return null;
  const texts = message as Record<string, unknown>;
  for (const field of ORDER[locale] ?? DEFAULT_ORDER) {
    const value = texts[field];
    if (typeof value === 'string' && value.trim()) return value.trim();
  }
  return null;
}

function countOf(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? Math.trunc(value) : 0;
  return Math.max(0, n);
}

export function toPendingAnnouncement(
  reply: ClientAnnouncementReply | null | undefined,
  locale: string,
): PendingAnnouncement | null {
  if (!reply || typeof reply !== 'object' || typeof reply.id !== 'string') return null;
  const message = pickAnnouncementMessage(locale, reply.message);
  const notifyTimes = countOf(reply.notifyTimes);
  const shownTimes = countOf(reply.shownTimes);
  if (message === null || notifyTimes === 0 || shownTimes >= notifyTimes) return null;
  return { id: reply.id, message, notifyTimes, shownTimes };
}
