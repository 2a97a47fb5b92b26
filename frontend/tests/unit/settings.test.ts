import { describe, expect, it } from 'vitest';
import type { Settings } from '../../src/bridge/types';
import {
  DEFAULT_SETTINGS,
  diffSettings,
  formatBuildTime,
  normalizeSettingsForSave,
  settingsFromReply,
} from '../../src/screens/settings/settingsModel';

const saved: Settings = { ...DEFAULT_SETTINGS, usageRegion: 'russia', secureDns: 'https://dns.example/q', theme: 'dark' };

describe('settings difference', () => {
  it('is empty when nothing differs, blanks around a saved DNS value included', () => {
    expect(diffSettings(saved, normalizeSettingsForSave({ ...saved, secureDns: '  https://dns.example/q ' }))).toEqual({});
  });

  it('holds exactly the differing keys in the settings order', () => {
    const changes = diffSettings(saved, normalizeSettingsForSave({ ...saved, latencyTestMode: 'tcp', secureDns: ' 1.1.1.1 ', language: 'ru-RU' }));
    expect(changes).toEqual({ language: 'ru-RU', secureDns: '1.1.1.1', latencyTestMode: 'tcp' });
    expect(Object.keys(changes)).toEqual(['language', 'secureDns', 'latencyTestMode']);
  });

  it('after restoring the defaults holds the keys whose saved values differ from them', () => {
    expect(diffSettings(saved, { ...DEFAULT_SETTINGS })).toEqual({ theme: 'system', usageRegion: 'mainland-china', secureDns: '' });
  });

  it('compares strictly', () => {
    expect(diffSettings(saved, { ...saved, autoConnect: 0 as unknown as boolean })).toEqual({ autoConnect: 0 });
  });

  it('fills keys a reply lacks with their defaults and ignores others', () => {
    expect(settingsFromReply({ theme: 'light', extra: 1 })).toEqual({ ...DEFAULT_SETTINGS, theme: 'light' });
    expect(settingsFromReply(null)).toEqual(DEFAULT_SETTINGS);
  });
});

describe('build time', () => {
  it.each([
    ['2026-05-23T23:43:27.824Z', 'en-US', '2026.05.23 23:43'],
    ['2026-05-23T23:43:27.824Z', 'zh-CN', '2026.05.23 23:43'],
    ['2026-05-23T23:43:27.824Z', 'ru-RU', '2026.05.23 23:43'],
    ['2026-01-02T00:05:00Z', 'en-US', '2026.01.02 00:05'],
    ['2026-01-02T00:05:00Z', 'zh-CN', '2026.01.02 00:05'],
    ['2026-01-02T00:05:00Z', 'ru-RU', '2026.01.02 00:05'],
    ['2026-12-31T12:00:00+08:00', 'ru-RU', '2026.12.31 04:00'],
    ['2026-05-23T23:43:27.824Z', 'fr-FR', '2026.05.23 23:43'],
    ['not a time', 'en-US', 'not a time'],
    ['', 'zh-CN', ''],
  ])('%s in %s reads %s', (iso, locale, expected) => {
    expect(formatBuildTime(iso, locale)).toBe(expected);
  });
});
