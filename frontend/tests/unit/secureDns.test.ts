import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { EN_MESSAGES } from '../../src/i18n/messages/en-US';
import { RU_MESSAGES } from '../../src/i18n/messages/ru-RU';
import { ZH_MESSAGES } from '../../src/i18n/messages/zh-CN';
import { checkSecureDns } from '../../src/screens/settings/secureDns';

// The renderer's own table: the screen refuses exactly what the renderer would.
interface Accepted {
  text: string;
  server: string;
  port: number | null;
  domain: boolean;
}
interface Refused {
  text: string;
  message: string;
  details: { port: string } | null;
}
const table = JSON.parse(
  readFileSync(new URL('../../../tests/unit/singbox/render/secure_dns_cases.json', import.meta.url), 'utf8'),
) as { accepted: Accepted[]; refused: Refused[] };

describe('secure DNS check', () => {
  it.each(table.accepted)('accepts $text', ({ text, server, port, domain }) => {
    expect(checkSecureDns(text)).toEqual({ ok: true, server, port, domain });
  });

  it.each(table.refused)('refuses $text', ({ text, message, details }) => {
    expect(checkSecureDns(text)).toEqual({ ok: false, message, details });
  });

  // The field teaches what it takes: an address and a resolver's host name.
  it.each([
    ['en-US', EN_MESSAGES],
    ['zh-CN', ZH_MESSAGES],
    ['ru-RU', RU_MESSAGES],
  ])('the %s placeholder shows an address and a host name the check accepts', (_, messages) => {
    const examples = (messages['settings.secureDns.placeholder'] ?? '').split(/\s+/).filter((word) => word.includes('.') && !word.endsWith('.'));
    const checks = examples.map((example) => checkSecureDns(example));
    expect(checks.every((check) => check.ok)).toBe(true);
    expect(checks.map((check) => check.ok && check.domain).sort()).toEqual([false, true]);
  });
});
