// The four connection modes, in display order.
export const CONNECTION_MODES = ['mode.direct', 'mode.split', 'mode.smart', 'mode.global'] as const;

export type ConnectionModeKey = (typeof CONNECTION_MODES)[number];

export const DEFAULT_CONNECTION_MODE: ConnectionModeKey = 'mode.smart';

export const MODE_LABEL_KEYS: Readonly<Record<ConnectionModeKey, string>> = {
  'mode.direct': 'home.mode.direct',
  'mode.split': 'home.mode.split',
  'mode.smart': 'home.mode.smart',
  'mode.global': 'home.mode.global',
};

export function isConnectionMode(value: unknown): value is ConnectionModeKey {
  return typeof value === 'string' && (CONNECTION_MODES as readonly string[]).includes(value);
}

export function normalizeModeKey(value: unknown): ConnectionModeKey {
  return isConnectionMode(value) ? value : DEFAULT_CONNECTION_MODE;
}
