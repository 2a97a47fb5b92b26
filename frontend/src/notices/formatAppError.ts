import type { IpcError } from '../bridge/types';
import type { TextLookup } from '../i18n/I18nProvider';

function nonBlank(value: unknown): string | null {
  return typeof value === 'string' && value.trim() ? value.trim() : null;
}

// A key has a text when the lookup gives something other than the key.
function textOf(t: TextLookup, key: string): string | null {
  const text = t(key);
  return text !== key ? text : null;
}

export function formatAppError(error: IpcError | null | undefined, { t }: { t: TextLookup }): string {
  if (!error || typeof error !== 'object') return t('common.unknownError');
  const message = nonBlank(error.message);
  const messageText = message ? (textOf(t, message) ?? message) : t('common.unknownError');
  const mainText = (typeof error.code === 'string' && textOf(t, `error.${error.code}`)) || messageText;

  const details =
    error.details && typeof error.details === 'object' && !Array.isArray(error.details)
      ? (error.details as Record<string, unknown>)
      : null;
  if (!details) return mainText;

  const lines = [nonBlank(details.reason), nonBlank(details.stderr)].filter((l): l is string => l !== null);
  if (lines.length > 0) return [mainText, ...lines].join('\n');

  const body = error.code === 'SINGBOX_SELECTOR_RESPONSE_ERROR' ? nonBlank(details.body) : null;
  if (body) {
    let extra = body;
    try {
      const parsed: unknown = JSON.parse(body);
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
        const inner = nonBlank((parsed as Record<string, unknown>).message);
        if (inner) extra = inner;
      }
    } catch {
      // Not JSON: the body itself is the extra line.
    }
    return `${mainText}\n${extra}`;
  }
  return mainText;
}
