import { describe, expect, it } from 'vitest';
import type { IpcError } from '../../src/bridge/types';
import { translate } from '../../src/i18n/locale';
import { EN_MESSAGES } from '../../src/i18n/messages/en-US';
import { formatAppError } from '../../src/notices/formatAppError';

const t = (key: string, params?: Record<string, unknown> | null) => translate(EN_MESSAGES, key, params);

describe('formatAppError', () => {
  it.each<[string, IpcError | null, string]>([
    ['no error', null, 'An unknown error occurred.'],
    [
      'a code with a text, plus the reason',
      { code: 'API_NETWORK_ERROR', message: 'Failed to reach remote API', details: { reason: ' refused ' } },
      'Unable to connect to server. Please check network and retry.\nrefused',
    ],
    [
      'reason and stderr lines in that order',
      { code: 'SINGBOX_CONTROL_UNREACHABLE', message: 'x', details: { stderr: 'line 2', reason: 'line 1' } },
      'Cannot reach sing-box control API.\nline 1\nline 2',
    ],
    [
      'a code without a row shows the native message',
      { code: 'VPN_OPERATION_IN_PROGRESS', message: 'A VPN runtime operation is already in progress' },
      'A VPN runtime operation is already in progress',
    ],
    ['a message that is itself a key', { code: 'SOMETHING_ELSE', message: ' dialog.cancel ' }, 'Cancel'],
    ['a blank message and an unknown code', { code: 'NOPE', message: '   ' }, 'An unknown error occurred.'],
    [
      'blank detail lines are skipped',
      { code: 'NOPE', message: 'Plain', details: { reason: ' ', stderr: 7 } as any },
      'Plain',
    ],
    [
      'selector error with a JSON body message',
      { code: 'SINGBOX_SELECTOR_RESPONSE_ERROR', message: 'x', details: { body: ' {"message":" proxy not found "} ' } },
      'sing-box selector update failed.\nproxy not found',
    ],
    [
      'selector error with a plain body',
      { code: 'SINGBOX_SELECTOR_RESPONSE_ERROR', message: 'x', details: { body: ' bad gateway ' } },
      'sing-box selector update failed.\nbad gateway',
    ],
    [
      'selector error whose JSON has no message',
      { code: 'SINGBOX_SELECTOR_RESPONSE_ERROR', message: 'x', details: { body: '{"error":1}' } },
      'sing-box selector update failed.\n{"error":1}',
    ],
    [
      'a body only counts for selector errors',
      { code: 'API_HTTP_ERROR', message: 'x', details: { body: 'ignored' } },
      'Server response error. Please try again later.',
    ],
  ])('%s', (_name, error, expected) => {
    expect(formatAppError(error, { t })).toBe(expected);
  });
});
