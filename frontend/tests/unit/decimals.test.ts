import { describe, expect, it } from 'vitest';
import { formatRemainingTraffic, formatSpeedValue } from '../../src/components/packageCard';
import { translate } from '../../src/i18n/locale';
import { EN_MESSAGES } from '../../src/i18n/messages/en-US';
import { averageMonthlyPrice } from '../../src/screens/store/storeValues';
import { moneyText } from '../../src/screens/userCenter/userCenterValues';
import { formatRateMultiplier } from '../../src/state/nodeViews';

const t = (key: string, params?: Record<string, unknown> | null) => translate(EN_MESSAGES, key, params ?? undefined);
const placeholders = { value: '--', currency: '-' };

// Figures arrive as decimal texts or numbers; a half in the written value
// rounds away from zero even where the nearest double lies just below it.
describe('two-decimal figures round the value as written', () => {
  it.each<[string, number, string, (value: number) => string]>([
    ['remaining traffic', 1.005, '1.01 GB', (v) => formatRemainingTraffic({ remaining_traffic: v }, t)],
    ['remaining traffic', 12.345, '12.35 GB', (v) => formatRemainingTraffic({ remaining_traffic: v }, t)],
    ['remaining traffic', 12.3, '12.3 GB', (v) => formatRemainingTraffic({ remaining_traffic: v }, t)],
    ['remaining traffic', 0.004, '0 GB', (v) => formatRemainingTraffic({ remaining_traffic: v }, t)],
    ['rate multiplier', 1.255, '1.26', formatRateMultiplier],
    ['rate multiplier', 0.335, '0.34', formatRateMultiplier],
    ['rate multiplier', 1 / 3, '0.33', formatRateMultiplier],
    ['rate multiplier', 2, '2', formatRateMultiplier],
    ['speed', 1.005, '1.01 Mbps', (v) => formatSpeedValue(v, t)],
    ['speed', 1.5, '1.50 Mbps', (v) => formatSpeedValue(v, t)],
    ['balance', 1.005, '1.01', (v) => moneyText(v, placeholders)],
    ['balance', -1.005, '-1.01', (v) => moneyText(v, placeholders)],
    ['balance', 5, '5.00', (v) => moneyText(v, placeholders)],
    ['balance', 1e-7, '0.00', (v) => moneyText(v, placeholders)],
    ['monthly price', 1.005, '1.01', (v) => averageMonthlyPrice({ average_monthly_price: String(v), pricing: { USD: {} } })!.price],
    ['monthly price', 3.5, '3.50', (v) => averageMonthlyPrice({ average_monthly_price: String(v), pricing: { USD: {} } })!.price],
  ])('%s of %s reads %j', (_name, value, expected, format) => {
    expect(format(value)).toBe(expected);
  });
});
